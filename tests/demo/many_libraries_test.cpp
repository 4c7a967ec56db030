// A run that loads more shard libraries than a desktop's soft limit on open descriptors would let
// it hold (each loaded library keeps its memory file open), and then writes its memory card: the
// demo, booted through start-up, is handed the libraries as the compile job hands over what it
// publishes, right before its code runs, and then saves its record to the fresh card in the first
// port.
//
// With the soft limit below the libraries and the hard limit far above, every library loads. With
// the hard limit itself below them, the libraries the run has no descriptors for are not loaded,
// the first of them (only) is named with the reason and that its code runs in the interpreter, and
// the run keeps descriptors enough for its card and more.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/emitter_identity.h"
#include "core/trusted_libs.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_loader.h"
#include "overlay/shard_manifest.h"
#include "tests/support/boot_run.h"
#include "tests/support/descriptors.h"
#include "tests/support/overlay_exe_dir.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

namespace {

namespace fs = std::filesystem;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The boot count of the demo's record on a card file, 0 when the card holds no record: the
// directory frame of its file ("BAVNDR-00001DEMO", in use) names the block; the record ("VDSV",
// version, boots) is the block's third sector.
uint32_t card_record_boots(const std::string &file)
{
    const test_disc::Bytes card = test_disc::read_file(file);
    if (card.size() != 131072) return 0;
    for (int f = 1; f < 16; ++f) {
        const uint8_t *e = card.data() + 128 * f;
        if (e[0] != 0x51 || std::string(reinterpret_cast<const char *>(e + 10)) != "BAVNDR-00001DEMO") continue;
        const uint8_t *rec = card.data() + 8192 * f + 256;
        return std::string(reinterpret_cast<const char *>(rec), 4) == "VDSV" ? le32(rec + 8) : 0;
    }
    return 0;
}

struct LimitCase {
    const char *name;
    rlim_t soft;
    bool hard_too; // the hard limit is lowered to the soft one
    int libraries;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class ManyLibraries : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ManyLibraries, LoadUnderTheDescriptorLimitAndTheCardIsStillWritten)
{
    VTEST_IN_OWN_PROCESS();
    const LimitCase &c = GetParam();
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (!c.hard_too && lim.rlim_max < rlim_t(4 * c.libraries))
        GTEST_SKIP() << "the hard limit on open files here is " << lim.rlim_max;
    lim.rlim_cur = c.soft;
    if (c.hard_too) lim.rlim_max = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);

    vtest::use_working_dir_as_exe_dir();
    const fs::path library = fs::path(FIXTURE_SHARD_DIR) / "good.so";
    // The fixture's two functions, with CRCs no code in RAM has: registered, never run.
    char emitter[64];
    std::snprintf(emitter, sizeof emitter, MANIFEST_EMITTER_PREFIX "%08x\n", psx_emitter_identity());
    const std::string manifest = std::string(emitter) +
                                 "F 80012340 00000000\nR 80012000 00000800\nF 80012900 00000000\nR 80012900 00000010\n";

    int loaded = 0, spare = 0;
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.game = vtest::write_overlay_demo_profile();
    opt.stop_text = "demo: ready\n";
    opt.max_frames = 3000;
    opt.before_guest = [&](const CPUState &) {
        char tag[1024];
        ASSERT_EQ(overlay_cache_tag_dir("gcc", tag, sizeof tag), 1);
        fs::create_directories(tag);
        for (int i = 0; i < c.libraries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "00010000_%08X.so", 0x100u + unsigned(i));
            const fs::path path = fs::path(tag) / name;
            fs::copy_file(library, path);
            std::ofstream(fs::path(path).replace_extension(".ranges")) << manifest;
            ASSERT_EQ(psx_trusted_library_publish(path.c_str()), 1);
            PreparedShard *prepared = overlay_loader_prepare_published(path.c_str());
            if (prepared && overlay_loader_commit_published(prepared) > 0) ++loaded;
        }
        if (c.hard_too) {
            const vtest::DescriptorsTaken all; // how many the process can still open, given back
            spare = int(all.held());
        }
    };
    testing::internal::CaptureStderr();
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.stopped_on_text) << run.tty << err;
    EXPECT_NE(run.tty.find("demo: card record saved (boot 1)\n"), std::string::npos) << run.tty;
    EXPECT_EQ(card_record_boots("card1.mcd"), 1u) << "the card file holds the record the demo saved\n" << err;
    EXPECT_EQ(err.find("memory card 1 could not be saved"), std::string::npos) << err;
    if (!c.hard_too) {
        EXPECT_EQ(loaded, c.libraries);
        EXPECT_EQ(err.find("vandoriel: library "), std::string::npos) << err;
    } else {
        EXPECT_GT(loaded, 0);
        EXPECT_LT(loaded, c.libraries);
        // The first library turned away is named, once, with why and what runs in its place.
        const size_t at = err.find("vandoriel: library ");
        ASSERT_NE(at, std::string::npos) << err;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        EXPECT_NE(line.find(" not loaded: the process may have " + std::to_string(c.soft) +
                            " file descriptors open and keeps the last 64 for memory cards and save states; "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("(their code runs in the interpreter)"), std::string::npos) << line;
        EXPECT_EQ(err.find("vandoriel: library ", at + 1), std::string::npos) << "named once\n" << err;
        // The descriptors kept, less what the run opened meanwhile, are there for the card.
        EXPECT_GE(spare, 32);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ManyLibraries,
                         ::testing::Values(LimitCase{"SoftLimitBelowThem", 64, false, 150},
                                           LimitCase{"HardLimitBelowThem", 160, true, 200}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
