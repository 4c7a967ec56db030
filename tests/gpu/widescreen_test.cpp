// The widescreen runtime on a booted machine: the cull margin of every mode, the 4:3 decision and
// its 3D-evidence hold, the site tables and value hooks, widened angles, the aspect cone, the mod
// setters' refusals, native-wide geometry and HUD moves, backdrop sites, tag lifetimes and guards,
// the linked-list prepass with its grouping and stale detection, and the census. Expected values
// are worked out by hand from the rules (16:9 gives a 53-pixel margin on a 320-pixel display).

#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_internal.h"
#include "gpu/ws_sites.h"
#include "core/memory.h"
#include "tests/gpu/ws_rig.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vtest::display;
using vtest::run_command;
using vtest::Widescreen;

// ---- The cull margin of each mode -------------------------------------------------------------

struct MarginCase {
    const char *what;
    // Mode 0 is off, 1 squeezes into the 4:3 frame and widens culling, 2 draws natively wide. An
    // override_px of -1 means no override, while 0 is a real override that forces the margin to 0.
    int mode, num, den, guard, override_px;
    bool local_view_only;
    int margin;
};

TEST_F(Widescreen, TheCullMarginOfEachModeAndAspect)
{
    // The margin is the extra half width of the 320-pixel view. For 16:9 it is 160 x 4/3 - 160 =
    // 53.3, kept as 53; for 21:9 the ratio is 7/4, so 160 x 7/4 - 160 = 120. Guard pixels are
    // added on top (53 + 8 = 61), and an override replaces the result even in mode 0.
    const MarginCase cases[] = {
        {"off", 0, 16, 9, 0, -1, false, 0},
        {"culling 16:9", 1, 16, 9, 0, -1, false, 53},
        {"culling 16:9, 8 guard pixels", 1, 16, 9, 8, -1, false, 61},
        {"culling 16:9, override 0", 1, 16, 9, 0, 0, false, 0},
        {"culling 21:9", 1, 21, 9, 0, -1, false, 120},
        {"culling 4:3 reduces to 1:1", 1, 4, 3, 0, -1, false, 0},
        {"native-wide 16:9 on 320 pixels", 2, 16, 9, 0, -1, false, 53},
        {"native-wide 16:9, 8 guard pixels", 2, 16, 9, 8, -1, false, 61},
        {"native-wide 4:3", 2, 4, 3, 0, -1, false, 0},
        {"local view only outside its scope", 1, 16, 9, 0, -1, true, 0},
        {"override 30 in mode 0", 0, 4, 3, 0, 30, false, 30},
    };
    // These settings are global and outlive an iteration, so all of them are written for each
    // case; a case that skipped one would inherit it from the row before.
    for (const MarginCase &c : cases) {
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_px);
        gpu_ws_set_local_view_only(c.local_view_only);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.what;
        // Every hook answers the plain result at margin 0.
        EXPECT_EQ(psx_ws_cull_slti(330, 320), c.margin > 10 ? 1 : 0) << c.what;
    }
    gpu_ws_set_local_view_only(1);
    gpu_ws_set_local_view_scope(1);
    // The last table row left an override of 30 behind, which would be answered in place of the
    // computed 53.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "inside the local-view scope";
}

TEST_F(Widescreen, TheCullingRatioIsReducedAndNonPositiveAspectTermsMean43)
{
    // The squeeze is 4:3 divided by the aspect: (4 x 9) / (3 x 16) = 36/48, stored reduced as 3/4.
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_xnum, 3);
    EXPECT_EQ(ws_xden, 4);
    gpu_ws_configure(0, -2, 0, 0, 1);
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_cfg_den, 3);
    EXPECT_EQ(ws_xnum, ws_xden);
    // Native-wide mode shows the extra width instead of squeezing, so the ratio becomes 1/1
    // although the aspect is still 16:9.
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_xnum, 1);
    EXPECT_EQ(ws_xden, 1);
}

// ---- The 4:3 decision -------------------------------------------------------------------------

TEST_F(Widescreen, AGameplayGateThatMatchesNoValueHoldsTheFrameAt43)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    // 7 is in neither entry of the gate's list, so the scene counts as not gameplay, and both the
    // picture and the cull margin fall back to 4:3.
    psx_write_word(0x80010000u, 7);
    const uint32_t values[] = {1, 2};
    gpu_ws_set_gameplay_state_gate(0x80010000u, values, 2);
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    // Only the guest word changes, with no new configure call and no new frame: the gate reads
    // memory again when asked.
    psx_write_word(0x80010000u, 2);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(Widescreen, OverhangingPolygonsHoldWidescreenForTwelveFramesAfterTheLastOne)
{
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The gate is made to say gameplay, so that the 4:3 answer that follows comes from the lack of
    // 3D evidence and not from the gate.
    psx_write_word(0x80010000u, 1);
    const uint32_t gameplay = 1;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gameplay, 1); // gameplay, judged by evidence
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no 3D evidence yet";
    // Starting ten frames ahead leaves room for F - 1 and keeps these frames clear of the one in
    // which the first question was asked.
    const uint64_t F = s_frame_count + 10;
    for (uint64_t f = F - 1; f <= F; ++f) {
        s_frame_count = f;
        // One frame's evidence here is four overhanging polygons, and two such frames in a row are
        // what turns the picture wide.
        for (int i = 0; i < 4; ++i) ws_note_overhang();
    }
    // Widescreen from F on (two overhanging frames in a row) up to F + 12, 4:3 at F + 13.
    for (uint64_t f = F; f <= F + 13; ++f) {
        // The question is asked in each frame from F to F + 13, as a presentation would, so this
        // also shows that asking does not prolong the hold beyond F + 12.
        s_frame_count = f;
        EXPECT_EQ(gpu_ws_present_native_43(), f == F + 13 ? 1 : 0) << "frame F + " << (f - F);
    }
    // A counter that runs backwards (a state load) drops a hold.
    for (uint64_t f = F + 20; f <= F + 21; ++f) {
        s_frame_count = f;
        for (int i = 0; i < 4; ++i) ws_note_overhang();
    }
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The last overhang was at F + 21, so by F + 100 the hold has long run out. The answer is not
    // checked; the call only lets the decision see the late frame.
    s_frame_count = F + 100;
    gpu_ws_present_native_43();
    // F + 30 is nine frames after the overhang at F + 21, within the twelve frames a hold lasts. A
    // hold that had survived would answer 0 here.
    s_frame_count = F + 30;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(Widescreen, AMovieFrameIsPresentedAt43InBothWideningModes)
{
    for (int mode : {1, 2}) {
        gpu_ws_configure(16, 9, 0, 0, mode);
        // The frame moves on before each change of display mode, so the film's answer and the one
        // after it belong to different frames.
        s_frame_count++;
        gpu_write_gp1(0x08000011); // 24-bit display
        EXPECT_EQ(gpu_ws_present_native_43(), 1) << mode;
        s_frame_count++;
        // Only the colour depth bit differs from the word before; the width stays at 320, so the
        // return to widescreen is due to the depth alone.
        gpu_write_gp1(0x08000001);
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << mode;
    }
}

