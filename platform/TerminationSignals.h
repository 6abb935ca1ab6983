#pragma once

namespace zevrin
{

/** Makes SIGTERM and SIGINT ask the running JUCE application to quit the same way closing its
    window does (so the standalone wrapper saves its state), instead of killing the process.
    Call once, before the program starts other threads. */
void quitOnTerminationSignals();

} // namespace zevrin
