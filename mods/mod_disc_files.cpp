// Files of the disc as the mods present them (see mod_disc_files.h and mod_api.h).
//
// Every call opens its own short-lived reader on the current image, so a failure leaves nothing
// behind; it shares only the plan's read-only patch tables and the guard flag with the CD-ROM path.
// Directory records come from the disc and are checked before use: a record shorter than 34 bytes,
// one that runs past its sector or whose name runs past the record fails the lookup.

#include "mods/mod_disc_files.h"

#include "mods/mod_api.h"
#include "mods/mod_runtime_launch.h"

#include "cdrom/disc_image.h"

#include <cstring>
#include <exception>

namespace VandorielV4 {

namespace {

// These are user data bytes per sector, not the 2352 of a raw sector; file sizes and directory
// lengths are turned into sector counts with it.
constexpr uint32_t kSector = 2048;
// The cap also keeps the 32-bit rounding of file sizes, size + 2047, from wrapping.
constexpr uint32_t kMaxFileBytes = 737280000; // 360,000 sectors

// Built byte by byte because the directory fields it reads sit at unaligned offsets; widening
// before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Folds ASCII letters only, whatever the locale; other bytes stay as they are.
std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The size is one the mod interface handles: not 0, at most 360,000 sectors.
bool supported_size(uint32_t size) { return size != 0 && size <= kMaxFileBytes; }

// Opens the current image; false when there is none or it does not open.
enum class Open { ok, no_disc, unreadable };
Open open_current(PS1::ISOReader &reader)
{
    const std::filesystem::path &image = mod_runtime_current_image();
    if (image.empty()) return Open::no_disc;
    return reader.Open(image.string()) ? Open::ok : Open::unreadable;
}

// Finds a file (not a directory) of a supported size on the current image.
bool find_current_file(PS1::ISOReader &reader, const char *path, uint32_t &lba, uint32_t &size)
{
    bool directory = false;
    // The order matters: the directory flag and the size mean something only once the lookup has
    // succeeded.
    return open_current(reader) == Open::ok && find_effective_file(reader, path, lba, size, directory) &&
           !directory && supported_size(size);
}

} // namespace

bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t out[2048])
{
    uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        // Byte 15 of a raw sector is its mode, and bit 0x20 of byte 18 marks form 2, whose payload
        // is not 2048 bytes and is therefore refused.
        const bool mode1 = raw[15] == 1;
        const bool mode2_form1 = raw[15] == 2 && (raw[18] & 0x20) == 0;
        if (!mode1 && !mode2_form1) return false;
        mod_runtime_patch_sector(lba, 1, raw, sizeof raw);
        // User data follows 12 sync and 4 header bytes in mode 1, so it starts at 16; mode 2 adds
        // an 8-byte subheader, so it starts at 24.
        std::memcpy(out, raw + (mode1 ? 16 : 24), kSector);
        // The raw step patches the user data of mode 2 form 1 sectors only.
        if (mode1) mod_runtime_patch_sector(lba, 0, out, kSector);
    } else {
        if (!reader.ReadSector(lba, out)) return false;
        mod_runtime_patch_sector(lba, 0, out, kSector);
    }
    // Tested after the patch step, so that a guard failure raised by this very sector also rejects
    // it.
    return !mod_runtime_disc_guard_failed();
}

bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t &lba, uint32_t &size,
                         bool &directory)
{
    uint8_t sector[kSector];
    if (!read_effective_user_sector(reader, 16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    // The root directory's record starts at byte 156 of the volume descriptor; its extent is at +2
    // and its length at +10, as in the records read below. Both are copied out now because the
    // buffer is reused for directory sectors.
    uint32_t cur_lba = le32(sector + 158), cur_size = le32(sector + 166);
    bool cur_dir = true;

    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = path.find_first_of("/\\", at);
        const std::string component = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? path.size() + 1 : end + 1;
        // Leading, doubled and trailing separators give empty components, which are skipped; an
        // empty path thus falls through with the root's own values.
        if (component.empty()) continue;
        if (!cur_dir || cur_size == 0) return false;
        const std::string want = upper(component);
        bool found = false;
        // Widened to 64 bits because a directory's length comes from the disc unchecked:
        // 0xFFFFFFFF + 2047 would wrap in 32 bits.
        const uint32_t sectors = uint32_t((uint64_t(cur_size) + kSector - 1) / kSector);
        for (uint32_t s = 0; s < sectors && !found; ++s) {
            if (!read_effective_user_sector(reader, cur_lba + s, sector)) return false;
            for (uint32_t off = 0; off < kSector;) {
                const uint32_t len = sector[off];
                // Records do not cross sectors, so a zero length means the rest of this one is
                // padding; the search goes on in the next sector.
                if (len == 0) break;
                const uint8_t *rec = sector + off;
                // Tested left to right, so the name length at byte 32 is read only once the record
                // is known to lie inside the sector. A 12-byte name needs a record of at least 45
                // bytes.
                if (len < 34 || off + len > kSector || uint32_t(rec[32]) + 33 > len) return false;
                std::string name(reinterpret_cast<const char *>(rec + 33), rec[32]);
                // One-byte names 0 and 1 are the directory itself and its parent, which are not
                // matched.
                const bool dot = rec[32] == 1 && (rec[33] == 0 || rec[33] == 1);
                name = upper(name.substr(0, name.find(';')));
                if (!dot && name == want) {
                    cur_lba = le32(rec + 2);
                    cur_size = le32(rec + 10);
                    cur_dir = (rec[25] & 2) != 0;
                    found = true;
                    break;
                }
                off += len;
            }
        }
        if (!found) return false;
    }
    lba = cur_lba;
    size = cur_size;
    directory = cur_dir;
    return true;
}

bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t size_limit, std::vector<uint8_t> &bytes,
                                        uint32_t &lba, uint32_t &size, std::string *error)
{
    bytes.clear();
    lba = size = 0;
    // Drops partly read data on failure; lba and size are still 0 then, as they are set only after
    // the last sector.
    const auto fail = [&](const std::string &reason) {
        if (error) *error = path + ": " + reason;
        bytes.clear();
        return false;
    };
    try {
        PS1::ISOReader reader;
        switch (open_current(reader)) {
        case Open::no_disc: return fail("no disc mounted");
        case Open::unreadable: return fail("cannot open disc: " + reader.GetLastError());
        case Open::ok: break;
        }
        uint32_t file_lba = 0, file_size = 0;
        bool directory = false;
        if (!find_effective_file(reader, path, file_lba, file_size, directory) || directory)
            return fail("not found on the disc");
        // The limit is compared with the exact size, so the returned buffer can be longer: a
        // 5000-byte file passes a limit of 5000 and yields three sectors, 6144 bytes.
        if (!supported_size(file_size) || (size_limit && file_size > size_limit))
            return fail("unsupported size " + std::to_string(file_size));
        const uint32_t sectors = (file_size + kSector - 1) / kSector;
        bytes.assign(size_t(sectors) * kSector, 0);
        for (uint32_t s = 0; s < sectors; ++s) {
            if (!read_effective_user_sector(reader, file_lba + s, bytes.data() + size_t(s) * kSector))
                return fail("unreadable sector " + std::to_string(file_lba + s));
        }
        lba = file_lba;
        size = file_size;
        return true;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

} // namespace VandorielV4

using namespace VandorielV4;

extern "C" {

int psx_mod_read_disc_file(const char *path, void *buffer, uint32_t buffer_length, uint32_t *length)
{
    if (length) *length = 0;
    // A null buffer is accepted only with length 0 and asks for the size alone.
    if (!path || !*path || !length || (!buffer && buffer_length)) return 0;
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        if (!find_current_file(reader, path, lba, size)) return 0;
        if (buffer) {
            // A short buffer is refused before anything is written, and *length stays 0, so the
            // needed size has to come from a null-buffer call.
            if (buffer_length < size) return 0;
            // Sectors go through a local buffer because the caller's may end mid-sector: 5000
            // bytes are copied as 2048, 2048 and 904. If a later sector fails, the earlier ones
            // remain in the caller's buffer.
            uint8_t sector[kSector];
            uint8_t *out = static_cast<uint8_t *>(buffer);
            for (uint32_t done = 0, s = 0; done < size; done += kSector, ++s) {
                if (!read_effective_user_sector(reader, lba + s, sector)) return 0;
                std::memcpy(out + done, sector, std::min(kSector, size - done));
            }
        }
        *length = size;
        return 1;
    } catch (...) {
        // Exceptions, such as a failed allocation, must not cross the C interface; they become a
        // plain 0.
        return 0;
    }
}

// Looks the file up without reading its contents; both results stay 0 unless the lookup succeeds,
// and a directory or an empty file counts as a failure.
int psx_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size)
{
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path || !lba || !size) return 0;
    try {
        PS1::ISOReader reader;
        uint32_t file_lba = 0, file_size = 0;
        if (!find_current_file(reader, path, file_lba, file_size)) return 0;
        *lba = file_lba;
        *size = file_size;
        return 1;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
