// Bit reader, canonical Huffman decoder and CRC-16 of CHD images (see chd_huffman.h).
#include "cdrom/chd_huffman.h"

#include <algorithm>
#include <array>

namespace PS1 {

uint32_t ChdBitReader::peek(int count) const
{
    if (count == 0) return 0;
    const uint64_t byte = bit_ >> 3;
    const int shift = static_cast<int>(bit_ & 7);
    // Five bytes hold any 32 bits at any bit offset.
    uint64_t window = 0;
    for (int i = 0; i < 5; ++i) {
        const uint64_t at = byte + static_cast<uint64_t>(i);
        window = (window << 8) | (at < bytes_ ? data_[at] : 0u);
    }
    window <<= shift;  // drop the bits already consumed from the first byte
    return static_cast<uint32_t>((window >> (40 - count)) & ((uint64_t(1) << count) - 1));
}

ChdHuffman::ChdHuffman(int symbols, int max_bits)
    : symbols_(symbols), max_bits_(max_bits), lengths_(static_cast<size_t>(symbols)),
      lookup_(size_t(1) << max_bits)
{
}

bool ChdHuffman::import_rle(ChdBitReader &in)
{
    // Each length takes 3, 4 or 5 bits depending on how long codes may be. A length of 1 is an
    // escape: "1 1" means a real 1, "1 L n" means n + 3 copies of length L.
    const int field = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
    int node = 0;
    while (node < symbols_) {
        uint32_t len = in.read(field);
        if (len != 1) {
            lengths_[static_cast<size_t>(node++)] = static_cast<uint8_t>(len);
            continue;
        }
        len = in.read(field);
        if (len == 1) {
            lengths_[static_cast<size_t>(node++)] = 1;
            continue;
        }
        const uint32_t repeat = in.read(field) + 3;
        if (node + static_cast<int>(repeat) > symbols_) return false;
        for (uint32_t i = 0; i < repeat; ++i) lengths_[static_cast<size_t>(node++)] = static_cast<uint8_t>(len);
        if (in.overrun()) return false;
    }
    return build() && !in.overrun();
}

bool ChdHuffman::import_huffman(ChdBitReader &in)
{
    // The lengths are coded by a small tree of 24 symbols: 0 starts a run of the previous length,
    // v > 0 is length v - 1. The small tree's own lengths come as 3-bit fields: symbol 0 first, then
    // (after a start index) symbols from that index on until a 7.
    ChdHuffman small(24, 6);
    small.lengths_[0] = static_cast<uint8_t>(in.read(3));
    const int start = static_cast<int>(in.read(3)) + 1;
    uint32_t field = 0;
    for (int i = 1; i < 24; ++i) {
        if (i < start || field == 7) {
            small.lengths_[static_cast<size_t>(i)] = 0;
        } else {
            field = in.read(3);
            small.lengths_[static_cast<size_t>(i)] = static_cast<uint8_t>(field == 7 ? 0 : field);
        }
    }
    if (!small.build() || in.overrun()) return false;

    // A run longer than 8 spends its extra count in as many bits as (symbols - 9) needs.
    int run_bits = 0;
    for (uint32_t t = static_cast<uint32_t>(symbols_ - 9); t != 0; t >>= 1) ++run_bits;

    int node = 0;
    uint8_t last = 0;
    while (node < symbols_) {
        const uint32_t value = small.decode(in);
        if (small.bad() || in.overrun()) return false;
        if (value != 0) {
            last = static_cast<uint8_t>(value - 1);
            lengths_[static_cast<size_t>(node++)] = last;
        } else {
            uint32_t count = in.read(3) + 2;
            if (count == 7 + 2) count += in.read(run_bits);
            for (; count != 0 && node < symbols_; --count) lengths_[static_cast<size_t>(node++)] = last;
        }
    }
    return build() && !in.overrun();
}

bool ChdHuffman::build()
{
    // Canonical codes, longest first: the codes of length L start where the codes of length L + 1
    // ended, halved. An odd total at any length but 1 means the lengths form no prefix code.
    std::array<uint32_t, 33> start{};
    for (int s = 0; s < symbols_; ++s) {
        const uint8_t len = lengths_[static_cast<size_t>(s)];
        if (len > max_bits_) return false;
        ++start[len];
    }
    uint32_t code = 0;
    for (int len = 32; len > 0; --len) {
        const uint32_t next = (code + start[static_cast<size_t>(len)]) >> 1;
        if (len != 1 && next * 2 != code + start[static_cast<size_t>(len)]) return false;
        start[static_cast<size_t>(len)] = code;
        code = next;
    }
    std::fill(lookup_.begin(), lookup_.end(), 0u);
    for (int s = 0; s < symbols_; ++s) {
        const uint32_t len = lengths_[static_cast<size_t>(s)];
        if (len == 0) continue;
        const uint32_t bits = start[len]++;
        const int shift = max_bits_ - static_cast<int>(len);
        const uint64_t first = uint64_t(bits) << shift;
        const uint64_t end = uint64_t(bits + 1) << shift;
        if (end > lookup_.size()) return false;  // more codes of this length than it can hold
        for (uint64_t i = first; i < end; ++i) lookup_[i] = (static_cast<uint32_t>(s) << 5) | len;
    }
    return true;
}

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 8;
        for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
        t[i] = static_cast<uint16_t>(r);
    }
    return t;
}

constexpr auto kCrc16 = make_crc16_table();

} // namespace

uint16_t chd_crc16(const uint8_t *data, size_t bytes)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < bytes; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace PS1