// ---- Site tables and value hooks ------------------------------------------------------------

TEST_F(Widescreen, PlainSiteListsAreSortedDistinctCutToTheirCapAndFoundInEverySegment)
{
    // The first and third entries are one physical address, 0x00012340, seen through two segments.
    // They merge, which is why four entries count as 3.
    const uint32_t sites[] = {0x80012340u, 0x80011000u, 0xA0012340u, 0x00013000u};
    EXPECT_EQ(gpu_ws_set_depth_cull_sites(sites, 4), 3);
    for (uint32_t a : {0x00012340u, 0x80012340u, 0xA0012340u, 0x80011000u, 0x80013000u})
        EXPECT_TRUE(psx_ws_is_cull_depth_site(a)) << std::hex << a;
    EXPECT_FALSE(psx_ws_is_cull_depth_site(0x80012344u));

    std::vector<uint32_t> many;
    // The addresses are given in descending order, so that cutting before sorting can be told from
    // sorting first: a sort first would keep indices 0 to 255 and lose 299.
    for (uint32_t i = 0; i < 300; ++i) many.push_back(0x80020000u + 4 * (299 - i));
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_explicit_cull_sites(nullptr, 0, many.data(), 300, nullptr, 0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256"), std::string::npos) << err;
    // The first 256 given are kept: the highest addresses, cut before sorting.
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80020000u + 4 * 299));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80020000u + 4 * 44));
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x80020000u + 4 * 43));
}

TEST_F(Widescreen, ValueHooksWidenByTheMarginAndAnswerPlainlyWithoutIt)
{
    // The field widened receives whatever the hook answers under the settings in force when the
    // list is built, so in the second run it holds the unwidened answer. The field plain is the
    // answer expected at margin 0.
    struct Hook {
        const char *what;
        int32_t widened, plain;
    };
    // The same calls are made twice, once with a margin of 53 and once with none; the hooks are
    // evaluated while the list is built, so the mode must be configured before each run.
    auto run = [] {
        return std::vector<Hook>{
            {"slti 330 < 320", psx_ws_cull_slti(330, 320), 0},
            {"slti_lower -30 < 0", psx_ws_cull_slti_lower(-30, 0), 1},
            {"sltiu 360", psx_ws_cull_sltiu(360, 320), 0},
            {"vxrange 360", psx_ws_cull_vxrange(360, 320), 0},
            {"bltz -50", psx_ws_cull_bltz(-50), 1},
            {"bgez -50", psx_ws_cull_bgez(-50), 0},
            {"screen x -160", psx_ws_screen_x_bound(-160), -160},
            {"screen x 0", psx_ws_screen_x_bound(0), 0},
            {"player x 320", psx_ws_player_x_bound(320 * 65536), 320 * 65536},
            {"clip edge 320", psx_ws_clip_edge_x(320, 320), 320},
            {"clip edge 0", psx_ws_clip_edge_x(0, 320), 0},
            {"clip edge 100", psx_ws_clip_edge_x(100, 320), 100},
            {"xclip", psx_ws_xclip_bound(320), 320},
            {"depth 300", psx_ws_depth_bound(300), 300},
            {"plane nx 4096", psx_ws_plane_nx(4096), 4096},
            {"masked reject 0x20 & 0x10", psx_ws_masked_reject(0x20, 0x10), 1},
            {"keep (vanilla 0, forced 1)", psx_ws_cull_keep_result(0, 1), 0},
            {"scale 200 about 160", psx_ws_cull_scale(200, 160), 200},
            {"lui hi 5", psx_ws_cull_lui_hi(5), 5 << 16},
            {"branch keep", psx_ws_branch_keep(1), 1},
        };
    };
    // Matched to the hooks by position, so a hook added or moved above needs the same change here.
    // Examples: 330 < 320 + 53 gives 1; -30 < 0 - 53 gives 0; the player bound grows on both
    // sides, 320 + 106 = 426 in 16.16; depth grows by a third, 300 to 400, and the plane normal
    // shrinks by 3/4, 4096 to 3072; the LUI half gains the margin, 5 + 53 = 58.
    const int32_t widened[] = {1, 0, 1, 1, 0, 1, -213, 0, 426 * 65536, 373, -53, 100, 0x7FFFFFFF,
                               400, 3072, 0, 1, 266, 58 << 16, 0};
    gpu_ws_configure(16, 9, 0, 0, 1);
    const std::vector<Hook> wide = run();
    gpu_ws_configure(4, 3, 0, 0, 0);
    const std::vector<Hook> plain = run();
    // The first run is held against the widened table and the second against each hook's own plain
    // value.
    for (size_t i = 0; i < wide.size(); ++i) {
        EXPECT_EQ(wide[i].widened, widened[i]) << wide[i].what;
        EXPECT_EQ(plain[i].widened, plain[i].plain) << plain[i].what;
    }
}

