// The executable-relative file lookups (see host_paths.h).

#include "app/startup/host_paths.h"
#include "core/host_file.h"

#include "config/user_settings.h"

#include <sstream>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

using VandorielV4::host_path_is_absolute;

namespace {

// Locates files relative to the executable and keeps remembered choices beside it. The lookups
// build on exe_dir_from_argv, which tries its sources in turn and ends with the current directory,
// so callers have no failure to handle there. resolve_existing_runtime_path widens its search step
// by step through find_upward, while the cached-path functions read and write a one-line file.
// File system queries report through error codes instead of exceptions, and an empty path stands
// for not found.
bool path_exists(const fs::path &p)
{
    std::error_code ec;
    return !p.empty() && fs::status(p, ec).type() != fs::file_type::not_found && !ec;
}

// p made absolute against the current directory; empty when that fails.
fs::path absolute_or_empty(const fs::path &p)
{
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

// The parent of a named file made absolute; empty when nothing usable is named.
fs::path parent_of_named(const char *name)
{
    if (!name || !*name) return {};
    // A bare name resolves to the current directory: with /home/p current, game becomes
    // /home/p/game, whose parent is /home/p.
    const fs::path abs = absolute_or_empty(name);
    return abs.empty() ? fs::path() : abs.parent_path();
}

} // namespace

namespace {
fs::path s_exe_dir_for_tests;
}

void host_paths_set_exe_dir_for_tests(const fs::path &dir)
{
    s_exe_dir_for_tests = dir;
}

fs::path exe_dir_from_argv(const char *argv0)
{
    if (!s_exe_dir_for_tests.empty()) return s_exe_dir_for_tests;
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // A name that filled the buffer may have been cut: treat it as not reported.
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        // readlink adds no terminator, so the string is built from the returned length.
        const fs::path dir = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path();
        if (!dir.empty()) return dir;
    }
    fs::path dir = parent_of_named(std::getenv("APPIMAGE"));
    if (!dir.empty()) return dir;
    dir = parent_of_named(argv0);
    if (!dir.empty()) return dir;
    return ".";
}

fs::path find_upward(const fs::path &start, const fs::path &rel)
{
    std::error_code ec;
    fs::path dir = absolute_or_empty(start);
    if (dir.empty()) {
        dir = fs::current_path(ec);
        if (ec) return {};
    }
    // This also covers a start that does not exist: the search then begins at its parent.
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (path_exists(dir / rel)) return dir;
        const fs::path parent = dir.parent_path();
        // The parent of / is / itself, so without the equality test the loop would never end. From
        // /opt/g the search visits /opt/g, /opt and /.
        if (parent.empty() || parent == dir) return {};
        dir = parent;
    }
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &p)
{
    if (p.empty()) return {};
    return VandorielV4::host_resolve(exe_dir_from_argv(argv0), p);
}

fs::path resolve_existing_runtime_path(const char *name, const char *argv0)
{
    if (!name || !*name) return {};
    const fs::path p(name);
    if (path_exists(p)) return absolute_or_empty(p);
    // An absolute name can mean one place only, so a missing one is not looked for elsewhere.
    if (host_path_is_absolute(p)) return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (path_exists(exe_dir / p)) return absolute_or_empty(exe_dir / p);
    const fs::path found = find_upward(exe_dir, p);
    if (!found.empty()) return absolute_or_empty(found / p);
    return {};
}

fs::path sidecar_cfg_path(const char *argv0, const char *name)
{
    return exe_dir_from_argv(argv0) / name;
}

fs::path read_cached_path(const char *argv0, const char *name)
{
    return read_cached_path_in(exe_dir_from_argv(argv0), name);
}

void write_cached_path(const char *argv0, const char *name, const fs::path &p)
{
    write_cached_path_in(exe_dir_from_argv(argv0), name, p);
}

fs::path read_cached_path_in(const fs::path &exe_dir, const char *name)
{
    std::string text;
    if (!VandorielV4::host_read_file(exe_dir / name, 64u << 10, text)) return {};
    // Without a line break the whole text counts as the line. A carriage return left by a CRLF
    // ending is stripped next.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    return VandorielV4::host_resolve(exe_dir, line);
}

void write_cached_path_in(const fs::path &exe_dir, const char *name, const fs::path &p)
{
    std::ofstream out(exe_dir / name, std::ios::binary | std::ios::trunc);
    if (!out) return;
    // With exe_dir /opt/g, the path /opt/g/discs/a.cue is stored as discs/a.cue. Reading resolves
    // it against the executable's directory again, so the entry still holds after the whole folder
    // moves.
    std::string s = VandorielV4::relative_to_folder(p, exe_dir).string();
    for (char &c : s)
        if (c == '\\') c = '/';
    out << s << '\n';
}
