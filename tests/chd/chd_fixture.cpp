// Disc fixtures and a minimal CHD writer for the CHD tests (see chd_fixture.h).
#include "chd_fixture.h"

#include "cdrom/sector_ecc.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace chdtest {

namespace {

// Mixes the seed and the LBA into the noise seed, so neighbouring sectors of one disc differ and
// two discs with different seeds do not share their data. The LBA passed to sector_build is the
// sector's place on the disc, not its index in a bin.
std::vector<uint8_t> form1_sector(uint32_t lba, uint32_t seed)
{
    const auto user = noise(2048, seed * 7919u + lba);
    const uint8_t sub[4] = {1, 0, 0x08, 0};
    std::vector<uint8_t> s(2352);
    sector_build(s.data(), lba, SECTOR_MODE2_FORM1, sub, user.data());
    return s;
}

// Audio whose two bytes per sample differ, so a missing or extra byte swap shows.
std::vector<uint8_t> audio_frame(uint32_t i)
{
    std::vector<uint8_t> s(2352);
    // Neighbouring bytes of a sample differ by 7 + 0x55 = 92 modulo 256, so they cannot be equal:
    // frame 0 starts 0, 92.
    for (size_t j = 0; j < s.size(); ++j) s[j] = static_cast<uint8_t>(j * 7 + i * 13 + (j & 1) * 0x55);
    return s;
}

// The two vectors must be different objects, since inserting a vector's own range into itself is
// undefined.
void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Overwrites in place and does not grow the vector, so at + bytes must already lie within it.
// Value 124 in 4 bytes gives 00 00 00 7C; bits above the field are dropped.
void put_be(std::vector<uint8_t> &v, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Big-endian bit writer.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Starting at 8 means no byte is open, so the first bit written pushes one.
    int used = 8;
    // Bits above the given width are ignored and an unfinished last byte keeps zeros in its low
    // bits. Two calls of put(2, 4) give the single byte 0x22.
    void put(uint32_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> b) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
};

} // namespace

// Takes bits 23 to 30 of the state because the low bits of a generator modulo 2^32 repeat after
// short periods.
std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 23);
    }
    return v;
}

Disc write_multitrack_disc(const fs::path &dir)
{
    Disc d;
    std::vector<uint8_t> t1, t2, t3, t4;
    for (uint32_t lba = 0; lba < 37; ++lba) {
        // Each sector starts as Form 1; the cases below rebuild or alter it in the same buffer.
        std::vector<uint8_t> s = form1_sector(lba, 1);
        if (lba >= 20 && lba < 24) {
            const auto user = noise(2324, 500 + lba);
            const uint8_t sub[4] = {1, 0, 0x64, 0};
            sector_build(s.data(), lba, SECTOR_MODE2_FORM2, sub, user.data());
        }
        if (lba == 30) {  // Form 2 without EDC
            const auto user = noise(2324, 900);
            sector_build(s.data(), lba, SECTOR_MODE2_FORM2, nullptr, user.data());
            std::memset(s.data() + 2348, 0, 4);
        }
        // Byte 2300 lies in the 276 parity bytes from 2076 on, so sector_ecc_matches fails and
        // pack_cdzs stores the frame whole.
        if (lba == 25) s[2300] ^= 0x01;  // damaged parity: an image must keep this sector as it is
        append(t1, s);
    }
    for (uint32_t i = 0; i < 53; ++i) append(t2, audio_frame(i));
    // Frames 1000 to 1007 appear twice, then 24 silent ones. With tracks 1 and 2 padded to 40 and
    // 56 frames, this track begins at frame 96 of the image, exactly hunk 12, so the repeat fills
    // hunk 13. Changing earlier track lengths can break that alignment.
    for (uint32_t i = 0; i < 40; ++i) append(t3, i < 16 ? audio_frame(1000 + i % 8) : std::vector<uint8_t>(2352, 0));
    // Uses disc LBAs, as the sector headers carry the address: 37 + 53 + 150 + 40 = 280.
    for (uint32_t lba = 280; lba < 301; ++lba) {
        const auto user = noise(2048, 3000 + lba);
        std::vector<uint8_t> s(2352);
        sector_build(s.data(), lba, SECTOR_MODE1, nullptr, user.data());
        append(t4, s);
    }
    write_file(dir / "disc1.bin", t1);
    write_file(dir / "disc2.bin", t2);
    write_file(dir / "disc3.bin", t3);
    write_file(dir / "disc4.bin", t4);
    d.cue = dir / "disc.cue";
    std::ofstream(d.cue) << "FILE \"disc1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "FILE \"disc2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                            "    INDEX 01 00:00:10\n"
                            "FILE \"disc3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n"
                            "    INDEX 01 00:00:00\n"
                            "FILE \"disc4.bin\" BINARY\n  TRACK 04 MODE1/2352\n    INDEX 01 00:00:00\n";

    // By LBA: track 1 at 0-36, track 2's stored pregap 37-46 and data 47-89, track 3's inserted
    // pregap 90-239 (150 zero sectors) and data 240-279, track 4 at 280-300.
    append(d.raw, t1);
    append(d.raw, t2);
    d.raw.resize(d.raw.size() + 150 * 2352, 0);
    append(d.raw, t3);
    append(d.raw, t4);
    d.sectors = static_cast<uint32_t>(d.raw.size() / 2352);
    // 24 skips sync (12), header (4) and subheader (8); Mode 1 has no subheader, hence 16. Audio
    // sectors keep 24 too, matching what the cue path reads.
    d.user_offset.assign(d.sectors, 24);
    for (uint32_t lba = 280; lba < 301; ++lba) d.user_offset[lba] = 16;
    // Track 2's held frames start at its pregap (37) because the bin contains it; track 3's start
    // at index 01 (240) because its pregap is in no file.
    d.toc = {
        {1, false, 0, 0, "MODE2_RAW", 0, 37, 0, false},
        {2, true, 47, 37, "AUDIO", 37, 53, 10, true},
        {3, true, 240, 90, "AUDIO", 240, 40, 150, false},
        {4, false, 280, 280, "MODE1_RAW", 280, 21, 0, false},
    };
    return d;
}

