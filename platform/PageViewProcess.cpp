#include "platform/PageViewProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace zevrin
{
namespace
{
// How long the program may take to leave after its socket closes before it is killed.
constexpr int exitWaitMs = 2000;

/** The file of the module (program or shared library) that holds this code. */
juce::File ownModule()
{
    Dl_info info {};
    link_map* module = nullptr;

    if (dladdr1 (reinterpret_cast<void*> (&ownModule), &info, reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP) != 0
        && module != nullptr && module->l_name != nullptr && module->l_name[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (module->l_name));

    // The main program has no name in its link map (dladdr would give argv[0], which may be
    // relative to a folder we have left).
    char path[4096];
    const auto length = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (length <= 0)
        return {};

    path[length] = 0;
    return juce::File (juce::CharPointer_UTF8 (path));
}

/** Waits for the child to exit, at most timeoutMs; true when it has been reaped (or cannot be). */
bool reap (pid_t pid, int timeoutMs)
{
    int status = 0;
    const auto result = waitpid (pid, &status, WNOHANG);

    if (result == pid || (result < 0 && errno == ECHILD))
        return true;

    // A pidfd becomes readable when the process exits: a blocking wait with a time-out, no loop.
    const auto pidfd = (int) syscall (SYS_pidfd_open, pid, 0);

    if (pidfd < 0)
        return false;

    pollfd p { pidfd, POLLIN, 0 };
    while (poll (&p, 1, timeoutMs) < 0 && errno == EINTR) {}
    close (pidfd);

    return waitpid (pid, &status, WNOHANG) != 0;
}
} // namespace

PageViewProcess::PageViewProcess (const juce::File& program, const juce::String& url, juce::Colour background,
                                  int width, int height, Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse))
{
    int ends[2];

    // Close-on-exec: no other program the host starts may hold either end, or the ends would not
    // close when their owners go.
    if (socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;

    // The program's end becomes its descriptor 3 (dup2 clears close-on-exec on the copy; an end that
    // already is 3 is moved first, since dup2 onto itself would keep the flag).
    constexpr int childChannel = 3;
    if (ends[1] == childChannel)
    {
        const int moved = fcntl (ends[1], F_DUPFD_CLOEXEC, childChannel + 1);
        close (ends[1]);
        ends[1] = moved;
    }

    const auto path = program.getFullPathName().toStdString();
    const std::vector<std::string> arguments {
        path, "--channel", std::to_string (childChannel), "--parent", std::to_string (getpid()),
        "--url", url.toStdString(), "--background", "#" + background.toDisplayString (false).toLowerCase().toStdString(),
        "--size", std::to_string (juce::jmax (1, width)) + "x" + std::to_string (juce::jmax (1, height))
    };
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    // The program gets its channel and the standard streams, nothing else the host has open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (ends[1] >= 0)
        posix_spawn_file_actions_adddup2 (&actions, ends[1], childChannel);
    posix_spawn_file_actions_addclosefrom_np (&actions, childChannel + 1);

    // The host may block or ignore signals on its threads; the program starts with the defaults
    // (a child that inherits an ignored SIGCHLD cannot wait for WebKit's processes).
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const bool started = ends[1] >= 0
                         && posix_spawn (&child, path.c_str(), &actions, &attributes, argv.data(), environ) == 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    if (ends[1] >= 0)
        close (ends[1]);

    if (! started)
    {
        close (ends[0]);
        return;
    }

    pid = child;
    channel = ends[0];
    juce::LinuxEventLoop::registerFdCallback (channel, [this] (int) { readMessages(); });
}

PageViewProcess::~PageViewProcess()
{
    closeChannel();

    if (pid > 0 && ! reap (pid, exitWaitMs))
    {
        kill (pid, SIGKILL);
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }
}

void PageViewProcess::closeChannel()
{
    if (channel < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (channel);
    close (channel);
    channel = -1;
}

void PageViewProcess::send (const juce::String& message)
{
    if (channel < 0)
        return;

    const auto text = message.toStdString();
    // A full socket or a gone program shows up as the end of the channel in readMessages.
    [[maybe_unused]] auto sent = ::send (channel, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void PageViewProcess::load (const juce::String& url)   { send ("load " + url); }
void PageViewProcess::requestFrame (int token)         { send ("frame " + juce::String (token)); }
void PageViewProcess::uncover()                        { send ("uncover"); }

void PageViewProcess::readMessages()
{
    const juce::WeakReference<PageViewProcess> self (this);
    char buffer[4096];

    while (channel >= 0)
    {
        const auto received = recv (channel, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (received < 0 && errno == EINTR)
            continue;

        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;

        if (received <= 0)
        {
            // The program has gone. The owner hears of it after this callback, so that it can
            // destroy this object.
            closeChannel();

            if (! std::exchange (endReported, true) && callbacks.ended != nullptr)
                juce::MessageManager::callAsync ([self, ended = callbacks.ended]
                {
                    if (self != nullptr)
                        ended();
                });
            return;
        }

        const auto message = juce::String::fromUTF8 (buffer, (int) received);
        const auto verb = message.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = message.fromFirstOccurrenceOf (" ", false, false);

        if (verb == "plug" && callbacks.plugReady != nullptr)
            callbacks.plugReady ((unsigned long) argument.getLargeIntValue());
        else if (verb == "frame" && callbacks.frameDrawn != nullptr)
            callbacks.frameDrawn (argument.getIntValue());

        // A callback may have destroyed us.
        if (self == nullptr)
            return;
    }
}

juce::File PageViewProcess::findProgramFrom (const juce::File& moduleFolder)
{
    for (const auto& candidate : { moduleFolder.getChildFile (programName),
                                   moduleFolder.getChildFile ("../lib/zevrin").getChildFile (programName) })
        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;

    return {};
}

juce::File PageViewProcess::findProgram()
{
    // Tests name the program (or a missing one) themselves.
    if (const char* path = getenv ("ZEVRIN_PAGE_VIEW"); path != nullptr && *path != 0)
    {
        const juce::File named { juce::String (juce::CharPointer_UTF8 (path)) };
        return named.existsAsFile() && access (path, X_OK) == 0 ? named : juce::File();
    }

    return findProgramFrom (ownModule().getParentDirectory());
}

} // namespace zevrin
