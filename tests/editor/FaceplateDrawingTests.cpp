// The native faceplate: finishes, inks, artwork placement, the knob pointer, and snapshots of the
// faces (kept in the build folder for a look, never committed).

#include "tests/documents/Fixtures.h"
#include "tests/editor/EditorTestSupport.h"

#include "documents/Documents.h"

namespace zevrin::test
{
namespace
{

// Builds a faceplate object with every property the drawing code reads here: the chosen finish
// plus cover fit, light text, full opacity, position 0/0, colour #204060 and no image. The var
// holds the DynamicObject by reference, so tests later change single properties through
// getDynamicObject and the next render sees them.
juce::var faceplateWith (const juce::String& finish)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("finish", finish);
    object->setProperty ("fit", "cover");
    object->setProperty ("text", "light");
    object->setProperty ("opacity", 1.0);
    object->setProperty ("x", 0);
    object->setProperty ("y", 0);
    object->setProperty ("colour", "#204060");
    object->setProperty ("image", "");
    object->setProperty ("imageName", "");
    return juce::var (object);
}

// Draws into a fresh transparent ARGB image, 200 by 100 unless sized otherwise, with the whole
// image as the faceplate area; a pixel left at alpha 0 was never drawn.
juce::Image render (const juce::var& faceplate, const juce::Image& metal, const juce::Image& artwork,
                    int width = 200, int height = 100)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawFaceplate (g, image.getBounds().toFloat(), faceplate, metal, artwork);
    return image;
}

/** A picture whose left half is red and right half is blue. */
juce::Image halves (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::red);
    g.setColour (juce::Colours::blue);
    // The blue part starts at width / 2 and takes the remainder, so an odd width is fully covered;
    // for width 5, red fills columns 0 and 1 and blue columns 2 to 4.
    g.fillRect (width / 2, 0, width - width / 2, height);
    return image;
}

// Compares red, green and blue, each within the tolerance, and ignores alpha; gradients, scaling
// and blending round colours by a unit or two, so exact equality would fail.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::String artworkDataUrl()
{
    // Concentric rings in the creation's colours, drawn here so the test needs no file.
    juce::Image picture (juce::Image::ARGB, 320, 160, true);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colour (0xff1c2a48));
        for (int r = 150; r > 0; r -= 18)
        {
            g.setColour (juce::Colour::fromHSV ((float) r / 150.0f, 0.6f, 0.9f, 1.0f));
            g.drawEllipse (juce::Rectangle<float> (2.0f * r, (float) r).withCentre ({ 160.0f, 80.0f }), 6.0f);
        }
    }
    // Encoded as PNG and wrapped in a base64 data URL, the form the "image" property is given
    // below. The rings have radii 150 down to 6 in steps of 18, each ellipse 2r wide and r high
    // around the centre, so the largest spans 300 by 150 and the corners keep the background
    // colour.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

juce::File snapshotFolder()
{
    // A subfolder per build kind keeps instrument and effect snapshots of the same name apart.
    return juce::File (ZEVRIN_EDITOR_SNAPSHOTS).getChildFile (ZEVRIN_INSTRUMENT ? "instrument" : "fx");
}

void keepSnapshot (Editor& editor, const juce::String& name)
{
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    auto file = snapshotFolder().getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // The old file goes first because a JUCE FileOutputStream opened on an existing file writes
    // from its end, which would append a second PNG to the first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // ASSERT_TRUE in this void helper only leaves the helper on failure; the calling test carries
    // on and is reported as failed.
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

} // namespace

TEST (FaceInk, EachFinishHasItsInk)
{
    // Seven finishes map to three inks: the empty finish has its own light ink, "aged", "gold" and
    // "silver" share a dark ink, and "grey", "dark" and "chrome" share a second light ink.
    const std::pair<const char*, juce::uint32> cases[] {
        { "", 0xffe8e5d8 }, { "aged", 0xff17252d }, { "gold", 0xff17252d }, { "silver", 0xff17252d },
        { "grey", 0xffe3edf1 }, { "dark", 0xffe3edf1 }, { "chrome", 0xffe3edf1 },
    };
    for (auto [finish, ink] : cases)
        EXPECT_EQ (faceInk (faceplateWith (finish)), juce::Colour (ink)) << finish;

    EXPECT_EQ (faceInk ({}), juce::Colour (0xffe8e5d8)) << "no faceplate reads as the empty finish";

    // A custom finish takes its ink from "text": "light" gives the same ink as "grey", "dark" the
    // dark ink, and the match is case-sensitive, so "Dark" falls back to the light ink.
    auto custom = faceplateWith ("custom");
    EXPECT_EQ (faceInk (custom), juce::Colour (0xffe3edf1));
    custom.getDynamicObject()->setProperty ("text", "dark");
    EXPECT_EQ (faceInk (custom), juce::Colour (0xff17252d));
    custom.getDynamicObject()->setProperty ("text", "Dark");
    EXPECT_EQ (faceInk (custom), juce::Colour (0xffe3edf1)) << "only exactly \"dark\" counts";
}

