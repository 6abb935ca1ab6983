// libFuzzer target: any text through the creation validator, plus the JSON round trip the
// player relies on (canonical one-line text reloads to the identical text).

#include "documents/Documents.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Through a NUL-terminated copy: JUCE's sized UTF-8 constructor reads past the end of a
    // buffer that stops inside a multi-byte sequence.
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const juce::String text (juce::CharPointer_UTF8 (bytes.c_str()));

    juce::var out;

    if (zevrin::validate (text, out).wasOk() && out.getDynamicObject() == nullptr)
        __builtin_trap(); // an accepted document is always an object

    juce::var parsed;

    if (zevrin::parseJson (text, parsed).wasOk())
    {
        const auto canonical = zevrin::toJson (parsed, true, 17);
        juce::var again;

        if (zevrin::parseJson (canonical, again).failed() || zevrin::toJson (again, true, 17) != canonical)
            __builtin_trap();

        if (zevrin::parseJson (zevrin::toJson (parsed, false, 15)).isVoid())
            __builtin_trap();
    }

    return 0;
}
