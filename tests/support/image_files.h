// Small replacement images for the texture-pack tests, encoded by the libraries' own encoders
// (stb_image_write for PNG and JPEG, libwebp for WebP), so the decoder under test never wrote them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

// w x h pixels of one RGBA colour (0xRRGGBBAA).
std::vector<uint8_t> solid_rgba(int w, int h, uint32_t rgba);

// The encoded bytes of an RGBA image: format "png", "jpg" (RGB, quality 95) or "webp" (lossless).
std::vector<uint8_t> encode_image(const std::string &format, int w, int h, const std::vector<uint8_t> &rgba);

// Writes bytes to path, creating its folders.
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);

// Writes text to path, creating its folders.
void write_text(const std::string &path, const std::string &text);

} // namespace vtest
