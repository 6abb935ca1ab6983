/*
 * Checks the artwork decoder through two entry points against PNG, JPEG and WebP files:
 * decodeArtwork on raw bytes and artworkImage on a Base64 data URL. Test pictures are drawn by
 * testPicture and encoded through JUCE's writers, libwebp, or libjpeg directly. Each decoded image
 * is read back in its stored, premultiplied ARGB form. Header-only, truncated, spliced and
 * randomly damaged files probe the refusals: a refused input must come back as a null image, and
 * an accepted one must be ARGB with each side between 1 and 2048. Without AddressSanitizer, one
 * test also decodes in a child process under an address-space cap, to show that oversized pictures
 * are refused before any pixel memory is taken.
 */
#include "platform/Artwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>
#include <webp/encode.h>
extern "C"
{
#include <jpeglib.h>
}

using namespace zevrin;

namespace
{

using Bytes = std::vector<juce::uint8>;

const auto halfTransparent = juce::Colour::fromRGBA (200, 100, 50, 128);
const juce::Colour opaqueRed (255, 0, 0);
const juce::Colour opaqueBlue (0, 0, 255);

// Left half red, right half blue (blocks of 16 so JPEG keeps them clean). With transparency,
// (0, 0) is half transparent and (1, 0) fully transparent.
juce::Image testPicture (int width, int height, bool withTransparency)
{
    juce::Image image (juce::Image::ARGB, width, height, true);

    // Column x is red while x < width / 2. At width 32, columns 0 to 15 are red and 16 to 31 blue,
    // so the checks at x = 8 and x = 24 sit inside a block. At width 1, width / 2 is 0, so the
    // only column is blue.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, x < width / 2 ? opaqueRed : opaqueBlue);

    if (withTransparency && width >= 2)
    {
        image.setPixelAt (0, 0, halfTransparent);
        image.setPixelAt (1, 0, juce::Colours::transparentBlack);
    }

    return image;
}

juce::MemoryBlock encodeWith (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    // This uses EXPECT, not ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. A failed write is reported, and whatever the stream holds is still returned.
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::PNGImageFormat png;
    return encodeWith (png, image);
}

juce::MemoryBlock encodeJpeg (const juce::Image& image)
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (1.0f);
    return encodeWith (jpeg, image);
}

juce::MemoryBlock encodeWebp (const juce::Image& image)
{
    // libwebp takes straight-alpha RGBA, four bytes per pixel in row order, which is what
    // getPixelAt's Colour provides.
    Bytes rgba;
    rgba.reserve ((size_t) (image.getWidth() * image.getHeight() * 4));

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y); // straight alpha
            rgba.insert (rgba.end(), { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() });
        }

    juce::uint8* out = nullptr;
    // The stride is width * 4 because the rows are packed. libwebp allocates out and returns its
    // size, 0 on failure, and the bytes are copied into the block before WebPFree releases them.
    const auto size = WebPEncodeLosslessRGBA (rgba.data(), image.getWidth(), image.getHeight(),
                                              image.getWidth() * 4, &out);
    EXPECT_GT (size, 0u);
    juce::MemoryBlock result (out, size);
    WebPFree (out);
    return result;
}

// One line of a libjpeg scan script: the spectral band from ss to se, and the
// successive-approximation bit positions ah (before this scan) and al (after it).
struct JpegScan
{
    int ss, se, ah, al;
};

// libjpeg directly, for what JUCE's writer cannot make: grey, CMYK and progressive files.
juce::MemoryBlock encodeJpegSamples (int width, int height, J_COLOR_SPACE space, const Bytes& pixel,
                                     bool progressive = false, const std::vector<JpegScan>& scans = {})
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // jpeg_mem_dest lets libjpeg allocate and grow out. Its bytes are copied into the result, and
    // it is freed with std::free only after the compressor is destroyed.
    jpeg_mem_dest (&info, &out, &outSize);

    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    // The length of pixel sets the component count: 1 for grey, 3 for RGB and 4 for CMYK in the
    // callers. Every pixel gets these same samples.
    info.input_components = (int) pixel.size();
    info.in_color_space = space;
    // jpeg_set_defaults picks its settings from in_color_space, so the colour space must be set
    // before it and the quality after it.
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 95, TRUE);

    if (progressive)
        jpeg_simple_progression (&info);

    std::vector<jpeg_scan_info> script;

    for (const auto& s : scans)
    {
        jpeg_scan_info scan {};
        scan.comps_in_scan = 1;
        scan.Ss = s.ss;
        scan.Se = s.se;
        scan.Ah = s.ah;
        scan.Al = s.al;
        script.push_back (scan);
    }

    if (! script.empty())
    {
        // script is a local of this function, so the pointer libjpeg keeps stays valid through
        // jpeg_finish_compress.
        info.scan_info = script.data();
        info.num_scans = (int) script.size();
    }

    jpeg_start_compress (&info, TRUE);

    // One row of width copies of pixel is written height times, giving a picture of one colour
    // whose coded data is small.
    Bytes row;
    for (int x = 0; x < width; ++x)
        row.insert (row.end(), pixel.begin(), pixel.end());

    while (info.next_scanline < info.image_height)
    {
        JSAMPROW r = row.data();
        jpeg_write_scanlines (&info, &r, 1);
    }

    jpeg_finish_compress (&info);
    juce::MemoryBlock result (out, outSize);
    jpeg_destroy_compress (&info);
    std::free (out);
    return result;
}

