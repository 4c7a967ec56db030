// Test helpers that build small disc images for the disc tests.
//
// Not part of the product: ISO9660 trees come from genisoimage run on a folder the test fills,
// and cooked 2048-byte images are wrapped into raw Mode 2 Form 1 sectors here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_disc {

using Bytes = std::vector<uint8_t>;

void write_file(const std::filesystem::path &path, const Bytes &bytes);
void write_text(const std::filesystem::path &path, const std::string &text);
Bytes read_file(const std::filesystem::path &path);

// A cooked ISO9660 image (2048-byte sectors) of `files` (relative path -> contents), made with
// genisoimage under the volume identifier `volume_id`; the files `order` names lie first on it, in
// that order.
Bytes make_iso(const std::vector<std::pair<std::string, Bytes>> &files, const std::string &volume_id,
               const std::vector<std::string> &order = {});

// The sectors a cooked ISO9660 image's volume descriptor declares its volume to take.
uint32_t iso_volume_sectors(const Bytes &cooked);

// The first sector of the file `name` in the root directory of a cooked ISO9660 image, found from
// its volume descriptor and root directory records.
uint32_t iso_file_sector(const Bytes &cooked, const std::string &name);

// The demo's disc made again from the files the build puts on it (build/demo/disc_root:
// SYSTEM.CNF, VNDR_000.01, DATA.BIN, SCENE.OVL) and PAD.BIN, a file of pad_sectors zero sectors
// (none for 0), the files `order` names first in that order: the cooked image.
Bytes demo_disc_iso(uint32_t pad_sectors, const std::vector<std::string> &order);

// Runs chdman createcd (mame-tools) on `cue`; `codec` empty keeps chdman's default codecs. Returns ""
// on success, else chdman's output.
std::string make_chd(const std::filesystem::path &cue, const std::filesystem::path &out, const std::string &codec,
                     const std::vector<std::string> &extra = {});

// The cooked image as stem.bin (raw Mode 2 Form 1 sectors) and stem.cue in the working directory,
// and stem.chd made of them by chdman with its default codecs (eight sectors a hunk); answers the
// CHD's absolute path. Throws when chdman fails, or cannot read what it wrote (it writes some images
// of a few dozen sectors so).
std::filesystem::path chd_of_cooked(const std::string &stem, const Bytes &cooked);

// Inverts every byte a CHD stores for hunk `hunk`, its map left intact, so the hunk no longer
// decodes to the data its CRC was taken of; throws when the hunk stores no bytes of its own (a copy
// of another, say).
void damage_chd_hunk(const std::filesystem::path &chd, uint32_t hunk);

// Raw 2352-byte Mode 2 sector: sync, BCD header of lba + 150, mode 2, the subheader twice, the
// payload at byte 24 (2048 bytes for Form 1, 2324 for Form 2 by submode bit 5; shorter payloads
// are zero-padded) and valid EDC/ECC.
Bytes mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                   const uint8_t *payload, size_t payload_len);

// Each 2048-byte sector of a cooked image as a raw Mode 2 Form 1 data sector starting at start_lba.
Bytes wrap_mode2_form1(const Bytes &cooked, uint32_t start_lba = 0);

// A cooked image of n sectors whose every byte of sector k is uint8_t(k + 1).
Bytes numbered_cooked(uint32_t n);

// A CHD image of a few hundred bytes that stores no sector, made by hand: version 5, uncompressed,
// one hunk of eight frames that is not stored (it reads as zeros), and `tracks` MODE2_RAW CD tracks
// ("CHT2" items), each of `frames` frames after an inserted pregap of `pregap` sectors that no frame
// holds. The disc it declares is as large as those numbers say (a negative count of frames makes a
// damaged image).
Bytes tiny_chd(int64_t frames, uint32_t pregap, int tracks = 1);
// The same image with the given track metadata texts, one "CHT2" item each, in order.
Bytes tiny_chd_items(const std::vector<std::string> &items);

// Two such images that declare more than a CD holds, each one frame after an inserted pregap (the
// test writes it with tiny_chd(1, pregap)): a disc of 3.6 million sectors, which took the image
// fingerprint 46 s to hash, and one of two billion, which it never finished.
struct OversizedChd {
    const char *name;
    uint32_t pregap;
    const char *declared; // what the refusal says the tracks declare: sectors, then bytes
};
inline constexpr OversizedChd kOversizedChds[] = {
    {"pregap.chd", 3599999, "3600000 sectors of 2352 bytes: 8467200000 bytes"},
    {"huge.chd", 1999999999, "2000000000 sectors of 2352 bytes: 4704000000000 bytes"},
};

// The refusal of such an image at path, as the disc reader words it.
inline std::string oversized_chd_refusal(const std::string &path, const OversizedChd &chd)
{
    return path + ": its tracks declare " + chd.declared +
           " is more than a CD can hold; this is not a PlayStation disc image";
}

// Images of that kind that are there but damaged or of another version, each refused by the disc
// reader for its reason (what the refusal says after the file's name): a version-4 header, a hunk
// size of 0, a hunk map placed past the end of the file, a track of negative frames. damaged_chd
// makes one of them.
struct DamagedChd {
    const char *name;
    const char *reason;
};
inline constexpr DamagedChd kDamagedChds[] = {
    {"version4.chd", "CHD version 4 is not supported (only version 5)"},
    {"hunk0.chd", "its hunk size is 0"},
    {"map-past-end.chd", "the file ends inside its hunk map (truncated?)"},
    {"negative-frames.chd", "track 1 has no frames"},
};
Bytes damaged_chd(const DamagedChd &chd);

// Such images whose one track item holds a number out of the range of what it counts: a count of
// sectors (FRAMES, PREGAP, POSTGAP) that a disc's 32-bit sector numbers cannot hold, past 64 bits
// too, or one that fits 32 bits and makes a disc larger than a CD; a track number past 32 bits; a
// count of frames below -2^63. Each is refused for what the number says (what the refusal says
// after the file's name), as too large where it counts more than a CD holds. tiny_chd_items
// writes one from its item.
struct OutOfRangeChd {
    const char *name;
    const char *item;
    const char *reason;
    bool too_large;
};
inline constexpr OutOfRangeChd kOutOfRangeChds[] = {
    {"frames-2e32.chd", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:4294967297 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "track 1 declares FRAMES:4294967297, more sectors than a CD can hold; this is not a PlayStation disc image", true},
    {"frames-1e12.chd", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1000000000000 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "track 1 declares FRAMES:1000000000000, more sectors than a CD can hold; this is not a PlayStation disc image", true},
    {"frames-1e23.chd",
     "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:100000000000000000000000 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "track 1 declares FRAMES:100000000000000000000000, more sectors than a CD can hold; this is not a PlayStation disc "
     "image",
     true},
    {"frames-2e32-1.chd", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:4294967295 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "its tracks declare 4294967295 sectors of 2352 bytes: 10101763077840 bytes is more than a CD can hold; this is not a "
     "PlayStation disc image",
     true},
    {"pregap-2e32.chd", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1 PREGAP:4294967296 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "track 1 declares PREGAP:4294967296, more sectors than a CD can hold; this is not a PlayStation disc image", true},
    {"postgap-2e33.chd", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:8589934592",
     "track 1 declares POSTGAP:8589934592, more sectors than a CD can hold; this is not a PlayStation disc image", true},
    {"track-2e32.chd", "TRACK:4294967297 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "track metadata item 0 is track 4294967297, expected track 1", false},
    {"frames-minus-1e20.chd",
     "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:-100000000000000000000 PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
     "track 1 has no frames", false},
};

} // namespace test_disc
