// Probe and decode of replacement images (see texture_image.h).

#include "content/texture_image.h"

#include <stb/stb_image.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// 64 MiB, which also keeps the length within range of the int that the stb calls take.
constexpr size_t kMaxEncoded = 64u << 20;
constexpr int kMaxSide = 8192;
// 4096 x 4096, or 64 MiB as RGBA. The side limit alone would let an 8192 x 8192 image through,
// four times as much.
constexpr uint64_t kMaxPixels = 16777216;

// Always answers false, so a failing check can set its message and return in one statement; a null
// error drops the message.
bool fail(std::string *error, const char *text)
{
    if (error) *error = text;
    return false;
}

// PNG stores its numbers high byte first: 00 00 01 00 gives 256. The casts come before the shifts
// so that a high top byte is not shifted into the sign bit of an int.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The bytes a PNG's image data must inflate to: a filter byte and the packed pixels of every row,
// of each of the seven passes when interlaced. 0 for a header no decoder would take.
uint64_t png_raw_size(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t interlace)
{
    // Palette images (type 3) count one channel, because the stream holds indices and not colours.
    const int channels = color == 0 ? 1 : color == 2 ? 3 : color == 3 ? 1 : color == 4 ? 2 : color == 6 ? 4 : 0;
    if (channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)) return 0;
    const uint64_t bits = uint64_t(channels) * depth;
    // Packed pixels round up to whole bytes per row: 10 pixels of 1 bit take 2 bytes, 3 with the
    // filter byte. A pass without columns or rows adds nothing, not even filter bytes.
    auto rows = [&](uint64_t pw, uint64_t ph) { return pw && ph ? ph * (1 + (pw * bits + 7) / 8) : 0; };
    if (interlace == 0) return rows(w, h);
    // Adam7: each pass's first column and row and its step.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    // For a 5 x 5 image the second pass (first column 4, step 8) has (5 - 4 + 7) / 8 = 1 column
    // and 1 row; at width 4 it has none, and the test against x0 keeps the unsigned subtraction
    // from wrapping.
    uint64_t total = 0;
    for (int i = 0; i < 7; ++i)
        total += rows(w > uint32_t(x0[i]) ? (w - x0[i] + dx[i] - 1) / dx[i] : 0,
                      h > uint32_t(y0[i]) ? (h - y0[i] + dy[i] - 1) / dy[i] : 0);
    return total;
}

// Inflates a PNG's IDAT stream once, keeping nothing, and refuses a stream that holds more than
// the header's image needs (a 1 MiB file can hold a gigabyte of zeros) or whose chunks run past the
// file. The real decode then never grows its buffer past the size the header gives.
bool png_inflates_within_its_size(const uint8_t *data, size_t length, std::string *error)
{
    // 33 bytes are the signature (8) and a whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC), so
    // the fixed offsets up to 28 can be read.
    if (length < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return fail(error, "malformed PNG texture image header");
    const uint64_t want = png_raw_size(be32(data + 16), be32(data + 20), data[24], data[25], data[28]);
    if (want == 0) return fail(error, "malformed PNG texture image header");
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return fail(error, "texture image allocation failed");
    uint8_t sink[65536];
    uint64_t out = 0;
    bool ended = false;
    size_t at = 8;
    // Every chunk up to the end chunk is checked, also after the image data has ended.
    while (at + 8 <= length) {
        const uint32_t n = be32(data + at);
        // A chunk longer than the file is refused here: the decoder would grow its buffer to the
        // length the chunk claims before finding the bytes missing.
        if (uint64_t(n) + 12 > length - at) {
            inflateEnd(&z);
            return fail(error, "PNG texture image is cut short: a chunk runs past the end of the file");
        }
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
            // One zlib stream may be split over several IDAT chunks, so z keeps its state and only
            // its input moves on.
            z.next_in = const_cast<Bytef *>(data + at + 8);
            z.avail_in = n;
            while (z.avail_in > 0 && !ended) {
                z.next_out = sink;
                z.avail_out = sizeof sink;
                const int rc = inflate(&z, Z_NO_FLUSH);
                out += sizeof sink - z.avail_out;
                // Tested after each piece of at most 64 KiB, so an oversized stream is stopped
                // soon after it passes the limit.
                if (out > want) {
                    inflateEnd(&z);
                    return fail(error, "PNG texture image data inflates past the size of its image");
                }
                // Any other zlib error just leaves this loop: the function judges size and chunk
                // bounds, and damaged data is left to the real decode.
                if (rc == Z_STREAM_END) ended = true;
                else if (rc != Z_OK && rc != Z_BUF_ERROR) break;
                else if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
            }
        } else if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
            break;
        }
        at += size_t(n) + 12;
    }
    inflateEnd(&z);
    return true;
}

