// Game options: the game_options.toml reader and the persistent options store (see
// game_options.h).
//
// The options file is plain text: comment lines ('#'), "format_version=N", and "name=value"
// lines whose value is read with strtol in base 0. It is rewritten as a whole at exit through a
// temporary file, so a crash while saving leaves the previous values in place.
//
// Every field must lie in main RAM: the store reads the fields back through the memory bus at
// exit (from the open render pass's checkpoint of RAM while one runs), and an address in the I/O
// window would read (and disturb) a device register.

#include "config/game_options.h"

#include "core/host_file.h"
#include "config/config_helpers.h"
#include "config/toml_access.h"
#include "core/memory.h"
#include "core/pass_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>
#include <string>
#include <system_error>

namespace VandorielV4 {

GameOptions load_game_options(const std::filesystem::path &path)
{
    GameOptions list;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return list;
    std::string text;
    if (!toml_access::read_file(path, text)) throw std::runtime_error(fmt::format("cannot read {}", path.string()));
    const toml::value root = toml_access::parse_text(text, path.string());
    const toml::value *options = toml_access::lookup(root, "option");
    if (!options) return list;
    for (const toml::value &e : options->as_array()) {
        GameOption o;
        o.name = toml_access::req<std::string>(e, "name");
        o.addr = toml_access::req_hex(e, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
        if ((o.addr >> 29) != 0 && (o.addr >> 29) != 4 && (o.addr >> 29) != 5)
            throw std::runtime_error(
                fmt::format("game_options [[option]] '{}' addr 0x{:08X} must be in main RAM", o.name, o.addr));
        o.size = static_cast<int32_t>(toml_access::req<int64_t>(e, "size"));
        if (o.size != 1 && o.size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, o.size));
        // The whole field, not just its first byte, must be inside the 8 MiB RAM window.
        if ((o.addr & 0x1FFFFFFFu) + static_cast<uint32_t>(o.size) > 0x800000u)
            throw std::runtime_error(
                fmt::format("game_options [[option]] '{}' addr 0x{:08X} must be in main RAM", o.name, o.addr));
        toml_access::opt_hex(e, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name),
                             o.init_store_pc);
        if (toml_access::opt(e, "max", o.max)) {
            toml_access::opt(e, "min", o.min);
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            o.range_given = true;
        }
        list.push_back(std::move(o));
    }
    return list;
}

} // namespace VandorielV4