TEST_F(Widescreen, KeyedSitesMatchAddressAndWordAndAnswerTheirDefaultOtherwise)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    // A keyed site is named by its address together with the instruction word there, so that
    // different code loaded at the same address is left alone.
    const uint32_t addr[] = {0x80012000u}, word[] = {0x1480000Au}, mask[] = {0x10};
    gpu_ws_set_masked_reject_sites(addr, word, mask, 1);
    // 0x20 has none of the mask's bit 0x10, and with a margin in force such a rejection is
    // dropped: 0 is answered although the default passed in is 1.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80012000u, 0x1480000Au, 0x20, 1), 0);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80012000u, 0x1480000Bu, 0x20, 1), 1) << "another word";
    // The default is 7 here, a value no rejection test gives, so it can only have been handed back
    // from the argument.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80012004u, 0x1480000Au, 0x20, 7), 7) << "no site: the default";
    const uint32_t results[] = {1};
    gpu_ws_set_cull_keep_sites(addr, word, results, 1);
    int out = -1;
    // The return value says whether the site matched; the result to use comes through out. The
    // guest's own 0 is replaced by the 1 registered for the site.
    EXPECT_EQ(psx_ws_cull_keep_site(0x80012000u, 0x1480000Au, 0, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80012000u, 0x1480000Au, 0, nullptr), 1) << "a null out only answers";
    EXPECT_EQ(psx_ws_cull_keep_site(0x80012008u, 0x1480000Au, 0, &out), 0);
}

TEST_F(Widescreen, WidenedAnglesInQ12Units)
{
    // A full turn is 4096, so 512 is 45 degrees. The tangent is scaled by (160 + margin) / 160:
    // atan(1 x 213/160) is 53.09 degrees, or 604; with margin 120 atan(1.75) is 60.26 degrees, or
    // 686. Inputs that are negative or at a quarter turn (1024) and beyond answer the largest
    // angle, 1023, and 0 stays 0.
    struct {
        int32_t a, margin, widened;
    } cases[] = {{512, 53, 604}, {256, 53, 329}, {1023, 53, 1023}, {2000, 53, 1023}, {-5, 53, 1023},
                 {0, 53, 0},     {512, 0, 512},  {512, 120, 686}};
    for (const auto &c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.a, c.margin), c.widened) << c.a << " " << c.margin;
}

TEST_F(Widescreen, TheAspectConeKeepsWhatTheWiderViewHoldsWithHysteresisAndForgetsAfter120Frames)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    // Forward along +y (a unit vector in 1/4096), cosine 724/1024 (about 45 degrees): at depth
    // 1000 the 4:3 half-width is about 1000, widened by 213/160 about 1332.
    psx_write_half(0x80030000u, 0);
    // The forward vector is three consecutive halfwords, and only the middle one is set. The cone
    // setter is given the address of the first.
    psx_write_half(0x80030002u, 4096);
    psx_write_half(0x80030004u, 0);
    const uint32_t addr[] = {0x80012000u}, word[] = {0x2A000000u}, cosine[] = {724};
    const uint8_t no_queue[] = {0};
    gpu_ws_set_aspect_cone(addr, word, cosine, nullptr, nullptr, nullptr, nullptr, no_queue, 1, 0x80030000u, 0, 100, 0,
                           nullptr, nullptr, nullptr);
    const uint32_t obj = 0x80040000u;
    // The second argument is the guest's own verdict, 0 to keep and 1 to cull. The cone can only
    // be seen to matter when that verdict is 1.
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 0, obj, 500, 1000, 0), 0) << "the guest keeps it";
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 1, obj, 1100, 1000, 0), 0) << "inside the widened cone";
    // 1350 lies just outside the widened half-width of about 1332. It is kept because the call
    // before recorded this object as visible; the order of these calls is part of the test.
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 1, obj, 1350, 1000, 0), 0) << "visible, within hysteresis";
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 1, obj, 2100, 1000, 0), 1) << "beyond hysteresis";
    // The same position that was kept two calls earlier is culled now, because the call at 2100
    // cleared the object's visible state.
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 1, obj, 1350, 1000, 0), 1) << "no longer visible";
    // A second object has its own state. It is made visible here so that the next check can show
    // it forgotten; the first object is already not visible and could not show that.
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 1, obj + 4, 1100, 1000, 0), 0);
    s_frame_count += 121;
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80012000u, 1, obj + 4, 1350, 1000, 0), 1) << "forgotten after 120 frames";
    uint32_t dbg[18] = {};
    // The site is looked up through another segment than it was registered with, and is reported
    // back under 0x80000000.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0xA0012000u, dbg), 1);
    EXPECT_EQ(dbg[0], 0x80012000u | 0x80000000u);
    // The call count is 64 bits wide and arrives as two words, low word first. The seven calls
    // include the one the guest itself kept.
    const uint64_t calls = uint64_t(dbg[2]) | uint64_t(dbg[3]) << 32;
    EXPECT_EQ(calls, 7u);
}

TEST_F(Widescreen, ModSettersRefuseBadInputWithALineAndKeepGoing)
{
    const uint32_t addr[] = {0x80012000u}, bltz[] = {0x04800003u};
    struct {
        const char *what;
        // A plain function pointer, so the entries cannot capture anything and build their own
        // arrays.
        int (*call)();
    } refused[] = {
        {"301 sites", [] {
             std::vector<uint32_t> a(300, 0x80012000u), w(300, 0x04800003u);
             return psx_mod_set_native_wide_nclip_sites(a.data(), w.data(), 300);
         }},
        {"an ADDU", [] {
             const uint32_t a[] = {0x80012000u}, w[] = {0x00851021u};
             return psx_mod_set_native_wide_nclip_sites(a, w, 1);
         }},
        {"no such previous site", [] { return psx_mod_set_native_wide_nclip_previous_site(0x80099990u, 0x04800003u); }},
    };
    for (const auto &r : refused) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.call(), 0) << r.what;
        // rfind with position 0 finds the text only at the very start, so nothing may be printed
        // ahead of the refusal.
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("vandoriel: mod rejected", 0), 0u) << r.what;
    }
    // This must come before the next call: a previous site is accepted only when its address and
    // word are already in the registered list, as the third refusal above shows.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, bltz, 1), 1);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80012000u, 0x04800003u), 1);
}

