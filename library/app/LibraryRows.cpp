// The collection list's rows: a card per installed creation with its thumbnail, name, kind,
// revision and offline badge. Thumbnails are made once per creation version and cached by item key.

#include "library/app/LibraryContent.h"

#include "documents/Documents.h"
#include "platform/Artwork.h"
#include "LibraryArt.h"

namespace
{
// Built-in synth creations whose tile goes by another name.
juce::String tileAlias (const juce::String& id)
{
    // Ids not listed here pass through unchanged, so an id that already equals a tile name still
    // matches.
    static const std::pair<const char*, const char*> aliases[] = {
        { "synth-cinematic", "horizon-forge" }, { "synth-glacial", "glacial-keys" }, { "synth-bass", "obsidian-bass" },
        { "synth-prism", "prism-steps" },       { "synth-lead", "solar-thread" },
    };
    for (const auto& [from, to] : aliases)
        if (id == from)
            return to;
    return id;
}

void fittedLine (juce::Graphics& g, const juce::String& text, int x, int y, int w, int h)
{
    g.drawFittedText (text, x, y, w, h, juce::Justification::centredLeft, 2);
}
} // namespace

juce::Image LibraryContent::presetThumbnail (const juce::var& document, const juce::String& name)
{
    // There are two candidate tile names. One is the document id with "-designer" removed and
    // mapped through tileAlias. The other is the display name in lower case with spaces turned
    // into hyphens. Example: id "synth-glacial-designer" gives "glacial-keys", and name "Prism
    // Steps" gives "prism-steps".
    const auto id = tileAlias (document["id"].toString().replace ("-designer", ""));
    const auto slug = name.toLowerCase().replace (" ", "-");

    // Every embedded resource is scanned. The first one whose original file name is a candidate
    // plus ".svg" and that parses as a drawable is used; a match that fails to parse lets the
    // search continue.
    for (int i = 0; i < LibraryArt::namedResourceListSize; ++i)
    {
        const juce::String fileName (LibraryArt::getNamedResourceOriginalFilename (LibraryArt::namedResourceList[i]));
        if (fileName != id + ".svg" && fileName != slug + ".svg")
            continue;

        int size = 0;
        const auto* data = LibraryArt::getNamedResource (LibraryArt::namedResourceList[i], size);
        auto drawable = data != nullptr ? juce::Drawable::createFromImageData (data, (size_t) size) : nullptr;
        if (drawable == nullptr)
            continue;

        // A cleared 144 x 144 ARGB image; the drawing is centred and scaled to fit inside it with
        // its proportions kept.
        juce::Image image (juce::Image::ARGB, 144, 144, true);
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, 144.0f, 144.0f }, juce::RectanglePlacement::centred, 1.0f);
        return image;
    }
    return {};
}

juce::Image LibraryContent::makeThumbnail (const juce::File& creationFile, const juce::String& name)
{
    // The creation file is JSON whose "document" field holds more JSON as a string, so it is
    // parsed twice.
    const auto file = zevrin::parseJson (creationFile.loadFileAsString());
    const auto document = zevrin::parseJson (file["document"].toString());

    // The faceplate image is a data URL. artworkImage returns a null image on any failure, which
    // falls through to the built-in tile; a decoded picture is scaled to 144 x 144.
    const auto artwork = zevrin::artworkImage (document["appearance"]["faceplate"]["image"].toString());
    if (artwork.isValid())
        return artwork.rescaled (144, 144, juce::Graphics::mediumResamplingQuality);

    return presetThumbnail (document, name);
}

void LibraryContent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // Returns without drawing for any row outside view.items.
    if (row < 0 || row >= view.items.size())
        return;
    const auto& item = view.items.getReference (row);

    // The card is 10 pixels shorter than the row, leaving the gap between cards.
    const juce::Rectangle<float> card (0.0f, 0.0f, (float) width, (float) (height - 10));
    g.setColour (juce::Colour (selected ? 0xff233b46 : 0xff17222e));
    g.fillRoundedRectangle (card, 12.0f);
    g.setColour (juce::Colour (0xff324454));
    g.drawRoundedRectangle (card, 12.0f, 1.0f);

    // Any kind other than "instrument", including an empty one, gets the effect accent and the
    // "AUDIO EFFECT" label.
    const auto instrument = item.kind == "instrument";
    const juce::Colour accent (instrument ? 0xffa7eed7 : 0xffc4b0ed);

    g.setGradientFill (juce::ColourGradient (accent.darker (0.6f), 14.0f, 12.0f, juce::Colour (0xff182538), 88.0f, 80.0f, false));
    g.fillRoundedRectangle (12.0f, 12.0f, 66.0f, 66.0f, 10.0f);

    // A null result is stored in the cache too, so a creation without art is not re-read on every
    // repaint and keeps showing the program icon.
    const auto key = zevrin::itemKey (item);
    auto cached = thumbnails.find (key);
    if (cached == thumbnails.end())
        cached = thumbnails.emplace (key, makeThumbnail (item.file, item.name)).first;

    if (cached->second.isValid())
    {
        g.drawImage (cached->second, { 14.0f, 14.0f, 62.0f, 62.0f }, juce::RectanglePlacement::centred);
    }
    else
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (icon, { 22.0f, 24.0f, 47.0f, 47.0f }, juce::RectanglePlacement::centred);
    }

    g.setColour (juce::Colour (0xffeef4f8));
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    // Text columns stop 265 pixels before the right edge, which clears the badge drawn from width
    // - 157.
    fittedLine (g, item.name, 96, 15, width - 265, 28);

    g.setColour (juce::Colour (0xff9bb0c4));
    g.setFont (juce::Font (11.0f));
    fittedLine (g, juce::String (instrument ? "INSTRUMENT" : "AUDIO EFFECT") + "  /  Revision " + juce::String (item.revision),
                96, 47, width - 265, 22);

    g.setColour (accent);
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    fittedLine (g, "AVAILABLE OFFLINE", width - 157, 27, 145, 30);
}
