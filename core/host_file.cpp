// The host path rule, and whole-file replacement through a temporary file, fsync and rename (see
// host_file.h).
//
// The temporary file is created exclusively beside the target ("<name>.tmp-<pid>-<n>"), so two
// writers never share one and the rename stays inside one file system; creating it with open()
// lets the umask give a new file its usual mode. After the rename the folder itself
// is fsynced so that the new directory entry survives a power cut too. Each write first removes
// the temporaries of that file which dead processes left (a kill between create and rename); a
// live process's own, still being written, stays.

#include "core/host_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// "<name>.tmp-<pid>-<n>" of a process other than this one that no longer runs.
bool is_stale_temporary(const std::string &entry, const std::string &prefix)
{
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
    const char *p = entry.c_str() + prefix.size();
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || errno != 0 || pid <= 0 || pid == long(::getpid())) return false;
    const char *n = end + 1;
    if (*n == '\0') return false;
    for (; *n; ++n)
        if (*n < '0' || *n > '9') return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A directory listing per write: far cheaper than the write and fsync that follow it.
void remove_stale_temporaries(const std::filesystem::path &path)
{
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = path.filename().native() + ".tmp-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (is_stale_temporary(name, prefix)) ::unlink(it->path().c_str());
    }
}

} // namespace

bool host_path_inside(const std::filesystem::path &path, const std::filesystem::path &directory)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path base = std::filesystem::weakly_canonical(directory, ec);
    if (ec) return false;
    const std::filesystem::path rel = real.lexically_relative(base);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

std::filesystem::path host_local_data_dir()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
    if (const char *home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local" / "share";
    return {};
}

bool host_make_private_dirs(const std::filesystem::path &dir)
{
    if (dir.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !host_make_private_dirs(parent)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(dir, ec);
}

bool host_is_regular_file(const std::filesystem::path &path, std::string *why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (why) *why = errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    if (why) *why = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file (a FIFO, device or socket)";
    return false;
}

bool host_write_file_atomic(const std::filesystem::path &path, std::string_view contents,
                            HostWriteFailure *failure)
{
    if (failure) *failure = HostWriteFailure{};
    if (path.empty() || !path.has_filename()) {
        errno = EINVAL;
        return false;
    }
    remove_stale_temporaries(path);
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path.native() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (failure) failure->temporary = tmp;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    if (failure) failure->step = HostWriteFailure::write;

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
        if (failure) failure->step = HostWriteFailure::publish;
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
