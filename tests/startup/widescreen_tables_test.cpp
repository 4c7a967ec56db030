// Start-up hands the title profile's site tables to the widescreen runtime and the draw-distance
// clamp: every list reaches its owner (and a profile without them leaves every table empty), the
// clip-edge width comes from clip_edge_width, else the first screen-width immediate, else 320,
// a clamp table switches the clamp on, nw_full_mirror switches the renderer's wide fast path off,
// and an aspect-cone site without registers of its own tests the cone's.

#include "app/startup/widescreen_tables.h"
#include "config/game_config.h"
#include "core/memory.h"
#include "gpu/widescreen.h"
#include "gpu/ws_sites.h"
#include "overlay/title_hooks.h"
#include "render_gl/gl_renderer.h"
#include "tests/support/boot_run.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

VandorielV4::GameConfig profile(const std::string &extra)
{
    const std::string bin = vtest::bin_dir();
    return VandorielV4::load_game_config(
        vtest::write_test_profile("TEST-00026", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds", extra));
}

TEST(WidescreenTables, TheClipEdgeWidthComesFromItsKeyTheFirstWidthImmediateOr320)
{
    const struct {
        const char *extra;
        int width;
    } cases[] = {
        {"", 320},
        {"[widescreen.cull]\nscreen_w_imms = [\"0x170\", \"0x140\"]\n", 368},
        {"[widescreen.cull]\nscreen_w_imms = [\"0x170\"]\nclip_edge_width = 300\n", 300},
    };
    for (const auto &c : cases) {
        apply_widescreen_tables(profile(c.extra));
        EXPECT_EQ(psx_ws_clip_edge_width(), c.width) << c.extra;
    }
}

TEST(WidescreenTables, EveryListReachesItsOwnerAndAProfileWithoutThemEmptiesThem)
{
    apply_widescreen_tables(profile("[widescreen.cull]\nslti_sites = [\"0x80010000\"]\nbltz_sites = [\"0x80010004\"]\n"
                                    "depth_sites = [\"0x80010008\"]\nauto_screen_x = true\n\n"
                                    "[widescreen.backdrop]\nx_sites = [\"0x8001000C\"]\n\n"
                                    "[[draw_distance.clamp]]\naddress = \"0x80010010\"\nexpected = \"0x00C5482A\"\n"
                                    "reg = 6\nmax = 1500\n"));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80010000u));
    EXPECT_TRUE(psx_ws_is_cull_bltz_site(0x80010004u));
    EXPECT_TRUE(psx_ws_is_cull_depth_site(0x80010008u));
    EXPECT_TRUE(psx_ws_is_backdrop_site(0x8001000Cu));
    EXPECT_TRUE(psx_ws_auto_cull_on());
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    EXPECT_NE(g_ws_interp_sites_live, 0);
    ASSERT_NE(psx_draw_distance_clamp_find(0x80010010u, 0x00C5482Au), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010010u, 0x00C5482Au)->max, 1500);

    apply_widescreen_tables(profile(""));
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x80010000u));
    EXPECT_FALSE(psx_ws_is_cull_bltz_site(0x80010004u));
    EXPECT_FALSE(psx_ws_is_cull_depth_site(0x80010008u));
    EXPECT_FALSE(psx_ws_auto_cull_on());
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    // The backdrop list is handed over only when the profile has one.
    EXPECT_TRUE(psx_ws_is_backdrop_site(0x8001000Cu));
}

TEST(WidescreenTables, AFullMirrorSwitchesTheRenderersWideFastPathOff)
{
    apply_widescreen_tables(profile("[widescreen]\nnw_full_mirror = true\n"));
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    apply_widescreen_tables(profile(""));
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
}

class WidescreenTablesOnAMachine : public vtest::MachineTest {};

// The cone looks along +y from the camera with a half angle of about 45 degrees (cosine 724/1024): at
// depth 1000 the 4:3 half-width is about 1000, at 16:9 about 1332 (and 100 pixels of hysteresis).
// The site names its object and y registers but takes x and z from the cone: x = 1100 lies inside
// the wide cone, x = 2100 outside it, so the outcome shows which register was read.
TEST_F(WidescreenTablesOnAMachine, AnAspectConeSiteWithoutItsOwnXRegisterUsesTheCones)
{
    apply_widescreen_tables(profile("[widescreen]\nfull_2d = true\n\n"
                                    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80030000\"\n"
                                    "object_type_offset = 0\nobject_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
                                    "queue_count_addrs = [\"0x80031000\", \"0x80031002\", \"0x80031004\"]\n"
                                    "queue_capacities = [10, 10, 10]\n"
                                    "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\nhysteresis_pixels = 100\n\n"
                                    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80012000\"\n"
                                    "expected = \"0x00A4102A\"\ncosine_threshold = 724\nobject_reg = 4\ny_reg = 7\n"));
    gpu_ws_configure(16, 9, 0, 0, 1);
    psx_write_half(0x80030000u, 0);
    psx_write_half(0x80030002u, 4096);
    psx_write_half(0x80030004u, 0);
    for (const auto &c : {std::pair{1100u, 0}, std::pair{2100u, 1}}) {
        uint32_t regs[32] = {};
        regs[4] = 0x80040000u + c.first; // an object of its own for each case
        regs[5] = c.first;
        regs[7] = 1000;
        int out = -1;
        ASSERT_EQ(psx_ws_aspect_cone_site(regs, 0x80012000u, 0x00A4102Au, 1, &out), 1);
        EXPECT_EQ(out, c.second) << "x " << c.first;
    }
    gpu_ws_configure(4, 3, 0, 0, 0);
}

} // namespace
