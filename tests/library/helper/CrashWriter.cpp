// Writes forever until killed, for the crash tests:
//   zevrin_library_crash_writer text <file>      alternates two large texts through atomicText
//   zevrin_library_crash_writer library <root>   alternates two listings through full passes
// Prints "ready" once the first write is done, so the killer knows the loop is running.

#include "documents/Documents.h"
#include "library/Sync.h"
#include "tests/library/helper/CrashStates.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const juce::String mode (argv[1]);
    const juce::File target (juce::String::fromUTF8 (argv[2]));

    for (long i = 0;; ++i)
    {
        bool ok = false;
        if (mode == "text")
            ok = zevrin::atomicText (target, zevrin::test::crashText (i % 2));
        else if (mode == "library")
            ok = zevrin::test::syncCrashState (target, static_cast<int> (i % 2)).result.wasOk();
        if (! ok)
            return 1;
        if (i == 0)
        {
            std::puts ("ready");
            std::fflush (stdout);
        }
    }
}
