// libFuzzer target: any text through the creation validator, plus the JSON round trip the
// player relies on (canonical one-line text reloads to the identical text).

#include "documents/Documents.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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

    // The size rule is about the text's UTF-8 bytes, whatever they hold, and about the multi-line
    // rewrite that the performance split validates (so a smaller text may fail it too).
    const bool tooLong = std::strlen (text.toRawUTF8()) > 500000;
    const bool sizeMessage = result.getErrorMessage() == "Creation exceeds 500 KB.";

    if (tooLong && ! sizeMessage)
        __builtin_trap();

    juce::var parsed;
    const bool parses = ! tooLong && zevrin::parseJson (text, parsed).wasOk();

    if (sizeMessage && ! tooLong && ! (parses && parsed.getDynamicObject() != nullptr && parsed.hasProperty ("performance")))
        __builtin_trap();

    // Web service replies and page messages reach the JSON reader as raw bytes, unchecked.
    juce::var raw;
    zevrin::parseJson (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size), raw);

    if (tooLong ? zevrin::parseJson (text, parsed).wasOk() : parses)
    {
        const auto canonical = zevrin::toJson (parsed, true, 17);
        juce::var again;

        if (zevrin::parseJson (canonical, again).failed() || zevrin::toJson (again, true, 17) != canonical)
            __builtin_trap();

        // The multi-line form of a deep document can be hundreds of times longer than its text:
        // checked while it stays within a few megabytes.
        std::string spread;

        if (zevrin::toJson (parsed, false, 15, 4000000, spread) && zevrin::parseJson (juce::String (spread)).isVoid())
            __builtin_trap();
    }

    return 0;
}
