// Probe and decode of replacement images: format from the first bytes, size from the header, the
// fixed limits and the caller's budget, and the decoded RGBA of each format against the pixels
// the libraries' own encoders were given.

#include "content/texture_image.h"
#include "tests/support/image_files.h"
#include "tests/support/limited_child.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v with its most significant byte first, the order PNG uses for lengths, sizes and CRCs:
// 13 becomes 00 00 00 0D.
void be32(Bytes &b, uint32_t v)
{
    // The counter is signed so that the loop can end: after 0 it becomes -8.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A PNG signature and an IHDR chunk of the given size (no image data: enough for a probe).
Bytes png_header(uint32_t w, uint32_t h)
{
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // Type and data are gathered apart from the file because the CRC below covers both of them but
    // not the length field.
    Bytes chunk = {'I', 'H', 'D', 'R'};
    be32(chunk, w);
    be32(chunk, h);
    // 8 bits per channel and colour type 6 (RGBA), then compression, filter and interlace methods
    // of 0.
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
    // The length counts the data alone: two 4-byte sides and these 5 bytes make 13, without the 4
    // bytes of the type.
    be32(b, 13);
    b.insert(b.end(), chunk.begin(), chunk.end());
    be32(b, uint32_t(crc32(0, chunk.data(), uInt(chunk.size()))));
    return b;
}

// A WebP file whose VP8X header says the bitstream is animated.
Bytes animated_webp()
{
    // Bytes 4 to 7, the RIFF size, stay zero until the length is known. VP8X stores each canvas
    // side less one in three bytes, so 3 stands for 4.
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
               0x02, 0, 0, 0, 3, 0, 0, 3, 0, 0}; // animation flag; a 4 x 4 canvas
    b.insert(b.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The RIFF size leaves out the tag and the size field itself and is stored low byte first.
    // Here 44 bytes in all give 36, written as 24 00 00 00.
    const uint32_t size = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(size >> (8 * i));
    return b;
}

struct ProbeCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters and
    // digits.
    const char *name;
    Bytes data;
    uint64_t budget;
    const char *error; // empty: accepted
    // Compared only when the probe accepts the image; in a row with an error these values are not
    // looked at.
    int format, width, height;
};

class TextureImageProbeCases : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(TextureImageProbeCases, RecognisesTheFormatAndKeepsTheLimits)
{
    const ProbeCase &c = GetParam();
    TextureImageProbe p;
    // The record and the error start with leftovers, so the test notices a probe that returns
    // without resetting them.
    p.width = 99;
    std::string error = "stale";
    const bool ok = texture_image_probe(c.data.data(), c.data.size(), c.budget, &p, &error);
    // Compared on success too: an accepted image has to empty the old error text.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    if (ok) {
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
    } else {
        EXPECT_EQ(p.width, 0) << "the record is zeroed";
    }
}

// 64 MiB serves both as the decoded budget and as the limit on the encoded file.
const uint64_t k64M = 67108864;

