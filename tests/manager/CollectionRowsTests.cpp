// The library manager's row thumbnails and embedded pictures: artwork first, then a built-in tile by
// id (with aliases and "-designer" removed) or by the name's slug, else nothing (the row then draws
// the program icon).

#include "library/app/LibraryContent.h"

#include "LibraryArt.h"
#include "tests/documents/Fixtures.h"
#include "documents/Documents.h"

#include <gtest/gtest.h>

namespace
{
// Keeps the JUCE GUI subsystem initialised for a fixture's lifetime; it is the fixture's first
// member, so it exists before any image or drawable is made.
struct GuiScope
{
    juce::ScopedJuceInitialiser_GUI gui;
};

// Renders the embedded resource whose original file name matches into a transparent 144 by 144
// ARGB image, centred, the size the thumbnail tests expect; returns a null image when no resource
// has that name.
juce::Image tile (const juce::String& fileName)
{
    for (int i = 0; i < LibraryArt::namedResourceListSize; ++i)
        if (fileName == LibraryArt::getNamedResourceOriginalFilename (LibraryArt::namedResourceList[i]))
        {
            int size = 0;
            const auto* data = LibraryArt::getNamedResource (LibraryArt::namedResourceList[i], size);
            auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
            juce::Image image (juce::Image::ARGB, 144, 144, true);
            juce::Graphics g (image);
            drawable->drawWithin (g, { 0.0f, 0.0f, 144.0f, 144.0f }, juce::RectanglePlacement::centred, 1.0f);
            return image;
        }
    return {};
}

// Exact comparison: sizes first, then every pixel, 20,736 of them for two 144 by 144 images.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The modular fixture as a parsed object with its id replaced, the form presetThumbnail takes.
juce::var withId (const juce::String& id)
{
    auto document = zevrin::parseJson (zevrin::test::modularDocument());
    document.getDynamicObject()->setProperty ("id", id);
    return document;
}

// An 8 by 8 PNG of one solid colour as a data URL, so any pixel of the scaled artwork, such as the
// centre, has that colour.
juce::String pngDataUrl (juce::Colour colour)
{
    juce::Image picture (juce::Image::ARGB, 8, 8, true);
    picture.clear (picture.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (picture, out);
    return "data:image/png;base64," + juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

// Writes the document inside the licensed-file envelope; getNonexistentChildFile gives each call
// its own name, so several files in one test do not overwrite each other.
juce::File creationFile (const juce::File& folder, const juce::String& document)
{
    auto* file = new juce::DynamicObject();
    file->setProperty ("format", "zevrin-licensed-v1");
    file->setProperty ("document", document);
    auto target = folder.getNonexistentChildFile ("creation", ".zevrin.licensed");
    target.replaceWithText (zevrin::toJson (juce::var (file), false, 15));
    return target;
}

class CollectionRows : public ::testing::Test
{
protected:
    GuiScope scope;
    juce::TemporaryFile folder;
    // TemporaryFile only picks a name; the folder itself is made here and removed in TearDown.
    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
};

TEST_F (CollectionRows, EmbeddedPicturesInTheirOrderAndSizes)
{
    const char* expected[] = { "zevrin-studio.png", "LibraryIcon.png", "afterglow.svg", "ostrel-ensemble.svg", "broken-radio.svg",
                               "tolvaverb.svg", "glacial-keys.svg", "glasshouse.svg", "horizon-forge.svg", "low-current.svg",
                               "obsidian-bass.svg", "prism-steps.svg", "slow-orbit.svg", "solar-thread.svg", "spool-garden.svg",
                               "undertow.svg", "white-distance.svg" };
    // Asserted before the loop, which indexes both lists up to 17.
    ASSERT_EQ (LibraryArt::namedResourceListSize, 17);
    for (int i = 0; i < 17; ++i)
    {
        EXPECT_STREQ (LibraryArt::getNamedResourceOriginalFilename (LibraryArt::namedResourceList[i]), expected[i]);
        // The first two entries are PNG pictures, not tiles, so only entries from index 2 on must
        // draw.
        EXPECT_FALSE (tile (expected[i]).isNull() && i >= 2) << expected[i] << " does not draw";
    }

    // Starts at -1 so the check below shows the lookup wrote 0 for an unknown name.
    int size = -1;
    EXPECT_EQ (LibraryArt::getNamedResource ("nothing_png", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (LibraryArt::getNamedResourceOriginalFilename ("nothing_png"), nullptr);

    struct Picture { const char* name; int width, height; };
    for (const auto& p : { Picture { "zevrinstudio_png", 1536, 1024 }, Picture { "LibraryIcon_png", 1254, 1254 } })
    {
        const auto* data = LibraryArt::getNamedResource (p.name, size);
        const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        EXPECT_EQ (image.getWidth(), p.width) << p.name;
        EXPECT_EQ (image.getHeight(), p.height) << p.name;
    }
}

TEST_F (CollectionRows, BuiltInTileByIdAliasOrNameSlug)
{
    struct Case { const char* id; const char* name; const char* tile; };
    // For example "synth-bass-designer" loses "-designer", leaves the alias "synth-bass" and so
    // gets obsidian-bass.svg; "a-custom-id" finds no tile by id, so "Low Current" is slugged to
    // "low-current".
    const Case cases[] = {
        { "undertow-designer", "Deep Water", "undertow.svg" },
        { "undertow", "Deep Water", "undertow.svg" },
        { "synth-bass", "Anything", "obsidian-bass.svg" },
        { "synth-bass-designer", "Anything", "obsidian-bass.svg" },
        { "synth-lead", "Anything", "solar-thread.svg" },
        { "a-custom-id", "Low Current", "low-current.svg" },
        { "a-custom-id", "Spool Garden", "spool-garden.svg" },
        { "afterglow", "Different Name", "afterglow.svg" },
        { "a-custom-id", "Nothing Like It", nullptr },
        { "Undertow", "Other", nullptr },          // ids compare case-sensitively
        { "a-custom-id", "Low  Current", nullptr }, // two spaces make "low--current"
        { "zevrin-studio", "Other", nullptr },      // only tiles (.svg) are chosen
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " / " + c.name);
        const auto thumbnail = LibraryContent::presetThumbnail (withId (c.id), c.name);
        // No expected tile means a null thumbnail and no size check.
        if (c.tile == nullptr)
        {
            EXPECT_TRUE (thumbnail.isNull());
            continue;
        }
        ASSERT_TRUE (thumbnail.isValid());
        EXPECT_EQ (thumbnail.getWidth(), 144);
        EXPECT_EQ (thumbnail.getHeight(), 144);
        EXPECT_TRUE (samePixels (thumbnail, tile (c.tile)));
    }
}

TEST_F (CollectionRows, ArtworkWinsOverTheTile)
{
    const auto document = zevrin::test::edited (zevrin::test::generativeDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("id", "undertow");
        zevrin::test::set (d, "appearance/faceplate/image", pngDataUrl (juce::Colours::red));
    });
    // The id alone would pick the undertow tile; the red centre pixel at 72,72 shows the artwork
    // was used instead.
    const auto thumbnail = LibraryContent::makeThumbnail (creationFile (folder.getFile(), document), "Undertow");
    ASSERT_TRUE (thumbnail.isValid());
    EXPECT_EQ (thumbnail.getWidth(), 144);
    EXPECT_EQ (thumbnail.getHeight(), 144);
    EXPECT_EQ (thumbnail.getPixelAt (72, 72), juce::Colours::red);
}

TEST_F (CollectionRows, NoArtworkFallsBackToTheTileOrToNothing)
{
    const auto plain = zevrin::test::edited (zevrin::test::modularDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("id", "undertow-designer");
    });
    // Without artwork the id "undertow-designer" still leads to the undertow tile, whatever the
    // name.
    EXPECT_TRUE (samePixels (LibraryContent::makeThumbnail (creationFile (folder.getFile(), plain), "Deep"), tile ("undertow.svg")));

    // Damaged artwork counts as none.
    const auto damaged = zevrin::test::edited (zevrin::test::generativeDocument(), [] (juce::var& d)
    {
        // A data URL whose content does not load as a PNG.
        zevrin::test::set (d, "appearance/faceplate/image", "data:image/png;base64,AAAA");
    });
    // With the artwork unusable and no tile for this document or name, the result is null.
    EXPECT_TRUE (LibraryContent::makeThumbnail (creationFile (folder.getFile(), damaged), "Tidal Ensemble").isNull());

    // Missing and non-JSON files give nothing (the row then shows the program icon), unless the
    // name alone finds a tile.
    EXPECT_TRUE (LibraryContent::makeThumbnail (folder.getFile().getChildFile ("missing"), "Nothing Like It").isNull());
    // The file is absent, yet the name's slug "afterglow" still finds a tile.
    EXPECT_TRUE (LibraryContent::makeThumbnail (folder.getFile().getChildFile ("missing"), "Afterglow").isValid());
    const auto notJson = folder.getFile().getChildFile ("broken.zevrin.licensed");
    notJson.replaceWithText ("not json");
    EXPECT_TRUE (LibraryContent::makeThumbnail (notJson, "Nothing Like It").isNull());
}
} // namespace