TEST (DrawFaceplate, FinishesDrawTheirSurfaces)
{
    // A uniform grey texture, so every pixel of the drawn metal should have the same shaded colour
    // wherever it is sampled.
    juce::Image metal (juce::Image::RGB, 4, 4, false);
    metal.clear (metal.getBounds(), juce::Colour (0xff808080));

    // Empty and "aged": the metal, stretched, shaded with black at 16 %.
    const auto shaded = juce::Colour (0xff808080).interpolatedWith (juce::Colours::black, 0.16f);
    // 16 % toward black turns 128 into about 107 per channel; tolerance 3 absorbs the rounding of
    // the blend.
    for (auto* finish : { "", "aged" })
    {
        const auto image = render (faceplateWith (finish), metal, {});
        EXPECT_TRUE (near (image.getPixelAt (1, 1), shaded)) << finish;
        EXPECT_TRUE (near (image.getPixelAt (198, 98), shaded)) << finish;
    }
    // An empty var draws the metal exactly as the empty finish does.
    EXPECT_TRUE (near (render ({}, metal, {}).getPixelAt (100, 50), shaded)) << "void faceplate";

    // Gradients run from the top-left to the bottom-right corner.
    const std::tuple<const char*, juce::uint32, juce::uint32> gradients[] {
        { "gold", 0xff765023, 0xffe5c36d }, { "silver", 0xff929ea4, 0xffe7edf0 },
        { "grey", 0xff53595f, 0xff929b9f }, { "dark", 0xff121a22, 0xff2e3b47 }, { "unknown", 0xff121a22, 0xff2e3b47 },
    };
    // Only the corner pixels (0, 0) and (199, 99) are checked, against the gradient's end colours
    // within 4; an unrecognised finish such as "unknown" draws the same gradient as "dark".
    for (auto [finish, from, to] : gradients)
    {
        const auto image = render (faceplateWith (finish), metal, {});
        EXPECT_TRUE (near (image.getPixelAt (0, 0), juce::Colour (from), 4)) << finish;
        EXPECT_TRUE (near (image.getPixelAt (199, 99), juce::Colour (to), 4)) << finish;
    }

    // Custom without artwork: the plain colour.
    const auto plain = render (faceplateWith ("custom"), metal, {});
    EXPECT_EQ (plain.getPixelAt (100, 50), juce::Colour (0xff204060));
}

TEST (DrawFaceplate, CustomArtworkIsPlacedByFitAndPosition)
{
    // Artwork twice as wide as the area (after scaling): red left half, blue right half.
    const auto art = halves (400, 100);
    auto face = faceplateWith ("custom");
    auto* f = face.getDynamicObject();

    // On a 200 by 100 area, cover keeps the 400 by 100 picture at full height, so it overflows by
    // 200 pixels across; with x 0 the visible columns are its first 200, all red, so pixels 100
    // and 190 are both red.
    f->setProperty ("x", 0);
    EXPECT_EQ (render (face, {}, art).getPixelAt (100, 50), juce::Colour (0xffff0000)) << "cover, x 0: left part";
    EXPECT_EQ (render (face, {}, art).getPixelAt (190, 50), juce::Colour (0xffff0000));

    f->setProperty ("x", 100);
    // With x 100 the view has moved far enough that pixel 10 shows artwork column 200 or beyond,
    // in the blue half.
    EXPECT_EQ (render (face, {}, art).getPixelAt (10, 50), juce::Colour (0xff0000ff)) << "cover, x 100: right part";

    // Contain: the picture fills the width at half height, placed vertically by "y".
    f->setProperty ("fit", "contain");
    // Contain scales 400 by 100 down to 200 by 50; with y 100 the picture sits in the lower half,
    // so row 80 shows red left of column 100 and blue right of it while row 20 shows the plain
    // colour.
    f->setProperty ("y", 100);
    auto image = render (face, {}, art);
    EXPECT_EQ (image.getPixelAt (50, 80), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (150, 80), juce::Colour (0xff0000ff));
    EXPECT_EQ (image.getPixelAt (50, 20), juce::Colour (0xff204060)) << "above the picture the colour shows";

    // With y 0 the picture moves to the top half: row 20 is picture, row 80 the plain colour.
    f->setProperty ("y", 0);
    image = render (face, {}, art);
    EXPECT_EQ (image.getPixelAt (50, 20), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (50, 80), juce::Colour (0xff204060));

    // Opacity blends the artwork over the colour.
    f->setProperty ("opacity", 0.5);
    // At opacity 0.5 a red artwork pixel comes out halfway between #204060 and red, within 3 per
    // channel.
    const auto half = render (face, {}, art).getPixelAt (50, 20);
    EXPECT_TRUE (near (half, juce::Colour (0xff204060).interpolatedWith (juce::Colours::red, 0.5f), 3)) << half.toString();
}

