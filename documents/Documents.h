#pragma once

// The documents library's one public header: the creation validator, its small tests, the exact
// JSON reader and writer, and the rule sets the validator dispatches to. Every program and every
// other subsystem calls these; no file keeps a private copy of a rule.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

namespace zevrin
{

struct SynthConfig; // engines/SynthConfig.h

//==============================================================================
// JSON, exact for every double and 64-bit integer (JUCE 7's own reader and writer are not). The
// reader builds a JsonDocument, a value type of our own; a juce::var is built from it, through the
// framework's public calls, only where framework code or a caller needs one. Used wherever a
// creation, a runtime-changes object or a library file is parsed or written.

/** A parsed JSON text: its values in one block, read-only. Numbers keep their exact value:
    integers that fit in 64 bits are integers, everything else a double. Object members keep the
    text's order, each name once. One thread at a time (building vars keeps the names it made). */
class JsonDocument
{
public:
    enum class Kind : uint8_t { null, boolean, integer, real, text, array, object };

    /** One value of a document; valid while the document lives. */
    class Value
    {
    public:
        Kind kind() const noexcept;
        bool isObject() const noexcept { return kind() == Kind::object; }
        bool isArray() const noexcept  { return kind() == Kind::array; }
        bool isNumber() const noexcept { return kind() == Kind::integer || kind() == Kind::real; }

        bool boolean() const noexcept;
        int64_t integer() const noexcept;
        double real() const noexcept;
        std::string_view text() const noexcept; // UTF-8

        /** The value as juce::var converts it to a double: numbers and bools as such, texts read
            as numbers, anything else 0. */
        double toDouble() const;

        /** The entries of an array or the members of an object; 0 for anything else. */
        size_t size() const noexcept;
        /** An array's entry or an object's member value, by index. */
        Value operator[] (size_t index) const noexcept;
        /** An object's member name, by index. */
        std::string_view nameAt (size_t index) const noexcept;
        /** The index of an object's member of this name, or size() when it has none. */
        size_t indexOf (std::string_view name) const noexcept;

        /** The value built as a juce::var (DynamicObject, Array<var>, int, int64, double, String).
            The framework's objects search their names on every addition, so an object of n
            members costs about n² / 2 comparisons to build: keep wide objects as documents. */
        juce::var toVar() const;

    private:
        friend class JsonDocument;
        Value (const JsonDocument& d, uint32_t n) noexcept : document (&d), node (n) {}

        const JsonDocument* document;
        uint32_t node;
    };

    Value root() const noexcept { return { *this, rootNode }; }

    class Reader; // builds a document from a text

private:
    struct Node
    {
        Kind kind = Kind::null;
        uint32_t name = 0;     // an object member's name
        uint32_t count = 0;    // entries, members, or bytes of text
        uint32_t previous = 0; // while reading: where the member's name was set before
        union
        {
            bool boolean;
            int64_t integer;
            double real;
            uint64_t first = 0; // a container's first entry in nodes, a text's offset in texts
        };
    };

    std::vector<Node> nodes; // a container's entries lie together, in order
    std::string texts;       // every text value's bytes
    std::string names;       // every name's bytes
    std::vector<std::pair<uint32_t, uint32_t>> nameSpans; // each name's offset and length in names
    uint32_t rootNode = 0;
    mutable std::vector<juce::Identifier> identifiers;    // each name's, once a var is built

    const std::vector<juce::Identifier>& identifiersOfNames() const;
    juce::var varOf (uint32_t node) const;
};

/** Parses text whose top level is an object or an array, like juce::JSON::parse, into out; a
    failure result on any syntax error or trailing garbage. A repeated key keeps its first place and
    its last value. Strict JSON: empty keys, texts holding U+0000, numbers beyond the double range
    and nesting deeper than 512 are refused. */
juce::Result parseJson (const juce::String& text, JsonDocument& out);

/** Same, but objects at every depth keep only the members named in names: the others are read and
    checked as everywhere else (so the same texts are refused), then dropped without being kept.
    For readers that take a few members from a text that may hold many others. */
juce::Result parseJsonKeeping (const juce::String& text, const std::vector<std::string>& names, JsonDocument& out);

/** Writes a document's value as the juce::var writer below would write its toVar(); an object
    without its member named leftOut, when it has one. */
bool toJson (const JsonDocument::Value& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out,
             std::string_view leftOut = {});

/** The same reading into a juce::var; a void var on any failure. Integers that fit in 32 bits
    become int, other integers int64. */
juce::var parseJson (const juce::String& text);

/** Same, with a failure result instead of a void var. */
juce::Result parseJson (const juce::String& text, juce::var& out);

/** Same, keeping only the members named in names (see above). */
juce::Result parseJsonKeeping (const juce::String& text, const std::vector<std::string>& names, juce::var& out);

/** Writes v in the framework's layout (one line with ", " and ": ", or multi-line with two-space
    indents and CRLF breaks). Doubles use the framework's notation (exponent form at or above 1e6
    and at or below 1e-5) with the shortest digits that read back to the same value, and at most
    maximumDecimalPlaces digits after the point: plain decimals that need more move to the exponent
    form when that fits, and only a value no form can hold is rounded. With 17 places every double
    reads back bit for bit. Whole doubles keep ".0"; integers stay integers. Non-finite doubles,
    and values JSON cannot hold, are written as null. The output is ASCII: other characters are
    backslash-u escapes, as the framework writes them. */
juce::String toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces);

/** Writes the same text into out unless it would be longer than maximumBytes. The writer stops at
    the next value once out has passed that length, and returns false; out then holds the text up
    to that point (past maximumBytes by at most one number or text and its indent), which the
    caller drops. */
bool toJson (const juce::var& v, bool allOnOneLine, int maximumDecimalPlaces, size_t maximumBytes, std::string& out);

//==============================================================================
/** The single gate for creation documents. On success out holds the parse of the whole text;
    after a refusal it is void. */
juce::Result validate (const juce::String& text, juce::var& out);

/** True when value is an object with exactly these keys (case-sensitive). */
bool exact (const juce::var& value, std::initializer_list<const char*> keys);

/** True when value is a JSON number (int, int64 or double); never bool, text or anything else. */
bool number (const juce::var& value);

// The rule sets below read a var through its JSON text (built from it at 17 places, so the values
// are the var's own); the validator runs the same rules on the document it parsed.

/** Rules of modular and generative documents, and of the synth and studio upgrade copies. */
juce::Result validateModular (const juce::var& document);

/** Rules of the studio object ("Invalid instrument design."). */
juce::Result validateStudio (const juce::var& document);

/** Rules of the appearance object. */
juce::Result validateAppearance (const juce::var& appearance);

/** Checks a synth patch and reads it into out; out is only usable after a success. */
juce::Result readSynth (const juce::var& synth, SynthConfig& out);

} // namespace zevrin
