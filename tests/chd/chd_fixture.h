// Disc fixtures for the CHD tests and benchmark: cue/bin images written from a few lines of code,
// turned into CHD images by chdman, plus a small writer of CHD images for what chdman cannot make
// (zstd hunks, damaged metadata). No gtest here, so the benchmark can use it too.
#pragma once

#include "tests/support/test_disc_builder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace chdtest {

namespace fs = std::filesystem;
using test_disc::read_file;
using test_disc::write_file;

struct Track {
    int number;
    bool audio;
    uint32_t start_lba;   // index 01
    uint32_t pregap_lba;  // start of the track's region, pregap included
    // How an image stores it: TYPE word, first LBA held in frames, frames held, PREGAP value and
    // whether those pregap frames are among the held ones.
    std::string type;
    uint32_t frames_lba;
    uint32_t frames;
    uint32_t pregap;
    bool pregap_stored;
};

// A disc as the bins describe it, by LBA: inserted pregaps are zero sectors.
struct Disc {
    fs::path cue;
    uint32_t sectors = 0;
    std::vector<uint8_t> raw;          // sectors × 2352
    std::vector<uint32_t> user_offset; // per LBA: where the 2048 user bytes start in the raw sector
    std::vector<Track> toc;
    const uint8_t *sector(uint32_t lba) const { return raw.data() + size_t(lba) * 2352; }
};

// Four tracks in four bins, the way disc dumps are laid out:
//   1 MODE2/2352, 37 sectors (Form 1 with valid EDC/ECC, four Form 2, one Form 2 without EDC,
//     one Form 1 whose parity is damaged);
//   2 AUDIO with INDEX 00 at 0 and INDEX 01 at 10 (a stored 10-frame pregap), 53 frames;
//   3 AUDIO after a PREGAP of 00:02:00 that no file holds, 40 frames: two identical 8-frame
//     blocks, then silence (whole hunks of the image repeat);
//   4 MODE1/2352, 21 sectors.
// Track lengths are odd, so every track but the first starts after padding in the image.
Disc write_multitrack_disc(const fs::path &dir);

// `count` Mode 2 Form 1 sectors of pseudo-random user data in one MODE2/2352 track.
Disc write_data_disc(const fs::path &dir, const std::string &stem, uint32_t count, uint32_t seed);

// chdman createcd on a cue sheet (tests/support/test_disc_builder.h).
using test_disc::make_chd;

// Pseudo-random bytes (a linear congruential generator), the same for the same seed.
std::vector<uint8_t> noise(size_t n, uint32_t seed);

// ---- a minimal CHD version 5 writer ----------------------------------------------------------

struct WriterHunk {
    enum Kind { Codec0 = 0, Codec1 = 1, Plain = 4, Self = 5 } kind = Plain;
    std::vector<uint8_t> stored;  // bytes in the file (Codec0/1: compressed; Plain: the hunk)
    uint32_t self_target = 0;
    uint16_t crc = 0;             // CRC-16 written into the map
};

struct WriterImage {
    uint32_t compressors[4] = {0, 0, 0, 0};
    uint32_t hunk_bytes = 2448 * 8;
    uint32_t unit_bytes = 2448;
    uint64_t logical_bytes = 0;
    std::vector<std::pair<uint32_t, std::string>> metadata;  // tag and text (NUL added)
    std::vector<WriterHunk> hunks;
};

std::vector<uint8_t> build_chd(const WriterImage &image);

// CRC-16 as the format uses it (0x1021, MSB first, register from 0xFFFF), bit at a time.
uint16_t crc16_bitwise(const uint8_t *data, size_t n);

// The logical data a CD image holds for `disc`: 2448-byte frames (sector, then 96 zero bytes),
// audio samples big-endian, each track padded with zero frames to a multiple of four; inserted
// pregaps are not stored. Also the CHT2 metadata texts.
std::vector<uint8_t> cd_frames_of(const Disc &disc, std::vector<std::string> &cht2);

// One hunk of CD frames packed the way the CD codecs lay it out (bitmap of frames whose sync and
// parity were dropped, base length, base stream, sub-channel stream), both streams zstd.
std::vector<uint8_t> pack_cdzs(const uint8_t *hunk, uint32_t hunk_bytes);

} // namespace chdtest
