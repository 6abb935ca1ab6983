#pragma once

// Faceplate artwork: a creation's picture, carried in its document as a data URL, turned into an
// image for drawing. PNG, JPEG and WebP pictures of 1 to 2048 pixels each way are decoded; anything
// else (other formats, larger or empty pictures, damaged files) gives a null image, which callers
// treat as "no artwork".

#include <juce_graphics/juce_graphics.h>

namespace zevrin
{

/** The picture of an artwork data URL ("data:image/png;base64,..." and the like) as a premultiplied
    ARGB image of the picture's own size, or a null image. Texts over 90000 characters, texts
    without a comma and Base64 that does not decode give a null image without decoding anything.
    Only the text after the first comma is read; the prefix is the appearance rules' business.
    Stateless: any thread (the programs call it on the message thread). */
juce::Image artworkImage (const juce::String& dataUrl);

/** The picture held in a PNG, JPEG or WebP file's bytes as a premultiplied ARGB image, or a null
    image. The pixel size is read from the file's header first and anything outside 1 to 2048
    pixels each way is refused before any pixel memory is allocated. Stateless: any thread. */
juce::Image decodeArtwork (const juce::MemoryBlock& bytes);

} // namespace zevrin
