// Memory-card images and their files (see memcard.h).
//
// Owns the two slots: the in-memory image, the bound file path, and the present and dirty marks.
// The card protocol (devices/memcard_protocol) reads and writes sectors and calls memcard_flush
// after every sector the guest writes; start-up binds and loads the slots once and registers
// memcard_flush_all for the process exit.
//
// Every write of a card file goes through VandorielV4::host_write_file_atomic (temporary file,
// fsync, rename), so a crash, a kill or a full disk at any moment leaves the old card or the new
// one whole. A card file that is a symbolic link is written through to its target, so a card
// shared between programs by a link stays shared. Writing a 131,072-byte file for every 128-byte
// sector is the price of never losing a save the guest believes made; a save of n sectors writes
// the file n times.
//
// Slot records are plain arrays, not C++ objects with destructors, because memcard_flush_all runs
// from the process exit handlers after static destruction may have begun. Emulation thread only.

#include "devices/memcard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <string_view>
#include <sys/stat.h>

#include "core/host_descriptors.h"
#include "core/host_file.h"

namespace {

struct MemcardSlot {
    uint8_t image[MEMCARD_IMAGE_BYTES];
    char path[MEMCARD_PATH_MAX]; // NUL-terminated, empty = unbound
    int32_t present;
    int32_t dirty;
    int32_t write_failing;       // the last write of this slot's file failed (said once)
};

MemcardSlot cards[2];

bool slot_ok(int slot) { return slot == 0 || slot == 1; }

void set_path(MemcardSlot &c, const char *path)
{
    std::snprintf(c.path, sizeof c.path, "%s", path ? path : "");
}

bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

// The file actually written for a path: a symbolic link's target, so the link survives.
std::filesystem::path write_target(const char *path)
{
    std::error_code ec;
    const std::filesystem::path p(path);
    if (std::filesystem::is_symlink(p, ec)) {
        std::filesystem::path t = std::filesystem::weakly_canonical(p, ec);
        if (!ec) return t;
    }
    return p;
}

bool write_image_file(const char *path, const uint8_t *image)
{
    return VandorielV4::host_write_file_atomic(
        write_target(path), std::string_view(reinterpret_cast<const char *>(image), MEMCARD_IMAGE_BYTES));
}

// Writes a slot's image to its file; dirty is cleared only when the new file is safely in place.
// A failing card is reported once, not on every sector the guest goes on writing.
bool write_slot(int slot)
{
    MemcardSlot &c = cards[slot];
    if (write_image_file(c.path, c.image)) {
        c.dirty = 0;
        c.write_failing = 0;
        return true;
    }
    if (!c.write_failing)
        std::fprintf(stderr, "vandoriel: memory card %d could not be saved to %s: %s\n", slot + 1, c.path,
                     VandorielV4::host_error_text(errno).c_str());
    c.write_failing = 1;
    return false;
}

// What reading a slot's file found.
enum class CardFile { Loaded, Missing, WrongSize, NotRegular, Unreadable };

// Reads a bound slot's file into its image; present only when it is a regular file of exactly
// 131,072 bytes. A longer file is not taken as a card (the first save would cut the player's data
// after 131,072 bytes), and a FIFO or device is not opened at all (it would block or never end).
// *bytes is the file's size, *why what the path is when it is not a regular file; errno tells why
// an existing file could not be read.
CardFile read_slot_file(MemcardSlot &c, int64_t *bytes, std::string *why)
{
    c.present = 0;
    struct stat st {};
    if (::stat(c.path, &st) != 0) return errno == ENOENT ? CardFile::Missing : CardFile::Unreadable;
    if (!S_ISREG(st.st_mode)) {
        VandorielV4::host_is_regular_file(c.path, why);
        return CardFile::NotRegular;
    }
    *bytes = int64_t(st.st_size);
    if (st.st_size != int64_t(MEMCARD_IMAGE_BYTES)) return CardFile::WrongSize;
    // Read through the bounded reader, so a file swapped for a FIFO meanwhile answers at once.
    std::vector<uint8_t> image;
    using VandorielV4::HostReadFault;
    VandorielV4::HostReadFailure failure;
    if (!VandorielV4::host_read_file(c.path, MEMCARD_IMAGE_BYTES, image, failure)) {
        if (failure.fault == HostReadFault::missing) return CardFile::Missing;
        if (failure.fault == HostReadFault::too_large) return CardFile::WrongSize;
        if (why) *why = failure.why;
        return failure.fault == HostReadFault::folder || failure.fault == HostReadFault::not_regular
                   ? CardFile::NotRegular
                   : CardFile::Unreadable;
    }
    if (image.size() != MEMCARD_IMAGE_BYTES) {
        *bytes = int64_t(image.size());
        return CardFile::WrongSize;
    }
    std::memcpy(c.image, image.data(), MEMCARD_IMAGE_BYTES);
    c.present = 1;
    return CardFile::Loaded;
}

// Bring-up load of one bound slot. A card that does not exist yet is created formatted; one that
// exists but is not a card (another size, not a regular file, unreadable) is left absent and
// untouched, so a card the player may still recover is never replaced by a blank one.
void load_slot(int slot)
{
    MemcardSlot &c = cards[slot];
    int64_t bytes = 0;
    std::string why;
    errno = 0;
    switch (read_slot_file(c, &bytes, &why)) {
    case CardFile::Loaded: break;
    case CardFile::WrongSize:
        std::fprintf(stderr,
                     "vandoriel: memory card file %s holds %lld bytes, not %u; port %d has no card "
                     "and the file is left as it is\n",
                     c.path, static_cast<long long>(bytes), MEMCARD_IMAGE_BYTES, slot + 1);
        break;
    case CardFile::NotRegular:
        std::fprintf(stderr, "vandoriel: memory card %s %s; port %d has no card\n", c.path, why.c_str(), slot + 1);
        break;
    case CardFile::Missing:
        memcard_format(c.image);
        c.present = write_image_file(c.path, c.image);
        if (!c.present)
            std::fprintf(stderr, "vandoriel: memory card %s could not be created: %s\n", c.path,
                         VandorielV4::host_error_text(errno).c_str());
        break;
    case CardFile::Unreadable:
        std::fprintf(stderr, "vandoriel: memory card %s cannot be read: %s; port %d has no card\n", c.path,
                     why.empty() ? VandorielV4::host_error_text(errno).c_str() : why.c_str(), slot + 1);
        break;
    }
    c.dirty = 0;
}

void make_dir(const char *path) { ::mkdir(path, 0777); }

} // namespace

