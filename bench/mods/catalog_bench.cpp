// The mod package catalog: what a scan of a mods root costs at start-up.
//
//   build/bench/bench_mods
//
// BM_CatalogScan: a full scan (legacy check, both roots, every manifest read and validated) of a
//   mods root holding 1,000 installed package versions (100 ids of 10 versions each), each manifest
//   of the size a real package has: two features with options, a constraint, a requirement, a
//   resource and three patches. The figure is the time of one scan in milliseconds.
// BM_StateRoundTrip: saving and loading state.toml with a selection for each of the 100 ids.

#include <benchmark/benchmark.h>

#include "mods/mod_package_manager.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kIds = 100;
constexpr int kVersionsPerId = 10;

std::string manifest(const std::string &id, const std::string &version)
{
    return "format_version = 7\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Package " + id + "\"\nauthor = \"Someone\"\ndescription = \"A package of the benchmark.\"\n"
           "source_url = \"https://example.org/" + id + "\"\n"
           "[[target]]\ngame_id = \"SLUS-00001\"\n"
           "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = true\n"
           "[[feature]]\nid = \"speed\"\nname = \"Speed\"\n"
           "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 8\n"
           "default = 2\n"
           "[[option]]\nfeature = \"hud\"\nid = \"limit\"\nlabel = \"Limit\"\ntype = \"integer\"\nmin = 1\nmax = 8\n"
           "default = 4\n"
           "[[option]]\nfeature = \"speed\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"fast\"\n"
           "choice = [{ value = \"fast\", label = \"Fast\" }, { value = \"slow\", label = \"Slow\" }]\n"
           "[[resource]]\nfeature = \"hud\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
           "[[constraint]]\nfeature = \"hud\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
           "options = [\"scale\", \"limit\"]\n"
           "[[requirement]]\nfeature = \"speed\"\npackage = \"base\"\nrequires_feature = \"core\"\n"
           "version = \"^1.0.0\"\n"
           "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00000000\"\n"
           "replace_from = { option = \"scale\", encoding = \"u32le\" }\n"
           "[[patch]]\nfeature = \"speed\"\ntarget = \"disc_user\"\noffset = 40960\nexpected = \"0011\"\n"
           "replace = \"2233\"\nwhen = { mode = \"slow\" }\n"
           "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"00000000\"\n"
           "fields = [{ offset = 0, replace = \"ff\" }, { offset = 2, option = \"limit\", encoding = \"u8\" }]\n";
}

// A mods root filled once per process; removed at exit.
class Root {
public:
    Root()
    {
        std::string templ = (fs::temp_directory_path() / "vandoriel-bench-mods-XXXXXX").string();
        if (!mkdtemp(templ.data())) {
            std::perror("bench: cannot make a folder");
            std::abort();
        }
        path_ = templ;
        for (int i = 0; i < kIds; ++i) {
            const std::string id = "pkg-" + std::to_string(i);
            for (int v = 0; v < kVersionsPerId; ++v) {
                const std::string version = "1." + std::to_string(v) + ".0";
                const fs::path dir = path_ / "installed" / id / version;
                fs::create_directories(dir);
                std::ofstream(dir / "manifest.toml") << manifest(id, version);
            }
        }
    }
    ~Root()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

const Root &root()
{
    static Root r;
    return r;
}

void BM_CatalogScan(benchmark::State &state)
{
    VandorielV4::ModPackageManager m(root().path());
    for (auto _ : state) {
        std::string error;
        if (!m.scan(&error) || !m.warnings.empty()) {
            state.SkipWithError("the scan failed");
            return;
        }
        benchmark::DoNotOptimize(m.packages);
    }
    state.counters["versions"] = static_cast<double>(kIds * kVersionsPerId);
}
BENCHMARK(BM_CatalogScan)->Unit(benchmark::kMillisecond);

void BM_StateRoundTrip(benchmark::State &state)
{
    VandorielV4::ModPackageManager m(root().path());
    if (!m.scan()) {
        state.SkipWithError("the scan failed");
        return;
    }
    for (int i = 0; i < kIds; ++i) {
        const std::string id = "pkg-" + std::to_string(i);
        m.set_feature_enabled(id, "speed", true);
        m.set_feature_option(id, "hud", "scale", "3");
    }
    for (auto _ : state) {
        std::string error;
        if (!m.save_state(&error) || !m.load_state(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
}
BENCHMARK(BM_StateRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
