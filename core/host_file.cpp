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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/host_descriptors.h"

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

// Whether the process pid can still be writing: it runs and is not a zombie (a killed process that
// its parent has not reaped yet keeps its pid, though it holds no file any more).
bool writer_may_live(long pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    char buf[512];
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true; // cannot tell: keep the file
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    buf[n] = '\0';
    const char *close_paren = std::strrchr(buf, ')');
    return !(close_paren && close_paren[1] == ' ' && close_paren[2] == 'Z');
}

// "<name>.tmp-<pid>-<n>" of a process other than this one that is no longer writing it. A writer
// holds an exclusive lock on its temporary file from just after creating it until it closes it;
// the lock goes with the process, so a file whose lock can be taken and whose writer is gone
// (exited, or killed and not yet reaped) is a leftover. The pid test covers the moment between a
// writer's create and its lock.
bool is_stale_temporary(const std::filesystem::path &file, const std::string &entry, const std::string &prefix)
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
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       !writer_may_live(pid);
    ::close(fd);
    return stale;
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
        if (is_stale_temporary(it->path(), name, prefix)) ::unlink(it->path().c_str());
    }
}

// The real place of path (its existing parts' links followed) when it lies inside directory.
bool resolve_inside(const std::filesystem::path &path, const std::filesystem::path &directory,
                    std::filesystem::path *real_out)
{
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::weakly_canonical(directory, ec);
    if (ec) return false;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path rel = real.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
    if (real_out) *real_out = real;
    return true;
}

} // namespace

bool host_path_inside(const std::filesystem::path &path, const std::filesystem::path &directory)
{
    return resolve_inside(path, directory, nullptr);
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

namespace {

bool fail(HostReadFailure *failure, HostReadFault fault, std::string why, int error = 0)
{
    if (failure) *failure = HostReadFailure{fault, std::move(why), error};
    return false;
}

// The fault of a failed open or stat (errno).
bool fail_errno(HostReadFailure *failure)
{
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return fail(failure, HostReadFault::missing, "no such file");
    return fail(failure, HostReadFault::unreadable, host_error_text(err), err);
}

// The fault of a path that is there but no regular file.
bool fail_not_regular(HostReadFailure *failure, mode_t mode)
{
    if (S_ISDIR(mode)) return fail(failure, HostReadFault::folder, "is a folder");
    return fail(failure, HostReadFault::not_regular, "is not a regular file (a FIFO, device or socket)");
}

// Copies a failure's text to *why (when given) and answers ok.
bool with_text(bool ok, const HostReadFailure &failure, std::string *why)
{
    if (!ok && why) *why = failure.why;
    return ok;
}

// A FIFO, a device or a regular file, opened to be read as it comes: the open waits for a FIFO's
// writer. A folder opens on Linux but reads as nothing, so it is refused; *size is the size of a
// regular file, else 0.
int open_readable(const std::filesystem::path &path, uint64_t *size, HostReadFailure *failure)
{
    if (size) *size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail_errno(failure);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        fail_not_regular(failure, st.st_mode);
        ::close(fd);
        return -1;
    }
    if (size && S_ISREG(st.st_mode) && st.st_size > 0) *size = uint64_t(st.st_size);
    return fd;
}

int open_regular(const std::filesystem::path &path, uint64_t *size, HostReadFailure *failure)
{
    if (size) *size = 0;
    // O_NONBLOCK makes the open of a FIFO without a writer return at once; a regular file ignores
    // the flag, which is cleared again below so that later reads never see EAGAIN.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail_errno(failure);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail_not_regular(failure, st.st_mode);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    return fd;
}

} // namespace

