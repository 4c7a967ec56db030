// Test disc builders (see test_disc_builder.h).

#include "tests/support/test_disc_builder.h"

#include "cdrom/sector_ecc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace test_disc {

void write_file(const fs::path &path, const Bytes &bytes)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("test_disc: cannot write " + path.string());
}

void write_text(const fs::path &path, const std::string &text)
{
    write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes make_iso(const std::vector<std::pair<std::string, Bytes>> &files, const std::string &volume_id)
{
    static int serial = 0;
    const fs::path root = fs::current_path() / ("iso_tree_" + std::to_string(getpid()) + "_" + std::to_string(serial));
    const fs::path out = fs::current_path() / ("iso_out_" + std::to_string(serial++) + ".iso");
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto &[name, data] : files) write_file(root / name, data);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execlp("genisoimage", "genisoimage", "-quiet", "-V", volume_id.c_str(), "-o", out.c_str(), root.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("test_disc: genisoimage failed");
    Bytes iso = read_file(out);
    fs::remove_all(root);
    fs::remove(out);
    return iso;
}

Bytes mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                   const uint8_t *payload, size_t payload_len)
{
    const bool form2 = (submode & 0x20) != 0;
    Bytes user(form2 ? SECTOR_FORM2_USER_BYTES : SECTOR_FORM1_USER_BYTES, 0);
    if (payload) std::memcpy(user.data(), payload, std::min(user.size(), payload_len));
    const uint8_t sub[4] = {file, channel, submode, coding};
    Bytes s(SECTOR_RAW_BYTES, 0);
    sector_build(s.data(), lba, form2 ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1, sub, user.data());
    return s;
}

Bytes wrap_mode2_form1(const Bytes &cooked, uint32_t start_lba)
{
    Bytes raw;
    const size_t n = cooked.size() / 2048;
    raw.reserve(n * 2352);
    for (size_t i = 0; i < n; ++i) {
        const Bytes s = mode2_sector(start_lba + uint32_t(i), 0, 0, 0x08, 0, &cooked[i * 2048], 2048);
        raw.insert(raw.end(), s.begin(), s.end());
    }
    return raw;
}

Bytes numbered_cooked(uint32_t n)
{
    Bytes b(size_t(n) * 2048);
    for (uint32_t k = 0; k < n; ++k) std::memset(&b[size_t(k) * 2048], int(uint8_t(k + 1)), 2048);
    return b;
}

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

Bytes tiny_chd_items(const std::vector<std::string> &items)
{
    constexpr uint32_t kHeader = 124, kFrame = 2448, kHunk = 8 * kFrame, kMap = 4;
    const auto put = [](Bytes &b, size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
    };
    Bytes f(kHeader + kMap, 0); // the map's one entry, 0: the hunk is not stored
    std::memcpy(f.data(), "MComprHD", 8);
    put(f, 8, kHeader, 4);
    put(f, 12, 5, 4);       // version; codecs 16-31 stay 0 (uncompressed)
    put(f, 32, kHunk, 8);   // logical bytes: the one hunk
    put(f, 40, kHeader, 8); // map offset
    put(f, 48, kHeader + kMap, 8);
    put(f, 56, kHunk, 4);
    put(f, 60, kFrame, 4);  // unit bytes; the SHA-1 fields stay 0 (no parent)
    for (size_t t = 0; t < items.size(); ++t) {
        const std::string &text = items[t];
        const size_t at = f.size(), length = text.size() + 1;
        f.resize(at + 16 + length, 0);
        std::memcpy(&f[at], "CHT2", 4);
        f[at + 4] = 0x01;
        put(f, at + 5, length, 3);
        if (t + 1 < items.size()) put(f, at + 8, f.size(), 8); // the next item follows
        std::memcpy(&f[at + 16], text.c_str(), length);
    }
    return f;
}

Bytes damaged_chd(const DamagedChd &chd)
{
    const std::string name = chd.name;
    if (name == "negative-frames.chd") return tiny_chd(-5, 0);
    Bytes f = tiny_chd(1, 0);
    if (name == "version4.chd") f[15] = 4;                                    // version, bytes 12-15
    else if (name == "hunk0.chd") std::fill(f.begin() + 56, f.begin() + 60, 0); // hunk bytes
    else if (name == "map-past-end.chd") f[40] = 0x01;                         // map offset, bytes 40-47: 2^56
    else throw std::runtime_error("test_disc: no damaged CHD named " + name);
    return f;
}

} // namespace test_disc