juce::MemoryBlock block (const Bytes& bytes)
{
    return { bytes.data(), bytes.size() };
}

juce::String dataUrl (const juce::String& prefix, const juce::MemoryBlock& bytes)
{
    return prefix + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Reads the stored bytes instead of calling getPixelAt, which converts back to straight alpha, so
// checks see the premultiplied values the decoder wrote. The image must be ARGB, whose pixels are
// PixelARGB.
juce::PixelARGB rawPixel (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    return *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
}

void expectPixel (const juce::Image& image, int x, int y, juce::PixelARGB expected, int tolerance)
{
    const auto p = rawPixel (image, x, y);
    SCOPED_TRACE (testing::Message() << "pixel " << x << "," << y);
    EXPECT_NEAR (p.getAlpha(), expected.getAlpha(), tolerance);
    EXPECT_NEAR (p.getRed(), expected.getRed(), tolerance);
    EXPECT_NEAR (p.getGreen(), expected.getGreen(), tolerance);
    EXPECT_NEAR (p.getBlue(), expected.getBlue(), tolerance);
}

juce::PixelARGB premultiplied (juce::Colour c)
{
    // JUCE's getPixelARGB returns the colour premultiplied by its alpha; for an opaque colour the
    // channels are unchanged.
    return c.getPixelARGB();
}

// Header-only files: the header claims a size and nothing follows.
Bytes pngHeader (juce::uint32 width, juce::uint32 height)
{
    Bytes b { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    // Width, then height, each as four big-endian bytes: 4096 becomes 00 00 10 00, and 0xffffffff
    // becomes four bytes of ff.
    for (auto v : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back ((juce::uint8) (v >> shift));
    b.insert (b.end(), { 8, 6, 0, 0, 0, 0, 0, 0, 0 }); // depth, RGBA, methods, CRC
    return b;
}

Bytes jpegHeader (int width, int height)
{
    // Height comes before width, each as two big-endian bytes; the casts keep the low 16 bits,
    // which covers the values up to 65535 used below.
    return { 0xff, 0xd8,
             0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
             0xff, 0xc0, 0, 17, 8, (juce::uint8) (height >> 8), (juce::uint8) height,
             (juce::uint8) (width >> 8), (juce::uint8) width, 3,
             1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1 };
}

Bytes webpLosslessHeader (int width, int height)
{
    // 14 bits of width - 1, 14 bits of height - 1, alpha flag, 3-bit version.
    const auto bits = (juce::uint32) (width - 1) | ((juce::uint32) (height - 1) << 14) | (1u << 28);
    // Worked: for 4096 x 4096 both fields hold 4095; for 16384 x 16384 both hold 16383, the
    // largest value 14 bits can store.
    return { 'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 18, 0, 0, 0,
             0x2f, (juce::uint8) bits, (juce::uint8) (bits >> 8), (juce::uint8) (bits >> 16),
             (juce::uint8) (bits >> 24), 0, 0, 0 };
}

// One row for each format the tests loop over. tolerance is the allowed difference per channel: 8
// for lossy JPEG, and 2 for the lossless PNG and WebP output.
struct Encoder
{
    const char* name;
    const char* prefix;
    juce::MemoryBlock (*encode) (const juce::Image&);
    bool keepsAlpha;
    size_t unneededTail;   // PNG's end chunk: without it every pixel has still arrived
    int tolerance;
};

const Encoder encoders[] = {
    { "PNG", "data:image/png;base64,", encodePng, true, 12, 2 },
    { "JPEG", "data:image/jpeg;base64,", encodeJpeg, false, 0, 8 },
    { "WebP", "data:image/webp;base64,", encodeWebp, true, 0, 2 },
};

} // namespace

//==============================================================================
TEST (Artwork, DecodesEachFormatIntoPremultipliedArgb)
{
    for (const auto& encoder : encoders)
    {
        SCOPED_TRACE (encoder.name);
        const auto picture = testPicture (32, 16, encoder.keepsAlpha);
        // Goes through the data URL entry point, so Base64 decoding runs together with each
        // format.
        const auto image = artworkImage (dataUrl (encoder.prefix, encoder.encode (picture)));

        ASSERT_FALSE (image.isNull());
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        EXPECT_EQ (image.getWidth(), 32);
        EXPECT_EQ (image.getHeight(), 16);
        expectPixel (image, 8, 8, premultiplied (opaqueRed), encoder.tolerance);
        expectPixel (image, 24, 8, premultiplied (opaqueBlue), encoder.tolerance);

        if (encoder.keepsAlpha)
        {
            // Colour channels scaled by alpha: about (100, 50, 25) at alpha 128, not (200, 100, 50).
            expectPixel (image, 0, 0, premultiplied (halfTransparent), 2);
            // A fully transparent pixel must come back as exact zeros, colour channels included.
            expectPixel (image, 1, 0, juce::PixelARGB (0, 0, 0, 0), 0);
        }
    }
}

TEST (Artwork, DecodesJpegColourSpacesAndProgressiveFiles)
{
    struct Case
    {
        const char* name;
        J_COLOR_SPACE space;
        Bytes pixel;
        bool progressive;
        juce::Colour expected;
    };

    // libjpeg writes CMYK with an Adobe marker, under which the samples are stored inverted
    // (255 - ink): (255, 0, 0, 255) is magenta and yellow ink only.
    const Case cases[] = {
        { "grey", JCS_GRAYSCALE, { 90 }, false, juce::Colour (90, 90, 90) },
        { "RGB", JCS_RGB, { 30, 160, 220 }, false, juce::Colour (30, 160, 220) },
        { "progressive RGB", JCS_RGB, { 30, 160, 220 }, true, juce::Colour (30, 160, 220) },
        { "CMYK", JCS_CMYK, { 255, 0, 0, 255 }, false, opaqueRed },
        { "CMYK with black", JCS_CMYK, { 255, 255, 255, 128 }, false, juce::Colour (128, 128, 128) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Pictures of 24 x 20 in one colour, checked at their centre pixel (12, 10). Worked for
        // CMYK with black: C, M and Y stored as 255 carry no ink, and K stored as 128 leaves 128
        // in each channel, the grey expected.
        const auto image = decodeArtwork (encodeJpegSamples (24, 20, c.space, c.pixel, c.progressive));

        ASSERT_FALSE (image.isNull());
        EXPECT_EQ (image.getWidth(), 24);
        EXPECT_EQ (image.getHeight(), 20);
        expectPixel (image, 12, 10, premultiplied (c.expected), 4);
    }
}

TEST (Artwork, RefusesProgressiveJpegWithAbsurdScanCount)
{
    // Every AC coefficient in its own band, each band refined bit by bit: 1 + 63 * (refinements + 1)
    // scans. Encoders write about ten.
    for (const auto& [refinements, decodes] : { std::pair { 3, true }, std::pair { 9, false } })
    {
        SCOPED_TRACE (refinements);
        // The first scan carries the DC coefficients; the loop then adds one band per AC
        // coefficient k.
        std::vector<JpegScan> scans { { 0, 0, 0, 0 } };

        for (int k = 1; k < 64; ++k)
        {
            // Band k first goes out without its low refinements bits; each following scan adds one
            // bit, from ah = bit to al = bit - 1. Worked: refinements 3 gives 4 scans per band, 1
            // + 63 * 4 = 253 in all, which decodes; 9 gives 1 + 63 * 10 = 631, which is refused.
            scans.push_back ({ k, k, 0, refinements });
            for (int bit = refinements; bit > 0; --bit)
                scans.push_back ({ k, k, bit, bit - 1 });
        }

        const auto image = decodeArtwork (encodeJpegSamples (16, 16, JCS_GRAYSCALE, { 77 }, false, scans));
        EXPECT_EQ (! image.isNull(), decodes);
    }
}

namespace
{
/** Where the first scan's marker (SOS) stands. */
size_t scanMarker (const juce::MemoryBlock& file)
{
    const auto* b = static_cast<const juce::uint8*> (file.getData());

    // Starts at 2 to step over the start-of-image marker. The bound i + 3 < size keeps the two
    // length bytes after the marker, which scanDataStart reads, inside the file.
    for (size_t i = 2; i + 3 < file.getSize(); ++i)
        if (b[i] == 0xff && b[i + 1] == 0xda)
            return i;

    ADD_FAILURE() << "no scan";
    return file.getSize() - 4;
}

/** Where the entropy-coded data of the first scan begins: just after the SOS segment. */
size_t scanDataStart (const juce::MemoryBlock& file)
{
    const auto* b = static_cast<const juce::uint8*> (file.getData()) + scanMarker (file);
    // The SOS length is big-endian and counts its own two bytes but not the marker, so data starts
    // at marker + 2 + length. A marker at 600 with length 12 puts the data at 614.
    return scanMarker (file) + 2 + (size_t) ((b[2] << 8) | b[3]);
}

juce::MemoryBlock cut (const juce::MemoryBlock& file, size_t length)
{
    return { file.getData(), std::min (length, file.getSize()) };
}

juce::MemoryBlock inserted (const juce::MemoryBlock& file, size_t at, const Bytes& bytes)
{
    juce::MemoryBlock result (file.getData(), at);
    result.append (bytes.data(), bytes.size());
    result.append (static_cast<const char*> (file.getData()) + at, file.getSize() - at);
    return result;
}
} // namespace

TEST (Artwork, RefusesJpegTheDecoderReportsCutOffOrCorrupt)
{
    const auto picture = encodeJpeg (testPicture (64, 48, false));
    const auto data = scanDataStart (picture);
    ASSERT_FALSE (decodeArtwork (picture).isNull());

    // A large grey picture whose data costs a few kilobytes: its header alone promises 16 MB.
    const auto large = encodeJpegSamples (2048, 2048, JCS_GRAYSCALE, { 128 });
    const auto largeData = scanDataStart (large);
    ASSERT_FALSE (decodeArtwork (large).isNull());

    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
    };

    // The cuts fall in the middle of the coded data, 4 bytes into it, and just before the last two
    // bytes. For the large picture they fall 20 bytes into its data or at its very start. The
    // insertions put 3 bytes before the SOS marker and a restart marker 40 bytes into the data.
    // Each case must be refused by both entry points.
    const Case cases[] = {
        { "cut in the middle of the data", cut (picture, data + (picture.getSize() - data) / 2) },
        { "cut just after the scan header", cut (picture, data + 4) },
        { "end marker missing", cut (picture, picture.getSize() - 2) },
        { "large picture cut after its first bytes of data", cut (large, largeData + 20) },
        { "large picture cut after its header", cut (large, largeData) },
        { "junk before the scan's marker", inserted (picture, scanMarker (picture), { 1, 2, 3 }) },
        { "a restart marker inside the data", inserted (picture, data + 40, { 0xff, 0xd3 }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (decodeArtwork (c.file).isNull());
        EXPECT_TRUE (artworkImage (dataUrl ("data:image/jpeg;base64,", c.file)).isNull());
    }
}

//==============================================================================
TEST (Artwork, AcceptsOneTo2048PixelsEachWay)
{
    struct Size
    {
        int width, height;
        bool decodes;
    };

    // Each side is tried at the limit of 2048 and one past it, with the other side 1 pixel, for
    // every encoder.
    const Size sizes[] = {
        { 1, 1, true },
        { 2048, 1, true },
        { 1, 2048, true },
        { 2049, 1, false },
        { 1, 2049, false },
    };

    for (const auto& encoder : encoders)
        for (const auto& size : sizes)
        {
            SCOPED_TRACE (testing::Message() << encoder.name << " " << size.width << "x" << size.height);
            const auto image = decodeArtwork (encoder.encode (testPicture (size.width, size.height, false)));

            EXPECT_EQ (! image.isNull(), size.decodes);
            if (size.decodes)
            {
                EXPECT_EQ (image.getWidth(), size.width);
                EXPECT_EQ (image.getHeight(), size.height);
            }
        }
}

TEST (Artwork, DecodesLargestPicture)
{
    // 2048 x 2048 ARGB is 16 MB of pixels; (2047, 2047) lies in the blue half and must match
    // exactly.
    const auto image = decodeArtwork (encodePng (testPicture (2048, 2048, false)));

    ASSERT_FALSE (image.isNull());
    EXPECT_EQ (image.getWidth(), 2048);
    EXPECT_EQ (image.getHeight(), 2048);
    expectPixel (image, 2047, 2047, premultiplied (opaqueBlue), 0);
}

TEST (Artwork, RefusesSizesOutsideTheRangeFromTheHeader)
{
    // Header-only files with zero on either side, 4096 square, or the largest value each size
    // field holds. Each must be refused from its header.
    const Bytes headers[] = {
        pngHeader (0, 16), pngHeader (16, 0), pngHeader (4096, 4096), pngHeader (0xffffffffu, 1),
        jpegHeader (0, 16), jpegHeader (16, 0), jpegHeader (4096, 4096), jpegHeader (65535, 65535),
        webpLosslessHeader (4096, 4096), webpLosslessHeader (16384, 16384),
    };

    for (const auto& header : headers)
        EXPECT_TRUE (decodeArtwork (block (header)).isNull());
}

#if ! defined (__SANITIZE_ADDRESS__)
namespace
{

// Runs in a death-test child: caps the address space at its current size plus 8 MB, decodes every
// file and exits 0 when all came back null.
[[noreturn]] void decodeWithAddressSpaceCapped (const std::vector<juce::MemoryBlock>& files)
{
    long pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages. If it cannot be
    // read, pages stays 0 and the child exits with 3.
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }

    // Worked: 100000 pages of 4096 bytes cap the child at about 390 MB plus 8 MB, too little room
    // for one more 16 MB picture buffer.
    const auto limit = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + 8 * 1024 * 1024;
    const rlimit r { limit, limit };
    if (pages == 0 || setrlimit (RLIMIT_AS, &r) != 0)
        std::_Exit (3);

    // Memory the heap already holds would still be handed out under the cap: take every free
    // block big enough for the smallest picture refused here (2049 x 2049 ARGB), so that any such
    // allocation by the decoder fails. The loop ends only because the cap bites.
    constexpr size_t smallestRefusedPixels = 2049 * 2049 * 4;
    for (int taken = 0;; ++taken)
    {
        void* volatile block = std::malloc (smallestRefusedPixels);
        if (block == nullptr)
            break;
        // A 66th block of about 16 MB, over 1 GB taken in all, means the cap is not biting, so
        // exit 2 ends the loop instead.
        if (taken > 64)
            std::_Exit (2);
    }

    for (const auto& file : files)
        if (! decodeArtwork (file).isNull())
            std::_Exit (1);

    std::_Exit (0);
}

} // namespace

// Compiled only without AddressSanitizer, whose large shadow mappings count against the
// address-space cap.
TEST (Artwork, OversizedPicturesAreRefusedBeforeAnyPixelMemory)
{
    // Complete, valid files 2049 pixels square, and header-only files claiming 4096 x 4096.
    // Allocating their pixels (16 MB or more) would fail under the cap and crash the child.
    const std::vector<juce::MemoryBlock> files {
        encodePng (testPicture (2049, 2049, false)), encodeJpeg (testPicture (2049, 2049, false)),
        block (pngHeader (4096, 4096)), block (jpegHeader (4096, 4096)), block (webpLosslessHeader (4096, 4096)),
    };

    // EXPECT_EXIT runs the call in a child process and passes only on exit code 0. Codes 1, 2 and
    // 3 mark a decoded file, a cap that did not bite, and a cap that could not be set. The empty
    // pattern accepts any output.
    EXPECT_EXIT (decodeWithAddressSpaceCapped (files), testing::ExitedWithCode (0), "");
}
#endif

//==============================================================================
TEST (Artwork, DataUrlText)
{
    const auto png = encodePng (testPicture (4, 4, true));
    const auto pngBase64 = juce::Base64::toBase64 (png.getData(), png.getSize());
    const auto text = juce::String ("hello, this is no picture");

    struct Case
    {
        const char* name;
        juce::String url;
        bool decodes;
    };

    // Text after the first comma must be complete, well-formed Base64 of a picture. A missing
    // comma, nothing after it, a '*' at index 8, one character short of a group of four, or a
    // second comma taken into the Base64 each give null.
    const Case cases[] = {
        { "PNG", "data:image/png;base64," + pngBase64, true },
        { "no comma", "data:image/png;base64" + pngBase64, false },
        { "nothing after the comma", "data:image/png;base64,", false },
        { "character outside the alphabet", "data:image/png;base64," + pngBase64.replaceSection (8, 1, "*"), false },
        { "Base64 cut short", "data:image/png;base64," + pngBase64.dropLastCharacters (1), false },
        { "bytes that are no picture", "data:image/png;base64," + juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()), false },
        // The prefix is not read: the bytes decide the format.
        { "PNG under a JPEG prefix", "data:image/jpeg;base64," + pngBase64, true },
        { "only the first comma counts", "data:image/png;base64,," + pngBase64, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = artworkImage (c.url);
        EXPECT_EQ (! image.isNull(), c.decodes);
        if (! image.isNull())
        {
            EXPECT_EQ (image.getWidth(), 4);
        }
    }
}

TEST (Artwork, DataUrlOfAtMost90000Characters)
{
    // A valid PNG padded after its end so that the text has exactly the given length; the part
    // before the comma is not read and takes up what Base64's groups of four cannot.
    const auto png = encodePng (testPicture (8, 8, true));

    const auto urlOfLength = [&png] (int length)
    {
        const juce::String start ("data:image/png");
        const juce::String end (";base64,");
        // Worked for 90000: 90000 - 14 - 8 = 89978, rounded down to 89976 Base64 characters, so 2
        // semicolons fill the gap. 89976 / 4 * 3 = 67482 bytes, a multiple of three, which encode
        // to exactly 89976 characters without '='.
        const int base64Length = (length - start.length() - end.length()) / 4 * 4;
        juce::MemoryBlock padded (png);
        // setSize with true zero-fills the bytes added after the PNG's end.
        padded.setSize ((size_t) (base64Length / 4 * 3), true);
        auto url = start + juce::String::repeatedString (";", length - start.length() - end.length() - base64Length)
                 + end + juce::Base64::toBase64 (padded.getData(), padded.getSize());
        EXPECT_EQ (url.length(), length);
        return url;
    };

    EXPECT_FALSE (artworkImage (urlOfLength (90000)).isNull());
    EXPECT_TRUE (artworkImage (urlOfLength (90001)).isNull());
    EXPECT_TRUE (artworkImage (urlOfLength (200000)).isNull());
}

TEST (Artwork, UnknownFormatsGiveNullImages)
{
    // An empty file, then short byte sequences that are not a complete PNG, JPEG or WebP picture.
    const Bytes files[] = {
        {},
        { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x2c, 0, 0, 0, 0,
          1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b },
        { 'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0 },
        { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a },
        { 0xff, 0xd8, 0xff },
        { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P' },
        { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' },
    };

    for (const auto& file : files)
        EXPECT_TRUE (decodeArtwork (block (file)).isNull());
}

TEST (Artwork, DamagedFilesNeverCrash)
{
    for (const auto& encoder : encoders)
    {
        SCOPED_TRACE (encoder.name);
        const auto file = encoder.encode (testPicture (16, 16, encoder.keepsAlpha));
        const auto* bytes = static_cast<const juce::uint8*> (file.getData());

        // Every truncation: a null image, or the picture at its own size.
        for (size_t length = 0; length < file.getSize(); ++length)
        {
            SCOPED_TRACE (length);
            const auto image = decodeArtwork (juce::MemoryBlock (bytes, length));

            // For PNG the last 12 bytes may be missing and a 16 x 16 picture may still come back.
            // JPEG and WebP have a tail of 0, so every shorter file must be null.
            if (length >= file.getSize() - encoder.unneededTail)
            {
                if (! image.isNull())
                {
                    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (16, 16));
                }
            }
            else
            {
                EXPECT_TRUE (image.isNull());
            }
        }

        // Bytes overwritten with pseudo-random values, from a fixed seed. A changed header may
        // give another size, but always one within the limits.
        juce::Random random (1234);
        for (int round = 0; round < 2000; ++round)
        {
            juce::MemoryBlock damaged (file);
            // One to four bytes per round, at random positions, each set to a random value.
            const int changes = 1 + random.nextInt (4);
            for (int i = 0; i < changes; ++i)
                damaged[(size_t) random.nextInt ((int) damaged.getSize())] = (char) random.nextInt (256);

            const auto image = decodeArtwork (damaged);
            if (! image.isNull())
            {
                EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
                EXPECT_TRUE (image.getWidth() >= 1 && image.getWidth() <= 2048);
                EXPECT_TRUE (image.getHeight() >= 1 && image.getHeight() <= 2048);
            }
        }
    }
}
