#pragma once

// Runs work on a helper thread while the test's thread serves as the message thread, so that code
// which hands work to the message thread (and may wait for it) can be driven from a test.

#include <juce_events/juce_events.h>

#include <chrono>
#include <future>
#include <utility>

namespace juce
{
// The framework's own dispatch step (Linux), the one its dispatch loops are built on.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zevrin::test
{

/** Makes the calling thread the message thread, for the fixture's lifetime. */
struct MessageThread
{
    MessageThread() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
    ~MessageThread() { juce::MessageManager::deleteInstance(); }
};

/** Dispatches pending messages for about the given time. */
inline void pumpMessages (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;

    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** Runs work on another thread and dispatches messages here until it has finished. */
template <typename Work>
auto whilePumping (Work&& work)
{
    auto result = std::async (std::launch::async, std::forward<Work> (work));

    while (result.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return result.get();
}

/** Dispatches messages until condition holds or the time runs out; returns the condition. */
template <typename Condition>
bool pumpUntil (Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

} // namespace zevrin::test
