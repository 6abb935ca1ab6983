#include "platform/ProgramStart.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zevrin
{
namespace
{
/** Closes every descriptor from first on. Async-signal-safe: runs between fork and exec. */
void closeDescriptorsFrom (int first, int fallbackLimit) noexcept
{
    if (::close_range ((unsigned) first, ~0u, 0) == 0)
        return;

    for (int fd = first; fd < fallbackLimit; ++fd)
        ::close (fd);
}
} // namespace

bool startProgram (const juce::File& program)
{
    // Everything the children need is prepared here: between fork and exec a process with other
    // threads may only make async-signal-safe calls (no allocation, no locks).
    const auto path = program.getFullPathName().toStdString();
    char* const argv[] = { const_cast<char*> (path.c_str()), nullptr };

    rlimit limit {};
    const int fallbackLimit = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                  ? (int) std::min<rlim_t> (limit.rlim_cur, 1 << 20)
                                  : 1 << 16;

    // /dev/null above the standard descriptors, so that the dup2 calls below always copy it.
    int devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0 && devNull < 3)
    {
        const int moved = ::fcntl (devNull, F_DUPFD_CLOEXEC, 3);
        ::close (devNull);
        devNull = moved;
    }
    if (devNull < 0)
        return false;

    // Two forks: the first child only starts the program and leaves at once, so the program is
    // handed to the system's reaper and nothing of ours has to wait for it.
    const pid_t child = ::fork();

    if (child == 0)
    {
        ::setsid();
        // Plain fork runs the libraries' fork handlers, which may take locks: not here.
        const pid_t grandchild = ::_Fork();

        if (grandchild != 0)
            ::_exit (grandchild > 0 ? 0 : 1);

        ::dup2 (devNull, STDIN_FILENO);
        ::dup2 (devNull, STDOUT_FILENO);
        ::dup2 (devNull, STDERR_FILENO);
        closeDescriptorsFrom (3, fallbackLimit);
        ::execve (argv[0], argv, environ);
        ::_exit (127);
    }

    ::close (devNull);

    if (child < 0)
        return false;

    // Waits for that one child only (it ends right away), never for other children of the host.
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid (child, &status, 0)) < 0 && errno == EINTR) {}

    // ECHILD: the host reaps its children itself; the child was started all the same.
    return waited < 0 || (WIFEXITED (status) && WEXITSTATUS (status) == 0);
}

} // namespace zevrin
