// The host path rule, and whole-file replacement through a temporary file, fsync and rename (see
// host_file.h).
//
// The temporary file is created exclusively beside the target ("<name>.tmp-<pid>-<n>"), so two
// writers never share one and the rename stays inside one file system; creating it with open()
// lets the umask give a new file its usual mode. After the rename the folder itself
// is fsynced so that the new directory entry survives a power cut too.

#include "core/host_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace VandorielV4 {

bool host_path_is_absolute(const std::filesystem::path &p)
{
    const auto &s = p.native();
    return !s.empty() && s[0] == '/';
}

std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p)
{
    if (host_path_is_absolute(p)) return p;
    std::filesystem::path joined = base / p;
    if (!host_path_is_absolute(joined)) joined = std::filesystem::absolute(joined);
    return joined;
}

namespace {

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool host_write_file_atomic(const std::filesystem::path &path, std::string_view contents)
{
    if (path.empty() || !path.has_filename()) {
        errno = EINVAL;
        return false;
    }
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path.native() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // A replaced file keeps its permissions.
    bool ok = true;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && write_all(fd, contents) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // best effort: the data itself is already safe
        ::close(dfd);
    }
    return true;
}

} // namespace VandorielV4
