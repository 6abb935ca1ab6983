/*
 * Table-driven tests for validateAppearance, which takes an appearance object holding an accent
 * colour and an optional faceplate and returns a juce::Result. Each case starts from the passing
 * faceplate text, changes or removes one member through small JSON helpers, then wraps the result
 * with a valid accent. Cases are grouped by the message they expect. Cases with two faults pin
 * which rule is reported first: a bad accent before a bad faceplate, the imageName length before
 * its characters, and the image length before its prefix. A second test shows that the image limit
 * counts characters, not UTF-8 bytes.
 */
#include "documents/Documents.h"

#include <gtest/gtest.h>

namespace zevrin
{
namespace
{

// A faceplate that passes; each case changes one member through a JSON fragment.
const juce::String faceplate =
    R"({"finish":"custom","fit":"cover","text":"light","opacity":0.8,"x":50,"y":40,)"
    R"("colour":"#202428","image":"","imageName":"Sunset"})";

// Wrapping the fragment in brackets and taking element 0 lets any JSON value, including a bare
// string, number or null, become the member value. objectText must parse to an object, or
// getDynamicObject returns null.
juce::var withMember (const juce::String& objectText, const char* key, const juce::String& json)
{
    auto object = parseJson (objectText);
    object.getDynamicObject()->setProperty (key, parseJson ("[" + json + "]")[0]);
    return object;
}

// Used to show that a required faceplate member cannot be left out.
juce::var withoutMember (const juce::String& objectText, const char* key)
{
    auto object = parseJson (objectText);
    object.getDynamicObject()->removeProperty (key);
    return object;
}

// Builds the two-member shape with a fixed valid accent, so only the faceplate decides the
// outcome. Returning the new object as a var hands it to the var's reference count.
juce::var appearance (const juce::var& face)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("accent", "#50d6c2");
    o->setProperty ("faceplate", face);
    return o;
}

// For example, face ("x", "100") gives an appearance whose faceplate is the passing one with x set
// to 100.
juce::var face (const char* key, const juce::String& json) { return appearance (withMember (faceplate, key, json)); }

// Adds quotes without escaping, so callers pass text that is already legal inside a JSON string,
// such as \\n for an escaped line break.
juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

// A data URL of exactly length characters whose Base64 part decodes.
juce::String dataUrl (const juce::String& prefix, int length)
{
    // With the 22-character PNG prefix and length 89998, the payload is 89976 characters, or 22494
    // four-character groups. The assertion rejects lengths that would leave a partial Base64
    // group.
    auto payloadLength = length - prefix.length();
    jassert (payloadLength % 4 == 0);
    return prefix + juce::String::repeatedString ("QUJD", payloadLength / 4);
}

// One input and the exact error message expected for it.
struct Case
{
    const char* what;
    juce::var appearance;
    const char* message; // nullptr: accepted
};

TEST (Appearance, RulesInOrder)
{
    const juce::String png = "data:image/png;base64,";  // 22 characters

    // A \\n written inside a quoted fragment becomes a real line break after parsing. The
    // near-limit image is 89998 characters of decodable Base64 and is accepted, while a payload
    // that decodes to no picture is still accepted, so the bytes are checked only as Base64.
    const Case cases[] = {
        { "accent only", parseJson (R"({"accent":"#50d6c2"})"), nullptr },
        { "upper-case accent", parseJson (R"({"accent":"#ABCDEF"})"), nullptr },
        { "with faceplate", appearance (parseJson (faceplate)), nullptr },
        { "missing", juce::var(), "Invalid accent." },
        { "an array", parseJson ("[]"), "Invalid accent." },
        { "faceplate only", parseJson (R"({"faceplate":{}})"), "Invalid accent." },
        { "third member", parseJson (R"({"accent":"#50d6c2","faceplate":{},"extra":1})"), "Invalid accent." },
        { "other second member", parseJson (R"({"accent":"#50d6c2","extra":1})"), "Invalid accent." },
        { "accent of four characters", parseJson (R"({"accent":"#fff"})"), "Invalid accent." },
        { "accent without #", parseJson (R"({"accent":"50d6c2a"})"), "Invalid accent." },
        { "accent with g", parseJson (R"({"accent":"#50d6g2"})"), "Invalid accent." },
        { "accent as a number", parseJson (R"({"accent":5000000})"), "Invalid accent." },
        { "bad accent before bad faceplate", parseJson (R"({"accent":"#5","faceplate":1})"), "Invalid accent." },

        { "faceplate not an object", parseJson (R"({"accent":"#50d6c2","faceplate":[]})"), "Invalid faceplate design." },
        { "fit with a capital", face ("fit", "\"Cover\""), "Invalid faceplate design." },
        { "unknown finish", face ("finish", "\"bronze\""), "Invalid faceplate design." },
        { "text ink word", face ("text", "\"grey\""), "Invalid faceplate design." },
        { "without imageName", appearance (withoutMember (faceplate, "imageName")), "Invalid faceplate design." },
        { "tenth member", face ("extra", "0"), "Invalid faceplate design." },
        { "each finish", face ("finish", "\"silver\""), nullptr },

        { "opacity 1", face ("opacity", "1"), nullptr },
        { "opacity 1.01", face ("opacity", "1.01"), "Invalid artwork placement." },
        { "opacity as a text", face ("opacity", "\"0.5\""), "Invalid artwork placement." },
        { "x 100", face ("x", "100"), nullptr },
        { "x 100.5", face ("x", "100.5"), "Invalid artwork placement." },
        { "negative y", face ("y", "-0.5"), "Invalid artwork placement." },
        { "y 0", face ("y", "0"), nullptr },
        { "y as a boolean", face ("y", "true"), "Invalid artwork placement." },

        { "colour without #", face ("colour", "\"2024280\""), "Invalid faceplate artwork." },
        { "colour upper-case", face ("colour", "\"#A0B0C0\""), nullptr },
        { "colour of eight characters", face ("colour", "\"#2024280\""), "Invalid faceplate artwork." },
        { "image as a number", face ("image", "0"), "Invalid faceplate artwork." },
        { "imageName as null", face ("imageName", "null"), "Invalid faceplate artwork." },
        { "imageName of 100 characters", face ("imageName", quoted (juce::String::repeatedString ("n", 100))), nullptr },
        { "imageName of 101 characters", face ("imageName", quoted (juce::String::repeatedString ("n", 101))), "Invalid faceplate artwork." },
        { "long imageName before line break", face ("imageName", quoted ("\\n" + juce::String::repeatedString ("n", 100))), "Invalid faceplate artwork." },
        { "imageName with a line break", face ("imageName", "\"Sun\\nset\""), "Invalid artwork name." },
        { "imageName with DEL", face ("imageName", "\"Sun\\u007fset\""), "Invalid artwork name." },
        { "imageName with accents", face ("imageName", juce::String::fromUTF8 ("\"Caf\xC3\xA9\"")), nullptr },

        { "decodable image near the limit", face ("image", quoted (dataUrl (png, 89998))), nullptr },
        { "image of 90000 characters", face ("image", quoted (png + juce::String::repeatedString ("A", 90000 - 22))),
          "Invalid artwork bytes." },  // past the length rule; 89978 Base64 characters cannot decode
        { "image of 90001 characters with a bad prefix", face ("image", quoted (juce::String::repeatedString ("x", 90001))),
          "Artwork exceeds its size limit." },
        { "GIF data URL", face ("image", "\"data:image/gif;base64,QUJD\""), "Unsupported artwork format." },
        { "prefix in capitals", face ("image", "\"data:image/PNG;base64,QUJD\""), "Unsupported artwork format." },
        { "plain text", face ("image", "\"picture.png\""), "Unsupported artwork format." },
        { "PNG with bad Base64", face ("image", "\"data:image/png;base64,QU*D\""), "Invalid artwork bytes." },
        { "PNG with cut Base64", face ("image", "\"data:image/png;base64,QUJ\""), "Invalid artwork bytes." },
        { "JPEG URL", face ("image", "\"data:image/jpeg;base64,QUJD\""), nullptr },
        { "WebP URL with padding", face ("image", "\"data:image/webp;base64,QQ==\""), nullptr },
        { "empty Base64 part", face ("image", "\"data:image/png;base64,\""), nullptr },
        { "Base64 that is no picture", face ("image", "\"data:image/png;base64,aGVsbG8gd29ybGQh\""), nullptr },
    };

    for (const auto& c : cases)
    {
        // All cases share one test, so the trace labels each failure with its case description.
        SCOPED_TRACE (c.what);
        const auto result = validateAppearance (c.appearance);

        // Accepted cases print the unexpected message when they fail. Refused cases compare the
        // exact text, so a different rule firing first also fails the case.
        if (c.message == nullptr)
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), juce::String (c.message));
    }
}

TEST (Appearance, ImageLengthCountsCharactersNotBytes)
{
    // 90000 characters of which some take two bytes: within the limit (and then refused for its
    // prefix, which shows the length rule passed).
    const auto text = juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 90000);
    EXPECT_EQ (validateAppearance (face ("image", quoted (text))).getErrorMessage(), juce::String ("Unsupported artwork format."));

    // One more character makes 90001, which is refused for length before the prefix is looked at.
    const auto longer = text + "x";
    EXPECT_EQ (validateAppearance (face ("image", quoted (longer))).getErrorMessage(), juce::String ("Artwork exceeds its size limit."));
}

} // namespace
} // namespace zevrin
