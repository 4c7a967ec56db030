// PNG read-back for tests (see png_read.h).

#include "tests/support/png_read.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vtest {

namespace {

// Each char is made unsigned before it is widened; where char is signed, a byte of 0x80 or more
// would otherwise set all the bits above it.
uint32_t be32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

} // namespace

bool read_png(const std::filesystem::path &path, Picture &pic)
{
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    // 33 bytes are the 8-byte signature and a whole IHDR chunk. The comparison starts after the
    // signature's first byte, which is not text.
    if (s.size() < 33 || s.compare(1, 3, "PNG") != 0) return false;
    std::string idat;
    // A chunk is a length, a type, the data and a CRC, so it takes 12 bytes besides its data. The
    // CRC is stepped over without being checked.
    for (size_t at = 8; at + 12 <= s.size();) {
        const uint32_t len = be32(s, at);
        const std::string type = s.substr(at + 4, 4);
        if (type == "IHDR") {
            pic.width = be32(s, at + 8);
            pic.height = be32(s, at + 12);
        } else if (type == "IDAT") {
            // The IDAT chunks together hold one zlib stream, so they are joined before inflating.
            idat += s.substr(at + 8, len);
        }
        at += 12 + len;
    }
    // One filter byte precedes the pixels of each row: a width of 2 gives 7 bytes.
    const size_t stride = size_t(pic.width) * 3 + 1;
    std::vector<uint8_t> raw(stride * pic.height);
    uLongf raw_len = static_cast<uLongf>(raw.size());
    // raw_len goes in as the room available and comes back as the bytes made, so both too much and
    // too little data are refused.
    if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())) !=
            Z_OK ||
        raw_len != raw.size())
        return false;
    pic.rgb.clear();
    for (uint32_t y = 0; y < pic.height; ++y) {
        // With filter 0 the bytes are the pixels themselves and can be copied. On failure here pic
        // already has its new size and the rows read so far.
        if (raw[y * stride] != 0) return false;
        pic.rgb.insert(pic.rgb.end(), raw.begin() + long(y * stride + 1), raw.begin() + long((y + 1) * stride));
    }
    return true;
}


} // namespace vtest