Disc write_data_disc(const fs::path &dir, const std::string &stem, uint32_t count, uint32_t seed)
{
    Disc d;
    for (uint32_t lba = 0; lba < count; ++lba) append(d.raw, form1_sector(lba, seed));
    write_file(dir / (stem + ".bin"), d.raw);
    d.cue = dir / (stem + ".cue");
    std::ofstream(d.cue) << "FILE \"" << stem << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    d.sectors = count;
    d.user_offset.assign(count, 24);
    d.toc = {{1, false, 0, 0, "MODE2_RAW", 0, count, 0, false}};
    return d;
}

// Empty input returns the starting value 0xFFFF; the ASCII digits 123456789 give 0x29B1.
uint16_t crc16_bitwise(const uint8_t *data, size_t n)
{
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        r ^= static_cast<uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ 0x1021) : static_cast<uint16_t>(r << 1);
    }
    return r;
}

// Lays out header, metadata, hunk data, then map, and fills in each offset once its position is
// known. Header bytes from 64 on stay zero.
std::vector<uint8_t> build_chd(const WriterImage &image)
{
    std::vector<uint8_t> f(124, 0);
    std::memcpy(f.data(), "MComprHD", 8);
    put_be(f, 8, 124, 4);
    put_be(f, 12, 5, 4);
    for (int i = 0; i < 4; ++i) put_be(f, 16 + 4 * i, image.compressors[i], 4);
    put_be(f, 32, image.logical_bytes, 8);
    put_be(f, 56, image.hunk_bytes, 4);
    put_be(f, 60, image.unit_bytes, 4);

    // Metadata chain right after the header.
    if (!image.metadata.empty()) put_be(f, 48, f.size(), 8);
    for (size_t i = 0; i < image.metadata.size(); ++i) {
        const auto &[tag, text] = image.metadata[i];
        const size_t at = f.size();
        // Each entry is a 16-byte header, the text and a NUL. Entries are addressed by index
        // because resizing can move the buffer.
        f.resize(at + 16 + text.size() + 1, 0);
        put_be(f, at, tag, 4);
        f[at + 4] = 0x01;
        put_be(f, at + 5, text.size() + 1, 3);
        std::memcpy(&f[at + 16], text.data(), text.size());
        // The next entry will start at the current end of the file; the last one keeps a zero
        // link, which ends the chain.
        if (i + 1 < image.metadata.size()) put_be(f, at + 8, f.size(), 8);
    }

    // Hunk data back to back; the decoded map (12 bytes a hunk) for its CRC.
    const uint64_t first = f.size();
    // Per hunk: kind in byte 0, length in 1 to 3, offset in 4 to 9, CRC in 10 and 11. A self
    // reference puts the target hunk's number in the offset field and leaves length and CRC zero.
    std::vector<uint8_t> decoded(image.hunks.size() * 12, 0);
    uint64_t cur = first;
    for (size_t i = 0; i < image.hunks.size(); ++i) {
        const WriterHunk &h = image.hunks[i];
        decoded[i * 12] = static_cast<uint8_t>(h.kind);
        if (h.kind == WriterHunk::Self) {
            put_be(decoded, i * 12 + 4, h.self_target, 6);
            continue;
        }
        // A plain hunk is recorded as hunk_bytes long whatever its vector holds, so stored must
        // have exactly that size or the following offsets drift.
        put_be(decoded, i * 12 + 1, h.kind == WriterHunk::Plain ? image.hunk_bytes : h.stored.size(), 3);
        put_be(decoded, i * 12 + 4, cur, 6);
        put_be(decoded, i * 12 + 10, h.crc, 2);
        append(f, h.stored);
        cur += h.stored.size();
    }

    // Map stream: a tree giving kinds 0, 1, 4 and 5 two-bit codes (00, 01, 10, 11), written as 16
    // four-bit lengths; every hunk's kind; then lengths, CRCs and references.
    BitWriter bits;
    for (int kind = 0; kind < 16; ++kind) bits.put((kind == 0 || kind == 1 || kind == 4 || kind == 5) ? 2 : 0, 4);
    for (const auto &h : image.hunks)
        bits.put(h.kind == WriterHunk::Codec0 ? 0 : h.kind == WriterHunk::Codec1 ? 1 : h.kind == WriterHunk::Plain ? 2 : 3, 2);
    // Stored sizes and self targets must fit 24 bits, as put drops anything higher.
    const int length_bits = 24, self_bits = 24;
    for (const auto &h : image.hunks) {
        if (h.kind == WriterHunk::Self) {
            bits.put(h.self_target, self_bits);
        } else {
            // Plain hunks write no length, since it is known to be hunk_bytes.
            if (h.kind != WriterHunk::Plain) bits.put(static_cast<uint32_t>(h.stored.size()), length_bits);
            bits.put(h.crc, 16);
        }
    }
    const uint64_t map_at = f.size();
    put_be(f, 40, map_at, 8);
    f.resize(map_at + 16, 0);
    put_be(f, map_at, bits.bytes.size(), 4);
    put_be(f, map_at + 4, first, 6);
    // The CRC covers the decoded entries, not the packed bit stream.
    put_be(f, map_at + 10, crc16_bitwise(decoded.data(), decoded.size()), 2);
    f[map_at + 12] = length_bits;
    f[map_at + 13] = self_bits;
    f[map_at + 14] = 0;
    append(f, bits.bytes);
    return f;
}