// The size rows sit on the edges of the limits. 8192 x 2048 pixels of 4 bytes are exactly
// 67,108,864 bytes, so a budget one byte smaller refuses them. One more row of pixels is refused
// even with the largest budget, which shows a fixed limit besides the caller's. 8193 x 1 needs
// about 32 KiB, so only the rule on sides can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureImageProbeCases,
    ::testing::Values(
        ProbeCase{"Empty", {}, k64M, "texture image is empty", 0, 0, 0},
        ProbeCase{"OneByte", {0xFF}, k64M, "texture image must be PNG, JPEG, or WebP", 0, 0, 0},
        ProbeCase{"SevenBytesOfJpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J'}, k64M, "malformed JPEG texture image header", 1, 0, 0},
        ProbeCase{"Gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, k64M, "texture image must be PNG, JPEG, or WebP", 0, 0, 0},
        ProbeCase{"Bmp", {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, k64M, "texture image must be PNG, JPEG, or WebP", 0, 0, 0},
        ProbeCase{"TruncatedPngHeader", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, k64M,
                  "malformed PNG texture image header", 0, 0, 0},
        ProbeCase{"AnimatedWebp", animated_webp(), k64M, "animated WebP texture images are unsupported", 2, 0, 0},
        ProbeCase{"MostPixelsWithinTheBudget", png_header(8192, 2048), k64M, "", 0, 8192, 2048},
        ProbeCase{"OneByteOverTheBudget", png_header(8192, 2048), k64M - 1,
                  "texture image exceeds decoded RGBA budget (maximum 64 MiB)", 0, 0, 0},
        ProbeCase{"TooManyPixels", png_header(8192, 2049), ~uint64_t(0),
                  "texture image exceeds decoded RGBA budget (maximum 64 MiB)", 0, 0, 0},
        ProbeCase{"SideOver8192", png_header(8193, 1), k64M, "texture image dimensions exceed 8192 pixels per side", 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextureImageProbe, TheEncodedLimitIs64MiB)
{
    Bytes big = png_header(4, 4);
    // Zeros pad the 33 bytes of signature and IHDR up to exactly the limit. The probe has to
    // accept them, although they form no valid chunks.
    big.resize(size_t(k64M), 0);
    std::string error;
    TextureImageProbe p;
    EXPECT_TRUE(texture_image_probe(big.data(), big.size(), k64M, &p, &error)) << error;
    // One byte more has to fail. The image itself would decode to just 64 bytes, so the refusal
    // can't come from the decoded budget.
    big.push_back(0);
    EXPECT_FALSE(texture_image_probe(big.data(), big.size(), k64M, &p, &error));
    EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
}

TEST(TextureImageDecode, EachFormatDecodesToTheEncodersPixels)
{
    // A 3 x 2 image of distinct opaque colours (JPEG keeps them only approximately).
    const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 0, 255, 255, 255, 40, 80, 120, 255};
    for (const char *format : {"png", "webp", "jpg"}) {
        const Bytes file = vtest::encode_image(format, 3, 2, rgba);
        DecodedTextureImage img;
        std::string error;
        ASSERT_TRUE(texture_image_decode(file.data(), file.size(), k64M, &img, &error)) << format << ": " << error;
        EXPECT_EQ(img.width, 3) << format;
        EXPECT_EQ(img.height, 2) << format;
        // Has to stop the test on a mismatch, because the loop below indexes the decoded pixels by
        // the size of the source.
        ASSERT_EQ(img.pixels.size(), rgba.size()) << format;
        // PNG and WebP have to give back the exact bytes, so the helper must encode WebP without
        // loss. JPEG is lossy, and sharp colour changes between neighbouring pixels move its
        // values a long way.
        const int tolerance = std::string(format) == "jpg" ? 80 : 0;
        for (size_t i = 0; i < rgba.size(); ++i)
            EXPECT_NEAR(img.pixels[i], rgba[i], tolerance) << format << " byte " << i;
    }
}

TEST(TextureImageDecode, ACutOffImageIsRefusedAndLeavesNoPixels)
{
    Bytes file = vtest::encode_image("png", 16, 16, vtest::solid_rgba(16, 16, 0x11223344));
    // The closing IEND chunk takes 12 bytes, so cutting 20 removes it and the last 8 bytes of the
    // chunk before it. That chunk's length then points past the end of the file.
    file.resize(file.size() - 20);
    DecodedTextureImage img;
    // Old contents are put in first, to show that a failed decode clears the record instead of
    // leaving it alone.
    img.width = 5;
    img.pixels.assign(10, 1);
    std::string error;
    EXPECT_FALSE(texture_image_decode(file.data(), file.size(), k64M, &img, &error));
    EXPECT_EQ(error, "PNG texture image is cut short: a chunk runs past the end of the file");
    EXPECT_EQ(img.width, 0);
    EXPECT_TRUE(img.pixels.empty());

    Bytes webp = vtest::encode_image("webp", 16, 16, vtest::solid_rgba(16, 16, 0x11223344));
    // Half a file may end inside the header or inside the payload, depending on how the encoder
    // laid it out, so either message is accepted below.
    webp.resize(webp.size() / 2);
    EXPECT_FALSE(texture_image_decode(webp.data(), webp.size(), k64M, &img, &error));
    EXPECT_TRUE(error == "malformed WebP texture image payload" || error == "malformed WebP texture image header") << error;
}

} // namespace

namespace {

// A PNG chunk: length, type, data and the CRC of type and data.
void chunk(Bytes &png, const char *type, const Bytes &data)
{
    // Reads exactly four characters of type and joins them to the data, so one CRC call covers
    // both.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    be32(png, uint32_t(data.size()));
    png.insert(png.end(), body.begin(), body.end());
    be32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A 16 x 16 RGBA PNG whose image data is a zlib stream of `zeros` zero bytes: 1,040 would be its
// image (a filter byte and 64 bytes a row), anything more is a bomb.
Bytes png_of_zeros(uint64_t zeros)
{
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream z{};
    deflateInit(&z, 9);
    // One 1 MiB block of zeros is fed again and again, so a 64 MiB stream is never held
    // uncompressed.
    Bytes piece(1 << 20, 0), out;
    uint8_t buf[65536];
    while (zeros > 0 || z.avail_in > 0) {
        // New input is handed over only after deflate has used up the last piece; a full output
        // buffer can leave some of it waiting.
        if (z.avail_in == 0) {
            const uint64_t n = zeros < piece.size() ? zeros : piece.size();
            z.next_in = piece.data();
            z.avail_in = uInt(n);
            zeros -= n;
        }
        z.next_out = buf;
        z.avail_out = sizeof buf;
        // The count drops to zero when the last piece is handed over, so that piece is already
        // compressed with Z_FINISH. For 1,041 zeros this is the first call.
        deflate(&z, zeros == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    // Collects output still held back after the input is used up. If the stream already ended
    // above, one call returns Z_STREAM_END and adds nothing.
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = deflate(&z, Z_FINISH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    deflateEnd(&z);
    Bytes png = png_header(16, 16);
    chunk(png, "IDAT", out);
    chunk(png, "IEND", {});
    return png;
}

TEST(TextureImageHostile, HeadersBombsAndOtherFormatsAreRefusedBeforeTheDecoderHoldsAnything)
{
    const Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 32, 0}; // 16384 x 16384 TGA
    Bytes huge = png_header(16384, 16384);
    // The image data is a valid but empty zlib stream, so the size in the header has to be refused
    // before the data matters.
    chunk(huge, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    const Bytes jpeg = vtest::encode_image("jpg", 4, 4, vtest::solid_rgba(4, 4, 0xFF0000FF));
    // A second image-data chunk, before the end chunk, whose length claims about 1.5 GiB of a file
    // of a few hundred bytes.
    Bytes overlong = png_of_zeros(1040);
    // The last 12 bytes are the IEND chunk (length, type and CRC of 4 bytes each), so the
    // insertion lands just before it.
    overlong.insert(overlong.end() - 12, {0x61, 0x00, 0x00, 0x12, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0x03, 0x00});
    const struct {
        const char *name;
        Bytes data;
        // The formats the caller accepts. They also shape the refusal: with PNG alone the message
        // names PNG, not the three formats.
        uint32_t formats;
        const char *error; // "" when it decodes
    } cases[] = {
        {"a PNG header of 16384 x 16384", huge, kTextureImageAnyFormat, "texture image dimensions exceed 8192 pixels per side"},
        {"a TGA header", tga, kTextureImageAnyFormat, "texture image must be PNG, JPEG, or WebP"},
        {"a TGA header where only PNG is read", tga, kTextureImagePng, "texture image must be PNG"},
        {"a JPEG where only PNG is read", jpeg, kTextureImagePng, "texture image must be PNG"},
        {"a JPEG where it is read", jpeg, kTextureImageAnyFormat, ""},
        {"image data of exactly its size", png_of_zeros(1040), kTextureImagePng, ""},
        {"image data one byte past its size", png_of_zeros(1041), kTextureImagePng,
         "PNG texture image data inflates past the size of its image"},
        {"an image-data chunk longer than the file", overlong, kTextureImagePng,
         "PNG texture image is cut short: a chunk runs past the end of the file"},
        {"image data of 64 MiB behind a 16 x 16 header", png_of_zeros(64u << 20), kTextureImageAnyFormat,
         "PNG texture image data inflates past the size of its image"},
    };
    // Numbers the files in row order, hostile-0.png to hostile-8.png. TGA and JPEG rows get the
    // same extension, since the format is told from the first bytes.
    int n = 0;
    for (const auto &c : cases) {
        // Kept as files too: the fuzz target of replacement images takes them as seeds.
        vtest::write_bytes("hostile-" + std::to_string(n++) + ".png", c.data);
        const auto r = vtest::run_limited([&] {
            DecodedTextureImage img;
            std::string error;
            // The child hands back one string: the error text, or an empty one when the image
            // decodes, so acceptance and refusal are compared alike.
            return texture_image_decode(c.data.data(), c.data.size(), 64u << 20, &img, &error, c.formats) ? std::string()
                                                                                                            : error;
        }, uint64_t(1) << 30, 60);
        // Checked before the answer, which means something only if the child ran to its end.
        ASSERT_TRUE(r.finished) << c.name << ": " << r.describe();
        EXPECT_EQ(r.answer, c.error) << c.name;
    }
}

} // namespace
