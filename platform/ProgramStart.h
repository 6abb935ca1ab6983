#pragma once

// Starting another of our programs from inside a host: the program gets none of the host's open
// descriptors (its sockets, the page server's connections, files) and is no child of the host, so
// it never lingers as a zombie until the host quits.

#include <juce_core/juce_core.h>

namespace zevrin
{

/** Starts program directly (no shell) with no arguments, in a session of its own, with standard
    input and output on /dev/null and no other descriptor. Returns once it has been handed off;
    true when that worked (whether the program then runs is not known here). Message thread. */
bool startProgram (const juce::File& program);

} // namespace zevrin