std::vector<uint8_t> cd_frames_of(const Disc &disc, std::vector<std::string> &cht2)
{
    std::vector<uint8_t> out;
    cht2.clear();
    for (const Track &t : disc.toc) {
        for (uint32_t i = 0; i < t.frames; ++i) {
            const uint8_t *s = disc.sector(t.frames_lba + i);
            const size_t at = out.size();
            out.insert(out.end(), s, s + 2352);
            // Adds the 96 zero sub-channel bytes; the swap below stops at 2352 and leaves them
            // alone.
            out.resize(at + 2448, 0);
            if (t.audio)
                for (size_t j = at; j < at + 2352; j += 2) std::swap(out[j], out[j + 1]);
        }
        while ((out.size() / 2448) % 4 != 0) out.resize(out.size() + 2448, 0);
        char text[256];
        std::snprintf(text, sizeof text,
                      "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s%s PGSUB:NONE POSTGAP:0",
                      t.number, t.type.c_str(), t.frames, t.pregap, t.pregap_stored ? "V" : "",
                      t.pregap_stored ? t.type.c_str() : "MODE1");
        cht2.push_back(text);
    }
    return out;
}

std::vector<uint8_t> pack_cdzs(const uint8_t *hunk, uint32_t hunk_bytes)
{
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    const uint32_t frames = hunk_bytes / 2448;
    std::vector<uint8_t> sectors, sub, bitmap((frames + 7) / 8, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> s(hunk + f * 2448, hunk + f * 2448 + 2352);
        // Both tests are needed: only a frame with the standard sync and matching parity can have
        // them regenerated from the rest.
        if (std::memcmp(s.data(), sync, 12) == 0 && sector_ecc_matches(s.data())) {
            // Lowest bit first: frame 3 sets 0x08 in byte 0.
            bitmap[f / 8] |= static_cast<uint8_t>(1 << (f % 8));
            std::memset(s.data(), 0, 12);
            std::memset(s.data() + 2076, 0, 276);
        }
        append(sectors, s);
        sub.insert(sub.end(), hunk + f * 2448 + 2352, hunk + f * 2448 + 2448);
    }
    auto zstd = [](const std::vector<uint8_t> &in) {
        std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
        return out;
    };
    const auto base = zstd(sectors), subz = zstd(sub);
    std::vector<uint8_t> packed = bitmap;
    // The base length takes two big-endian bytes, so it must stay below 65536; eight frames hold
    // 18816 sector bytes. The sub-channel stream has no length of its own and runs to the end of
    // the hunk.
    packed.push_back(static_cast<uint8_t>(base.size() >> 8));
    packed.push_back(static_cast<uint8_t>(base.size()));
    append(packed, base);
    append(packed, subz);
    return packed;
}

} // namespace chdtest