// ---- Native-wide geometry and HUD ------------------------------------------------------------

TEST_F(Widescreen, TheNativeWideOffsetFollowsTheDisplayWidth)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The offset is a third of the half width rounded to nearest: 128/3 = 42.7 gives 43, 256/3 =
    // 85.3 gives 85 and 320/3 = 106.7 gives 107. It is added on both sides, so 256 pixels are
    // presented as 256 + 86 = 342.
    const struct {
        uint32_t mode;
        int width, offset;
    } cases[] = {{0x01, 320, 53}, {0x00, 256, 43}, {0x02, 512, 85}, {0x03, 640, 107}};
    for (const auto &c : cases) {
        display(c.mode);
        EXPECT_EQ(gpu_ws_display_width(), c.width);
        EXPECT_EQ(ws_nw_configured_offset(), c.offset) << c.width;
        EXPECT_EQ(ws_nw_present_width(), c.width + 2 * c.offset);
    }
    // The last case left the display 640 pixels wide; the numbers below are for 320.
    display();
    // A frame presented at 4:3: no extra width, the offset unchanged.
    gpu_ws_set_native_scene_predicate([] { return 1; });
    EXPECT_EQ(ws_nw_extra(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "native-wide tests stay widened at 4:3 presentation";
    // Clearing the predicate takes effect within the same frame: the extra width is back at 2 x 53
    // = 106 at once.
    gpu_ws_set_native_scene_predicate(nullptr);
    EXPECT_EQ(ws_nw_extra(), 106);
}

TEST_F(Widescreen, HudElementsInTheOuterThirdsMoveToTheWideEdges)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    // The arguments are the left edge and the width, and the centre decides: 20 + 40/2 = 40 is
    // left of 320/3 = 106.7 and moves by -53, while 260 + 20 = 280 is right of 213.3 and moves by
    // 53.
    EXPECT_EQ(ws_nw_hud_shift(20, 40), -53) << "centred at 40";
    EXPECT_EQ(ws_nw_hud_shift(260, 40), 53) << "centred at 280";
    EXPECT_EQ(ws_nw_hud_shift(140, 40), 0) << "centred at 160";
    gpu_ws_set_nw_hud_corners(0);
    EXPECT_EQ(ws_nw_hud_shift(20, 40), 0);
}

TEST_F(Widescreen, FullScreenBackdropsStretchToTheWideWidth)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_backdrop(1);
    int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    int32_t xb[4] = {0, 320, 0, 320}, yb[4] = {0, 0, 50, 50};
    ws_nw_backdrop_stretch_quad(xb, yb);
    EXPECT_EQ(xb[0], 0) << "50 lines tall: not a backdrop";
    // A rectangle carries a width and not a right edge, so x moves by -53 and the width must grow
    // by both margins, 320 + 106 = 426, to end at 373.
    int32_t x = 0, w = 320;
    ws_expand_fullscreen_rect(&x, 0, &w, 240);
    EXPECT_EQ(x, -53);
    EXPECT_EQ(w, 426);
}

TEST_F(Widescreen, BackdropSitesMoveElementsOutwardAndPreloadsReachFurther)
{
    // The screen centre stays put in both modes, but the edges move in opposite directions:
    // native-wide pushes them out by the margin, and culling mode pulls them in by the squeeze,
    // 160 - 160 x 3/4 = 40 and 160 + 120 = 280.
    const struct {
        int mode;
        int32_t x, widened;
    } cases[] = {{2, 0, -53}, {2, 320, 373}, {2, 160, 160}, {1, 0, 40}, {1, 320, 280}, {0, 0, 0}};
    for (const auto &c : cases) {
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.widened) << c.mode << " " << c.x;
    }
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    // The preload moves a bound by 17 here, downwards for a second argument of 0 (50 - 17 = 33)
    // and upwards for 1 (67). 10 - 17 would be negative and stops at 0.
    EXPECT_EQ(psx_ws_backdrop_value(50, 0, 100), 33);
    EXPECT_EQ(psx_ws_backdrop_value(50, 1, 100), 67);
    EXPECT_EQ(psx_ws_backdrop_value(10, 0, 100), 0);
    std::vector<uint32_t> sites;
    for (uint32_t i = 0; i < 17; ++i) sites.push_back(0x80010000u + 4 * i);
    psx_ws_set_backdrop_sites(sites.data(), 17);
    EXPECT_TRUE(psx_ws_is_backdrop_site(sites[15]));
    EXPECT_FALSE(psx_ws_is_backdrop_site(sites[16])) << "only the first 16";
}

// ---- Tags ---------------------------------------------------------------------------------------

// A flat 8x8 sprite command at a guest address (header word, then the command), executed through
// GP0 from there as a linked-list walk does.
constexpr uint32_t kPacket = 0x80050000u;
void write_sprite(uint32_t at, int x, int y)
{
    // The top byte of the header is the number of command words that follow, 2, and the low 24
    // bits of ones end the list.
    psx_write_word(at, 0x02FFFFFFu);
    psx_write_word(at + 4, 0x70FF0000u);
    psx_write_word(at + 8, uint32_t(y) << 16 | uint32_t(x));
}
void run_sprite(uint32_t at)
{
    // The source address is set before each word, and the command word sits at the header plus 4.
    // Tags are made with the header's address, so running from another address would miss them.
    for (uint32_t i = 0; i < 2; ++i) {
        gpu_set_gp0_source(at + 4 + 4 * i);
        gpu_write_gp0(psx_read_word(at + 4 + 4 * i));
    }
}

