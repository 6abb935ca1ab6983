/*
 * Draws what the editor paints natively: a knob picture with a moving pointer line, a faceplate
 * surface chosen by its "finish" property, and the ink colour that suits each finish.
 * Editor::paint picks one of three faces: a hint screen when no creation is selected, the plain
 * page background when a studio or synth panel is pending, or the faceplate with corner screws,
 * names and a rule. drawFaceplate and faceInk both read the finish through finishOf. A missing
 * finish therefore gets the aged metal surface together with emptyInk, while "aged" gets the same
 * surface with darkInk.
 */
#include "editor/HardwareLook.h"
#include "editor/Editor.h"

#include <BinaryData.h>

#include <cmath>

namespace zevrin
{
namespace
{
const juce::Colour emptyInk { 0xffe8e5d8 };
const juce::Colour darkInk { 0xff17252d };
const juce::Colour lightInk { 0xffe3edf1 };

// A void faceplate or a missing "finish" gives an empty string.
juce::String finishOf (const juce::var& faceplate)
{
    return faceplate.getProperty ("finish", {}).toString();
}

void drawCustom (juce::Graphics& g, juce::Rectangle<float> area, const juce::var& faceplate,
                 const juce::Image& artwork)
{
    const auto colour = faceplate.getProperty ("colour", {}).toString();
    // The colour is taken as "#rrggbb": its first character is dropped and "ff" is prepended for
    // full alpha, so "#336699" becomes "ff336699".
    g.setColour (juce::Colour::fromString ("ff" + colour.substring (1)));
    g.fillRect (area);

    if (! artwork.isValid())
        return;

    // Example: an 800x400 area and 400x400 artwork give sx 2 and sy 1. "cover" takes 2 and draws
    // 800x800, cropped by the clip; any other fit takes 1 and draws 400x400.
    const double sx = area.getWidth() / (double) artwork.getWidth();
    const double sy = area.getHeight() / (double) artwork.getHeight();
    const bool cover = faceplate.getProperty ("fit", {}).toString() == "cover";
    const double s = cover ? std::max (sx, sy) : std::min (sx, sy);
    const double drawnWidth = s * artwork.getWidth();
    const double drawnHeight = s * artwork.getHeight();

    const double x = (double) faceplate.getProperty ("x", 0);
    const double y = (double) faceplate.getProperty ("y", 0);
    // x and y are percentages of the slack between area and picture. With the 400-wide picture in
    // the 800-wide area, x 50 offsets it by 200 and centres it; under cover the slack is negative,
    // so x shifts the picture left.
    const juce::Rectangle<float> destination ((float) (area.getX() + x * (area.getWidth() - drawnWidth) / 100.0),
                                              (float) (area.getY() + y * (area.getHeight() - drawnHeight) / 100.0),
                                              (float) drawnWidth, (float) drawnHeight);

    // Restores the clip and opacity when the function returns, so later drawing is unaffected.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    // A missing "opacity" reads as 0.
    g.setOpacity ((float) (double) faceplate.getProperty ("opacity", 0));
    g.drawImage (artwork, destination, juce::RectanglePlacement::stretchToFit);
}

void drawLine (juce::Graphics& g, const juce::String& text, juce::Colour colour, float size,
               juce::Rectangle<int> box)
{
    g.setColour (colour);
    g.setFont (juce::Font (size));
    // The final true shortens text that does not fit the box with an ellipsis.
    g.drawText (text, box, juce::Justification::centredLeft, true);
}
} // namespace

//==============================================================================
HardwareLook::HardwareLook (juce::Image knobPicture) : knob (std::move (knobPicture)) {}

HardwareLook::~HardwareLook() = default;

void HardwareLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // Leaves an 8-pixel margin on each side; a box of 16 or smaller gives size 0 or less, so no
    // picture is drawn, but the pointer still is.
    const float size = (float) (std::min (width, height) - 16);
    const juce::Point<float> centre (x + width / 2.0f, y + height / 2.0f);

    if (knob.isValid() && size > 0)
        g.drawImage (knob, juce::Rectangle<float> (size, size).withCentre (centre),
                     juce::RectanglePlacement::stretchToFit);

    // Angles run clockwise from straight up, the framework's convention for rotary sliders.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // Returns the point at radius r along the pointer's angle; y is negated because screen y grows
    // downwards.
    const auto at = [&] (float r) { return centre + juce::Point<float> (r * std::sin (angle), -r * std::cos (angle)); };
    g.setColour (juce::Colour (0xffbde68b));
    // The pointer runs from 23% to 42% of size from the centre; for size 84 that is about 19.3 to
    // 35.3 pixels.
    g.drawLine (juce::Line<float> (at (0.23f * size), at (0.42f * size)), 2.5f);
}

