/* Replacement images of the texture packs: probe an encoded PNG, JPEG or WebP image held in memory
 * (format from its first bytes, size from its header, checked against fixed limits and the
 * caller's budget of decoded bytes), and decode it into 8-bit RGBA. PNG and JPEG go through
 * stb_image, WebP through libwebp.
 *
 * Limits: 1 byte to 64 MiB encoded; each side 1 to 8192 pixels; at most 16,777,216 pixels; the
 * decoded size (width x height x 4) within the budget; a PNG's image data may inflate to no more
 * than its header's size calls for (checked by inflating it once, keeping nothing, before the
 * decoder sees it: stb_image would grow its buffer to whatever the stream holds). Only the formats
 * a caller names are accepted: the format comes from the first bytes, never from a file name, so a
 * TGA, BMP, PSD or GIF image (which stb_image also reads) is refused under any name. Every failure
 * answers false with one message in `error`; no exception leaves these functions. Any thread. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    int32_t width = 0, height = 0;
    int32_t format = 0; /* 0 PNG, 1 JPEG, 2 WebP */
};

struct DecodedTextureImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; /* RGBA8, rows top to bottom, width x 4 bytes each */
};

/* The formats a pack layout reads. */
enum : uint32_t {
    kTextureImagePng = 1u << 0,
    kTextureImageJpeg = 1u << 1,
    kTextureImageWebp = 1u << 2,
    kTextureImageAnyFormat = kTextureImagePng | kTextureImageJpeg | kTextureImageWebp,
};

/* The probe record is zeroed first and filled only on success. */
bool texture_image_probe(const uint8_t *data, size_t length, uint64_t budget, TextureImageProbe *probe,
                         std::string *error, uint32_t formats = kTextureImageAnyFormat);
/* The record is reset (0 x 0, no pixels) first and filled only on success. */
bool texture_image_decode(const uint8_t *data, size_t length, uint64_t budget, DecodedTextureImage *image,
                          std::string *error, uint32_t formats = kTextureImageAnyFormat);