TEST_F(Widescreen, ATagLivesForItsFrameAndTheTwoAfterAndItsGuardFollowsThePacket)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    write_sprite(kPacket, 10, 10);
    const uint64_t n = s_frame_count;
    GpuWsTagStats before{}; // the counts run for the whole process
    gpu_ws_get_tag_stats(&before, nullptr);
    ASSERT_EQ(gpu_ws_tag_hud_prim(kPacket, -1), 1);
    run_sprite(kPacket);
    // The table is keyed by the command word's address without its segment, while the tag call
    // takes the header's address.
    const uint32_t key = kPacket + 4 - 0x80000000u;
    for (uint64_t f = n; f <= n + 3; ++f) {
        int side = 0;
        // 1 is a live tag and -1 one that has aged out: frames n, n + 1 and n + 2 find it, n + 3
        // does not.
        EXPECT_EQ(ws_hud_anchor_lookup_result(WS_TABLE_HUD, key, 2, uint32_t(f), &side), f <= n + 2 ? 1 : -1) << f - n;
    }
    // Other contents at the tagged address: the guard no longer matches.
    write_sprite(kPacket, 11, 10);
    run_sprite(kPacket);
    // Asked for frame n, when the tag is not stale, so the -2 can only come from the changed
    // contents. The side may be a null pointer.
    EXPECT_EQ(ws_hud_anchor_lookup_result(WS_TABLE_HUD, key, 2, uint32_t(n), nullptr), -2);
    // Refused without widening, or for an unreadable address.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(gpu_ws_tag_hud_prim(kPacket, 1), 0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_tag_hud_prim(kPacket + 2, 1), 0);
    GpuWsTagStats hud{};
    gpu_ws_get_tag_stats(&hud, nullptr);
    // The counters are compared with those read at the start. Only the accepted tag adds to calls;
    // the two refusals are counted apart and not in both.
    EXPECT_EQ(hud.calls - before.calls, 1u);
    EXPECT_EQ(hud.refused - before.refused, 2u);
}

// A raw-textured 40x8 rectangle (opcode 65) at (100, 100) from an all-white 15-bit texture at
// VRAM x 640, executed from its guest address; answers the first and last columns drawn on its
// middle row (-1, -1 when nothing was drawn).
std::pair<int, int> run_textured_rect(uint32_t at)
{
    uint16_t *vram = gpu_get_vram();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x) vram[y * 1024 + 640 + x] = 0x7FFF;
    // Row 104 is read back at the end, so pixels left by an earlier rectangle must go first or
    // they would widen the span found.
    for (int x = 0; x < 1024; ++x) vram[104 * 1024 + x] = 0;
    // The drawing area is opened to the whole of VRAM and the drawing offset set to 0, so that the
    // columns found are those of the transformed rectangle, neither clipped nor moved.
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
    gpu_write_gp0(0xE5000000u);
    gpu_write_gp0(0xE1000000u | 2u << 7 | 10u); // 15-bit texture page at x 640
    const uint32_t words[] = {0x65808080u, 100u << 16 | 100u, 0, 8u << 16 | 40u};
    psx_write_word(at, 0x04FFFFFFu);
    // The words go both to guest memory and to GP0 from the same addresses, so that the packet in
    // memory agrees with the command being executed.
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(at + 4 + 4 * i, words[i]);
    for (uint32_t i = 0; i < 4; ++i) {
        gpu_set_gp0_source(at + 4 + 4 * i);
        gpu_write_gp0(words[i]);
    }
    int first = -1, last = -1;
    // The texture is solid white, so nonzero pixels mark the drawn span without gaps; both ends
    // are inclusive, and a width of 40 from 100 ends at 139.
    for (int x = 0; x < 1024; ++x)
        if (vram[104 * 1024 + x] != 0) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

TEST_F(Widescreen, ASpriteTagScalesItsRectangleAboutTheSampledSignedAnchorForThreeFrames)
{
    // Culling at 16:9 squeezes by 3/4; the game keeps the sprite's anchor x as a halfword.
    constexpr uint32_t kAnchor = 0x80060000u;
    gpu_init();
    display();
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    psx_write_half(kAnchor, 160);
    const uint64_t n = s_frame_count;
    // Besides giving the unscaled reference, this run puts the packet into guest memory before it
    // is tagged below.
    EXPECT_EQ(run_textured_rect(kPacket), std::make_pair(100, 139)) << "untagged: drawn as sent";

    cpu.gpr[4] = kPacket;
    psx_ws_sprite_tag(&cpu);
    psx_write_half(kAnchor, 0xFFF9); // the value at tagging time counts, not the one at drawing
    // 160 + (100 - 160) * 3/4 = 115, 40 * 3/4 = 30 pixels wide.
    EXPECT_EQ(run_textured_rect(kPacket), std::make_pair(115, 144));
    s_frame_count = n + 2;
    EXPECT_EQ(run_textured_rect(kPacket), std::make_pair(115, 144)) << "two frames on";
    s_frame_count = n + 3;
    EXPECT_EQ(run_textured_rect(kPacket), std::make_pair(100, 139)) << "stale";

    // The anchor is a signed halfword: -7 + (100 + 7) * 3/4 = 73.25, drawn from 73 for 30.
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(run_textured_rect(kPacket), std::make_pair(73, 102));

    // No tag: widescreen off, no anchor address, or a0 holding an address whose key is 0.
    const struct {
        const char *what;
        int mode;
        uint32_t anchor, a0;
    } refused[] = {{"mode 0", 0, kAnchor, kPacket}, {"no anchor", 1, 0, kPacket}, {"key 0", 1, kAnchor, 0x80000000u}};
    for (const auto &c : refused) {
        // Ten frames make the tag from the case before stale. An unscaled rectangle then shows
        // that the refused call made no new tag.
        s_frame_count += 10;
        gpu_ws_configure(16, 9, c.anchor, 0, c.mode);
        cpu.gpr[4] = c.a0;
        psx_ws_sprite_tag(&cpu);
        // The working culling setup is back before drawing, since in mode 0 nothing would be
        // scaled even with a live tag.
        gpu_ws_configure(16, 9, kAnchor, 0, 1);
        EXPECT_EQ(run_textured_rect(kPacket), std::make_pair(100, 139)) << c.what;
    }
}