//==============================================================================
void drawFaceplate (juce::Graphics& g, juce::Rectangle<float> area, const juce::var& faceplate,
                    const juce::Image& metal, const juce::Image& artwork)
{
    const auto finish = finishOf (faceplate);

    // When metal is not valid, the darkening fill is still drawn over whatever lies beneath.
    if (finish.isEmpty() || finish == "aged")
    {
        if (metal.isValid())
            g.drawImage (metal, area, juce::RectanglePlacement::stretchToFit);
        g.setColour (juce::Colours::black.withAlpha (0.16f));
        g.fillRect (area);
        return;
    }

    if (finish == "custom")
    {
        drawCustom (g, area, faceplate, artwork);
        return;
    }

    juce::uint32 from = 0xff121a22, to = 0xff2e3b47;   // "dark" and anything unknown
    if (finish == "gold")        { from = 0xff765023; to = 0xffe5c36d; }
    else if (finish == "silver") { from = 0xff929ea4; to = 0xffe7edf0; }
    else if (finish == "grey")   { from = 0xff53595f; to = 0xff929b9f; }

    // The gradient runs diagonally from the top-left corner to the bottom-right corner of area.
    g.setGradientFill (juce::ColourGradient (juce::Colour (from), area.getTopLeft(),
                                             juce::Colour (to), area.getBottomRight(), false));
    g.fillRect (area);
}

juce::Colour faceInk (const juce::var& faceplate)
{
    const auto finish = finishOf (faceplate);
    if (finish.isEmpty())
        return emptyInk;
    if (finish == "aged" || finish == "gold" || finish == "silver")
        return darkInk;
    if (finish == "custom")
        return faceplate.getProperty ("text", {}).toString() == "dark" ? darkInk : lightInk;
    // "dark", "grey" and any unknown finish read in light ink.
    return lightInk;
}

juce::Image machinedKnobPicture()
{
    // The image cache keeps the decoded picture, so repeated calls do not decode the data again.
    return juce::ImageCache::getFromMemory (BinaryData::machinedknob_png, BinaryData::machinedknob_pngSize);
}

juce::Image agedMetalPicture()
{
    return juce::ImageCache::getFromMemory (BinaryData::agedmetal_png, BinaryData::agedmetal_pngSize);
}

//==============================================================================
void Editor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff11171c));

    // With no creation selected, the editor shows only the program name and a hint, at fixed
    // positions.
    if (! player.hasSelection.load())
    {
       #if ZEVRIN_INSTRUMENT
        const char* programName = "Zevrin Fendral Player";
        const char* hint = "Your downloaded instruments appear in the menu above.";
       #else
        const char* programName = "Zevrin Fendral FX";
        const char* hint = "Your downloaded effects appear above. Audio passes through until you choose one.";
       #endif
        drawLine (g, programName, juce::Colour (0xffa5dfd2), 26.0f, { 26, 48, 590, 45 });
        drawLine (g, "Choose a creation from Zevrin Library", juce::Colour (0xffe2eeee), 22.0f, { 26, 210, 848, 40 });
        drawLine (g, hint, juce::Colour (0xffb3cbd5), 16.0f, { 26, 263, 848, 35 });
        return;
    }

    bool panel = false;
    {
        // The lock is held only while the two pending flags are read; painting happens after it is
        // released.
        const juce::ScopedLock sl (player.getLock());
        panel = player.pendingStudioUnderLock().enabled || player.pendingSynthUnderLock().valid;
    }
    if (panel)
    {
        // A pending studio or synth panel gets the page background, the colour the page view also
        // uses for its web view.
        g.fillAll (juce::Colour (pageBackground));
        return;
    }

    drawFaceplate (g, getLocalBounds().toFloat(), faceplate, agedMetal, artwork);

    // Four screws at fixed corner positions, each a 12-pixel circle with a slot from +3 to +9 on
    // both axes.
    for (const auto corner : { juce::Point<float> (12, 12), juce::Point<float> (12, 446),
                               juce::Point<float> (876, 12), juce::Point<float> (876, 446) })
    {
        g.setColour (juce::Colour (0xff161818));
        g.fillEllipse (corner.x, corner.y, 12.0f, 12.0f);
        g.setColour (juce::Colour (0xff99958b));
        g.drawLine (corner.x + 3, corner.y + 3, corner.x + 9, corner.y + 9, 1.5f);
    }

    const auto ink = faceInk (faceplate);
    drawLine (g, juce::CharPointer_UTF8 ("ZEVRIN  /  FENDRAL INSTRUMENTS"), ink, 14.0f, { 26, 17, 360, 25 });
    // Without a faceplate object the name uses the player's accent colour; otherwise it uses the
    // finish's ink.
    drawLine (g, player.creationName(), faceplate.isVoid() ? player.accent() : ink, 30.0f, { 26, 49, 470, 48 });

    g.setColour (juce::Colour (0xff28323a));
    // A rule under the title block, at y 109 from x 26 to 874.
    g.drawHorizontalLine (109, 26.0f, 874.0f);
}

} // namespace zevrin
