#include "platform/Browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace zevrin
{
namespace
{
bool plainLink (const juce::String& url)
{
    if (! (url.startsWith ("https://") || url.startsWith ("http://")) || url.length() > 4096)
        return false;

    // The opener is itself a shell script: keep quoting and expansion characters away from it.
    for (auto c : url)
        if (c <= 0x20 || c >= 0x7f || juce::String ("\"'`\\$").containsChar (c))
            return false;

    return true;
}
} // namespace

bool openInBrowser (const juce::String& url)
{
    if (! plainLink (url))
        return false;

    const juce::String opener ("xdg-open");
    char* const argv[] = { const_cast<char*> (opener.toRawUTF8()), const_cast<char*> (url.toRawUTF8()), nullptr };

    pid_t pid = 0;
    if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;

    // Reap the opener so it does not linger as a zombie; it returns as soon as the browser starts.
    std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
    return true;
}

} // namespace zevrin