TEST_F(Widescreen, TheDebugGateSelectsByAddressClutTagAndPolygonKindAndCountsPerPresentation)
{
    constexpr uint32_t kAnchor = 0x80060000u;
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    g_dbg_lo = 0x00050000u, g_dbg_hi = 0x00060000u, g_dbg_clut = 0x1234u;
    // A: a textured quad with CLUT 0x1234 in the range, sprite-tagged; B: a flat triangle outside
    // it; C: a textured rectangle with CLUT 0x4321 outside it; D: a textured quad with CLUT 0x1234
    // sent from no address.
    const std::vector<uint32_t> quad = {0x2C808080u, 0, 0x12340000u, 10, 0x00000000u, 0x000A0000u, 0, 0x000A000Au, 0};
    const std::vector<uint32_t> tri = {0x20FFFFFFu, 0, 10, 0x000A0000u};
    // The CLUT is the upper half of the word after the first vertex. This rectangle has another
    // CLUT than the selected one and is no polygon, which separates modes 3 and 4 as well as 7 and
    // 8.
    const std::vector<uint32_t> rect = {0x64808080u, 0, 0x43210000u, 0x00080008u};
    const struct {
        uint32_t at;
        const std::vector<uint32_t> *words;
    } commands[] = {{0x80050004u, &quad}, {0x80070004u, &tri}, {0x80070104u, &rect}, {0, &quad}};
    // Only A is tagged, by its header, 4 below the command address listed for it.
    cpu.gpr[4] = 0x80050000u;
    psx_ws_sprite_tag(&cpu);
    // Read from the rows, the modes come in pairs: 1 and 2 are inside and outside the address
    // range, 3 and 4 the chosen CLUT and another one, 5 and 6 tagged and untagged, 7 and 8
    // textured and flat polygons. D has no address, so it is in neither 1 nor 2, and B has no
    // CLUT, so it is in neither 3 nor 4.
    const struct {
        int mode;
        int selected[4]; // A, B, C, D
    } cases[] = {
        {1, {1, 0, 0, 0}}, {2, {0, 1, 1, 0}}, {3, {1, 0, 0, 1}}, {4, {0, 0, 1, 0}},
        {5, {1, 0, 0, 0}}, {6, {0, 1, 1, 1}}, {7, {1, 0, 0, 1}}, {8, {0, 1, 0, 0}},
    };
    // Starts the counts from zero, so that the totals checked below belong to this test alone.
    psx_ws_dbg_gate_frame_snapshot();
    for (const auto &c : cases)
        for (int k = 0; k < 4; ++k) {
            // The gate is off while the command is drawn, so only the single question asked after
            // it can add to the counts.
            g_dbg_mode = 0;
            run_command(commands[k].at, *commands[k].words);
            g_dbg_mode = c.mode;
            EXPECT_EQ(psx_ws_prim_in_backdrop(), c.selected[k]) << "mode " << c.mode << " command " << "ABCD"[k];
        }
    // Outside 1..8 the ordinary rules answer, and nothing is counted.
    g_dbg_mode = 9;
    // The command last run is still the one asked about, and the loop ended with D.
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "D: untagged, culling mode, no backdrop switches";
    g_dbg_mode = 0;
    // 13 selections, 4 of them of the tagged quad A; the snapshot publishes them and starts again.
    EXPECT_EQ(g_dbg_match_n, 0u);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 13u);
    EXPECT_EQ(g_dbg_match_tagged, 4u);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0u);
    EXPECT_EQ(g_dbg_match_tagged, 0u);
}

TEST_F(Widescreen, ARecentSpriteTagCountsAsGameplay)
{
    constexpr uint32_t kAnchor = 0x80060000u;
    // With full-2D off and no gate set, the sprite tag is the only thing here that can say
    // gameplay.
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    const uint64_t n = s_frame_count;
    EXPECT_EQ(ws_game_mode(), 0) << "nothing says gameplay";
    cpu.gpr[4] = kPacket;
    psx_ws_sprite_tag(&cpu);
    for (uint64_t f = n; f <= n + 3; ++f) {
        s_frame_count = f;
        EXPECT_EQ(ws_game_mode(), f <= n + 2 ? 1 : 0) << f - n;
    }
}

// The sites ask for the margin at every hit; what they are answered follows every change of what
// it is worked out from, asked again and again in between.
TEST_F(Widescreen, TheMarginFollowsEachOfItsInputsFromOneAskToTheNext)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The steps build on one another: what a step sets stays in force until a later one undoes it,
    // so they cannot be reordered or run alone.
    const struct {
        const char *what;
        void (*change)();
        // The activation margin is the cull margin plus its own guard, 61 + 4 = 65; without that
        // guard the two are equal.
        int margin, activation;
    } steps[] = {
        {"culling 16:9", [] {}, 53, 53},
        {"8 guard pixels", [] { gpu_ws_set_cull_guard_pixels(8); }, 61, 61},
        {"4 activation guard pixels", [] { gpu_ws_set_activation_guard_pixels(4); }, 61, 65},
        {"no guards", [] { gpu_ws_set_cull_guard_pixels(0), gpu_ws_set_activation_guard_pixels(0); }, 53, 53},
        {"override 30", [] { gpu_ws_set_margin_override(30); }, 30, 30},
        {"no override", [] { gpu_ws_set_margin_override(-1); }, 53, 53},
        {"local view only, outside its scope", [] { gpu_ws_set_local_view_only(1); }, 0, 0},
        {"inside its scope", [] { gpu_ws_set_local_view_scope(1); }, 53, 53},
        {"outside it again", [] { gpu_ws_set_local_view_scope(0); }, 0, 0},
        {"everywhere", [] { gpu_ws_set_local_view_only(0); }, 53, 53},
        {"not 2D, nothing says gameplay", [] { gpu_ws_set_full_2d(0); }, 0, 0},
        {"gameplay judged from the GTE, no projection yet", [] { gpu_ws_set_gte_game_mode(1); }, 0, 0},
        {"three projections", [] { psx_ws_note_gte_project(3); }, 53, 53},
        {"45 frames on", [] { s_frame_count += 45; }, 53, 53},
        {"46 frames on", [] { s_frame_count += 1; }, 0, 0},
        {"a projection", [] { psx_ws_note_gte_project(3); }, 53, 53},
        {"the trackers reset", [] { gpu_ws_reset_frame_trackers(); }, 0, 0},
        {"2D again", [] { gpu_ws_set_full_2d(1); }, 53, 53},
        {"21:9", [] { gpu_ws_configure(21, 9, 0, 0, 1); }, 120, 120},
        {"off", [] { gpu_ws_configure(21, 9, 0, 0, 0); }, 0, 0},
        {"override 30 while off", [] { gpu_ws_set_margin_override(30); }, 30, 30},
    };
    for (const auto &step : steps) {
        step.change();
        // The second question finds nothing changed and must get the same answer, so asking has no
        // effect on the margin itself.
        for (int ask = 0; ask < 2; ++ask) {
            EXPECT_EQ(psx_ws_x_margin(), step.margin) << step.what;
            EXPECT_EQ(psx_ws_activation_margin(), step.activation) << step.what;
        }
    }
    // The last step left the override at 30, and the GTE switch has been on since the projection
    // steps.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_gte_game_mode(0);
}

