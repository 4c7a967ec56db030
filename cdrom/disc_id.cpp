// Disc identification (see disc_id.h).
//
// Two stages: the TOC stage mounts the resolved image in a disc image reader (TOC, fingerprint,
// SYSTEM.CNF); the scan stage reads the data file itself (or the CHD through a fresh reader) for
// the volume descriptor, the serial and the CRC. A failed TOC stage does not stop the scan, so a
// disc whose cue sheet is broken can still be identified from its data file; a sheet that gives no
// data file is refused with the reader's reason.

#include "cdrom/disc_id.h"

#include "cdrom/cue.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "core/digest.h"
#include "core/host_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

constexpr size_t kScanBytes = 16u << 20;
constexpr uint32_t kScanSectors = 8192;

std::string upper(std::string s)
{
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_pvd(const uint8_t *s, bool need_version_1)
{
    return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && (!need_version_1 || s[6] == 1);
}

std::string volume_id_of(const uint8_t *pvd)
{
    std::string v(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

std::string scan_boot_serial(const uint8_t *data, size_t n)
{
    static const char kTag[] = "cdrom:";
    for (size_t i = 0; i + 6 < n; ++i) {
        bool hit = true;
        for (int k = 0; k < 6 && hit; ++k)
            hit = std::tolower(data[i + size_t(k)]) == kTag[k];
        if (!hit) continue;
        size_t p = i + 6;
        while (p < n && (data[p] == '\\' || data[p] == '/')) ++p;
        std::string collected;
        while (p < n && collected.size() < 33) {
            const uint8_t c = data[p];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            collected.push_back(char(c));
            ++p;
        }
        const size_t slash = collected.find_last_of("\\/");
        if (slash != std::string::npos) collected = collected.substr(slash + 1);
        std::string alnum;
        for (char c : collected)
            if (std::isalnum(static_cast<unsigned char>(c))) alnum.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        if (alnum.size() >= 9) {
            bool shape = true;
            for (int k = 0; k < 4; ++k) shape = shape && std::isalpha(static_cast<unsigned char>(alnum[size_t(k)]));
            for (int k = 4; k < 9; ++k) shape = shape && std::isdigit(static_cast<unsigned char>(alnum[size_t(k)]));
            if (shape) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
        }
    }
    return {};
}

bool contains_bytes(const uint8_t *data, size_t n, const std::string &needle)
{
    if (needle.empty() || needle.size() > n) return false;
    return std::search(data, data + n, needle.begin(), needle.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != data + n;
}

void decide_serial_match(DiscIdentity &id, const std::string &expected, const uint8_t *data, size_t n)
{
    const std::string e = upper(expected);
    std::string alt = e;
    if (e.size() == 10 && e[4] == '-') alt = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    id.serial_match = contains_bytes(data, n, e) || contains_bytes(data, n, alt) || (!id.serial.empty() && id.serial == e);
}

std::string hex_lower(const uint8_t *d, size_t n)
{
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 15]);
    }
    return s;
}

// Whether nothing is at path (as against a file that cannot be read, a folder, a FIFO).
bool nothing_at(const fs::path &path)
{
    HostReadFailure failure;
    return !host_is_regular_file(path, failure) && failure.fault == HostReadFault::missing;
}

// Whether a cue sheet the reader refused was refused for a file that is not there: the sheet, or
// the first of its FILEs that the reader cannot take (it checks them in sheet order).
bool sheet_file_missing(const fs::path &cue, const CueSheet &sheet)
{
    if (!sheet.ok) return nothing_at(cue);
    for (const CueFileRef &f : sheet.files) {
        if (!f.binary) return false;
        if (!f.exists) return nothing_at(f.path);
    }
    return false;
}

// What the TOC stage found wrong with the image: why it does not mount, or why a sector it read
// for the boot serial cannot be given.
struct TocProblem {
    std::string mount_error; // the reader's sentence; empty when the image mounted
    bool too_large = false;  // the mount refused it from its size
    std::string read_error;  // a sector the image holds that it cannot give; empty when none
};

// Whether a read through reader just failed for a sector the image holds (damaged, or a read error
// of its file), as against one past the end of a cut-short image.
bool unreadable_sector(const PS1::ISOReader &reader)
{
    return !reader.GetLastReadError().empty() && !reader.LastReadPastEnd();
}

// Mounts the image for its table of contents.
TocProblem toc_stage(DiscIdentity &id, const fs::path &mount)
{
    PS1::ISOReader reader;
    TocProblem problem;
    if (!reader.Open(mount.string())) {
        id.toc_ok = false;
        id.error = "Could not mount the disc image for TOC inspection: " + reader.GetLastError();
        problem.mount_error = reader.GetLastError();
        problem.too_large = reader.OpenRefusedForSize();
        return problem;
    }
    id.toc_ok = true;
    id.serial = read_boot_serial(reader);
    // A read that fails ends the boot serial's reads, so the reader's last reason is that read's.
    if (unreadable_sector(reader)) problem.read_error = reader.GetLastReadError();
    id.track_count = uint32_t(std::max(reader.TrackCount(), 1));
    id.leadout_lba = reader.GetSectorCount();
    std::string text = "vandoriel-toc-v1\ntracks=" + std::to_string(id.track_count) +
                       "\nleadout=" + std::to_string(id.leadout_lba) + "\n";
    for (uint32_t i = 1; i <= id.track_count; ++i) {
        const int t = int(i);
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(t)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(t)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    id.toc_sha256 = hex_lower(digest, 32);
    return problem;
}

// The sectors the volume descriptor pvd declares its volume to take.
uint32_t volume_sectors_of(const uint8_t *pvd)
{
    return PS1::ISOReader::Read733(pvd + 80);
}

// Refuses an image identification cannot read: a sector it looks at that the image holds but cannot
// give (a hunk that fails its CRC, a read error), in the reader's words, which name the file.
void refuse_unreadable(DiscIdentity &id, const std::string &reason)
{
    id.image_unreadable = true;
    id.error = reason;
}

void finish_requirements(DiscIdentity &id, const NetplayDiscExpect *expect)
{
    if (expect) apply_netplay_disc_expect(id, *expect);
}

void scan_chd(DiscIdentity &id, const fs::path &mount, const std::string &expected_serial, uint32_t expected_crc,
              bool compute_crc)
{
    PS1::ISOReader reader;
    if (!reader.Open(mount.string())) {
        // The reader's sentence names the file and why: one that declares more than a CD holds
        // (refused from its track metadata, as a data file is from its size), a damaged or
        // unsupported one, or none there.
        id.image_too_large = reader.OpenRefusedForSize();
        id.image_unreadable = !id.image_too_large && !nothing_at(mount);
        id.error = reader.GetLastError();
        return;
    }
    id.image_opened = true;
    uint8_t pvd[2048];
    const bool pvd_read = reader.ReadSector(16, pvd);
    if (!pvd_read && unreadable_sector(reader)) return refuse_unreadable(id, reader.GetLastReadError());
    if (!pvd_read || !is_pvd(pvd, true)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = disc_region_from_serial(expected_serial);
        return;
    }
    id.has_iso9660 = true;
    id.volume_id = volume_id_of(pvd);
    id.volume_sectors = volume_sectors_of(pvd);
    const uint32_t sectors = std::min(reader.GetSectorCount(), kScanSectors);
    std::vector<uint8_t> buf(size_t(sectors) * 2048);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!reader.ReadSector(i, buf.data() + size_t(i) * 2048))
            return refuse_unreadable(id, reader.GetLastReadError());
    if (id.serial.empty()) id.serial = scan_boot_serial(buf.data(), buf.size());
    if (id.serial_expected) decide_serial_match(id, expected_serial, buf.data(), buf.size());
    id.region = disc_region_from_serial(id.serial.empty() ? expected_serial : id.serial);
    if (compute_crc) {
        uint32_t crc = 0xFFFFFFFFu;
        uint8_t raw[2352];
        const uint32_t total = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < total; ++lba) {
            if (!reader.ReadRawSector(lba, raw)) {
                id.crc_computed = false;
                id.error = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (id.crc_expected) id.crc_match = id.crc32 == expected_crc;
    }
}

bool read_exact(std::ifstream &in, uint64_t offset, uint8_t *out, size_t n)
{
    in.clear();
    in.seekg(std::streamoff(offset));
    if (!in) return false;
    in.read(reinterpret_cast<char *>(out), std::streamsize(n));
    return in.gcount() == std::streamsize(n);
}

void scan_file(DiscIdentity &id, const DiscPathResolution &res, const TocProblem &toc,
               const std::string &expected_serial, uint32_t expected_crc, bool compute_crc,
               const NetplayDiscExpect *expect)
{
    const std::string &mount_error = toc.mount_error;
    const auto not_opened = [&](std::string error) {
        id.error = std::move(error);
        if (expect) apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_ok) id.netplay_ok = false;
    };
    // A cue sheet that gives no data file (one it names is not there or not BINARY, it names none,
    // it cannot be read) is refused with the reader's sentence, which names the sheet and what it
    // lacks; the sheet's own text is no disc to scan.
    if (!res.mounts_cue && !res.cue_fallback && path_has_extension_ci(res.requested, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(res.requested);
        id.image_too_large = sheet.read_failure.fault == HostReadFault::too_large; // no cue sheet is that long
        id.image_unreadable = !id.image_too_large && !sheet_file_missing(res.requested, sheet);
        return not_opened(mount_error);
    }
    std::ifstream in;
    uint64_t size = 0;
    std::string why;
    if (!host_open_stream(res.data_path, in, &size, &why)) {
        id.image_unreadable = !nothing_at(res.data_path);
        return not_opened((res.notice.empty() ? "" : res.notice + "\n\n") + res.data_path.string() + ": " + why);
    }
    // A file no CD fills is not scanned, nor read whole for its CRC.
    if (!PS1::disc_data_file_size_fits(size, &why)) {
        id.image_too_large = true;
        return not_opened(res.data_path.string() + ": " + why);
    }
    // An image the drive would not mount (an empty data file, a track file its cue sheet places a
    // track past the end of) is refused here, with the reader's reason, once: its data file is no
    // disc the player could play.
    if (!id.toc_ok) {
        id.image_too_large = toc.too_large;
        id.image_unreadable = !toc.too_large;
        return not_opened((res.notice.empty() ? "" : res.notice + "\n\n") + mount_error);
    }
    id.image_opened = true;
    in.seekg(0, std::ios::end);
    const uint64_t n = uint64_t(std::max<std::streamoff>(in.tellg(), 0));
    uint8_t pvd[2048];
    bool found = false;
    if (n >= 39704) found = read_exact(in, 37656, pvd, 2048) && is_pvd(pvd, true);
    if (!found && n >= 34816) found = read_exact(in, 32768, pvd, 2048) && is_pvd(pvd, true);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = disc_region_from_serial(expected_serial);
        finish_requirements(id, expect);
        return;
    }
    id.has_iso9660 = true;
    id.volume_id = volume_id_of(pvd);
    id.volume_sectors = volume_sectors_of(pvd);
    const size_t want = size_t(std::min<uint64_t>(n, kScanBytes));
    std::vector<uint8_t> buf(want);
    if (!read_exact(in, 0, buf.data(), want)) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(buf.data(), buf.size());
        if (id.serial_expected) decide_serial_match(id, expected_serial, buf.data(), buf.size());
    }
    id.region = disc_region_from_serial(id.serial.empty() ? expected_serial : id.serial);
    if (compute_crc) {
        in.clear();
        in.seekg(0);
        std::vector<char> block(1u << 20);
        uint32_t crc = 0xFFFFFFFFu;
        for (;;) {
            in.read(block.data(), std::streamsize(block.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            crc = crc32_update(crc, block.data(), uint64_t(got));
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (id.crc_expected) id.crc_match = id.crc32 == expected_crc;
    }
    finish_requirements(id, expect);
}

} // namespace

std::string disc_region_from_serial(const std::string &serial)
{
    if (serial.size() < 4) return {};
    const std::string p = upper(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

std::string read_boot_serial(PS1::ISOReader &reader)
{
    uint8_t pvd[2048];
    if (!reader.ReadSector(16, pvd) || !is_pvd(pvd, true)) return {};
    uint8_t cnf[4096];
    const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf, sizeof cnf);
    return scan_boot_serial(cnf, size_t(n));
}

void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect)
{
    id.netplay_ok = true;
    id.netplay_message.clear();
    auto fail = [&](std::string msg) {
        id.netplay_ok = false;
        if (msg.size() > 159) msg.resize(159);
        id.netplay_message = std::move(msg);
    };
    char text[256];
    if (!id.toc_ok) return fail("Disc TOC could not be opened for netplay.");
    if (expect.require_full_cue && !(id.mounts_cue && !id.cue_fallback))
        return fail("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    if (expect.track_count >= 1 && uint32_t(expect.track_count) != id.track_count) {
        std::snprintf(text, sizeof text,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.track_count));
        return fail(text);
    }
    if (expect.check_leadout && expect.leadout_lba != id.leadout_lba) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba, expect.leadout_lba);
        return fail(text);
    }
    if (!expect.toc_sha256.empty() && expect.toc_sha256 != id.toc_sha256)
        return fail("Disc TOC fingerprint does not match this build's required dump.");
}

DiscIdentity identify_disc(const fs::path &image, const std::string &expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect *expect)
{
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = has_expected_crc;
    const DiscPathResolution res = resolve_disc_path(image);
    id.mounts_cue = res.mounts_cue;
    id.cue_fallback = res.cue_fallback;
    id.redirected_to_cue = res.redirected_to_cue;
    const TocProblem toc = toc_stage(id, res.mount_path);
    std::string ext = res.mount_path.extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd") scan_chd(id, res.mount_path, expected_serial, expected_crc, compute_crc);
    else scan_file(id, res, toc, expected_serial, expected_crc, compute_crc, expect);
    if (!toc.read_error.empty() && !id.image_unreadable) refuse_unreadable(id, toc.read_error);
    return id;
}

} // namespace VandorielV4
