// Derived disc images: a plan may replace the stock disc by the output of a VCDIFF patch. The patch
// is checked against its SHA-256, then the image is taken from the cache beside the mods (named by
// the plan fingerprint, reused when its size is right) or built by the trusted xdelta3 decoder as
// a child process into a temporary file of this process, verified by size and SHA-256, and
// published into the cache by rename.
//
// The decoder is VANDORIEL_XDELTA3 when set, else xdelta3 beside the mods folder's parent (the
// executable's directory), else xdelta3 on PATH. It runs with an argument vector
// (-f -n -d -s source patch output), never through a shell; only its exit code and the file it
// writes count.

#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

bool regular_file(const fs::path &p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

// The decoder: the environment's choice, else the one beside the executable, else Debian's on
// PATH. When none exists, the path beside the executable (for the message).
fs::path decoder_path(const fs::path &mods_root)
{
    if (const char *env = std::getenv("VANDORIEL_XDELTA3"); env && *env) return fs::path(env);
    const fs::path beside = mods_root.parent_path() / "xdelta3";
    if (regular_file(beside)) return beside;
    if (const char *path = std::getenv("PATH")) {
        std::string dirs = path;
        for (size_t at = 0; at <= dirs.size();) {
            const size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string dir = dirs.substr(at, end - at);
            if (!dir.empty() && regular_file(fs::path(dir) / "xdelta3")) return fs::path(dir) / "xdelta3";
            at = end + 1;
        }
    }
    return beside;
}

void remove_quietly(const fs::path &p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

} // namespace

bool mod_valid_cached_disc(const fs::path &path, const ModResolution::DerivedDisc &disc)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == disc.output_size;
}

bool mod_run_xdelta_decode(const fs::path &decoder, const fs::path &source, const fs::path &patch,
                           const fs::path &output, std::string &error)
{
    std::vector<std::string> args = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                     output.string()};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, decoder.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = "cannot start trusted xdelta3 decoder (system error " + std::to_string(rc) + ": " + std::strerror(rc) +
                ")";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0) {
        error = "trusted xdelta3 decoder failed with exit code " + std::to_string(code);
        return false;
    }
    return true;
}

bool mod_provide_derived_disc(const ModResolution::DerivedDisc &disc, const std::string &plan_fingerprint,
                              const fs::path &mods_root, const fs::path &stock_image, fs::path &out, std::string &error)
{
    out.clear();
    std::string digest;
    std::string hash_error;
    mod_image_sha256(disc.patch, digest, &hash_error);
    if (digest != disc.patch_sha256) {
        error = disc.package + ": derived-disc patch checksum failed";
        if (disc.patch_sha256.empty() && !hash_error.empty()) error = hash_error;
        return false;
    }
    const fs::path cache_dir = mods_root / "cache";
    const fs::path cache_file = cache_dir / (plan_fingerprint + ".bin");
    if (mod_valid_cached_disc(cache_file, disc)) {
        out = cache_file;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) {
        error = "cannot create derived-disc cache: " + ec.message();
        return false;
    }
    const fs::path decoder = decoder_path(mods_root);
    if (!regular_file(decoder)) {
        error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
        return false;
    }
    const fs::path source = mod_raw_image_path(stock_image, error);
    if (source.empty()) return false;
    const fs::path temp = cache_dir / (plan_fingerprint + ".tmp." + std::to_string(getpid()));
    remove_quietly(temp);
    std::printf("vandoriel: building derived disc for %s...\n", disc.package.c_str());
    std::fflush(stdout);
    if (!mod_run_xdelta_decode(decoder, source, disc.patch, temp, error)) {
        remove_quietly(temp);
        return false;
    }
    if (!mod_valid_cached_disc(temp, disc)) {
        remove_quietly(temp);
        error = disc.package + ": derived disc has the wrong output size";
        return false;
    }
    digest.clear();
    hash_error.clear();
    mod_image_sha256(temp, digest, &hash_error);
    if (digest != disc.output_sha256) {
        remove_quietly(temp);
        error = disc.package + ": derived disc checksum failed";
        if (disc.output_sha256.empty() && !hash_error.empty()) error = hash_error;
        return false;
    }
    fs::rename(temp, cache_file, ec);
    if (ec) {
        remove_quietly(cache_file);
        ec.clear();
        fs::rename(temp, cache_file, ec);
        if (ec) {
            remove_quietly(temp);
            error = "cannot publish derived-disc cache: " + ec.message();
            return false;
        }
    }
    std::printf("vandoriel: cached derived disc %s\n", cache_file.c_str());
    out = cache_file;
    return true;
}

} // namespace VandorielV4
