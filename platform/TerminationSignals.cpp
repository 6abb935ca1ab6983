#include "platform/TerminationSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <pthread.h>
#include <thread>

namespace zevrin
{

void quitOnTerminationSignals()
{
    // The signals are blocked in every thread (threads inherit the mask) and taken by one waiting
    // thread, which hands the quit to the message thread: nothing runs in a signal handler.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGINT);
    if (pthread_sigmask (SIG_BLOCK, &signals, nullptr) != 0)
        return;

    std::thread ([signals]
    {
        for (;;)
        {
            int received = 0;
            if (sigwait (&signals, &received) != 0)
                continue;

            juce::MessageManager::callAsync ([]
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
                else
                    juce::MessageManager::getInstance()->stopDispatchLoop();
            });
        }
    }).detach();
}

} // namespace zevrin
