// Writes valid documents into the validator's seed corpus: one of every engine kind, a few
// variants (performance object, faceplate with artwork) and a studio document of exactly 500000
// bytes (four full-size samples, a large artwork, the rest white space). Afterwards every .json
// file in the folder is run through the validator and its verdict printed.
//   zevrin_validator_seeds <output folder>

#include "documents/Documents.h"
#include "tests/documents/Fixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
using namespace zevrin;
using namespace zevrin::test;

juce::var performance (bool midiOut, bool tempoSync, double tempo, double division)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("midiOut", midiOut);
    o->setProperty ("tempoSync", tempoSync);
    o->setProperty ("tempo", tempo);
    o->setProperty ("division", division);
    return juce::var (o);
}

juce::var faceplate (const juce::String& image)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("finish", "aged");
    o->setProperty ("fit", "contain");
    o->setProperty ("text", "dark");
    o->setProperty ("opacity", 1);
    o->setProperty ("x", 0);
    o->setProperty ("y", 100);
    o->setProperty ("colour", "#101010");
    o->setProperty ("image", image);
    o->setProperty ("imageName", "Seed artwork");
    return juce::var (o);
}

// A PNG of noise whose data URL stays under the artwork limit: real picture bytes that compress
// badly, so the document is large for the right reason.
juce::String noiseArtwork()
{
    juce::Random random (20261216);

    for (int side = 140; side > 8; side -= 4)
    {
        juce::Image image (juce::Image::ARGB, side, side, true);

        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt()));

        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        const auto url = "data:image/png;base64," + juce::Base64::toBase64 (out.getData(), out.getDataSize());

        if (url.length() <= 90000)
            return url;
    }

    return {};
}

// 32000 16-bit samples of a decaying sine: the largest sample a voice may carry.
juce::String fullSample (double frequency)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < 32000; ++i)
    {
        const auto value = std::sin (i * frequency * 2.0 * juce::MathConstants<double>::pi / 32000.0)
                           * std::exp (-i / 12000.0);
        out.writeShort ((short) std::lround (value * 30000.0));
    }

    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

juce::String largeStudioDocument()
{
    const auto document = edited (studioDocument(), [] (juce::var& d)
    {
        const auto& voices = *d["studio"]["voices"].getArray();

        for (int i = 0; i < voices.size(); ++i)
        {
            voices[i].getDynamicObject()->setProperty ("sample", fullSample (220.0 * (i + 1)));
            voices[i].getDynamicObject()->setProperty ("sampleName", "Sine " + juce::String (i + 1));
        }

        d["appearance"].getDynamicObject()->setProperty ("faceplate", faceplate (noiseArtwork()));
        d.getDynamicObject()->setProperty ("performance", performance (true, true, 84, 0.5));
    });

    // Multi-line form, then white space before the closing brace up to exactly 500000 bytes.
    auto text = toJson (parseJson (document), false, 17).replace ("\r\n", "\n").trimEnd();
    const auto missing = 500000 - (int) text.getNumBytesAsUTF8();

    if (missing < 0 || ! text.endsWithChar ('}'))
        return {};

    return text.dropLastCharacters (1) + juce::String::repeatedString ("\n", missing) + "}";
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zevrin_validator_seeds <output folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    const auto colour = edited (delayDocument(), [] (juce::var& d)
    {
        d.getDynamicObject()->setProperty ("engine", "zevrin-delay-colour-v1");
        d["parameters"].getDynamicObject()->setProperty ("toneHz", 3000.0);
        d["parameters"].getDynamicObject()->setProperty ("drive", 0.4);
    });

    const std::pair<const char*, juce::String> seeds[] = {
        { "delay", delayDocument() },
        { "colour", colour },
        { "modular", modularDocument() },
        { "generative", generativeDocument() },
        { "studio", studioDocument() },
        { "synth", synthDocument() },
        { "modular-performance", edited (modularDocument(), [] (juce::var& d)
          { d.getDynamicObject()->setProperty ("performance", performance (true, false, 120, 0.75)); }) },
        { "synth-performance", edited (synthDocument(), [] (juce::var& d)
          { d.getDynamicObject()->setProperty ("performance", performance (false, true, 240, 4)); }) },
        { "colour-faceplate", edited (colour, [] (juce::var& d)
          { d["appearance"].getDynamicObject()->setProperty ("faceplate", faceplate ("data:image/png;base64,iVBORw0KGgo=")); }) },
        { "studio-500000-bytes", largeStudioDocument() },
    };

    bool allValid = true;

    for (const auto& [name, text] : seeds)
    {
        juce::var out;
        const auto result = validate (text, out);

        if (text.isEmpty() || result.failed())
        {
            std::cerr << name << ": not a valid seed: " << result.getErrorMessage() << "\n";
            allValid = false;
            continue;
        }

        folder.getChildFile ("fixture-" + juce::String (name) + ".json").replaceWithText (text, false, false, nullptr);
    }

    // Every document seed in the folder (including hand-written ones), with its verdict.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        juce::var out;
        const auto text = file.loadFileAsString();
        const auto result = validate (text, out);
        std::cout << file.getFileName() << " (" << file.getSize() << " bytes): "
                  << (result.wasOk() ? juce::String ("valid") : result.getErrorMessage()) << "\n";
    }

    return allValid ? 0 : 1;
}
