// Replacement images for the texture-pack tests (see image_files.h).

#include "tests/support/image_files.h"

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <filesystem>
#include <fstream>

namespace vtest {

namespace {

// Makes solid pixels, encodes them in memory and writes files. The stb encoders hand their output
// to a callback, piece by piece, with the output vector as its context, so each piece is added at
// the end.
void append(void *context, void *data, int size)
{
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    const auto *p = static_cast<const uint8_t *>(data);
    out->insert(out->end(), p, p + size);
}

} // namespace

std::vector<uint8_t> solid_rgba(int w, int h, uint32_t rgba)
{
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // The highest byte comes first whatever the host's byte order: 0xFF8000C0 gives FF 80 00
        // C0.
        px[i] = uint8_t(rgba >> 24), px[i + 1] = uint8_t(rgba >> 16), px[i + 2] = uint8_t(rgba >> 8);
        px[i + 3] = uint8_t(rgba);
    }
    return px;
}

std::vector<uint8_t> encode_image(const std::string &format, int w, int h, const std::vector<uint8_t> &rgba)
{
    std::vector<uint8_t> out;
    if (format == "png") {
        stbi_write_png_to_func(append, &out, w, h, 4, rgba.data(), w * 4);
    } else if (format == "jpg") {
        std::vector<uint8_t> rgb;
        // Copies three bytes of every four, dropping alpha, which JPEG cannot hold.
        for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + long(i), rgba.begin() + long(i) + 3);
        stbi_write_jpg_to_func(append, &out, w, h, 3, rgb.data(), 95);
    } else if (format == "webp") {
        // libwebp allocates this buffer itself, so it is copied and then released with WebPFree. A
        // failed encode returns size 0 and leaves out empty.
        uint8_t *data = nullptr;
        const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &data);
        out.assign(data, data + n);
        WebPFree(data);
    }
    // Still empty when the format is none of the three.
    return out;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    const std::filesystem::path p(path);
    // A bare file name has an empty parent path, and so no folder to create.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const std::string &path, const std::string &text)
{
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace vtest
