#include "platform/Artwork.h"

#include <csetjmp>
#include <cstring>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <png.h>
#include <webp/decode.h>
extern "C"
{
#include <jpeglib.h>
#include <jerror.h>
}

// JUCE's own PNG and JPEG loaders are not used for decoding: with the system libpng and libjpeg
// they return from the libraries' fatal-error callbacks, which crashes on a truncated or damaged
// file. Both libraries are driven directly here, with errors unwinding through setjmp/longjmp
// only across C frames.

namespace zevrin
{
namespace
{

constexpr int maximumSide = 2048;
constexpr int maximumDataUrlLength = 90000;

// A progressive JPEG re-reads the whole image once per scan; a small file can hold thousands of
// tiny scans, so a scan count far beyond what any encoder writes is treated as a damaged file.
constexpr int maximumJpegScans = 500;

// Enough for the coefficient buffers of a progressive 2048 x 2048 CMYK picture (about 34 MB);
// libjpeg fails cleanly instead of asking for more.
constexpr long maximumJpegMemory = 64L * 1024 * 1024;

enum class Format
{
    unknown,
    png,
    jpeg,
    webp
};

struct Header
{
    Format format = Format::unknown;
    juce::uint32 width = 0, height = 0;
};

juce::uint32 bigEndian32 (const juce::uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

juce::uint32 bigEndian16 (const juce::uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 8) | p[1];
}

bool sideInRange (juce::uint32 side) noexcept
{
    return side >= 1 && side <= (juce::uint32) maximumSide;
}

//==============================================================================
// Header sniffing: format and pixel size from the first bytes, without decoding anything.

Header readPngHeader (const juce::uint8* data, size_t size) noexcept
{
    static constexpr juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    // The signature is followed by the 13-byte IHDR chunk: length, type, width, height, ...
    if (size < 24 || std::memcmp (data, signature, sizeof (signature)) != 0
        || bigEndian32 (data + 8) != 13 || std::memcmp (data + 12, "IHDR", 4) != 0)
        return {};

    return { Format::png, bigEndian32 (data + 16), bigEndian32 (data + 20) };
}

bool isJpegFrameHeader (juce::uint8 marker) noexcept
{
    // SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

Header readJpegHeader (const juce::uint8* data, size_t size) noexcept
{
    if (size < 4 || data[0] != 0xff || data[1] != 0xd8 || data[2] != 0xff)
        return {};

    size_t pos = 2;

    while (pos < size)
    {
        if (data[pos] != 0xff)
            return {};

        while (pos < size && data[pos] == 0xff) // fill bytes
            ++pos;

        if (pos >= size)
            return {};

        const auto marker = data[pos++];

        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) // markers without a segment
            continue;

        if (marker == 0x00 || marker == 0xd9 || marker == 0xda) // no frame header before the data
            return {};

        if (pos + 2 > size)
            return {};

        const auto length = (size_t) bigEndian16 (data + pos);

        if (length < 2)
            return {};

        if (isJpegFrameHeader (marker))
        {
            // length, sample precision, height, width
            if (length < 8 || pos + 7 > size)
                return {};

            return { Format::jpeg, bigEndian16 (data + pos + 5), bigEndian16 (data + pos + 3) };
        }

        pos += length;
    }

    return {};
}

Header readWebpHeader (const juce::uint8* data, size_t size) noexcept
{
    if (size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WEBP", 4) != 0)
        return {};

    // Parses the container and frame headers only.
    int width = 0, height = 0;

    if (WebPGetInfo (data, size, &width, &height) == 0 || width < 0 || height < 0)
        return {};

    return { Format::webp, (juce::uint32) width, (juce::uint32) height };
}

Header readHeader (const juce::uint8* data, size_t size) noexcept
{
    for (auto* reader : { readPngHeader, readJpegHeader, readWebpHeader })
    {
        const auto header = reader (data, size);

        if (header.format != Format::unknown)
            return header;
    }

    return {};
}

//==============================================================================
void premultiply (const juce::Image::BitmapData& pixels) noexcept
{
    for (int y = 0; y < pixels.height; ++y)
    {
        auto* line = pixels.getLinePointer (y);

        for (int x = 0; x < pixels.width; ++x)
            reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride)->premultiply();
    }
}

//==============================================================================
juce::Image decodePng (const juce::uint8* data, size_t size, const Header& header)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;

    // libpng's simplified interface keeps its own error handling and frees itself on failure.
    struct Release
    {
        png_image& png;
        ~Release() { png_image_free (&png); }
    } release { png };

    if (! png_image_begin_read_from_memory (&png, data, size)
        || png.width != header.width || png.height != header.height)
        return {};

    // Straight alpha in the byte order of juce::PixelARGB; premultiplied below.
   #if JUCE_LITTLE_ENDIAN
    png.format = PNG_FORMAT_BGRA;
   #else
    png.format = PNG_FORMAT_ARGB;
   #endif

    juce::Image image (juce::Image::ARGB, (int) header.width, (int) header.height, true);

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        if (pixels.pixelStride != 4
            || ! png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr))
            return {};

        premultiply (pixels);
    }

    return image;
}

//==============================================================================
struct JpegErrors
{
    jpeg_error_mgr manager; // first, so libjpeg's pointer to it is also a pointer to this
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// libjpeg reports a cut-off or damaged file only as a warning and goes on, filling what is
// missing with grey; such a file is refused like a damaged PNG or WebP, and decoding stops at once.
bool isDamageWarning (int code) noexcept
{
    switch (code)
    {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        default:
            return false;
    }
}

void jpegMessage (j_common_ptr info, int level)
{
    // Level -1 is a warning; higher levels are trace messages.
    if (level < 0 && isDamageWarning (info->err->msg_code))
        jpegFail (info);
}

void jpegIgnoreOutput (j_common_ptr) {}

void jpegLimitScans (j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maximumJpegScans)
        jpegFail (info);
}

