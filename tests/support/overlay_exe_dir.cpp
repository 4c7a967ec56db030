#include "tests/support/overlay_exe_dir.h"

#include <fstream>
#include <iterator>

#include "tests/support/boot_run.h"

namespace vtest {

namespace fs = std::filesystem;

fs::path make_overlay_exe_dir(const fs::path &dir, const std::string &compiler)
{
    const fs::path exe = fs::absolute(dir), bin = bin_dir();
    fs::create_directories(exe / "licenses");
    std::ofstream(exe / "licenses/vandoriel-LICENSE") << "licence";
    if (!fs::exists(exe / "bios")) fs::create_directory_symlink(bin / "bios", exe / "bios");
    const fs::path tc = exe / "overlay_toolchain";
    if (compiler.empty()) {
        if (!fs::exists(tc)) fs::create_directory_symlink(bin / "overlay_toolchain", tc);
    } else {
        // A folder of its own: an earlier call may have left tc as a link to the built folder, and
        // compiler.txt written through it would land in the build tree.
        if (fs::is_symlink(tc)) fs::remove(tc);
        fs::create_directories(tc);
        for (const char *name : {"compile_overlays.py", "vandoriel-game", "include"})
            if (!fs::exists(tc / name)) fs::create_symlink(bin / "overlay_toolchain" / name, tc / name);
        std::ofstream(tc / "compiler.txt") << compiler << "\n";
    }
    return exe;
}

std::string write_overlay_demo_profile()
{
    const std::string bin = bin_dir();
    // The installed profile's widescreen tables: from its [widescreen] table on to the end, where
    // the build puts the site tables it writes from the demo's and its overlay's labels.
    std::ifstream in(bin + "/game.toml");
    const std::string installed{std::istreambuf_iterator<char>(in), {}};
    const size_t at = installed.find("\n[widescreen]\n");
    const std::string widescreen = at == std::string::npos ? std::string() : installed.substr(at + 1);
    return write_test_profile("VNDR-00001", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds",
                              "[runtime]\nopenbios = true\noverlay_cache = true\n\n" + widescreen);
}

} // namespace vtest
