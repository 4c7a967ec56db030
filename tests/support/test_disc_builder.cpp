// Test disc builders (see test_disc_builder.h).

#include "tests/support/test_disc_builder.h"

#include "cdrom/chd.h"
#include "cdrom/sector_ecc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace test_disc {

void write_file(const fs::path &path, const Bytes &bytes)
{
    // A bare file name has an empty parent path, and there is no folder to make for it.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("test_disc: cannot write " + path.string());
}

void write_text(const fs::path &path, const std::string &text)
{
    write_file(path, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty result instead of an exception.
Bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Runs argv[0] (looked up in PATH) with its output to `log` (standard error too) and waits for it;
// "" when it ends with 0, else why, with what it wrote.
std::string run_tool(std::vector<std::string> args, const fs::path &log)
{
    // The arguments are taken by value, so data() gives the writable strings that the spawn call's
    // type asks for. The pointers hold as long as args is not changed.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard error is made a duplicate of the opened log, not a second opening of it, so both
    // share one file position and do not overwrite each other.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns its error number directly; this covers a tool that could not be
    // started, while the exit status below covers one that ran and failed.
    if (rc != 0) return "cannot run " + args[0] + " (scripts/setup.sh installs it)";
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    const Bytes text = read_file(log);
    return args[0] + " failed: " + std::string(text.begin(), text.end());
}

// Uses checked access, so an image cut short throws instead of being read past its end.
uint32_t le32_at(const Bytes &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

} // namespace

Bytes make_iso(const std::vector<std::pair<std::string, Bytes>> &files, const std::string &volume_id,
               const std::vector<std::string> &order)
{
    // Numbers the calls within this process. The tree and the output of one call share a number,
    // because the increment comes only with the second name.
    static int serial = 0;
    const fs::path root = fs::current_path() / ("iso_tree_" + std::to_string(getpid()) + "_" + std::to_string(serial));
    const fs::path out = fs::current_path() / ("iso_out_" + std::to_string(serial++) + ".iso");
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto &[name, data] : files) write_file(root / name, data);
    std::vector<std::string> args = {"genisoimage", "-quiet", "-V", volume_id, "-o", out.string()};
    if (!order.empty()) {
        // genisoimage lays out files of higher weight first; its sort file names them as given.
        std::string sort;
        // Turns a position into a falling weight: three names get 3, 2 and 1, so the first one
        // named is laid out first.
        for (size_t i = 0; i < order.size(); ++i)
            sort += (root / order[i]).string() + " " + std::to_string(order.size() - i) + "\n";
        write_text(out.string() + ".sort", sort);
        args.insert(args.end(), {"-sort", out.string() + ".sort"});
    }
    args.push_back(root.string());
    const std::string failed = run_tool(args, out.string() + ".log");
    // Throws before the clean-up, so after a failure the file tree and the log stay in the working
    // directory.
    if (!failed.empty()) throw std::runtime_error("test_disc: " + failed);
    Bytes iso = read_file(out);
    fs::remove_all(root);
    for (const char *ext : {"", ".sort", ".log"}) fs::remove(out.string() + ext);
    return iso;
}

// Expects 2048-byte sectors without headers, which puts the field at byte 32848. ISO 9660 stores
// the number in both byte orders, little-endian first, and that half is read.
uint32_t iso_volume_sectors(const Bytes &cooked)
{
    return le32_at(cooked, 16 * 2048 + 80); // the volume space size, in the descriptor of sector 16
}

uint32_t iso_file_sector(const Bytes &cooked, const std::string &name)
{
    const auto le32 = [&](size_t at) { return le32_at(cooked, at); };
    // The root directory's record sits at byte 156 of the volume descriptor (sector 16): its extent
    // at 2, its size at 10. Each record: its length, the extent at 2, the name's length at 32, the
    // name (with ";1") at 33.
    const size_t pvd = 16 * 2048;
    // The extent is a sector number: 20 means the directory starts at byte 40960.
    const size_t root = size_t(le32(pvd + 156 + 2)) * 2048, size = le32(pvd + 156 + 10);
    for (size_t at = root; at < root + size;) {
        const uint8_t len = cooked.at(at);
        if (len == 0) {
            // A directory record does not cross a sector boundary, so a zero length means the rest
            // of this sector is unused and the walk goes on in the next: from byte 42960 to 43008.
            // Adding the zero length would loop for ever.
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        const std::string id(reinterpret_cast<const char *>(&cooked.at(at + 33)), cooked.at(at + 32));
        // The whole identifier is compared, so the name must be given as the disc stores it, in
        // the same case and without the version suffix.
        if (id == name + ";1") return le32(at + 2);
        at += len;
    }
    throw std::runtime_error("test_disc: no file " + name + " in the image's root directory");
}

// Reports failure as text and throws nothing, so the caller can decide. An existing output is
// overwritten (-f), and an empty codec leaves the choice of compression to chdman.
std::string make_chd(const fs::path &cue, const fs::path &out, const std::string &codec,
                     const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"chdman", "createcd", "-f", "-i", cue.string(), "-o", out.string()};
    if (!codec.empty()) args.insert(args.end(), {"-c", codec});
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string failed = run_tool(args, out.string() + ".log");
    // A successful exit is not enough: the output must exist as well.
    if (failed.empty() && fs::exists(out)) return "";
    return failed.empty() ? "chdman made no " + out.string() : failed;
}

fs::path chd_of_cooked(const std::string &stem, const Bytes &cooked)
{
    // The sectors are wrapped to 2352 bytes because the cue sheet below declares the track as
    // MODE2/2352.
    write_file(stem + ".bin", wrap_mode2_form1(cooked));
    write_text(stem + ".cue", "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const fs::path chd = fs::absolute(stem + ".chd");
    // Two threads: the tests share the machine.
    std::string failed = make_chd(stem + ".cue", chd, "", {"-np", "2"});
    // chdman 0.251 writes the hunk map of some images of a few dozen sectors so that it cannot
    // read them itself; such an image would test nothing.
    if (failed.empty()) failed = run_tool({"chdman", "info", "-i", chd.string()}, chd.string() + ".log");
    if (!failed.empty()) throw std::runtime_error("test_disc: " + failed);
    return chd;
}

// Uses the library to find where the hunk's stored bytes lie, then inverts them in the file
// itself. The file's length, header and map stay the same, so the image still names the hunk at
// the same place.
void damage_chd_hunk(const fs::path &chd, uint32_t hunk)
{
    chd_file *file = nullptr;
    chd_hunk_info info{};
    if (chd_open(chd.c_str(), CHD_OPEN_READ, nullptr, &file) != CHDERR_NONE)
        throw std::runtime_error("test_disc: " + std::string(chd_last_error()));
    const chd_error err = chd_get_hunk_info(file, hunk, &info);
    // Closed before the result is checked, so that the exception below leaves no open file and the
    // rewrite happens with the image closed.
    chd_close(file);
    // A hunk with no stored length has no bytes to damage, and the test would then run on a sound
    // image.
    if (err != CHDERR_NONE || info.length == 0)
        throw std::runtime_error("test_disc: hunk " + std::to_string(hunk) + " of " + chd.string() +
                                 " stores no bytes of its own");
    Bytes bytes = read_file(chd);
    // Inverting changes every byte of the range, whatever its value; a second call on the same
    // hunk would restore it.
    for (uint64_t i = 0; i < info.length; ++i) bytes.at(size_t(info.offset + i)) ^= 0xFF;
    write_file(chd, bytes);
}

Bytes demo_disc_iso(uint32_t pad_sectors, const std::vector<std::string> &order)
{
    const fs::path root = fs::path(VANDORIEL_BINARY_DIR) / "demo/disc_root";
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char *name : {"SYSTEM.CNF", "VNDR_000.01", "DATA.BIN", "SCENE.OVL"})
        files.emplace_back(name, read_file(root / name));
    // The padding is an ordinary file of zeros, so order can name it and thereby place it between
    // the others: 10 sectors make 20480 bytes.
    if (pad_sectors > 0) files.emplace_back("PAD.BIN", Bytes(size_t(pad_sectors) * 2048, 0));
    return make_iso(files, "VANDORIEL_DEMO", order);
}

Bytes mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                   const uint8_t *payload, size_t payload_len)
{
    // Bit 5 of the submode selects form 2, so the caller chooses the sector's form and its user
    // size through that byte alone.
    const bool form2 = (submode & 0x20) != 0;
    Bytes user(form2 ? SECTOR_FORM2_USER_BYTES : SECTOR_FORM1_USER_BYTES, 0);
    // A short payload leaves the rest of the user area zero, a long one is cut to the area's size,
    // and a null one gives zeros throughout.
    if (payload) std::memcpy(user.data(), payload, std::min(user.size(), payload_len));
    const uint8_t sub[4] = {file, channel, submode, coding};
    Bytes s(SECTOR_RAW_BYTES, 0);
    sector_build(s.data(), lba, form2 ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1, sub, user.data());
    return s;
}