bool host_is_regular_file(const std::filesystem::path &path, HostReadFailure &failure)
{
    failure = {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail_errno(&failure);
    return S_ISREG(st.st_mode) || fail_not_regular(&failure, st.st_mode);
}

bool host_is_regular_file(const std::filesystem::path &path, std::string *why)
{
    HostReadFailure failure;
    return with_text(host_is_regular_file(path, failure), failure, why);
}

int host_open_regular(const std::filesystem::path &path, uint64_t *size, std::string *why)
{
    HostReadFailure failure;
    const int fd = open_regular(path, size, &failure);
    with_text(fd >= 0, failure, why);
    return fd;
}

bool host_open_stream(const std::filesystem::path &path, std::ifstream &in, uint64_t *size, std::string *why)
{
    const int fd = host_open_regular(path, size, why);
    if (fd < 0) return false;
    // Opening the descriptor's /proc name opens the same file again, not whatever the name leads to
    // by now.
    in.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    if (!in.is_open()) in.open(path, std::ios::binary);
    ::close(fd);
    if (!in.is_open() || !in) {
        if (why) *why = "cannot be opened";
        return false;
    }
    return true;
}

namespace {

template <typename Buffer>
bool read_bounded(const std::filesystem::path &path, uint64_t max_bytes, Buffer &out, HostReadFailure *failure,
                  bool streams_too = false)
{
    out.clear();
    uint64_t size = 0;
    const int fd = streams_too ? open_readable(path, &size, failure) : open_regular(path, &size, failure);
    if (fd < 0) return false;
    auto stop = [&](HostReadFault fault, std::string why) {
        ::close(fd);
        out.clear();
        return fail(failure, fault, std::move(why));
    };
    auto too_large = [&] { return stop(HostReadFault::too_large, "is larger than " + std::to_string(max_bytes) + " bytes"); };
    if (size > max_bytes) return too_large();
    out.resize(size_t(size));
    size_t got = 0;
    // Read one byte past the size fstat gave, so a file that grows while it is read is noticed
    // (and held to the bound) instead of cut short.
    for (;;) {
        if (got == out.size()) {
            if (uint64_t(got) >= max_bytes + 1) return too_large();
            out.resize(size_t(std::min<uint64_t>(max_bytes + 1, uint64_t(got) + 65536)));
        }
        const ssize_t n = ::read(fd, reinterpret_cast<char *>(out.data()) + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return stop(HostReadFault::unreadable, std::strerror(errno));
        }
        if (n == 0) break;
        got += size_t(n);
        if (uint64_t(got) > max_bytes) return too_large();
    }
    ::close(fd);
    out.resize(got);
    return true;
}

template <typename Buffer>
bool read_inside(const std::filesystem::path &root, const std::filesystem::path &path, uint64_t max_bytes,
                 Buffer &out, HostReadFailure *failure)
{
    out.clear();
    std::filesystem::path real;
    if (!resolve_inside(path, root, &real)) return fail(failure, HostReadFault::outside_root, "lies outside its folder");
    // The resolved name is what is opened, so a link cannot be swapped in between.
    return read_bounded(real, max_bytes, out, failure);
}

} // namespace

bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::string &out, std::string *why)
{
    HostReadFailure failure;
    return with_text(read_bounded(path, max_bytes, out, &failure), failure, why);
}

bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                    std::string *why)
{
    HostReadFailure failure;
    return with_text(read_bounded(path, max_bytes, out, &failure), failure, why);
}

bool host_read_file_or_stream(const std::filesystem::path &path, uint64_t max_bytes, std::string &out,
                              std::string *why)
{
    HostReadFailure failure;
    return with_text(read_bounded(path, max_bytes, out, &failure, true), failure, why);
}

bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::string &out, HostReadFailure &failure)
{
    failure = {};
    return read_bounded(path, max_bytes, out, &failure);
}

bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                    HostReadFailure &failure)
{
    failure = {};
    return read_bounded(path, max_bytes, out, &failure);
}

bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::string &out, std::string *why)
{
    HostReadFailure failure;
    return with_text(read_inside(root, path, max_bytes, out, &failure), failure, why);
}

bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::vector<uint8_t> &out, std::string *why)
{
    HostReadFailure failure;
    return with_text(read_inside(root, path, max_bytes, out, &failure), failure, why);
}

bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::string &out, HostReadFailure &failure)
{
    failure = {};
    return read_inside(root, path, max_bytes, out, &failure);
}

bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::vector<uint8_t> &out, HostReadFailure &failure)
{
    failure = {};
    return read_inside(root, path, max_bytes, out, &failure);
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
    // Marks the file as being written, for other processes' clean-up of leftovers (see above).
    ::flock(fd, LOCK_EX | LOCK_NB);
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
