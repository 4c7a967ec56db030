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

} // namespace test_disc