// Works in a local record and writes out, which must not be null, only at the end. The signature
// picks the format before an image library sees the bytes.
bool probe(const uint8_t *data, size_t length, uint64_t budget, TextureImageProbe *out, std::string *error,
           uint32_t formats)
{
    if (!data || length == 0) return fail(error, "texture image is empty");
    if (length > kMaxEncoded) return fail(error, "texture image exceeds 64 MiB encoded limit");
    static const uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    TextureImageProbe p;
    int w = 0, h = 0, comp = 0;
    const bool png = length >= 8 && std::memcmp(data, png_sig, 8) == 0;
    const bool jpeg = !png && length >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    const bool webp = !png && !jpeg && length >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
    if ((png && !(formats & kTextureImagePng)) || (jpeg && !(formats & kTextureImageJpeg)) ||
        (webp && !(formats & kTextureImageWebp)) || (!png && !jpeg && !webp))
        return fail(error, formats == kTextureImagePng ? "texture image must be PNG"
                                                       : "texture image must be PNG, JPEG, or WebP");
    if (png) {
        p.format = 0;
        if (!stbi_info_from_memory(data, int(length), &w, &h, &comp)) return fail(error, "malformed PNG texture image header");
    } else if (jpeg) {
        p.format = 1;
        if (!stbi_info_from_memory(data, int(length), &w, &h, &comp)) return fail(error, "malformed JPEG texture image header");
    } else {
        p.format = 2;
        WebPBitstreamFeatures f;
        if (WebPGetFeatures(data, length, &f) != VP8_STATUS_OK) return fail(error, "malformed WebP texture image header");
        if (f.has_animation) return fail(error, "animated WebP texture images are unsupported");
        w = f.width, h = f.height;
    }
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    // 64-bit, and compared as decoded bytes: 1024 x 1024 needs a budget of at least 4,194,304.
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > kMaxPixels || pixels * 4 > budget) return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    p.width = w, p.height = h;
    *out = p;
    return true;
}

} // namespace

bool texture_image_probe(const uint8_t *data, size_t length, uint64_t budget, TextureImageProbe *out, std::string *error,
                         uint32_t formats)
{
    if (error) error->clear();
    TextureImageProbe scratch;
    if (out) *out = TextureImageProbe{};
    // A null out still gets the full check, with the result dropped.
    return probe(data, length, budget, out ? out : &scratch, error, formats);
}

// Runs the probe, then for PNG the trial inflation, then the decode. The pixels are built in a
// local vector and moved into the record last, so a failure on the way leaves it empty.
bool texture_image_decode(const uint8_t *data, size_t length, uint64_t budget, DecodedTextureImage *image,
                          std::string *error, uint32_t formats)
{
    if (error) error->clear();
    DecodedTextureImage scratch;
    DecodedTextureImage &out = image ? *image : scratch;
    out.width = out.height = 0;
    out.pixels.clear();
    // Asks for the old pixels' memory back before the new image needs its own.
    out.pixels.shrink_to_fit();
    TextureImageProbe p;
    if (!probe(data, length, budget, &p, error, formats)) return false;
    if (p.format == 0 && !png_inflates_within_its_size(data, length, error)) return false;
    const size_t bytes = size_t(p.width) * size_t(p.height) * 4;
    try {
        std::vector<uint8_t> pixels;
        if (p.format == 2) {
            pixels.assign(bytes, 0);
            // libwebp writes straight into the vector, which therefore has its full size
            // beforehand; the last argument is the row stride in bytes.
            if (!WebPDecodeRGBAInto(data, length, pixels.data(), bytes, p.width * 4))
                return fail(error, "malformed WebP texture image payload");
        } else {
            int w = 0, h = 0, comp = 0;
            // The final 4 makes stb expand every image to RGBA, whatever its own channel count.
            stbi_uc *rgba = stbi_load_from_memory(data, int(length), &w, &h, &comp, 4);
            if (!rgba) return fail(error, "malformed PNG/JPEG texture image payload");
            // The copy below takes its byte count from the probe, so a smaller decoded image would
            // be read past its end.
            if (w != p.width || h != p.height) {
                stbi_image_free(rgba);
                return fail(error, "texture dimensions changed during decode");
            }
            // The copy can run out of memory; stb's buffer has no owner object, so it is freed
            // here before the outer handler turns the exception into a false result.
            try {
                pixels.assign(rgba, rgba + bytes);
            } catch (...) {
                stbi_image_free(rgba);
                throw;
            }
            stbi_image_free(rgba);
        }
        out.pixels = std::move(pixels);
        out.width = p.width, out.height = p.height;
        return true;
    } catch (const std::bad_alloc &) {
        return fail(error, "texture image allocation failed");
    } catch (...) {
        return fail(error, "texture image allocation failed");
    }
}
