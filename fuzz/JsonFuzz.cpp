// libFuzzer target: the JSON reader and writer on their own. Any text that reads must write a
// one-line text that reads back to the identical text, and a multi-line text that reads back to
// the same values; the limited writer must give the same text or a prefix of it past its limit;
// the reader that keeps only some names must refuse exactly what the full reader refuses and
// build exactly the full parse without the other members; the reader's own document must write the
// same one-line text as its var.

#include "documents/Documents.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
const std::vector<std::string> kept { "k", "a", "creations", "id" };

// The full parse without the members the keeping reader drops, at every depth.
juce::var keepOnly (const juce::var& v)
{
    if (auto* array = v.getArray())
    {
        juce::Array<juce::var> copy;

        for (const auto& element : *array)
            copy.add (keepOnly (element));

        return copy;
    }

    if (auto* object = v.getDynamicObject())
    {
        auto* copy = new juce::DynamicObject();

        for (const auto& member : object->getProperties())
            for (const auto& name : kept)
                if (member.name.toString().toStdString() == name)
                    copy->setProperty (member.name, keepOnly (member.value));

        return copy;
    }

    return v;
}

void check (const juce::String& text)
{
    juce::var parsed;
    const bool ok = zevrin::parseJson (text, parsed).wasOk();

    juce::var partial;

    if (zevrin::parseJsonKeeping (text, kept, partial).wasOk() != ok)
        __builtin_trap();

    if (! ok)
        return;

    const auto canonical = zevrin::toJson (parsed, true, 17);

    // The reader's own document writes what its var writes.
    zevrin::JsonDocument document;
    std::string written;

    if (zevrin::parseJson (text, document).failed()
        || ! zevrin::toJson (document.root(), true, 17, std::numeric_limits<size_t>::max(), written)
        || juce::String (written) != canonical)
        __builtin_trap();
    juce::var again;

    if (zevrin::parseJson (canonical, again).failed() || zevrin::toJson (again, true, 17) != canonical)
        __builtin_trap();

    juce::var spread;

    if (zevrin::parseJson (zevrin::toJson (parsed, false, 17), spread).failed() || zevrin::toJson (spread, true, 17) != canonical)
        __builtin_trap();

    if (zevrin::toJson (partial, true, 17) != zevrin::toJson (keepOnly (parsed), true, 17))
        __builtin_trap();

    const auto full = zevrin::toJson (parsed, false, 15).toStdString();

    for (size_t limit : { full.size(), full.size() / 2, (size_t) 0 })
    {
        std::string out;
        const bool fits = zevrin::toJson (parsed, false, 15, limit, out);

        if (fits != (full.size() <= limit) || (fits && out != full)
            || (! fits && (out.size() <= limit || full.compare (0, out.size(), out) != 0)))
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As files are read (well-formed UTF-8, else Windows-1252) and as replies arrive (raw bytes),
    // which differ only for malformed UTF-8.
    const auto asFile = juce::String::createStringFromData (data, (int) size);
    const auto asReply = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    check (asFile);

    if (asReply != asFile)
        check (asReply);

    return 0;
}
