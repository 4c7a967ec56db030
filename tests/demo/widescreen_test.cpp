// The demo's widescreen sites as its installed profile names them: the [[draw_distance.clamp]]
// table the build wrote from the demo's code changes what runs, interpreted and translated alike
// (the far marker is no longer drawn), and the console line with the marker count says so.

#include "config/game_config.h"
#include "core/coherence.h"
#include "gpu/ws_sites.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/title_hooks.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

namespace {

// The installed profile, or a copy without its draw-distance table.
std::string profile(bool with_clamp)
{
    const std::string installed = vtest::bin_dir() + "/game.toml";
    if (with_clamp) return installed;
    std::ifstream in(installed);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const size_t at = s.find("[[draw_distance.clamp]]");
    EXPECT_NE(at, std::string::npos) << "the build writes the demo's clamp site into its profile";
    const size_t end = s.find("\n\n", at);
    s.erase(at, end == std::string::npos ? std::string::npos : end - at);
    // Relative paths resolve against the folder with the licence file: the copy goes to the
    // working folder, beside links to what the installed profile names (the build's folder is
    // left as the build made it).
    namespace fs = std::filesystem;
    for (const char *name : {"licenses", "translations", "DEMO.EXE", "demo.cue", "demo.bin", "demo.seeds"}) {
        std::error_code ec;
        fs::create_symlink(fs::path(vtest::bin_dir()) / name, name, ec);
    }
    const std::string copy = fs::absolute("game_without_clamp.toml").string();
    std::ofstream(copy) << s;
    return copy;
}

// (clamp table in the profile, translated)
class DemoClamp : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(DemoClamp, TheProfilesClampTableHidesTheFarMarker)
{
    VTEST_IN_OWN_PROCESS();
    const auto [with_clamp, translated] = GetParam();
    vtest::BootOptions opt;
    opt.game = profile(with_clamp);
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.stop_text = "demo: running\n";
    if (!translated) opt.env.push_back({"PSX_FORCE_INTERP", "1"});
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_TRUE(run.stopped_on_text) << run.tty;
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), with_clamp ? 1 : 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, with_clamp ? 1 : 0);
    // At 4:3: the two markers beside the cube, and the far one unless the clamp hides it.
    EXPECT_NE(run.tty.find(with_clamp ? "demo: wide markers 2\n" : "demo: wide markers 3\n"), std::string::npos) << run.tty;
    // The demo's other sites reached the widescreen runtime too.
    const VandorielV4::GameConfig cfg = VandorielV4::load_game_config(opt.game);
    ASSERT_EQ(cfg.widescreen_cull_bltz_sites.size(), 1u);
    ASSERT_EQ(cfg.widescreen_cull_slti_sites.size(), 1u);
    ASSERT_EQ(cfg.widescreen_backdrop_x_sites.size(), 1u);
    EXPECT_TRUE(psx_ws_is_cull_bltz_site(cfg.widescreen_cull_bltz_sites[0]));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(cfg.widescreen_cull_slti_sites[0]));
    EXPECT_TRUE(psx_ws_is_backdrop_site(cfg.widescreen_backdrop_x_sites[0]));
    if (translated) {
        // The page holding the sites never ran in the interpreter (of the title only the scene
        // overlay it loads at run time is interpreted).
        const uint32_t page = (cfg.widescreen_cull_bltz_sites[0] & 0x7FFFFFu) >> 12;
        EXPECT_FALSE((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1) << "page 0x" << std::hex << page;
    } else {
        EXPECT_GT(g_dirty_ram_insns_run, 100000u);
    }
}

INSTANTIATE_TEST_SUITE_P(ProfileAndCode, DemoClamp, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "WithClamp" : "WithoutClamp") +
                                    (std::get<1>(info.param) ? "Translated" : "Interpreted");
                         });

} // namespace
