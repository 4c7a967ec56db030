// A small XA-ADPCM encoder for the tests: it turns PCM into the 18 sound groups of a Form 2 audio
// sector, choosing per 28-sample unit the prediction filter and shift with the least error, and
// tracking its own reconstruction (closed loop) so that its history matches a faithful decoder's.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace xa_test {

struct Channel {
    int32_t s1 = 0, s2 = 0; // reconstructed history: last, before last
};

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Encodes 28 samples; writes 28 nibbles; returns the unit header byte.
inline uint8_t encode_unit(const int16_t *pcm, Channel &ch, uint8_t *nibbles)
{
    static const int K[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};
    double best_err = 1e300;
    uint8_t best_header = 0;
    uint8_t best_nib[28] = {};
    Channel best_state = ch;
    for (int f = 0; f < 4; ++f)
        for (int shift = 0; shift <= 12; ++shift) {
            Channel c = ch;
            uint8_t nib[28];
            double err = 0;
            for (int i = 0; i < 28; ++i) {
                const int32_t pred = (K[f][0] * c.s1 + K[f][1] * c.s2 + 32) >> 6;
                const double want = (double(pcm[i]) - pred) / double(1 << shift);
                int q = int(std::lround(want));
                q = q < -8 ? -8 : q > 7 ? 7 : q;
                const int16_t rec = clamp16((q << shift) + pred);
                err += (double(rec) - pcm[i]) * (double(rec) - pcm[i]);
                c.s2 = c.s1;
                c.s1 = rec;
                nib[i] = uint8_t(q & 0x0F);
            }
            if (err < best_err) {
                best_err = err;
                best_header = uint8_t(f << 4 | (12 - shift));
                std::memcpy(best_nib, nib, 28);
                best_state = c;
            }
        }
    ch = best_state;
    std::memcpy(nibbles, best_nib, 28);
    return best_header;
}

// One sector's 2304 bytes of sound groups from interleaved PCM: stereo takes 2016 frames (L, R),
// mono takes 4032 samples.
inline std::vector<uint8_t> encode_sector(const int16_t *pcm, bool stereo, Channel &left, Channel &right)
{
    std::vector<uint8_t> groups(18 * 128, 0);
    for (int g = 0; g < 18; ++g) {
        uint8_t *grp = &groups[size_t(g) * 128];
        for (int k = 0; k < 4; ++k)
            for (int half = 0; half < 2; ++half) {
                // Stereo: 28 frames per k, left in the low nibbles, right in the high ones.
                // Mono: per k, 28 samples in the low nibbles, then the next 28 in the high ones.
                int16_t unit[28];
                for (int i = 0; i < 28; ++i)
                    unit[i] = stereo ? pcm[(g * 112 + k * 28 + i) * 2 + half] : pcm[g * 224 + k * 56 + half * 28 + i];
                Channel &ch = (stereo && half == 1) ? right : left;
                uint8_t nib[28];
                const uint8_t h = encode_unit(unit, ch, nib);
                grp[4 + 2 * k + half] = h;
                for (int row = 0; row < 28; ++row) {
                    uint8_t &b = grp[16 + row * 4 + k];
                    b = half ? uint8_t((b & 0x0F) | nib[row] << 4) : uint8_t((b & 0xF0) | nib[row]);
                }
            }
    }
    return groups;
}

} // namespace xa_test
