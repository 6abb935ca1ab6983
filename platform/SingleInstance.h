#pragma once

// Single-instance support for a desktop program: the running instance listens on a per-user local
// socket, and a second launch only asks it to come forward, then quits. (JUCE's own mechanism does
// not reach the first instance on Linux.) The socket lives in the user's private runtime folder
// ($XDG_RUNTIME_DIR, else a 0700 folder of our own under /tmp) and a connection from any other user
// is refused.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace zevrin
{

class InstanceChannel
{
public:
    /** Starts listening for later launches of the program called name; onActivate runs on the
        listening thread for each one (hand it to the message thread). If the channel cannot be
        opened the program simply runs without it. */
    InstanceChannel (const juce::String& name, std::function<void()> onActivate);

    /** Stops listening and removes the socket. */
    ~InstanceChannel();

    bool isListening() const noexcept;

    /** Claims the program called name for this user, for the rest of the process's life (a lock
        file in the private folder, released by the system when the process ends). False when
        another process of this user holds it. True also when no private folder is available: the
        program then runs without being the single instance. */
    static bool claim (const juce::String& name);

    /** True when a running instance of name took the request to come forward. Any thread. */
    static bool activateRunningInstance (const juce::String& name);

    /** The socket's path for name (empty when no private folder is available). */
    static juce::String socketPath (const juce::String& name);

private:
    struct Listener;
    std::unique_ptr<Listener> listener;
};

} // namespace zevrin
