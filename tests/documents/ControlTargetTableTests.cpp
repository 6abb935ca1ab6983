// The control-target cases in tests/data/control-targets.json are shared with the faceplate page's
// tests, so the processor's grammar and the page's copy of it cannot drift apart.

#include "documents/ControlTargets.h"
#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zevrin;

namespace
{

// The path is built from the compiled-in ZEVRIN_SOURCE_DIR, so the table is found whatever the
// working folder.
juce::var loadTable()
{
    const juce::File file (juce::String (ZEVRIN_SOURCE_DIR) + "/tests/data/control-targets.json");
    return parseJson (file.loadFileAsString());
}

// Round-trips through JSON to get a separate var tree, so writes to one copy never reach the table
// or another copy.
juce::var copyOf (const juce::var& document)
{
    return parseJson (toJson (document, true, 17));
}

// Numbers compare by value (the writer stores doubles where the table holds integers); everything
// else by type and content, with object members in any order.
bool same (const juce::var& a, const juce::var& b)
{
    // If either side is a number, both must be, and they compare as doubles, so an int 3 equals a
    // double 3.0.
    if (number (a) || number (b))
        return number (a) && number (b) && (double) a == (double) b;

    if (auto* x = a.getArray())
    {
        auto* y = b.getArray();

        // Arrays must match in length and then element by element, in order.
        if (y == nullptr || x->size() != y->size())
            return false;

        for (int i = 0; i < x->size(); ++i)
            if (! same (x->getReference (i), y->getReference (i)))
                return false;

        return true;
    }

    if (auto* x = a.getDynamicObject())
    {
        auto* y = b.getDynamicObject();

        // Equal member counts, plus every member of a found in b with a matching value, leave b no
        // extra members, whatever the order.
        if (y == nullptr || x->getProperties().size() != y->getProperties().size())
            return false;

        for (auto& property : x->getProperties())
            if (! y->hasProperty (property.name) || ! same (property.value, y->getProperty (property.name)))
                return false;

        return true;
    }

    // The string and bool flags must also agree, so only values of the same kind count as equal.
    return a == b && a.isString() == b.isString() && a.isBool() == b.isBool();
}

// JSON has no NaN or infinity, so the table writes them as strings. "NaN" gives NaN, any other
// string starting with "-" gives negative infinity, and every other string gives positive
// infinity.
double tableNumber (const juce::var& value)
{
    if (value.isString())
    {
        if (value == "NaN")
            return std::numeric_limits<double>::quiet_NaN();

        return value.toString().startsWith ("-") ? -std::numeric_limits<double>::infinity()
                                                 : std::numeric_limits<double>::infinity();
    }

    return (double) value;
}

} // namespace

TEST (ControlTargetTable, ResolutionAndWritesAgreeWithTheSharedTable)
{
    const auto table = loadTable();
    const auto& documents = table["documents"];
    const auto* cases = table["cases"].getArray();
    ASSERT_NE (cases, nullptr) << "tests/data/control-targets.json is missing or unreadable";
    // Guards against a truncated table quietly running only a few cases.
    ASSERT_GT (cases->size(), 50);

    for (const auto& c : *cases)
    {
        const auto target = c["target"].toString();
        // Each case names an entry of the table's documents map. A fresh copy per case keeps
        // earlier writes from leaking into later cases.
        const auto original = copyOf (documents[c["document"].toString().toRawUTF8()]);
        ASSERT_TRUE (original.isObject()) << c["document"].toString();
        SCOPED_TRACE (c["document"].toString() + " / \"" + target + "\"");

        const auto info = studioTarget (original, target);
        const bool valid = c["valid"];
        EXPECT_EQ (info.valid, valid);

        if (valid)
        {
            // Range, step and labels are compared only for valid targets. A case without a choices
            // array expects an empty list.
            EXPECT_EQ (info.min, (double) c["min"]);
            EXPECT_EQ (info.max, (double) c["max"]);
            EXPECT_EQ (info.step, (double) c["step"]);

            juce::StringArray choices;
            if (auto* labels = c["choices"].getArray())
                for (auto& label : *labels)
                    choices.add (label.toString());

            EXPECT_EQ (info.choices, choices);
        }

        // read is the value already stored at the target. Writing it back must leave the document
        // equal to the original.
        if (c.hasProperty ("read"))
        {
            auto document = copyOf (original);
            studioWrite (document, target, (double) c["read"]);
            EXPECT_TRUE (same (document, original)) << "writing the stored value back changed the document";
        }

        // An invalid target with no listed writes must make any write a no-op.
        if (! valid && ! c.hasProperty ("writes"))
        {
            auto document = copyOf (original);
            studioWrite (document, target, 0.5);
            EXPECT_TRUE (same (document, original)) << "an invalid target changed the document";
        }

        if (auto* writes = c["writes"].getArray())
        {
            for (const auto& write : *writes)
            {
                SCOPED_TRACE ("value " + write["value"].toString());
                // The expected document is the original with each listed path set through
                // test::set. Every path not named must stay as it was.
                auto expected = copyOf (original);

                if (auto* changes = write["changes"].getDynamicObject())
                    for (auto& change : changes->getProperties())
                        test::set (expected, change.name.toString(), change.value);

                auto document = copyOf (original);
                // Values pass through tableNumber so the table can ask for NaN and infinite
                // writes.
                studioWrite (document, target, tableNumber (write["value"]));
                // On a mismatch, the written document is printed in full.
                EXPECT_TRUE (same (document, expected)) << toJson (document, true, 17);
            }
        }
    }
}