Bytes wrap_mode2_form1(const Bytes &cooked, uint32_t start_lba)
{
    Bytes raw;
    // Only whole sectors are wrapped; 5000 bytes give 2 sectors and the last 904 bytes are
    // dropped.
    const size_t n = cooked.size() / 2048;
    raw.reserve(n * 2352);
    for (size_t i = 0; i < n; ++i) {
        // The submode here has bit 5 clear, which makes these form 1 sectors. Addresses run on
        // from start_lba, one for each sector.
        const Bytes s = mode2_sector(start_lba + uint32_t(i), 0, 0, 0x08, 0, &cooked[i * 2048], 2048);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    return raw;
}

Bytes numbered_cooked(uint32_t n)
{
    Bytes b(size_t(n) * 2048);
    // Sector 0 is filled with 1, so the first 255 sectors differ from each other and from an empty
    // one. The byte then wraps: sector 255 holds 0 and sector 256 holds 1 again.
    for (uint32_t k = 0; k < n; ++k) std::memset(&b[size_t(k) * 2048], int(uint8_t(k + 1)), 2048);
    return b;
}

// Gives the tracks the same length and pregap, numbered from 1. frames is signed so that a
// negative count can be written into the text as it is.
Bytes tiny_chd(int64_t frames, uint32_t pregap, int tracks)
{
    std::vector<std::string> items;
    for (int t = 1; t <= tracks; ++t) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "TRACK:%d TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:%lld PREGAP:%u PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0",
                      t, static_cast<long long>(frames), pregap);
        items.push_back(text);
    }
    return tiny_chd_items(items);
}

