// Rules of the "appearance" object: the accent colour and the optional faceplate. The artwork is
// only checked for its form and that its Base64 decodes; turning it into a picture happens when
// it is shown.

#include "documents/Documents.h"
#include "documents/RuleChecks.h"

#include <cmath>

namespace zevrin
{
namespace
{

using namespace rules;

// The limit counts every character of the image text, its data-URL prefix included, so the Base64
// part itself has a little less room.
constexpr int maxImageCharacters = 90000;
constexpr int maxImageNameCharacters = 100;

// "#" and six hexadecimal digits of either case.
bool colourText (const juce::String& text)
{
    return text.length() == 7 && text[0] == '#' && text.substring (1).containsOnly ("0123456789abcdefABCDEF");
}

// A placement value passes when within accepts it between 0 and the given maximum: opacity uses 1,
// the x and y offsets use 100.
bool placement (const Item& v, double maximum)
{
    return within (v, 0.0, maximum);
}

} // namespace

namespace rules
{

juce::Result appearanceRules (const Item& appearance)
{
    const auto accent = member (appearance, "accent");

    // The accent is required and faceplate is the only other member allowed, so an extra key, or
    // an accent such as "#12345" or "red", fails here.
    if (! (exact (appearance, { "accent" }) || exact (appearance, { "accent", "faceplate" }))
        || ! accent.isString() || ! colourText (accent.toString()))
        return fail ("Invalid accent.");

    const auto faceplate = member (appearance, "faceplate");

    // Without a faceplate, the appearance is complete once the accent passes.
    if (! faceplate.exists())
        return juce::Result::ok();

    // All nine faceplate members must be present with no others, and finish, fit and text must
    // each be one of their listed words.
    if (! exact (faceplate, { "finish", "fit", "text", "opacity", "x", "y", "colour", "image", "imageName" })
        || ! oneOf (member (faceplate, "finish").toString(), { "aged", "dark", "gold", "silver", "grey", "custom" })
        || ! oneOf (member (faceplate, "fit").toString(), { "cover", "contain" })
        || ! oneOf (member (faceplate, "text").toString(), { "light", "dark" }))
        return fail ("Invalid faceplate design.");

    if (! placement (member (faceplate, "opacity"), 1.0)
        || ! placement (member (faceplate, "x"), 100.0)
        || ! placement (member (faceplate, "y"), 100.0))
        return fail ("Invalid artwork placement.");

    const auto image = member (faceplate, "image");
    const auto imageName = member (faceplate, "imageName");

    // The faceplate colour must have the same "#rrggbb" form as the accent.
    if (! colourText (member (faceplate, "colour").toString())
        || ! image.isString() || ! imageName.isString()
        || imageName.toString().length() > maxImageNameCharacters)
        return fail ("Invalid faceplate artwork.");

    if (! printable (imageName.toString()))
        return fail ("Invalid artwork name.");

    const auto imageText = image.toString();

    // The size check comes before the empty case and before decoding, so an oversized text is
    // refused without its Base64 being read.
    if (imageText.length() > maxImageCharacters)
        return fail ("Artwork exceeds its size limit.");

    // An empty image text means no artwork, so it needs no data-URL prefix.
    if (imageText.isEmpty())
        return juce::Result::ok();

    if (! (imageText.startsWith ("data:image/png;base64,")
           || imageText.startsWith ("data:image/jpeg;base64,")
           || imageText.startsWith ("data:image/webp;base64,")))
        return fail ("Unsupported artwork format.");

    juce::MemoryOutputStream bytes;

    // Only the text after the first comma is decoded. The bytes are then dropped, so this proves
    // the Base64 is well formed, not that it holds a picture.
    if (! juce::Base64::convertFromBase64 (bytes, imageText.fromFirstOccurrenceOf (",", false, false)))
        return fail ("Invalid artwork bytes.");

    return juce::Result::ok();
}

} // namespace rules

// The var is read through the JSON document that itemOf fills in storage, so the same rule code
// serves here and in the validator.
juce::Result validateAppearance (const juce::var& appearance)
{
    JsonDocument storage;
    return rules::appearanceRules (rules::itemOf (appearance, storage));
}

} // namespace zevrin