// A hold of the 4:3 decision that another ask dropped, in a frame the margin was asked in before: the
// margin asked again in that frame (the frame counter run back, as by a state load) sees it dropped.
TEST_F(Widescreen, TheMarginSeesADecisionsHoldThatAnotherAskDropped)
{
    constexpr uint32_t kAnchor = 0x80060000u;
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    cpu.gpr[4] = kPacket;
    const uint64_t F = s_frame_count + 10;
    for (uint64_t f = F - 1; f <= F; ++f) { // two overhanging frames in a row, gameplay by a tag
        s_frame_count = f;
        // A tag says gameplay only for its frame and the two after, so it is renewed in the frames
        // that need it.
        psx_ws_sprite_tag(&cpu);
        for (int i = 0; i < 4; ++i) ws_note_overhang();
    }
    s_frame_count = F + 5;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "overhang five frames back: widened, and held";
    // The overhang is too old by now to widen the picture by itself, as the end of the test shows;
    // the 53 comes from the hold taken at F + 5.
    s_frame_count = F + 8;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "the hold, three frames old";
    s_frame_count = F + 20;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no tag for twelve frames: not gameplay, the hold dropped";
    // Back in the frame of the last tag, so the scene is gameplay again and only the missing hold
    // can make the answer 4:3.
    s_frame_count = F + 8;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "overhang eight frames back and no hold";
    // In this same frame the margin was 53 when asked before. An answer remembered by frame number
    // alone would still be 53, so dropping a hold has to count as a change of the margin's inputs.
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(Widescreen, TheFnvGuardOfAnEmptyCommandAndTheScalingAboutAnAnchor)
{
    EXPECT_EQ(wsrt::packet_guard(nullptr, 0).hash, 0x44BD2BD473CCF799ull);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // 7.5 goes up to 8, and below the mirrored -7.5 goes to -8, so both sides of an anchor are
    // scaled alike.
    EXPECT_EQ(ws_scale_about(10, 0), 8) << "10 x 3/4 rounded";
    EXPECT_EQ(ws_scale_width(40), 30);
    EXPECT_EQ(ws_scale_about(-10, 0), -8) << "half away from zero";
    // 1 x 3/4 rounds to 1, so a one-pixel element does not vanish.
    EXPECT_EQ(ws_scale_width(1), 1);
}

TEST_F(Widescreen, TheThirdsAnchorOfASpanFollowsItsCentre)
{
    // The odd widths put centres at half pixels, where truncation would show. In whole numbers, 2
    // x 94 + 25 = 213 and 3 x 213 = 639 is below 640, so it is left; 2 x 95 + 24 = 214 and 3 x 214
    // = 642 is above it, so it is middle.
    const struct {
        int32_t x, width, anchor;
    } cases[] = {
        {0, 40, 0},     // centre 20
        {94, 25, 0},    // centre 106.5, just inside the left third (106.67)
        {95, 24, 160},  // centre 107
        {200, 26, 160}, // centre 213, just inside the middle third (213.33)
        {202, 24, 320}, // centre 214
        {280, 40, 320},
    };
    for (const auto &c : cases) EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, c.width, 320), c.anchor) << c.x << "+" << c.width;
}

// ---- The linked-list prepass -------------------------------------------------------------------

// Builds a list at 0x80060000: an empty node (rank 0), then one node per sprite (rank 0), an
// empty node (rank 1) and nodes for the HUD sprites; answers its start.
struct ListBuilder {
    uint32_t at = 0x80060000u, start = 0x80060000u, prev = 0;
    void node(const std::vector<uint32_t> &words)
    {
        // Links the node before to this one, replacing only its low 24 bits and keeping the length
        // in its top byte. A prev of 0 means there is none yet. As a new node ends the list, the
        // list is complete after every call.
        if (prev) psx_write_word(prev, (psx_read_word(prev) & 0xFF000000u) | (at & 0xFFFFFFu));
        psx_write_word(at, uint32_t(words.size()) << 24 | 0xFFFFFFu);
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(at + 4 + 4 * uint32_t(i), words[i]);
        prev = at;
        // Nodes are packed without gaps, so at is the address the next node will get, which a test
        // can read beforehand to find that node again.
        at += 4 + 4 * uint32_t(words.size());
    }
    void sprite(int x, int y, uint16_t clut = 0) { node({0x74808080u, uint32_t(y) << 16 | uint32_t(x), uint32_t(clut) << 16}); }
};

std::string groups()
{
    std::vector<char> buf(16384);
    // The answer is the number of characters written, which becomes the length of the string.
    const int n = psx_ws_ui_groups_json(buf.data(), int(buf.size()));
    return std::string(buf.data(), size_t(n));
}

