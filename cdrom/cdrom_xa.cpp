// XA-ADPCM decoding, resampling and the CD volume matrix (see cdrom_xa.h).
//
// A sound group is 16 header bytes (the eight unit headers sit at offsets 4 to 11; the rest are
// copies) and 28 rows of 4 data bytes; each byte holds two 4-bit samples, low nibble first. A unit
// header gives the shift (12 minus its low nibble) and the prediction filter (bits 4-5).

#include "cdrom/cdrom_xa.h"

namespace {

// Prediction filter pairs (K0, K1) in 1/64 units. The 2-bit filter number never reaches a fifth pair.
constexpr int kFilter[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Decodes the 28 samples of one unit; `high` picks the high nibble of data byte k of each row.
void decode_unit(const uint8_t *group, int k, bool high, uint8_t header, int32_t hist[2], int16_t *out, int stride)
{
    int shift = 12 - (header & 0x0F);
    if (shift < 0) shift = 0;
    const int f = (header >> 4) & 3;
    const int k0 = kFilter[f][0], k1 = kFilter[f][1];
    for (int row = 0; row < 28; ++row) {
        const uint8_t byte = group[16 + row * 4 + k];
        int32_t nib = high ? byte >> 4 : byte & 0x0F;
        if (nib & 8) nib -= 16;
        const int32_t s = (nib << shift) + ((k0 * hist[0] + k1 * hist[1] + 32) >> 6);
        const int16_t c = clamp16(s);
        hist[1] = hist[0];
        hist[0] = c;
        out[row * stride] = c;
    }
}

} // namespace

extern "C" int cdrom_xa_decode_sector(const uint8_t *groups, uint8_t coding, int32_t hist_l[2], int32_t hist_r[2],
                                      int16_t *out)
{
    const bool stereo = (coding & 0x01) != 0;
    int frames = 0;
    for (int g = 0; g < 18; ++g) {
        const uint8_t *group = groups + g * 128;
        for (int k = 0; k < 4; ++k) {
            if (stereo) {
                decode_unit(group, k, false, group[4 + 2 * k], hist_l, out + frames * 2, 2);
                decode_unit(group, k, true, group[5 + 2 * k], hist_r, out + frames * 2 + 1, 2);
                frames += 28;
            } else {
                for (int half = 0; half < 2; ++half) {
                    decode_unit(group, k, half == 1, group[4 + 2 * k + half], hist_l, out + frames * 2, 2);
                    for (int i = 0; i < 28; ++i) out[(frames + i) * 2 + 1] = out[(frames + i) * 2];
                    frames += 28;
                }
            }
        }
    }
    if (!stereo) {
        hist_r[0] = hist_l[0];
        hist_r[1] = hist_l[1];
    }
    return frames;
}

extern "C" int cdrom_xa_resample(const int16_t *in, int n, int rate, int16_t *out)
{
    int produced = 0, i = 0, p = 0;
    while (i < n && produced < CDROM_XA_MAX_OUTPUT) {
        const int16_t *a = in + i * 2;
        const int16_t *b = i + 1 < n ? in + (i + 1) * 2 : a;
        for (int c = 0; c < 2; ++c) out[produced * 2 + c] = int16_t(a[c] + (int32_t(b[c]) - a[c]) * p / 44100);
        ++produced;
        p += rate;
        if (p >= 44100) {
            ++i;
            p -= 44100;
        }
    }
    return produced;
}

extern "C" void cdrom_apply_volume(int16_t *frames, int n, const uint8_t vol[4])
{
    if (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80) return;
    for (int i = 0; i < n; ++i) {
        const int32_t l = frames[i * 2], r = frames[i * 2 + 1];
        frames[i * 2] = clamp16(((l * vol[0]) >> 7) + ((r * vol[2]) >> 7));
        frames[i * 2 + 1] = clamp16(((l * vol[1]) >> 7) + ((r * vol[3]) >> 7));
    }
}
