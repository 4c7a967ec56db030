// Bit reader and canonical Huffman decoder of CHD images: the hunk map codes its per-hunk storage
// kinds with one (16 symbols, codes up to 8 bits), and the "huff" codec codes bytes with one (256
// symbols, up to 16 bits). Internal to the CHD reader (cdrom/chd*.cpp).
//
// Code lengths arrive in one of two tree formats (a run-length list, or lengths that are themselves
// Huffman coded by a small tree). Codes are canonical with the longest codes numbered first, and the
// stream is read most significant bit first. Reading past the end yields zero bits and marks the
// reader as overrun, so a damaged stream is detected after the fact, never read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PS1 {

class ChdBitReader {
public:
    ChdBitReader(const uint8_t *data, size_t bytes) : data_(data), bytes_(bytes) {}

    // The next `count` bits (0 to 32) without consuming them.
    uint32_t peek(int count) const;
    void skip(int count) { bit_ += static_cast<uint64_t>(count); }
    uint32_t read(int count)
    {
        const uint32_t v = peek(count);
        skip(count);
        return v;
    }
    bool overrun() const { return bit_ > static_cast<uint64_t>(bytes_) * 8; }
    // Bytes touched so far, counting a partly read byte.
    size_t bytes_used() const { return static_cast<size_t>((bit_ + 7) / 8); }

private:
    const uint8_t *data_;
    size_t bytes_;
    uint64_t bit_ = 0;
};

class ChdHuffman {
public:
    ChdHuffman(int symbols, int max_bits);

    // Read the code lengths in the run-length format / in the Huffman-coded format, then build the
    // codes. False when the lengths are malformed or the reader overran.
    bool import_rle(ChdBitReader &in);
    bool import_huffman(ChdBitReader &in);

    // Decodes one symbol. A bit pattern no code starts with decodes as symbol 0 and sets `bad`.
    uint32_t decode(ChdBitReader &in)
    {
        const uint32_t entry = lookup_[in.peek(max_bits_)];
        const uint32_t len = entry & 0x1F;
        if (len == 0) bad_ = true;
        in.skip(static_cast<int>(len));
        return entry >> 5;
    }
    bool bad() const { return bad_; }

private:
    bool build();

    int symbols_;
    int max_bits_;
    bool bad_ = false;
    std::vector<uint8_t> lengths_;
    std::vector<uint32_t> lookup_;  // (symbol << 5) | length, indexed by the next max_bits bits
};

// CRC-16 of CHD images: polynomial 0x1021, most significant bit first, register starting at 0xFFFF.
uint16_t chd_crc16(const uint8_t *data, size_t bytes);

} // namespace PS1
