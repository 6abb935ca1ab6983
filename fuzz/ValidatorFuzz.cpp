// libFuzzer target: any text through the creation validator, plus the JSON round trip the
// player relies on (canonical one-line text reloads to the identical text).

#include "documents/Documents.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Documents arrive as files are read (loadFileAsString): UTF-8 that is well formed as the
    // framework sees it, anything else read as Windows-1252. The framework's constructor from a
    // bare UTF-8 pointer is not used: it sizes its buffer by decoded characters and then copies
    // bytes, which overruns the buffer on overlong sequences.
    const auto text = juce::String::createStringFromData (data, (int) size);

    juce::var out;
    const auto result = zevrin::validate (text, out);

    if (result.wasOk() && out.getDynamicObject() == nullptr)
        __builtin_trap(); // an accepted document is always an object

    // The size rule is about the text's UTF-8 bytes, whatever they hold.
    if ((std::strlen (text.toRawUTF8()) > 500000) != (result.getErrorMessage() == "Creation exceeds 500 KB."))
        __builtin_trap();

    // Web service replies and page messages reach the JSON reader as raw bytes, unchecked.
    juce::var raw;
    zevrin::parseJson (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size), raw);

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