int count_of(const std::string &s, const std::string &what)
{
    int n = 0;
    // The search goes on one character after the last hit; the patterns used here cannot overlap,
    // so hits are not counted twice.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class Prepass : public Widescreen {
protected:
    void SetUp() override
    {
        // The base setup runs first, so that nothing it does can replace the culling mode and the
        // squash switch set after it.
        Widescreen::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_auto_ui_squash(1);
    }
};

TEST_F(Prepass, NeighboursJoinWithin24PixelsAndOnlyTheTopLayerCounts)
{
    for (int gap : {20, 30}) {
        ListBuilder l;
        l.node({});
        l.node({0x28FFFFFFu, 0, 0x00000008u, 0x00080000u, 0x00080008u}); // a world quad in layer 0
        l.node({});
        l.sprite(100, 50, 1);
        // The first sprite ends at 108, so the second starts at 128 or 138. The world quad lies in
        // the layer before and must not add to the count of 2.
        l.sprite(100 + 8 + gap, 50, 2);
        gpu_ws_prepass_linked_list(l.start);
        const std::string g = groups();
        EXPECT_NE(g.find("\"rank\":1"), std::string::npos) << g;
        EXPECT_NE(g.find("\"n\":2"), std::string::npos) << g;
        // Joined: both under root 0; apart: roots 0 and 1.
        EXPECT_EQ(count_of(g, "\"root\":0"), gap == 20 ? 2 : 1) << gap << " " << g;
    }
}

TEST_F(Prepass, GroupsAnchorAtTheirScreenThirdOrInPlaceAndOversizedItemsAreDropped)
{
    // The two sprites span 20 to 60, centre 40. Anchored by thirds that is the left third, x 0; in
    // place the centre itself is the anchor. Their gap, 52 - 28 = 24, is just small enough to join
    // them.
    struct {
        bool in_place;
        int anchor;
    } cases[] = {{false, 0}, {true, 40}};
    for (const auto &c : cases) {
        gpu_ws_set_auto_ui_in_place(c.in_place);
        ListBuilder l;
        l.node({});
        l.sprite(20, 50);
        l.sprite(52, 50); // spans 20..60 with the first
        // Vertex coordinates are 11-bit signed values; masking -40 keeps its sign bits out of the
        // y half of the word.
        l.node({0x28FFFFFFu, uint32_t(-40) & 0x7FF, 400, 0x00320000u | (uint32_t(-40) & 0x7FF), 0x00320190u}); // 400 wide
        l.node({0x60FFFFFFu, 0x00640000u | 10, 0x0032012Cu}); // a 300 x 50 panel at (10, 100)
        gpu_ws_prepass_linked_list(l.start);
        const std::string g = groups();
        EXPECT_NE(g.find("\"too_big\":1"), std::string::npos) << g;
        // The two sprites and the 300-pixel panel remain; only the wider quad is dropped.
        EXPECT_NE(g.find("\"n\":3"), std::string::npos) << g;
        // The key that follows is part of the pattern, so that the number must match as a whole
        // and not just in its first digits.
        EXPECT_NE(g.find("\"anchor\":" + std::to_string(c.anchor) + ",\"src\""), std::string::npos) << g;
    }
}

TEST_F(Prepass, AChangedWordDuringTheTransferMakesThePrepassStale)
{
    ListBuilder l;
    l.node({});
    const uint32_t sprite_node = l.at;
    l.sprite(100, 50);
    gpu_ws_prepass_linked_list(l.start);
    ASSERT_NE(groups().find("\"n\":1"), std::string::npos);
    // The header and the empty node are unchanged and pass; they show that validation alone does
    // not make the prepass stale.
    gpu_ws_validate_linked_list_header(l.start, psx_read_word(l.start));
    gpu_ws_validate_linked_list_node(l.start, 0);
    // This is the sprite's position word: y goes from 50 to 51 and x stays at 100, so a change of
    // one pixel after the prepass is enough to discard what it collected.
    psx_write_word(sprite_node + 8, 0x00330064u);
    gpu_ws_validate_linked_list_node(sprite_node, 3);
    const std::string g = groups();
    EXPECT_NE(g.find("\"stale_why\":[0,0,0,0,1]"), std::string::npos) << g;
    EXPECT_NE(g.find("\"n\":0"), std::string::npos) << g;
}

TEST_F(Prepass, NothingIsCollectedWithoutSquashOrOutsideCulling)
{
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 0) gpu_ws_set_auto_ui_squash(0);
        else gpu_ws_configure(16, 9, 0, 0, 2);
        ListBuilder l;
        l.node({});
        l.sprite(100, 50);
        gpu_ws_prepass_linked_list(l.start);
        EXPECT_NE(groups().find("\"n\":0"), std::string::npos) << variant;
    }
}

// ---- Census -------------------------------------------------------------------------------------

TEST_F(Widescreen, TheCensusKeepsNoRingUntilSwitchedOnThenRecordsEveryDrawnCommand)
{
    EXPECT_EQ(gpu_ws_census_on(), 0);
    write_sprite(kPacket, 10, 10);
    run_sprite(kPacket);
    // The sprite drawn before the switch is not recorded later either: the sequence number below
    // counts only the two runs made while the census was on.
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "census.csv"), 0) << "no ring yet";
    EXPECT_EQ(gpu_ws_census_set(1), 1);
    run_sprite(kPacket);
    run_sprite(kPacket);
    EXPECT_EQ(gpu_ws_census_seq(), 2u);
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "census.csv"), 2);
    std::ifstream in("census.csv");
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    // The source address is that of the command word, the header plus 4. The sprite is 8 pixels
    // wide, yet both x bounds are recorded as its corner, 10.
    EXPECT_EQ(row, std::to_string(uint32_t(s_frame_count)) + ",0x80050004,0,0,10,10,10,10,0,0x70,0");
    EXPECT_EQ(gpu_ws_census_dump(1, 2, "empty.csv"), 0) << "frames without records: the header only";
    // A file that cannot be opened answers -1, apart from the 0 for a dump without records.
    EXPECT_EQ(gpu_ws_census_dump(0, 10, "/nonexistent/dir/census.csv"), -1);
}

} // namespace
