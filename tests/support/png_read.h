// Reading back the PNG files the system writes (8-bit RGB, every row with filter 0), for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vtest {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows of width * 3 bytes
    const uint8_t *at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads an 8-bit RGB PNG whose rows all use filter 0, inflating with zlib; false when it is not one.
bool read_png(const std::filesystem::path &path, Picture &pic);

} // namespace vtest