TEST (HardwareLookKnob, PointerRunsFromStartToEndAngle)
{
    // A Slider is a component, so the GUI side of JUCE must be set up before one is created.
    juce::ScopedJuceInitialiser_GUI gui;
    HardwareLook look (juce::Image {});
    juce::Slider slider;
    const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;   // framework defaults

    struct Case { float position, angle; };
    // Position 0 must point at the start angle, 1 at the end angle and 0.5 midway, so the pointer
    // angle runs linearly with position.
    for (auto c : { Case { 0.0f, start }, Case { 1.0f, end }, Case { 0.5f, (start + end) / 2 } })
    {
        juce::Image image (juce::Image::ARGB, 160, 130, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 160, 130, c.position, start, end, slider);

        // The knob size is taken as the smaller side 130 less 16, 114 pixels: probes at 0.30 and
        // 0.38 of it (about 34 and 43 pixels out) must hit the pointer colour within 12, probes at
        // 0.15 and 0.48 (about 17 and 55 pixels) must be untouched.
        const float size = 130 - 16;
        const auto pixel = [&] (float r)
        {
            // Angles run clockwise from straight up around the centre (80, 65), so a point r out
            // is at x = 80 + r·sin and y = 65 − r·cos; at position 0.5 the angle is 2π and the
            // probes lie straight above the centre.
            return image.getPixelAt ((int) std::round (80 + r * std::sin (c.angle)), (int) std::round (65 - r * std::cos (c.angle)));
        };
        const juce::Colour pointer (0xffbde68b);
        EXPECT_TRUE (near (pixel (0.30f * size), pointer, 12)) << c.position;
        EXPECT_TRUE (near (pixel (0.38f * size), pointer, 12)) << c.position;
        EXPECT_EQ (pixel (0.15f * size).getAlpha(), 0) << "the pointer starts at 23 %";
        EXPECT_EQ (pixel (0.48f * size).getAlpha(), 0) << "and ends at 42 %";
    }
}

TEST_F (EditorTest, FacesAsSeenOnScreen)
{
    auto& e = openEditor();
    keepSnapshot (e, "welcome");
    const auto welcome = e.createComponentSnapshot (e.getLocalBounds());
    // A fixed background pixel of the welcome screen, before any creation is loaded.
    EXPECT_EQ (welcome.getPixelAt (880, 200), juce::Colour (0xff11171c));

    ASSERT_TRUE (player->loadCreation (delayDocument()).wasOk());
    // Each load is followed by ticks() before a snapshot, so the editor has taken up the new
    // creation when it is pictured.
    ticks();
    keepSnapshot (e, "delay");
    // The creation name in its accent colour (no faceplate object) somewhere in its line.
    const auto delay = e.createComponentSnapshot (e.getLocalBounds());
    // Scans x 26 to 299 and y 55 to 94 and stops at the first pixel within 24 of the accent
    // colour; the wide tolerance allows for antialiased text edges.
    bool accentSeen = false;
    for (int x = 26; x < 300 && ! accentSeen; ++x)
        for (int y = 55; y < 95 && ! accentSeen; ++y)
            accentSeen = near (delay.getPixelAt (x, y), juce::Colour (0xff50d6c2), 24);
    EXPECT_TRUE (accentSeen);
    EXPECT_EQ (delay.getPixelAt (21, 15), juce::Colour (0xff161818)) << "a screw beside its slot";

    ASSERT_TRUE (player->loadCreation (modularDocument()).wasOk());
    ticks();
    keepSnapshot (e, "modular");

    // The generative document gets a custom finish whose image is the ring picture as a data URL,
    // shown at full opacity.
    ASSERT_TRUE (player->loadCreation (edited (generativeDocument(), [] (juce::var& d)
    {
        set (d, "appearance/faceplate/finish", "custom");
        set (d, "appearance/faceplate/image", artworkDataUrl());
        set (d, "appearance/faceplate/imageName", "rings.png");
        set (d, "appearance/faceplate/opacity", 1.0);
    })).wasOk());
    ticks();
    // The editor has decoded the data URL into its artwork image at the picture's own width of
    // 320.
    ASSERT_TRUE (e.artwork.isValid());
    EXPECT_EQ (e.artwork.getWidth(), 320);
    keepSnapshot (e, "generative-artwork");
    const auto generative = e.createComponentSnapshot (e.getLocalBounds());
    // The ring picture's corners hold only its background colour, so finding that colour near the
    // bottom-left corner of the editor shows the artwork reaches there without depending on where
    // a ring falls.
    EXPECT_TRUE (near (generative.getPixelAt (5, 460), juce::Colour (0xff1c2a48), 6)) << "the artwork covers the plate";
}

} // namespace zevrin::test
