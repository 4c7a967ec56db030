// Probe and decode of replacement images (see texture_image.h).

#include "content/texture_image.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMaxEncoded = 64u << 20;
constexpr int kMaxSide = 8192;
constexpr uint64_t kMaxPixels = 16777216;

bool fail(std::string *error, const char *text)
{
    if (error) *error = text;
    return false;
}

bool probe(const uint8_t *data, size_t length, uint64_t budget, TextureImageProbe *out, std::string *error)
{
    if (!data || length == 0) return fail(error, "texture image is empty");
    if (length > kMaxEncoded) return fail(error, "texture image exceeds 64 MiB encoded limit");
    static const uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    TextureImageProbe p;
    int w = 0, h = 0, comp = 0;
    if (length >= 8 && std::memcmp(data, png_sig, 8) == 0) {
        p.format = 0;
        if (!stbi_info_from_memory(data, int(length), &w, &h, &comp)) return fail(error, "malformed PNG texture image header");
    } else if (length < 2) {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        p.format = 1;
        if (!stbi_info_from_memory(data, int(length), &w, &h, &comp)) return fail(error, "malformed JPEG texture image header");
    } else if (length >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        p.format = 2;
        WebPBitstreamFeatures f;
        if (WebPGetFeatures(data, length, &f) != VP8_STATUS_OK) return fail(error, "malformed WebP texture image header");
        if (f.has_animation) return fail(error, "animated WebP texture images are unsupported");
        w = f.width, h = f.height;
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > kMaxPixels || pixels * 4 > budget) return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    p.width = w, p.height = h;
    *out = p;
    return true;
}

} // namespace

bool texture_image_probe(const uint8_t *data, size_t length, uint64_t budget, TextureImageProbe *out, std::string *error)
{
    if (error) error->clear();
    TextureImageProbe scratch;
    if (out) *out = TextureImageProbe{};
    return probe(data, length, budget, out ? out : &scratch, error);
}

bool texture_image_decode(const uint8_t *data, size_t length, uint64_t budget, DecodedTextureImage *image,
                          std::string *error)
{
    if (error) error->clear();
    DecodedTextureImage scratch;
    DecodedTextureImage &out = image ? *image : scratch;
    out.width = out.height = 0;
    out.pixels.clear();
    out.pixels.shrink_to_fit();
    TextureImageProbe p;
    if (!probe(data, length, budget, &p, error)) return false;
    const size_t bytes = size_t(p.width) * size_t(p.height) * 4;
    try {
        std::vector<uint8_t> pixels;
        if (p.format == 2) {
            pixels.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, length, pixels.data(), bytes, p.width * 4))
                return fail(error, "malformed WebP texture image payload");
        } else {
            int w = 0, h = 0, comp = 0;
            stbi_uc *rgba = stbi_load_from_memory(data, int(length), &w, &h, &comp, 4);
            if (!rgba) return fail(error, "malformed PNG/JPEG texture image payload");
            if (w != p.width || h != p.height) {
                stbi_image_free(rgba);
                return fail(error, "texture dimensions changed during decode");
            }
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