namespace {

constexpr int kMaxFields = 32;
constexpr int kFormatVersion = 1;

int g_count;
char g_path[1024];
uint32_t g_addr[kMaxFields];
uint8_t g_size[kMaxFields];
char g_name[kMaxFields][32];
int32_t g_vmin[kMaxFields];
int32_t g_vmax[kMaxFields];
bool g_have_file;
uint8_t g_loaded_valid[kMaxFields];
uint32_t g_loaded[kMaxFields];
bool g_dbg_fopen;
int g_dbg_matched;
int g_dbg_rejected;
bool g_dbg_ver_bad;

void copy_bounded(char *dst, size_t cap, const char *src)
{
    const size_t n = strnlen(src, cap - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

// A field's value as the run has it. While a render pass is open RAM holds the stores of the
// span it runs, which the pass takes back when it ends; a run that ends inside the span (a forced
// exit at one of its interrupt checks, a fatal halt) would otherwise save those for the next run.
// The committed bytes are then the pass's checkpoint of RAM.
uint32_t read_field(int i)
{
    uint32_t bytes = 0;
    const uint8_t *committed = psx_pass_committed_ram(&bytes);
    uint32_t v = 0;
    for (int j = 0; j < g_size[i]; ++j) {
        const uint32_t addr = g_addr[i] + static_cast<uint32_t>(j);
        const uint32_t at = bytes ? (addr & 0x1FFFFFFFu) % bytes : 0;
        const uint8_t b = committed ? committed[at] : psx_read_byte(addr);
        v |= static_cast<uint32_t>(b) << (8 * j);
    }
    return v;
}

void load_file()
{
    // A few lines of name=value; read whole through the bounded reader (a FIFO answers at once).
    std::string text;
    if (!VandorielV4::host_read_file(g_path, 1u << 20, text)) return;
    g_dbg_fopen = true;
    int matched = 0;
    char line[256];
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        // Lines keep their first 254 characters and the line feed, as a fixed buffer read them.
        const size_t n = std::min<size_t>(end - at, sizeof line - 2);
        std::memcpy(line, text.data() + at, n);
        line[n] = end < text.size() ? '\n' : '\0';
        line[n + 1] = '\0';
        at = end + 1;
        if (line[0] == '#' || line[0] == '\r' || line[0] == '\n') continue;
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const long value = std::strtol(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            // A newer format may mean something else by the same names: take nothing from it.
            if (value >= 2) {
                g_dbg_ver_bad = true;
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; ++i) {
            if (std::strcmp(line, g_name[i]) != 0) continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[i] = static_cast<uint32_t>(value);
                g_loaded_valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    g_dbg_matched = matched;
    g_have_file = matched > 0;
}

} // namespace

extern "C" int game_options_configure(const char *path, const uint32_t *addrs, const uint8_t *sizes,
                                      const char *const *names, const int32_t *mins, const int32_t *maxs, int count)
{
    g_count = 0;
    if (!path || count <= 0) return 0;
    copy_bounded(g_path, sizeof g_path, path);
    const int n = std::min(count, kMaxFields);
    for (int i = 0; i < n; ++i) {
        g_addr[i] = addrs[i];
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        copy_bounded(g_name[i], sizeof g_name[i], names && names[i] ? names[i] : "f");
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
        g_loaded_valid[i] = 0;
        g_loaded[i] = 0;
    }
    g_count = n;
    g_have_file = false;
    g_dbg_fopen = false;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = false;
    load_file();
    return g_count;
}

extern "C" uint32_t psx_game_option_store(uint32_t addr, uint32_t value)
{
    if (!g_have_file) return value;
    for (int i = 0; i < g_count; ++i)
        if ((g_addr[i] & 0x1FFFFFFFu) == (addr & 0x1FFFFFFFu)) return g_loaded_valid[i] ? g_loaded[i] : value;
    return value;
}

extern "C" void game_options_save_now(void)
{
    if (g_count == 0) return;
    uint32_t values[kMaxFields];
    bool all_zero = true;
    for (int i = 0; i < g_count; ++i) {
        values[i] = read_field(i);
        all_zero = all_zero && values[i] == 0;
    }
    // Nothing set and nothing saved before: do not create a file of zeros.
    if (all_zero && !g_have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", kFormatVersion);
    for (int i = 0; i < g_count; ++i) text += fmt::format("{}={}\n", g_name[i], values[i]);
    VandorielV4::host_write_file_atomic(g_path, text);
}

extern "C" int game_options_debug_json(char *buf, size_t size)
{
    char path[1024];
    copy_bounded(path, sizeof path, g_path);
    for (char *p = path; *p; ++p)
        if (*p == '\\') *p = '/';
    size_t len = 0;
    // Appends one formatted piece into what is left of the buffer, counting the full length.
    auto put = [&](auto &&...args) {
        const size_t room = len < size ? size - len : 0;
        const int n = std::snprintf(room ? buf + len : nullptr, room, args...);
        if (n > 0) len += static_cast<size_t>(n);
    };
    put("{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
        "\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
        g_count, g_have_file ? 1 : 0, g_dbg_fopen ? 1 : 0, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad ? 1 : 0,
        kFormatVersion, path);
    for (int i = 0; i < g_count && len < size; ++i)
        put("%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,"
            "\"cur\":%u}",
            i ? "," : "", g_name[i], g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i], g_loaded_valid[i],
            read_field(i));
    put("]}");
    return static_cast<int>(len);
}
