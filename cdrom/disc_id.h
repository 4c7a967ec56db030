// Disc identification: what a disc image is, before the machine starts.
//
// `identify_disc` resolves the path (cdrom/disc_path), mounts it to read the table of contents and
// SYSTEM.CNF, scans the data file for the boot serial, derives the video region from the serial,
// fingerprints the TOC with SHA-256, optionally computes the CRC-32 of the whole image and checks a
// netplay session's requirements. It never throws: problems are flags and texts in the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace VandorielV4 {

struct DiscIdentity {
    bool image_opened = false;
    bool has_iso9660 = false;
    std::string volume_id;
    std::string serial;          // LLLL-DDDDD or empty
    std::string region;          // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_expected = false;
    bool crc_match = false;
    bool mounts_cue = false;
    bool cue_fallback = false;
    bool redirected_to_cue = false;
    bool toc_ok = false;
    uint32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_sha256;      // 64 lower-case hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;
    // The image was refused unread as more than a CD holds (a data file's size, or the sectors a
    // CHD's tracks declare) or a cue sheet as longer than any sheet; error then names the file and
    // says so.
    bool image_too_large = false;
    // The image is there but was refused as no disc this reader can read (a damaged or unsupported
    // CHD, a folder or a FIFO in the data file's place, an empty data file, a cue sheet naming a file
    // not of type BINARY or none, one the drive would not mount), or a sector identification reads
    // (the volume descriptor, the root directory, SYSTEM.CNF, the sectors scanned for the serial) is
    // one the image holds but cannot give (a hunk that fails its CRC); error then names the file and
    // why, in the reader's words. Neither this nor image_too_large: the image, or a file its cue
    // sheet names, is not there.
    bool image_unreadable = false;
    // The sectors the ISO9660 volume declares (its primary volume descriptor's volume space size),
    // 0 without a volume: more than leadout_lba for an image cut short.
    uint32_t volume_sectors = 0;
};

struct NetplayDiscExpect {
    bool require_full_cue = false;
    int32_t track_count = 0;     // below 1: not checked
    bool check_leadout = false;
    uint32_t leadout_lba = 0;
    std::string toc_sha256;      // empty: not checked
};

DiscIdentity identify_disc(const std::filesystem::path &image, const std::string &expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect *expect);

void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect);

// The region a boot serial belongs to ("NTSC-U", "PAL", "NTSC-J" or empty).
std::string disc_region_from_serial(const std::string &serial);

} // namespace VandorielV4

namespace PS1 { class ISOReader; }

namespace VandorielV4 {

// The boot serial named by SYSTEM.CNF on a mounted disc (LLLL-DDDDD), or empty.
std::string read_boot_serial(PS1::ISOReader &reader);

} // namespace VandorielV4