// Builds the file by hand: a 124-byte header, a 4-byte map and, from byte 128, the metadata items
// as a linked list. No sector data follows, as the single hunk is not stored.
Bytes tiny_chd_items(const std::vector<std::string> &items)
{
    constexpr uint32_t kHeader = 124, kFrame = 2448, kHunk = 8 * kFrame, kMap = 4;
    // Writes the low n bytes of v with the highest first, as the CHD format stores its numbers:
    // 124 in 4 bytes becomes 00 00 00 7C.
    const auto put = [](Bytes &b, size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
    };
    Bytes f(kHeader + kMap, 0); // the map's one entry, 0: the hunk is not stored
    std::memcpy(f.data(), "MComprHD", 8);
    put(f, 8, kHeader, 4);
    put(f, 12, 5, 4);       // version; codecs 16-31 stay 0 (uncompressed)
    put(f, 32, kHunk, 8);   // logical bytes: the one hunk
    put(f, 40, kHeader, 8); // map offset
    // Offset of the first metadata item, 128, where the first pass of the loop below begins to
    // append.
    put(f, 48, kHeader + kMap, 8);
    put(f, 56, kHunk, 4);
    put(f, 60, kFrame, 4);  // unit bytes; the SHA-1 fields stay 0 (no parent)
    for (size_t t = 0; t < items.size(); ++t) {
        const std::string &text = items[t];
        // The length includes the terminating zero, which is copied with the text.
        const size_t at = f.size(), length = text.size() + 1;
        f.resize(at + 16 + length, 0);
        std::memcpy(&f[at], "CHT2", 4);
        f[at + 4] = 0x01;
        // The length takes three bytes because the flags byte before it shares the same 32-bit
        // word.
        put(f, at + 5, length, 3);
        // After the resize the file's end is where the next item will start: a first item of 100
        // bytes runs from 128 to 244. The last item keeps a next offset of 0, which ends the list.
        if (t + 1 < items.size()) put(f, at + 8, f.size(), 8); // the next item follows
        std::memcpy(&f[at + 16], text.c_str(), length);
    }
    return f;
}

Bytes damaged_chd(const DamagedChd &chd)
{
    const std::string name = chd.name;
    // This damage lies in the track's metadata text, so the image is built with it; the other
    // kinds overwrite header bytes of an image built with ordinary values.
    if (name == "negative-frames.chd") return tiny_chd(-5, 0);
    Bytes f = tiny_chd(1, 0);
    // Numbers are stored highest byte first, so byte 15 is the low byte of the version and
    // changing it alone turns 5 into 4.
    if (name == "version4.chd") f[15] = 4;                                    // version, bytes 12-15
    else if (name == "hunk0.chd") std::fill(f.begin() + 56, f.begin() + 60, 0); // hunk bytes
    else if (name == "map-past-end.chd") f[40] = 0x01;                         // map offset, bytes 40-47: 2^56
    else throw std::runtime_error("test_disc: no damaged CHD named " + name);
    return f;
}

} // namespace test_disc
