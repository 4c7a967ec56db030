// Card images for the memory-card tests, built from the card layout itself rather than from the
// code under test.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cardfix {

constexpr size_t kCardBytes = 131072, kFrame = 128;

// A freshly formatted card: frame 0 "MC" with its XOR byte 0x0E, directory frames 1-15 free
// (0xA0, no next block 0xFFFF, XOR 0xA0), frames 16-35 empty broken-sector entries, 36-62 zero,
// frame 63 a copy of frame 0, blocks 1-15 all 0xFF.
inline std::vector<uint8_t> formatted_card()
{
    std::vector<uint8_t> c(kCardBytes, 0x00);
    auto at = [&](size_t frame, size_t byte) -> uint8_t & { return c[frame * kFrame + byte]; };
    at(0, 0) = 'M';
    at(0, 1) = 'C';
    at(0, 127) = 0x0E;
    for (size_t f = 1; f <= 15; ++f) {
        at(f, 0) = 0xA0;
        at(f, 8) = at(f, 9) = 0xFF;
        at(f, 127) = 0xA0;
    }
    for (size_t f = 16; f <= 35; ++f) {
        for (size_t b = 0; b < 4; ++b) at(f, b) = 0xFF;
        at(f, 8) = at(f, 9) = 0xFF;
    }
    for (size_t b = 0; b < kFrame; ++b) at(63, b) = at(0, b);
    for (size_t i = 64 * kFrame; i < kCardBytes; ++i) c[i] = 0xFF;
    return c;
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> frame_of(const std::vector<uint8_t> &card, size_t frame)
{
    return std::vector<uint8_t>(card.begin() + long(frame * kFrame), card.begin() + long((frame + 1) * kFrame));
}

} // namespace cardfix
