// make_data: writes DATA.BIN, the demo title's data file on its disc: the cube's texture with its
// palette and the sound it plays, in the formats the console's GPU and SPU take.
//
//   make_data OUT.bin
//
// Layout (little-endian words): "VDAT", version 1, then (offset, size) of the texture (64x64
// texels, 4 bits each, two texels a byte, low nibble first), of the palette (16 15-bit colours) and
// of the sound (SPU ADPCM blocks of 16 bytes), then the sound's pitch register value. Everything is
// computed here, so the file is the same on every build.

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTexSize = 64;
constexpr int kSampleRate = 22050;

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

uint16_t bgr555(int r, int g, int b)
{
    return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

// A framed checkerboard with a diagonal band: indices 1-5 (0 is the transparent colour).
std::vector<uint8_t> make_texture()
{
    std::vector<uint8_t> tex(kTexSize * kTexSize / 2, 0);
    for (int y = 0; y < kTexSize; ++y)
        for (int x = 0; x < kTexSize; ++x) {
            int c = ((x / 8) + (y / 8)) % 2 ? 1 : 2;
            if (std::abs(x - y) < 4) c = 3;
            if (x < 3 || y < 3 || x >= kTexSize - 3 || y >= kTexSize - 3) c = 4;
            if (x > 24 && x < 40 && y > 24 && y < 40) c = 5;
            tex[size_t((y * kTexSize + x) / 2)] |= uint8_t(c << ((x & 1) * 4));
        }
    return tex;
}

std::vector<uint8_t> make_palette()
{
    const uint16_t colours[16] = {0,
                                  bgr555(230, 120, 40),
                                  bgr555(250, 200, 90),
                                  bgr555(60, 140, 230),
                                  bgr555(40, 40, 60),
                                  bgr555(240, 240, 240)};
    std::vector<uint8_t> out;
    for (uint16_t c : colours) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// A falling chirp (880 Hz to 440 Hz over a quarter second) with a fade-out, as SPU ADPCM: each
// block of 28 samples uses filter 0 and the largest shift that keeps its peak in four bits. The
// first block starts the loop, the last ends the sound (end flag without repeat).
std::vector<uint8_t> make_sound()
{
    const int n = kSampleRate / 4;
    std::vector<int> pcm(size_t((n + 27) / 28 * 28), 0);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / n;
        phase += 2 * M_PI * (880.0 - 440.0 * t) / kSampleRate;
        pcm[size_t(i)] = int(std::sin(phase) * 20000.0 * (1.0 - t));
    }
    std::vector<uint8_t> out;
    const size_t blocks = pcm.size() / 28;
    for (size_t b = 0; b < blocks; ++b) {
        int peak = 0;
        for (int i = 0; i < 28; ++i) peak = std::max(peak, std::abs(pcm[b * 28 + size_t(i)]));
        int shift = 12;
        while (shift > 0 && peak > 7 * (1 << (12 - shift))) --shift;
        uint8_t block[16] = {uint8_t(shift), uint8_t(b == 0 ? 0x04 : 0x00)};
        if (b + 1 == blocks) block[1] = 0x01;
        for (int i = 0; i < 28; ++i) {
            const double q = double(pcm[b * 28 + size_t(i)]) / (1 << (12 - shift));
            const int nib = std::max(-8, std::min(7, int(std::lround(q))));
            block[2 + i / 2] |= uint8_t((nib & 0xF) << ((i & 1) * 4));
        }
        out.insert(out.end(), block, block + 16);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_data OUT.bin\n");
        return 2;
    }
    const auto tex = make_texture(), pal = make_palette(), snd = make_sound();
    std::vector<uint8_t> file(48, 0);
    file[0] = 'V', file[1] = 'D', file[2] = 'A', file[3] = 'T';
    put32(file, 4, 1);
    put32(file, 8, uint32_t(file.size()));
    put32(file, 12, uint32_t(tex.size()));
    file.insert(file.end(), tex.begin(), tex.end());
    put32(file, 16, uint32_t(file.size()));
    put32(file, 20, uint32_t(pal.size()));
    file.insert(file.end(), pal.begin(), pal.end());
    put32(file, 24, uint32_t(file.size()));
    put32(file, 28, uint32_t(snd.size()));
    file.insert(file.end(), snd.begin(), snd.end());
    put32(file, 32, uint32_t(kSampleRate) * 4096u / 44100u);
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_data: cannot write %s\n", tmp.c_str());
        return 1;
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "make_data: cannot rename %s\n", tmp.c_str());
        return 1;
    }
    return 0;
}