extern "C" void memcard_ensure_dir(const char *path)
{
    if (!path || !*path) return;
    char p[MEMCARD_PATH_MAX];
    std::snprintf(p, sizeof p, "%s", path);
    size_t len = std::strlen(p);
    while (len > 1 && is_sep(p[len - 1])) p[--len] = '\0';
    if (len <= 1) {
        make_dir(p);
        return;
    }
    // Each prefix that ends before a separator is created, the separator made '/'. A two-character
    // prefix such as "C:" is a drive, never a directory to create.
    auto create_prefix = [&](size_t at) {
        p[at] = '\0';
        make_dir(p);
        p[at] = '/';
    };
    if (is_sep(p[1])) create_prefix(1);
    if (len > 2 && is_sep(p[2]) && p[1] != ':') create_prefix(2);
    for (size_t i = 3; i < len; ++i)
        if (is_sep(p[i])) create_prefix(i);
    make_dir(p);
}

extern "C" void memcard_format(uint8_t *image)
{
    if (!image) return;
    std::memset(image, 0, 64 * MEMCARD_SECTOR_BYTES);
    std::memset(image + 64 * MEMCARD_SECTOR_BYTES, 0xFF, MEMCARD_IMAGE_BYTES - 64 * MEMCARD_SECTOR_BYTES);
    auto frame = [&](int f) { return image + f * MEMCARD_SECTOR_BYTES; };
    auto seal = [&](uint8_t *fr) { // byte 127: XOR of bytes 0-126
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= fr[i];
        fr[127] = x;
    };
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    seal(frame(0));
    for (int f = 1; f <= 15; ++f) { // directory frames: free blocks without a next block
        uint8_t *d = frame(f);
        d[0] = 0xA0;
        d[8] = d[9] = 0xFF;
        seal(d);
    }
    for (int f = 16; f <= 35; ++f) { // broken-sector list: no entries
        uint8_t *d = frame(f);
        std::memset(d, 0xFF, 4);
        d[8] = d[9] = 0xFF;
    }
    std::memcpy(frame(63), frame(0), MEMCARD_SECTOR_BYTES);
}

