// libFuzzer target: artwork pictures through zevrin::artworkImage. An input that starts with
// "data:" is taken as the data URL text itself (the form documents carry); any other input is
// taken as picture bytes and wrapped in a PNG data URL, so that mutations reach the decoders
// without first having to keep the Base64 intact. A picture that comes back must be of 1 to 2048
// pixels each way, ARGB, with premultiplied colours.

#include "platform/Artwork.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
void checkImage (const juce::Image& image)
{
    if (image.isNull())
        return;

    if (image.getFormat() != juce::Image::ARGB || image.getWidth() < 1 || image.getWidth() > 2048
        || image.getHeight() < 1 || image.getHeight() > 2048)
        __builtin_trap();

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            const auto alpha = p->getAlpha();

            if (p->getRed() > alpha || p->getGreen() > alpha || p->getBlue() > alpha)
                __builtin_trap();
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const char prefix[] = "data:";

    if (size >= 5 && std::memcmp (data, prefix, 5) == 0)
    {
        // As text read from a file. Not through the framework's constructor from a bare UTF-8
        // pointer, which overruns its own buffer on overlong sequences.
        checkImage (zevrin::artworkImage (juce::String::createStringFromData (data, (int) size)));
        return 0;
    }

    checkImage (zevrin::artworkImage ("data:image/png;base64," + juce::Base64::toBase64 (data, size)));
    return 0;
}
