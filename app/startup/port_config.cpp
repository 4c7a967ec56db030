// The port settings file and its environment export (see port_config.h).

#include "app/startup/port_config.h"
#include "core/host_file.h"

#include <sstream>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

// Keeps the port settings as text pairs in a map and moves them between the file, the map and the
// environment. load fills the map and remembers the path, save writes the map back to that path,
// and corvane_port_environment copies chosen keys into variables. The export reads the map and not
// the file, so load must run first, and a value changed through set reaches the environment only
// with the next export.
CorvanePortConfig corvane_port;

namespace {

// Keys exported into the environment, in processing order. The window keys are exported in test
// mode too; the rest only outside it.
struct PortExport {
    const char *key;
    const char *variable;
    bool in_test_mode;
};
constexpr PortExport kPortExports[] = {
    {"fill", "PS1_CORVANE_FILL_SCREEN", true},
    {"aspect", "PS1_CORVANE_OUTPUT_ASPECT", true},
    {"width", "PS1_CORVANE_WINDOW_WIDTH", true},
    {"height", "PS1_CORVANE_WINDOW_HEIGHT", true},
    {"refresh", "PS1_CORVANE_REFRESH_HZ", true},
    {"resolution", "PSX_INTERNAL_RESOLUTION", false},
    {"aa", "PSX_AA_MODE", false},
    {"filter", "PSX_TEXTURE_FILTER", false},
    {"geometry", "PSX_GEOMETRY_CORRECTION", false},
    {"perspective", "PSX_PERSPECTIVE_TEXTURING", false},
    {"cpu", "PSX_PGXP_CPU_MODE", false},
    {"color", "PSX_PGXP_COLOR", false},
    {"lod", "PSX_TEXTURE_LOD", false},
    {"aniso", "PSX_ANISO", false},
    {"fmv", "PSX_FMV_CHROMA", false},
    {"vsync", "PSX_VSYNC", false},
    {"bloom", "PSX_BLOOM", false},
};

// Re-read for every key, so a caller flipping it between exports sees the change at once.
bool port_test_mode()
{
    // Only the first character decides: "1" and "10" switch the mode on, while "0", "true" and an
    // unset variable leave it off.
    const char *v = std::getenv("PS1_CORVANE_TEST_ORIGINAL");
    return v && v[0] == '1';
}

} // namespace

void CorvanePortConfig::load(const std::filesystem::path &p)
{
    path = p;
    values.clear();
    std::string text;
    // By now path is set and values is empty, so after a failed read every get answers its default
    // and a later save still knows where to write.
    if (!VandorielV4::host_read_file(p, 1u << 20, text)) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // The npos test comes first because it also catches an empty line, before line[0] is
        // looked at.
        if (eq == std::string::npos || eq == 0 || line[0] == '#') continue;
        // Drops the CR of a CRLF file from the value. It sits behind the '=', so eq stays valid:
        // "vsync=1\r" gives "1".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string CorvanePortConfig::get(const std::string &key, const std::string &def) const
{
    const auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

int CorvanePortConfig::number(const std::string &key, int def) const
{
    const std::string v = get(key, std::string());
    if (v.empty()) return def;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // "abc" consumes nothing and "12x" stops at the x; both give def.
    if (end == v.c_str() || *end != '\0' || errno == ERANGE) return def;
    if (n < -1 || n > 32767) return def;
    return static_cast<int>(n);
}

bool CorvanePortConfig::save() const
{
    namespace fs = std::filesystem;
    const fs::path tmp = path.string() + ".tmp";
    const fs::path bak = path.string() + ".bak";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "# Tarrowby native port settings\n";
        for (const auto &[k, v] : values) out << k << '=' << v << '\n';
        // Forces buffered text out, so a write error shows up while the old file is still
        // untouched.
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::remove(bak, ec);
    const bool had_old = fs::exists(path, ec);
    if (had_old) {
        // The old file moves aside first, so it can be renamed back if the second rename fails.
        fs::rename(path, bak, ec);
        if (ec) return false;
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        if (had_old) {
            std::error_code ignored;
            fs::rename(bak, path, ignored);
        }
        return false;
    }
    return true;
}

void corvane_port_environment()
{
    for (const PortExport &e : kPortExports) {
        if (port_test_mode() && !e.in_test_mode) continue;
        const std::string v = corvane_port.get(e.key, std::string());
        // An absent or empty key leaves the variable as it was; it is not unset.
        if (!v.empty()) setenv(e.variable, v.c_str(), 1);
    }
    if (!port_test_mode()) {
        const std::string style = corvane_port.get("style", std::string());
        if (style == "vibrant" || style == "neutral") {
            const std::filesystem::path preset =
                corvane_port.path.parent_path() / "corvane-postfx" / (style + ".pfx");
            setenv("PSX_POST_SHADER", preset.string().c_str(), 1);
        }
    }
    // Runs after the loop so that a `fill` key or an inherited value wins over this default.
    if (!std::getenv("PS1_CORVANE_FILL_SCREEN")) setenv("PS1_CORVANE_FILL_SCREEN", "1", 1);
}