extern "C" int memcard_format_file(const char *path)
{
    if (!path || !*path) return -1;
    static uint8_t image[MEMCARD_IMAGE_BYTES];
    memcard_format(image);
    return write_image_file(path, image) ? 0 : -1;
}

extern "C" int memcard_summary_path(const char *path, MemcardSummary *summary)
{
    if (!summary) return -1;
    std::memset(summary, 0, sizeof *summary);
    summary->total_blocks = 15;
    if (!path || !*path) return 0;
    // One byte past a card tells a longer file from a card.
    std::vector<uint8_t> bytes;
    VandorielV4::HostReadFailure failure;
    if (!VandorielV4::host_read_file(path, MEMCARD_IMAGE_BYTES, bytes, failure)) {
        if (failure.fault != VandorielV4::HostReadFault::too_large) return 0;
        bytes.assign(MEMCARD_IMAGE_BYTES + 1, 0);
    }
    const uint8_t *image = bytes.data();
    const size_t n = bytes.size();
    summary->opened = 1;
    summary->bytes_read = int64_t(n);
    summary->valid = n == MEMCARD_IMAGE_BYTES && image[0] == 'M' && image[1] == 'C';
    if (summary->valid) {
        for (int b = 0; b < 15; ++b) {
            summary->in_use[b] = (image[(b + 1) * MEMCARD_SECTOR_BYTES] & 0xF0) == 0x50;
            summary->blocks_used += summary->in_use[b];
        }
    }
    struct stat st {};
    if (::stat(path, &st) == 0) summary->mtime = int64_t(st.st_mtime);
    return 0;
}

extern "C" void memcard_init_slots(const char *dir, const MemcardSlotPaths *paths)
{
    std::memset(cards, 0, sizeof cards);
    memcard_ensure_dir(dir);
    const bool have_dir = dir && *dir;
    for (int slot = 0; slot < 2; ++slot) {
        const char *given = paths ? (slot ? paths->card2_path : paths->card1_path) : nullptr;
        const int enabled = paths ? (slot ? paths->card2_enabled : paths->card1_enabled) : 1;
        MemcardSlot &c = cards[slot];
        if (!enabled) continue;
        if (given && *given)
            set_path(c, given);
        else if (have_dir)
            std::snprintf(c.path, sizeof c.path, "%s/card%d.mcd", dir, slot + 1);
        else
            continue;
        load_slot(slot);
    }
}

extern "C" void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

