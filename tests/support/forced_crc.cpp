#include "tests/support/forced_crc.h"

#include <zlib.h>

namespace vtest {

uint32_t zlib_crc32(const std::vector<uint8_t> &image)
{
    return uint32_t(crc32(0L, image.data(), uInt(image.size())));
}

bool force_crc32(std::vector<uint8_t> &image, size_t at, uint32_t target)
{
    if (at + 4 > image.size()) return false;
    for (size_t i = 0; i < 4; i++) image[at + i] = 0;
    const uint32_t base = zlib_crc32(image);
    // Column b: how flipping bit b of the four bytes changes the CRC (a linear change).
    uint32_t column[32];
    for (int b = 0; b < 32; b++) {
        image[at + b / 8] ^= uint8_t(1u << (b % 8));
        column[b] = zlib_crc32(image) ^ base;
        image[at + b / 8] ^= uint8_t(1u << (b % 8));
    }
    // Gaussian elimination over GF(2): pivot[p] holds a combination whose highest set bit is p,
    // with mask naming the bits that make it.
    uint32_t pivot[32] = {}, mask[32] = {};
    for (int b = 0; b < 32; b++) {
        uint32_t v = column[b], m = 1u << b;
        for (int p = 31; p >= 0 && v; p--) {
            if (!((v >> p) & 1u)) continue;
            if (!pivot[p]) {
                pivot[p] = v;
                mask[p] = m;
                v = 0;
                break;
            }
            v ^= pivot[p];
            m ^= mask[p];
        }
    }
    uint32_t want = target ^ base, bits = 0;
    for (int p = 31; p >= 0; p--) {
        if (!((want >> p) & 1u)) continue;
        if (!pivot[p]) return false;
        want ^= pivot[p];
        bits ^= mask[p];
    }
    for (int i = 0; i < 4; i++) image[at + i] = uint8_t(bits >> (8 * i));
    return zlib_crc32(image) == target;
}

} // namespace vtest
