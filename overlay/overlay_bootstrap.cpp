// The overlay bootstrap at start-up (see overlay_bootstrap.h).

#include "overlay/overlay_bootstrap.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/child_process.h"
#include "core/host_file.h"
#include "core/psx_inline.h"
#include "overlay/autocapture.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_loader.h"

// Sets up the overlay cache in one fixed pass. overlay_bootstrap picks a capture file from the
// process environment, an environment file or the executable's folder, and hands it to the capture
// code. It then configures the history, starts the shard loader, resolves a compiler backend and
// builds or takes over the compile command for it. The order matters: the history file and the
// toolchain command are both derived from the capture path already set. Autocapture is switched
// off first and comes back on only when there is a command to run.
OverlayBootstrapConfig g_overlay_bootstrap_config;

namespace {

namespace fs = std::filesystem;

constexpr char kCaptureFile[] = "overlay_captures.json";
constexpr char kToolchainDir[] = "overlay_toolchain";

struct CaptureKeys {
    std::string captures, root; // resolved; empty when not set
};

// The cast to unsigned char is needed because std::isspace is undefined for negative values, which
// bytes above 0x7F can be. A string of blanks gives an empty result, since both ends meet at b.
std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
    return s.substr(a, b - a);
}

// Joins a relative value to the base, so the same text means different places for different
// callers: the project root for process variables, the file's own folder for environment files.
fs::path resolve(const fs::path &base, const std::string &value)
{
    return VandorielV4::host_path_is_absolute(value) ? fs::path(value) : base / value;
}

// Reads the two capture keys of one environment file; false when it cannot be opened.
bool read_env_file(const fs::path &file, CaptureKeys *keys)
{
    std::string text;
    if (!VandorielV4::host_read_file(file, 1u << 20, text)) return false;
    std::istringstream in(text);
    // Values are gathered in locals, so a later line with the same key wins, and an empty one
    // cancels an earlier value.
    std::string captures, root;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // One matching pair of quotes is removed; blanks inside it survive because trimming came
        // first. The size test keeps a lone quote character from counting as its own pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Keys must match exactly, so a line written as "export PSX_OVERLAY_CAPTURES=x" is
        // ignored.
        if (key == "PSX_OVERLAY_CAPTURES") captures = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") root = value;
    }
    // A relative value is taken from the folder of the file that holds it: "shots/a.json" in
    // /g/.env becomes /g/shots/a.json.
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!captures.empty()) keys->captures = resolve(dir, captures).string();
    if (!root.empty()) keys->root = resolve(dir, root).string();
    return true;
}

CaptureKeys capture_keys(const OverlayBootstrapConfig &b)
{
    CaptureKeys keys;
    const char *c = std::getenv("PSX_OVERLAY_CAPTURES");
    const char *r = std::getenv("PSX_OVERLAY_CAPTURE_ROOT");
    if (c && *c) keys.captures = resolve(b.project_root, c).string();
    if (r && *r) keys.root = resolve(b.project_root, r).string();
    // One variable set in the process is enough to skip the files altogether; the other key is
    // then not looked up in them.
    if (!keys.captures.empty() || !keys.root.empty()) return keys;
    // Only the project root and the executable's folder are searched: a file in a folder above
    // them belongs to someone else's tree.
    const fs::path files[] = {b.project_root / ".vandoriel.env", b.project_root / ".env", b.exe_dir / ".vandoriel.env"};
    for (const fs::path &f : files) {
        CaptureKeys found;
        // The first file that sets either key supplies both. Keys are not merged across files, so
        // a root in .env is ignored when .vandoriel.env already names a capture file.
        if (read_env_file(f, &found) && (!found.captures.empty() || !found.root.empty())) return found;
    }
    return keys;
}

