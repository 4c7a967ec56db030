// Shared helpers of the texture packs (see pack_files.h).

#include "content/pack_files.h"

#include "core/host_file.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace hdpack {

void lower_thread_priority()
{
    // Linux keeps a nice value per thread; PRIO_PROCESS with a thread id sets this thread's alone.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

bool stays_inside(const std::filesystem::path &root, const std::filesystem::path &file)
{
    return VandorielV4::host_path_inside(file, root);
}

bool read_file(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> &out)
{
    // Without blocking on a FIFO in an image's place, and never past the limit.
    return VandorielV4::host_read_file(path, limit, out) && !out.empty();
}

void report_image(const std::string &file, const std::string &why)
{
    std::fprintf(stderr, "vandoriel: texture pack: %s: %s; not drawn\n", file.c_str(), why.c_str());
}

void error_text(char *buf, size_t size, const std::string &text)
{
    if (buf && size) std::snprintf(buf, size, "%s", text.c_str());
}

void error_clear(char *buf, size_t size)
{
    if (buf && size) buf[0] = '\0';
}

std::string trim(const std::string &s)
{
    const char *ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

} // namespace hdpack
