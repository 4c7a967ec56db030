// The demo's title profile with a disc that is not the demo's: its site tables, translation tables
// and identity stay the demo's, so the run says the compiled-in image is set aside and the profile
// is not the disc's, no site hook of the demo's is live, no translation applies, the pads start
// digital as the console powers them up, and the session takes the disc's own id. On the demo's
// own disc the same profile hands all of it over.

#include "config/game_config.h"
#include "content/text_xlate.h"
#include "devices/sio.h"
#include "gpu/ws_sites.h"
#include "overlay/title_hooks.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"
#include "translated/psx_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_disc::Bytes;

std::string translation_stats()
{
    char buf[1024];
    text_xlate_debug_json("stats", buf, sizeof buf);
    return buf;
}

// Whether any of the demo profile's sites is live in the widescreen runtime.
int live_sites(const VandorielV4::GameConfig &cfg)
{
    int n = psx_draw_distance_clamp_site_count() + g_psx_draw_distance_clamp_live;
    for (uint32_t a : cfg.widescreen_cull_bltz_sites) n += psx_ws_is_cull_bltz_site(a) ? 1 : 0;
    for (uint32_t a : cfg.widescreen_cull_slti_sites) n += psx_ws_is_cull_slti_site(a) ? 1 : 0;
    for (uint32_t a : cfg.widescreen_backdrop_x_sites) n += psx_ws_is_backdrop_site(a) ? 1 : 0;
    return n;
}

class DemoProfile : public ::testing::TestWithParam<bool> {};

TEST_P(DemoProfile, AppliesOnlyToTheDemosDisc)
{
    VTEST_IN_OWN_PROCESS();
    const bool own_disc = GetParam();
    const std::string profile = vtest::bin_dir() + "/game.toml";
    const VandorielV4::GameConfig cfg = VandorielV4::load_game_config(profile);
    ASSERT_FALSE(cfg.widescreen_cull_bltz_sites.empty()) << "the demo's profile names sites";
    ASSERT_EQ(cfg.runtime.p1_mode, 1) << "the demo's profile starts its pad analog";

    vtest::BootOptions opt;
    opt.game = profile;
    if (own_disc) {
        opt.disc = vtest::bin_dir() + "/demo.cue";
        opt.stop_text = "demo: running\n";
    } else {
        // Another title, linked like the demo over the demo's text window, and the demo's own
        // executable still beside the profile.
        const Bytes exe = test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/demo_other_title.exe");
        const std::string cnf = "BOOT = cdrom:\\TEST_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
        opt.disc = vtest::write_test_disc("other", {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"TEST_000.01", exe}});
        opt.stop_text = "BIOS: cdrom:\\TEST_000.01;1 returned";
    }
    opt.env.push_back({"PSX_LANG", "en"});
    testing::internal::CaptureStdout();
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(run.stopped_on_text) << run.tty;

    const std::string set_aside =
        "vandoriel: the disc's executable is not the one the compiled-in title image DEMO was translated from; it "
        "runs in the interpreter\n";
    const std::string not_its = "vandoriel: the title profile " + profile +
                                " (VNDR-00001) is not this disc's (TEST-00001): its site tables, text translations "
                                "and identity are set aside\n";
    const std::string stats = translation_stats();
    if (own_disc) {
        EXPECT_EQ(out.find(set_aside), std::string::npos) << out;
        EXPECT_EQ(out.find("is not this disc's"), std::string::npos) << out;
        EXPECT_NE(psx_title_image(), nullptr);
        EXPECT_EQ(live_sites(cfg), 3 + 2) << "three sites and the clamp table";
        EXPECT_EQ(stats.find("\"table_entries\":0,"), std::string::npos) << stats;
        EXPECT_EQ(sio_get_pad_analog(0), 1);
    } else {
        EXPECT_NE(out.find(set_aside), std::string::npos) << out;
        EXPECT_NE(out.find(not_its), std::string::npos) << out;
        EXPECT_EQ(psx_title_image(), nullptr);
        EXPECT_EQ(live_sites(cfg), 0) << "no site hook of the demo's is live";
        EXPECT_NE(stats.find("\"table_entries\":0,"), std::string::npos) << stats;
        EXPECT_EQ(sio_get_pad_analog(0), 0) << "a DualShock powers up digital";
        EXPECT_NE(run.tty.find("other title: sum of squares to 100 is 338350\n"), std::string::npos) << run.tty;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, DemoProfile, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "OwnDisc" : "AnotherDisc"); });

} // namespace