// The functions that call into libjpeg hold only plain locals, so a longjmp back into them skips
// no destructor.

bool openJpeg (jpeg_decompress_struct& info, const juce::uint8* data, size_t size, jpeg_progress_mgr& progress)
{
    if (setjmp (reinterpret_cast<JpegErrors*> (info.err)->jump) != 0)
        return false;

    jpeg_create_decompress (&info);
    info.mem->max_memory_to_use = maximumJpegMemory;
    progress.progress_monitor = jpegLimitScans;
    info.progress = &progress;
    jpeg_mem_src (&info, data, (unsigned long) size);

    return jpeg_read_header (&info, TRUE) == JPEG_HEADER_OK;
}

bool readJpegPixels (jpeg_decompress_struct& info, juce::uint8* pixels, size_t lineStride)
{
    if (setjmp (reinterpret_cast<JpegErrors*> (info.err)->jump) != 0)
        return false;

    if (! jpeg_start_decompress (&info)
        || info.output_width != info.image_width || info.output_height != info.image_height
        || info.output_components != 4)
        return false;

    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + (size_t) info.output_scanline * lineStride;

        if (jpeg_read_scanlines (&info, &row, 1) != 1)
            return false;
    }

    return true;
}

void cmykToArgb (const juce::Image::BitmapData& pixels, bool adobeInverted) noexcept
{
    for (int y = 0; y < pixels.height; ++y)
    {
        auto* p = pixels.getLinePointer (y);

        for (int x = 0; x < pixels.width; ++x, p += pixels.pixelStride)
        {
            // Kept as "ink left out" (255 - ink), which is how Adobe's files store them.
            int c = p[0], m = p[1], yellow = p[2], k = p[3];

            if (! adobeInverted)
            {
                c = 255 - c;
                m = 255 - m;
                yellow = 255 - yellow;
                k = 255 - k;
            }

            reinterpret_cast<juce::PixelARGB*> (p)->setARGB (255,
                                                              (juce::uint8) ((c * k + 127) / 255),
                                                              (juce::uint8) ((m * k + 127) / 255),
                                                              (juce::uint8) ((yellow * k + 127) / 255));
        }
    }
}

juce::Image decodeJpeg (const juce::uint8* data, size_t size, const Header& header)
{
    JpegErrors errors {};
    jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegIgnoreOutput;

    jpeg_decompress_struct info {};
    info.err = &errors.manager;
    jpeg_progress_mgr progress {};

    struct Release
    {
        jpeg_decompress_struct& info;
        ~Release() { jpeg_destroy_decompress (&info); }
    } release { info };

    if (! openJpeg (info, data, size, progress)
        || info.image_width != header.width || info.image_height != header.height)
        return {};

    bool cmyk = false;

    switch (info.jpeg_color_space)
    {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
           #if JUCE_LITTLE_ENDIAN
            info.out_color_space = JCS_EXT_BGRA;
           #else
            info.out_color_space = JCS_EXT_ARGB;
           #endif
            break;

        case JCS_CMYK:
        case JCS_YCCK:
            info.out_color_space = JCS_CMYK;
            cmyk = true;
            break;

        default:
            return {};
    }

    juce::Image image (juce::Image::ARGB, (int) header.width, (int) header.height, true);

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        if (pixels.pixelStride != 4 || ! readJpegPixels (info, pixels.data, (size_t) pixels.lineStride))
            return {};

        if (cmyk)
            cmykToArgb (pixels, info.saw_Adobe_marker != 0);
    }

    return image;
}

//==============================================================================
juce::Image decodeWebp (const juce::uint8* data, size_t size, const Header& header)
{
    juce::Image image (juce::Image::ARGB, (int) header.width, (int) header.height, true);

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        if (pixels.pixelStride != 4)
            return {};

        const auto bufferSize = (size_t) pixels.lineStride * (size_t) pixels.height;

       #if JUCE_LITTLE_ENDIAN
        const auto* decoded = WebPDecodeBGRAInto (data, size, pixels.data, bufferSize, pixels.lineStride);
       #else
        const auto* decoded = WebPDecodeARGBInto (data, size, pixels.data, bufferSize, pixels.lineStride);
       #endif

        if (decoded == nullptr)
            return {};

        premultiply (pixels);
    }

    return image;
}

} // namespace

//==============================================================================
juce::Image artworkImage (const juce::String& dataUrl)
{
    if (dataUrl.length() > maximumDataUrlLength)
        return {};

    const auto comma = dataUrl.indexOfChar (',');

    if (comma < 0)
        return {};

    juce::MemoryOutputStream bytes;

    if (! juce::Base64::convertFromBase64 (bytes, dataUrl.substring (comma + 1)))
        return {};

    return decodeArtwork (bytes.getMemoryBlock());
}

juce::Image decodeArtwork (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();

    if (size == 0)
        return {};

    const auto header = readHeader (data, size);

    if (! sideInRange (header.width) || ! sideInRange (header.height))
        return {};

    switch (header.format)
    {
        case Format::png:  return decodePng (data, size, header);
        case Format::jpeg: return decodeJpeg (data, size, header);
        case Format::webp: return decodeWebp (data, size, header);
        case Format::unknown: break;
    }

    return {};
}

} // namespace zevrin
