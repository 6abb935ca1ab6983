/*
 * Keeps one running instance per user and program name. claim() holds an flock on a lock file. A
 * later launch calls activateRunningInstance(), which connects to the socket, sends the request
 * and waits for a '+' reply. The running instance's constructor binds that socket and starts a
 * thread that accepts each connection, checks the peer's uid and the exact request bytes, runs
 * onActivate and answers. The destructor wakes that thread through a pipe, joins it, then closes
 * the descriptors and removes the socket file. Both sides find each other only through
 * socketPath(), so they must pass the same name.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace zevrin
{
namespace
{
// Compared and sent without its terminating zero: both sides use sizeof (request) - 1, nine bytes.
constexpr char request[] = "activate\n";

// A folder only this user can enter: the session's runtime folder, else our own under /tmp,
// which must be ours and private (someone else may have created it first).
juce::String privateFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    {
        struct stat info {};
        // The runtime folder is used only when it is a directory owned by this user; otherwise the
        // /tmp folder is used.
        if (stat (runtime, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid())
            return runtime;
    }

    const auto folder = "/tmp/zevrin-" + juce::String ((int) getuid());
    // The mkdir result is ignored; lstat then checks whatever is there without following a link,
    // and any group or other permission bit rejects it.
    mkdir (folder.toRawUTF8(), 0700);
    struct stat info {};
    if (lstat (folder.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 077) != 0)
        return {};
    return folder;
}

bool fillAddress (const juce::String& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto bytes = path.getNumBytesAsUTF8();
    // An empty path (no private folder) fails here, as does a path with no room left for the
    // terminating zero that the memset supplied.
    if (path.isEmpty() || bytes >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.toRawUTF8(), bytes);
    return true;
}

bool sameUser (int connection)
{
    ucred peer {};
    socklen_t length = sizeof (peer);
    return getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}
} // namespace

struct InstanceChannel::Listener
{
    juce::String path;
    int socketFd = -1;
    int wakePipe[2] { -1, -1 };
    std::thread thread;
};

juce::String InstanceChannel::socketPath (const juce::String& name)
{
    const auto folder = privateFolder();
    if (folder.isEmpty())
        return {};
    // For example, "My Synth 2" becomes "my-synth-2.socket"; characters outside the kept set are
    // dropped.
    return folder + "/" + name.toLowerCase().replaceCharacter (' ', '-').retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-") + ".socket";
}

bool InstanceChannel::claim (const juce::String& name)
{
    const auto path = socketPath (name);
    if (path.isEmpty())
        return true;

    // Kept open on purpose: the lock lasts as long as this process.
    const int fd = open ((path + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    // LOCK_NB fails at once instead of waiting while another process holds the lock; on success fd
    // is never closed.
    if (flock (fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    close (fd);
    return false;
}

bool InstanceChannel::activateRunningInstance (const juce::String& name)
{
    sockaddr_un address;
    if (! fillAddress (socketPath (name), address))
        return false;

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    bool taken = false;
    // sameUser also checks the listening side, so no request goes to a socket served by another
    // user.
    if (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && sameUser (fd)
        && send (fd, request, sizeof (request) - 1, MSG_NOSIGNAL) == (ssize_t) (sizeof (request) - 1))
    {
        // The running instance answers with one byte once it has taken the request.
        pollfd wait { fd, POLLIN, 0 };
        char answer = 0;
        // Waits at most 5000 ms; a timeout, a closed connection or any other byte counts as not
        // taken.
        taken = poll (&wait, 1, 5000) == 1 && recv (fd, &answer, 1, 0) == 1 && answer == '+';
    }
    close (fd);
    return taken;
}

InstanceChannel::InstanceChannel (const juce::String& name, std::function<void()> onActivate)
{
    sockaddr_un address;
    auto l = std::make_unique<Listener>();
    l->path = socketPath (name);
    if (! fillAddress (l->path, address))
        return;

    // A socket file left by an instance that crashed: nobody answers on it, so replace it.
    unlink (l->path.toRawUTF8());

    l->socketFd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->socketFd < 0)
        return;
    if (bind (l->socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || listen (l->socketFd, 4) != 0 || pipe2 (l->wakePipe, O_CLOEXEC) != 0)
    {
        close (l->socketFd);
        return;
    }
    // Tightens the freshly bound socket file to owner-only access.
    chmod (l->path.toRawUTF8(), 0600);

    // The thread copies the descriptors rather than holding the Listener, and listener is set only
    // after it starts, so isListening() true means a thread exists to join.
    l->thread = std::thread ([fd = l->socketFd, wake = l->wakePipe[0], onActivate]
    {
        for (;;)
        {
            pollfd fds[2] { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
            if (poll (fds, 2, -1) < 0)
                continue;
            // Any event on the wake pipe, including a hangup, ends the thread.
            if (fds[1].revents != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;

            const int connection = accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;

            const timeval limit { 2, 0 };
            // Together with the 2000 ms poll, this limits how long a silent or partial client can
            // hold up the single accepting loop.
            setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
            char buffer[sizeof (request)] {};
            pollfd input { connection, POLLIN, 0 };
            const bool valid = sameUser (connection) && poll (&input, 1, 2000) == 1
                               && recv (connection, buffer, sizeof (request) - 1, MSG_WAITALL) == (ssize_t) (sizeof (request) - 1)
                               && std::memcmp (buffer, request, sizeof (request) - 1) == 0;
            if (valid)
            {
                // Runs before '+' is sent, so a true result from activateRunningInstance means the
                // callback has returned.
                onActivate();
                send (connection, "+", 1, MSG_NOSIGNAL);
            }
            close (connection);
        }
    });
    listener = std::move (l);
}

InstanceChannel::~InstanceChannel()
{
    if (listener == nullptr)
        return;
    const char stop = 1;
    [[maybe_unused]] auto written = write (listener->wakePipe[1], &stop, 1);
    // Joined before the descriptors close, so the thread never polls a closed descriptor.
    listener->thread.join();
    close (listener->socketFd);
    close (listener->wakePipe[0]);
    close (listener->wakePipe[1]);
    unlink (listener->path.toRawUTF8());
}

bool InstanceChannel::isListening() const noexcept
{
    // False when the path, socket, bind, listen or pipe setup failed in the constructor.
    return listener != nullptr;
}

} // namespace zevrin