bool path_exists(const fs::path &p)
{
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string quote_path(const fs::path &p) { return "\"" + p.string() + "\""; }

// The first line of compiler.txt, trailing blanks and line ends dropped; empty when none.
std::string compiler_txt(const fs::path &toolchain)
{
    std::string text;
    if (!VandorielV4::host_read_file(toolchain / "compiler.txt", 64u << 10, text)) return {};
    std::istringstream in(text);
    std::string line;
    // getline has already removed the line feed; the loop below mainly strips the carriage return
    // of a file with CRLF line ends, which would otherwise become part of the compiler's name.
    if (!std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// The interpreter of the local toolchain: its own, else python3 on PATH; empty when none.
fs::path toolchain_interpreter(const fs::path &toolchain)
{
    const fs::path own = toolchain / "python" / "python3";
    if (path_exists(own)) return own;
    return psx_child_resolve_program("python3");
}

bool toolchain_present(const fs::path &toolchain)
{
    return path_exists(toolchain / "compile_overlays.py") && path_exists(toolchain / "vandoriel-game") &&
           !toolchain_interpreter(toolchain).empty();
}

} // namespace

// A named file wins over a root, and a root wins over the executable's folder. The root gets one
// folder per game: root /caps with game id AB1 gives /caps/AB1/overlay_captures.json.
fs::path overlay_bootstrap_capture_path(const OverlayBootstrapConfig &b)
{
    const CaptureKeys keys = capture_keys(b);
    if (!keys.captures.empty()) return keys.captures;
    if (!keys.root.empty()) return fs::path(keys.root) / b.game_id / kCaptureFile;
    return b.exe_dir / kCaptureFile;
}

// Call it after overlay_capture_set_path, because --captures is read back from the capture code
// and not from the config. Any tier other than "gcc" takes the tcc branch.
std::string overlay_bootstrap_toolchain_command(const OverlayBootstrapConfig &b, const std::string &tier)
{
    const fs::path toolchain = b.exe_dir / kToolchainDir;
    std::string cmd = quote_path(toolchain_interpreter(toolchain)) + " " + quote_path(toolchain / "compile_overlays.py");
    cmd += " --captures " + quote_path(overlay_capture_path());
    // The job runs in the project root, not in start-up's working directory: the profile start-up
    // loaded is named absolutely.
    std::error_code ec;
    fs::path profile = b.game_toml.empty() ? fs::path("game.toml") : fs::absolute(b.game_toml, ec);
    // When the absolute form cannot be computed, the path is passed on as it was given.
    if (ec) profile = b.game_toml;
    cmd += " --game-toml " + quote_path(profile);
    cmd += " --recompiler " + quote_path(toolchain / "vandoriel-game");
    cmd += " --runtime-include " + quote_path(toolchain / "include");
    // The job's --project-root is the toolchain folder, not the project root of the config.
    cmd += " --project-root " + quote_path(toolchain);
    cmd += " --out-dir " + quote_path(b.exe_dir / "cache");
    if (g_psx_cps_mode) cmd += " --cps";
    cmd += " --compiler " + tier;
    if (tier == "gcc") {
        const std::string gcc = compiler_txt(toolchain);
        // Without a name in compiler.txt the option is left out and the job picks its own gcc.
        if (!gcc.empty()) cmd += " --gcc " + quote_path(gcc);
    } else {
        cmd += " --tcc " + quote_path(toolchain / "tcc" / "tcc");
    }
    return cmd;
}

void overlay_bootstrap()
{
    const OverlayBootstrapConfig &b = g_overlay_bootstrap_config;
    const fs::path default_capture = b.exe_dir / kCaptureFile;

    // The capture store.
    fs::path capture = overlay_bootstrap_capture_path(b);
    {
        std::error_code ec;
        const fs::path dir = capture.parent_path();
        if (!dir.empty()) fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "vandoriel: cannot create overlay capture store %s: %s\n", dir.c_str(),
                         ec.message().c_str());
            // A folder that cannot be created does not stop start-up; the capture file beside the
            // executable is used instead.
            capture = default_capture;
        } else {
            capture = capture.lexically_normal();
        }
    }
    // Refused when the path is too long for the capture code's fixed buffer. The default gets one
    // try before start-up fails.
    if (!overlay_capture_set_path(capture.c_str())) {
        capture = default_capture;
        if (!overlay_capture_set_path(capture.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("vandoriel: additive overlay capture store = %s (+ .d history)\n", capture.c_str());

    // The history.
    std::string persist;
    if (b.capture_history && !b.capture_persist_dir.empty()) {
        const fs::path dir = resolve(b.project_root, b.capture_persist_dir);
        std::error_code ec;
        fs::create_directories(dir, ec);
        // On failure persist stays empty, so a null folder is passed below and the history goes on
        // without separate snapshot files.
        if (ec) std::fprintf(stderr, "vandoriel: cannot create overlay capture history %s: %s\n", dir.c_str(), ec.message().c_str());
        else persist = dir.string();
    }
    // Must follow overlay_capture_set_path: the history file is placed in the folder of the
    // capture path in force at this call.
    overlay_capture_configure_history(b.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                      b.game_id.c_str());

    // The shard loader.
    const fs::path cache = b.exe_dir / "cache";
    overlay_loader_init(cache.c_str(), b.game_id.c_str(), b.config_hash);
    for (uint32_t address : b.native_block) overlay_loader_native_block_add(address);
    if (!b.native_block.empty())
        std::printf("vandoriel: overlay native blocklist seeded with %zu entr%s\n", b.native_block.size(),
                    b.native_block.size() == 1 ? "y" : "ies");
    overlay_autocapture_set_enabled(0);

    // The toolchain and the backend.
    const fs::path toolchain = b.exe_dir / kToolchainDir;
    const bool local = toolchain_present(toolchain);
    const std::string gcc_txt = compiler_txt(toolchain);
    const bool gcc_txt_exists = !gcc_txt.empty() && path_exists(gcc_txt);
    // Two things are needed: a way to run the job (the local toolchain or a profile command) and a
    // compiler (one that is detected, or the path named in compiler.txt).
    const bool gcc_available =
        (local || b.autocompile_cmd_given) && (autocompile_toolchain_available() || gcc_txt_exists);
    const int backend = overlay_backend_resolve(b.backend.c_str(), gcc_available ? 1 : 0);

    // The compile command.
    std::string cmd;
    // Value 3 selects the tcc command; every other backend value goes through the gcc branch, and
    // both may leave cmd empty.
    if (backend == 3) {
        if (b.autocompile_cmd_tcc_given) {
            cmd = b.autocompile_cmd_tcc;
        } else if (local) {
            cmd = overlay_bootstrap_toolchain_command(b, "tcc");
            std::printf("vandoriel: tcc tier using bundled toolchain (%s)\n", toolchain.c_str());
        } else {
            std::printf("vandoriel: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        toolchain.c_str());
        }
    } else {
        if (b.autocompile_cmd_given) {
            cmd = b.autocompile_cmd;
        } else if (local) {
            cmd = overlay_bootstrap_toolchain_command(b, "gcc");
            std::printf("vandoriel: gcc tier using bundled toolchain (%s) with %s\n", toolchain.c_str(),
                        gcc_txt.empty() ? "gcc from PATH" : gcc_txt.c_str());
        }
    }
    // Applied after the profile and toolchain choices, so it replaces either; an empty variable
    // changes nothing.
    if (const char *env = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CMD"); env && *env) {
        cmd = env;
        std::printf("vandoriel: overlay autocompile command overridden by environment\n");
    }
    const char *off = std::getenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
    // Only the first character is tested: "0" leaves autocompile on, while "1" and even "false"
    // turn it off.
    if (off && *off && off[0] != '0') {
        std::printf("vandoriel: overlay autocompile disabled by environment\n");
    } else if (!cmd.empty()) {
        autocompile_set_cache_paths(cache.c_str(), capture.c_str());
        char tag[1024];
        if (overlay_cache_tag_dir(backend == 3 ? "tcc" : "gcc", tag, sizeof tag)) autocompile_set_tag_dir(tag);
        const char *cwd_env = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CWD");
        // The job's working folder is the project root unless the environment names another.
        const std::string cwd = cwd_env && *cwd_env ? std::string(cwd_env) : b.project_root.string();
        autocompile_configure(cmd.c_str(), cwd.c_str());
        // Reached only with a command in place, so periodic captures are not taken when nothing
        // would compile them.
        overlay_autocapture_set_enabled(1);
        std::printf("vandoriel: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                    cache.c_str(), capture.c_str());
    }
    code_provider_init(b.backend.c_str(), gcc_available ? 1 : 0);
    // Pushes the status lines out now, since stdout is block-buffered when it goes to a file or
    // pipe.
    std::fflush(stdout);
}