extern "C" int memcard_read_sector(int slot, uint32_t sector, uint8_t *out)
{
    if (!slot_ok(slot) || sector >= MEMCARD_SECTORS || !cards[slot].present || !out) return -1;
    std::memcpy(out, cards[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

extern "C" int memcard_write_sector(int slot, uint32_t sector, const uint8_t *data)
{
    if (!slot_ok(slot) || sector >= MEMCARD_SECTORS || !cards[slot].present || !data) return -1;
    std::memcpy(cards[slot].image + sector * MEMCARD_SECTOR_BYTES, data, MEMCARD_SECTOR_BYTES);
    cards[slot].dirty = 1;
    return 0;
}

extern "C" int memcard_flush(int slot)
{
    if (!slot_ok(slot)) return 0;
    MemcardSlot &c = cards[slot];
    if (!c.dirty || !c.path[0]) return 0;
    return write_slot(slot) ? 0 : -1;
}

extern "C" void memcard_flush_all(void)
{
    memcard_flush(0);
    memcard_flush(1);
}

extern "C" int memcard_is_present(int slot) { return slot_ok(slot) ? cards[slot].present : 0; }

extern "C" int memcard_debug_info(int slot, const char **path, uint8_t header[2], int32_t *present,
                                  int32_t *dirty)
{
    if (!slot_ok(slot)) return -1;
    const MemcardSlot &c = cards[slot];
    if (path) *path = c.path;
    if (header) {
        header[0] = c.image[0];
        header[1] = c.image[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

extern "C" uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t *dest)
{
    if (!slot_ok(slot) || !cards[slot].present || offset >= MEMCARD_IMAGE_BYTES || !length || !dest) return 0;
    if (length > MEMCARD_IMAGE_BYTES - offset) length = MEMCARD_IMAGE_BYTES - offset;
    std::memcpy(dest, cards[slot].image + offset, length);
    return length;
}

extern "C" int memcard_export_raw(int slot, uint8_t *dest)
{
    if (!slot_ok(slot) || !dest || !cards[slot].present) return -1;
    std::memcpy(dest, cards[slot].image, MEMCARD_IMAGE_BYTES);
    return 0;
}

extern "C" int memcard_import_raw(int slot, const uint8_t *source)
{
    if (!slot_ok(slot) || !source || !cards[slot].path[0]) return -1;
    MemcardSlot &c = cards[slot];
    std::memcpy(c.image, source, MEMCARD_IMAGE_BYTES);
    c.present = 1;
    c.dirty = 1;
    return write_slot(slot) ? 0 : -1;
}

extern "C" int memcard_rebind_dir(const char *dir)
{
    if (!dir || !*dir) return -1;
    memcard_ensure_dir(dir);
    int result = 0;
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot &c = cards[slot];
        if (!c.present && !c.path[0]) continue;
        std::snprintf(c.path, sizeof c.path, "%s/card%d.mcd", dir, slot + 1);
        // A slot without a card (its file was not one) has no image to write.
        if (!c.present) continue;
        c.dirty = 1;
        if (!write_slot(slot)) result = -1;
    }
    return result;
}

extern "C" void memcard_rebind_paths(const char *card1_path, const char *card2_path)
{
    if (card1_path && *card1_path) set_path(cards[0], card1_path);
    if (card2_path && *card2_path) set_path(cards[1], card2_path);
}

extern "C" int memcard_rebind_path(int slot, const char *path)
{
    if (!slot_ok(slot)) return -1;
    MemcardSlot &c = cards[slot];
    if (!path || !*path) {
        c.path[0] = '\0';
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    set_path(c, path);
    // The directory part: everything before the last separator, unless that is the first
    // character (a bare name, or a file at the root, needs no directory).
    const char *last = nullptr;
    for (const char *q = c.path; *q; ++q)
        if (is_sep(*q)) last = q;
    if (last && last != c.path) {
        char dir[MEMCARD_PATH_MAX];
        std::snprintf(dir, sizeof dir, "%.*s", int(last - c.path), c.path);
        memcard_ensure_dir(dir);
    }
    return 0;
}

extern "C" int memcard_reload_bound(void)
{
    for (MemcardSlot &c : cards) {
        int64_t bytes = 0;
        std::string why;
        if (!c.path[0] || read_slot_file(c, &bytes, &why) != CardFile::Loaded) c.present = 0;
        c.dirty = 0;
    }
    return 0;
}
