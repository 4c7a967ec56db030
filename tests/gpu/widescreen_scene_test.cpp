// The widescreen runtime's scene mechanisms on a booted machine, each with values worked out by
// hand from its rules: the netplay split view laid out per player, radial screen masks, the view
// record sampled from a camera, screen tags in culling mode, the backdrop-extension latch that
// holds a 2D frame at 4:3, the retained-scene cache, the backdrop classification, tags that share
// a home slot, the grouping of HUD items and the size of a squeezed HUD box.

#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_internal.h"
#include "gpu/ws_sites.h"
#include "core/memory.h"
#include "tests/gpu/ws_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vtest::display;
using vtest::run_command;
using vtest::split_frame;
using vtest::Widescreen;

// GP0 words.
constexpr uint32_t vtx(int x, int y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

// A flat quad (0, 0)-(320, 240) and a small flat triangle.
const std::vector<uint32_t> kScreenQuad = {0x28000000u, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)};
const std::vector<uint32_t> kTriangle = {0x20FFFFFFu, vtx(10, 10), vtx(20, 10), vtx(10, 20)};

TEST_F(Widescreen, ANetplaySplitViewIsLaidOutPerPlayerAndWidenedOnItsOwn)
{
    gpu_write_gp1(0x03000000u); // the display on: a split screen is looked for only on a shown one
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 0);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "no split seen yet";
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    split_frame();
    // e = (320 x 16 x 3 + 9 x 2) / (9 x 4) = 427, less the half width 160: 267; 133 on each side.
    for (int slot : {0, 1}) {
        gpu_ws_set_netplay_local_viewport(1, slot);
        int x = -1, base = -1, width = -1, extra = -1;
        ASSERT_EQ(ws_local_viewport_layout(&x, &base, &width, &extra), 1) << slot;
        EXPECT_EQ(x, slot ? 160 : 0);
        EXPECT_EQ(base, 160);
        EXPECT_EQ(width, 426);
        EXPECT_EQ(extra, 133);
        EXPECT_EQ(ws_nw_configured_offset(), 133);
        EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
        EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), slot ? 160 : 0);
        EXPECT_EQ(gpu_ws_display_width(), 160);
    }
    // In culling mode the split view is served by the width loads: half the display width becomes
    // 160 x 4/3 rounded up; other values stay.
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "laid out only natively wide";
    // Nine frames without a split: the split is no longer recent.
    gpu_ws_configure(16, 9, 0, 0, 2);
    for (int i = 0; i < 9; ++i) gpu_vblank_tick();
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
}

TEST_F(Widescreen, ARadialScreenMaskScalesAboutTheScreenCentre)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    constexpr uint32_t at = 0x80050004u;
    run_command(at, kScreenQuad);
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(at - 4, 70.0f), 0) << "scales above 64 are refused";
    int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0) << "not tagged";
    ASSERT_EQ(gpu_ws_tag_radial_screen_mask_quad(at - 4, 1.5f), 1);
    ASSERT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    // (x - 160) x 1.5 + 160 and (y - 120) x 1.5 + 120.
    EXPECT_EQ(std::vector<int32_t>(xs, xs + 4), (std::vector<int32_t>{-80, 400, -80, 400}));
    EXPECT_EQ(std::vector<int32_t>(ys, ys + 4), (std::vector<int32_t>{-60, -60, 300, 300}));
    s_frame_count += 3;
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0) << "three frames on the tag is stale";
}

TEST_F(Widescreen, TheViewRecordFollowsTheCameraWithinItsBounds)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    constexpr uint32_t cam = 0x80070000u, lo = cam + 2, hi = cam + 4, active = cam + 6;
    gpu_ws_set_view_anchor(cam, lo, hi, active);
    struct {
        int16_t c, lo, hi;
        uint8_t active;
        std::array<int32_t, 5> view; // left, right reveal; shift, left and right remainder
    } cases[] = {
        {500, 0, 1000, 1, {53, 53, 0, 0, 0}},    // room on both sides
        {20, 0, 1000, 1, {20, 86, -33, 0, 0}},   // near the left bound: the reveal moves right
        {990, 0, 1000, 1, {96, 10, 43, 0, 0}},   // near the right bound
        {20, 0, 50, 1, {20, 30, -5, 28, 28}},    // a map narrower than the wide view
        {2000, 0, 1000, 1, {53, 53, 0, 0, 0}},   // outside the bounds
        {500, 0, 1000, 0, {53, 53, 0, 0, 0}},    // the active byte clear
    };
    for (const auto &c : cases) {
        psx_write_half(cam, uint16_t(c.c));
        psx_write_half(lo, uint16_t(c.lo));
        psx_write_half(hi, uint16_t(c.hi));
        psx_write_byte(active, c.active);
        ws_view_sample();
        WsView v{};
        ws_view_current(&v);
        EXPECT_EQ((std::array<int32_t, 5>{v.left, v.right, v.shift, v.pad_left, v.pad_right}), c.view)
            << "camera " << c.c << " in " << c.lo << ".." << c.hi;
    }
    // The override replaces the bounds read from the guest; one with max below min is refused.
    EXPECT_EQ(gpu_ws_set_view_bounds_override(1, 100, 50), 0);
    ASSERT_EQ(gpu_ws_set_view_bounds_override(1, 0, 50), 1);
    psx_write_half(cam, 20);
    psx_write_half(hi, 1000);
    psx_write_byte(active, 1);
    ws_view_sample();
    WsView v{};
    ws_view_current(&v);
    EXPECT_EQ(v.right, 30);
    // A sample two frames old is not used.
    s_frame_count += 2;
    ws_view_current(&v);
    EXPECT_EQ((std::array<int32_t, 5>{v.left, v.right, v.shift, v.pad_left, v.pad_right}),
              (std::array<int32_t, 5>{53, 53, 0, 0, 0}));
}

TEST_F(Widescreen, ScreenTagsSqueezeAQuadAboutTheirAnchorsInCullingMode)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    constexpr uint32_t at = 0x80050004u;
    const std::vector<uint32_t> bar = {0x28FF0000u, vtx(40, 200), vtx(280, 200), vtx(40, 210), vtx(280, 210)};
    run_command(at, bar);
    EXPECT_EQ(gpu_ws_tag_stretched_prim(at - 4, 280, 40, 0, 320), 0) << "left must be below right";
    ASSERT_EQ(gpu_ws_tag_stretched_prim(at - 4, 40, 280, 0, 320), 1);
    // Its ends scale about their own anchors (40 about 0 to 30, 280 about 320 to 290) and the quad
    // is mapped onto them.
    int32_t xs[4] = {40, 280, 40, 280};
    ws_screen_transform_quad(xs);
    EXPECT_EQ(std::vector<int32_t>(xs, xs + 4), (std::vector<int32_t>{30, 290, 30, 290}));
    // A plain screen tag scales about its anchor: 160 + (40 - 160) x 3/4 = 70.
    ASSERT_EQ(gpu_ws_tag_screen_prim(at - 4, 160), 1);
    int32_t ys[4] = {40, 280, 40, 280};
    ws_screen_transform_quad(ys);
    EXPECT_EQ(std::vector<int32_t>(ys, ys + 4), (std::vector<int32_t>{70, 250, 70, 250}));
    // Other contents at the tagged address no longer match the tag's guard.
    std::vector<uint32_t> moved = bar;
    moved[1] = vtx(41, 200);
    run_command(at, moved);
    int32_t zs[4] = {40, 280, 40, 280};
    ws_screen_transform_quad(zs);
    EXPECT_EQ(zs[0], 40);
}

// A 2D frame (a textured rectangle at x with width, then a triangle that ends the rectangles) in a
// frame whose polygons overhang the screen, natively wide at 16:9.
void frame_2d(uint64_t f, int x, int width)
{
    s_frame_count = f;
    for (int i = 0; i < 4; ++i) ws_note_overhang();
    run_command(0x80050004u, {0x64808080u, vtx(x, 0), 0, 240u << 16 | uint32_t(width)});
    run_command(0x80050104u, kTriangle);
}

TEST_F(Widescreen, ABackdropThatCoversOnlyThe43AreaHoldsTheFrameAt43)
{
    gpu_ws_set_full_2d(0);
    psx_write_word(0x80010000u, 1);
    const uint32_t gameplay = 1;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gameplay, 1); // gameplay, judged by evidence
    gpu_ws_configure(16, 9, 0, 0, 2);
    gputest::draw_area(0, 0, 1023, 511);
    const struct {
        const char *what;
        int x, width;
        int at43;
    } cases[] = {
        {"the 4:3 area covered, the margins bare", 0, 320, 1},
        // The cell grid covers 54 columns of 8 pixels from -53, 432 pixels: a rectangle must reach
        // the centre of the last one.
        {"the whole wide area covered", -53, 432, 0},
        {"less than 90% of the 4:3 area covered", 0, 200, 0},
    };
    uint64_t f = 6000;
    for (const auto &c : cases) {
        f += 100;
        gpu_ws_reset_frame_trackers();
        // Two such frames in a row latch the verdict; the overhanging polygons alone would keep the
        // frame widescreen.
        frame_2d(f - 1, c.x, c.width);
        frame_2d(f, c.x, c.width);
        EXPECT_EQ(gpu_ws_present_native_43(), c.at43) << c.what;
        WidescreenDebugInfo dbg{};
        gpu_ws_get_debug(&dbg);
        EXPECT_EQ(dbg.bdx_latch, c.at43) << c.what;
    }
}

TEST_F(Widescreen, ARetainedSceneKeepsItsDecisionWhileTheDisplayStaysOnTheSameBuffer)
{
    // Gameplay (the gate's word 1) with a full-2D title says widescreen, otherwise 4:3.
    psx_write_word(0x80010000u, 1);
    const uint32_t gameplay = 1;
    gpu_ws_set_gameplay_state_gate(0x80010000u, &gameplay, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    static int predicate;
    psx_mod_set_retained_scene_predicate([] { return predicate; });
    const struct {
        const char *what;
        int predicate;
        uint32_t state; // the gate's word: 1 gameplay
        int display_x;
        int at43;
    } steps[] = {
        {"1 caches this scene's widescreen", 1, 1, 0, 0},
        {"2 on the same buffer keeps it though the scene says 4:3", 2, 0, 0, 0},
        {"2 on another buffer drops it", 2, 0, 320, 1},
        {"2 back on the first buffer, no longer armed", 2, 0, 0, 1},
        {"1 answers the cached 4:3", 1, 1, 0, 1},
        {"0 follows the scene", 0, 1, 0, 0},
    };
    for (const auto &s : steps) {
        predicate = s.predicate;
        psx_write_word(0x80010000u, s.state);
        gpu_write_gp1(0x05000000u | uint32_t(s.display_x));
        EXPECT_EQ(gpu_ws_present_native_43(), s.at43) << s.what;
    }
    // A movie frame is presented at 4:3 and leaves 4:3 in the cache.
    s_frame_count++;
    predicate = 1;
    gpu_write_gp1(0x08000011u); // 24-bit
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    s_frame_count++;
    display();
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the cached 4:3 of the movie";
    psx_mod_set_retained_scene_predicate(nullptr);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "without the predicate the scene decides";
}

TEST_F(Widescreen, TheBackdropClassificationOfEachKindOfCommand)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gputest::draw_area(0, 0, 1023, 511);
    constexpr uint32_t at = 0x80050004u;
    const std::vector<uint32_t> textured = {0x24808080u, vtx(0, 0), 0, vtx(8, 0), 0, vtx(0, 8), 0};
    const std::vector<uint32_t> gouraud = {0x30000000u, vtx(0, 0), 0, vtx(8, 0), 0, vtx(0, 8)};

    // Before the frame's first gouraud polygon: with phase backdrops everything is backdrop,
    // without it only tagged commands; after it nothing.
    gpu_ws_set_nw_phase_backdrop(1);
    run_command(at, kTriangle);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "phase, before the 3D";
    run_command(at + 0x100, gouraud);
    run_command(at, kTriangle);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "phase, after the 3D";
    s_frame_count++;
    run_command(at, kTriangle);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame starts before the 3D";
    gpu_ws_set_nw_phase_backdrop(0);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "untagged, without phase backdrops";

    // Textured polygons get the textured-edge treatment when it is on.
    gpu_ws_set_nw_textured_edges(1, 150);
    run_command(at, textured);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    gpu_ws_set_nw_textured_edges(0, 100);

    // A background tag wins over everything; a tagged world primitive is never backdrop.
    ASSERT_EQ(gpu_ws_tag_background_prim(at - 4), 1);
    run_command(at, textured);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "background tag";
    EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
    ASSERT_EQ(gpu_ws_tag_world_primitive(at + 0x200 - 4, 1), 1);
    gpu_ws_set_nw_phase_backdrop(1);
    s_frame_count++;
    run_command(at + 0x200, kTriangle);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "world primitive";
    EXPECT_EQ(gpu_ws_tag_background_prim(at + 0x100 - 4), 1) << "an opaque gouraud polygon";
    psx_write_word(at + 0x100, 0x32000000u);
    EXPECT_EQ(gpu_ws_tag_background_prim(at + 0x100 - 4), 0) << "a semi-transparent one is refused";
}

TEST_F(Widescreen, AnExplicitHudAnchorMovesItsPacketToTheWideEdgeOnlyWhileRenderingNativelyWide)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    constexpr uint32_t at = 0x80050004u;
    const std::vector<uint32_t> box = {0x28FF0000u, vtx(150, 10), vtx(170, 10), vtx(150, 20), vtx(170, 20)};
    const struct {
        int side;
        bool at43;
        int32_t shift;
    } cases[] = {{1, false, 53}, {-1, false, -53}, {0, false, 0}, {1, true, 0}, {-1, true, 0}};
    for (const auto &c : cases) {
        s_frame_count++;
        gpu_ws_set_native_scene_predicate(c.at43 ? GpuWsScenePredicate([] { return 1; }) : nullptr);
        run_command(at, box);
        ASSERT_EQ(gpu_ws_tag_hud_prim(at - 4, c.side), 1);
        int32_t xs[4] = {150, 170, 150, 170};
        ws_nw_hud_shift_vertices(xs, 4);
        EXPECT_EQ(xs[0] - 150, c.shift) << "side " << c.side << (c.at43 ? " at 4:3" : "");
        EXPECT_EQ(xs[1] - 170, c.shift);
        EXPECT_EQ(ws_nw_hud_shift(150, 20), c.shift);
    }
    gpu_ws_set_native_scene_predicate(nullptr);
}

// A flat 1 x 1 rectangle at the command address of a packet whose header is at header.
bool tagged_after_running(uint32_t header)
{
    run_command(header + 4, {0x68FFFFFFu, vtx(5, 5)});
    return psx_ws_prim_is_tagged() != 0;
}

TEST_F(Widescreen, ANinthTagOnAFullHomeSlotReplacesAStaleOneBeforeALiveOne)
{
    constexpr uint32_t kAnchor = 0x80060000u;
    gpu_ws_configure(16, 9, kAnchor, 0, 1);
    // Packets 0x4000 bytes apart share a home slot of the 4096-entry sprite tag table.
    auto header = [](int k) { return 0x80100000u + 0x4000u * uint32_t(k); };
    auto tag = [&](int k) {
        cpu.gpr[4] = header(k);
        psx_ws_sprite_tag(&cpu);
    };
    // All eight probed slots live: the ninth takes the home slot.
    for (int k = 0; k <= 8; ++k) tag(k);
    for (int k = 0; k <= 8; ++k) EXPECT_EQ(tagged_after_running(header(k)), k != 0) << "all live, packet " << k;
    // One of the eight stale (not tagged again for three frames): the ninth takes its slot.
    gpu_ws_reset_tag_tables();
    for (int k = 0; k <= 7; ++k) tag(k);
    s_frame_count += 3;
    for (int k : {0, 1, 2, 3, 4, 6, 7}) tag(k);
    tag(8);
    for (int k = 0; k <= 8; ++k) EXPECT_EQ(tagged_after_running(header(k)), k != 5) << "one stale, packet " << k;
}

TEST(WsUiGroups, NeighboursJoinByOverlapAndNearbyItemsOfOneFamilyJoinEvenApart)
{
    using wsrt::WsUiGroupItem;
    // A at 100..110 and C at 130..140 on one row (20 pixels apart), B far away between them in
    // the list; W = 320.
    auto items = [](uint32_t c_family, int32_t c_x) {
        return std::vector<WsUiGroupItem>{
            {5, 100, 10, 50, 8, 0, 0}, {9, 0, 10, 200, 8, 0, 0}, {c_family, c_x, 10, 50, 8, 0, 0}};
    };
    const struct {
        const char *what;
        uint32_t c_family;
        int32_t c_x;
        int dense, in_place;
        std::array<uint32_t, 3> roots;
        std::array<int32_t, 3> anchors;
    } cases[] = {
        {"one family 20 apart", 5, 130, 0, 0, {0, 1, 0}, {160, 0, 160}},
        {"one family 20 apart, in place", 5, 130, 0, 1, {0, 1, 0}, {120, 5, 120}},
        {"other families 20 apart", 6, 130, 0, 0, {0, 1, 2}, {0, 0, 160}},
        {"one family 30 apart", 5, 140, 0, 0, {0, 1, 2}, {0, 0, 160}},
        {"dense", 5, 130, 1, 0, {0, 1, 2}, {160, 160, 160}},
    };
    for (const auto &c : cases) {
        std::vector<WsUiGroupItem> v = items(c.c_family, c.c_x);
        wsrt::ws_ui_group_assign(v.data(), 3, 320, c.dense, c.in_place);
        EXPECT_EQ((std::array<uint32_t, 3>{v[0].root, v[1].root, v[2].root}), c.roots) << c.what;
        EXPECT_EQ((std::array<int32_t, 3>{v[0].anchor, v[1].anchor, v[2].anchor}), c.anchors) << c.what;
    }
}

TEST_F(Widescreen, AHudBoxShrinksAboutItsGroupsAnchorsByTheCullingRatioAndOptionallyInHeight)
{
    // A 40 x 8 box at (10, 20) on the HUD layer of a linked list: its group spans 10..50, so its
    // anchors are the left edge (x 0) and its top (20).
    constexpr uint32_t list = 0x80060000u, node = list + 0x10;
    const std::vector<uint32_t> rect = {0x60FFFFFFu, vtx(10, 20), 8u << 16 | 40u};
    const struct {
        const char *what;
        int num, den, proportional;
        std::array<int32_t, 4> xywh;
    } cases[] = {
        {"16:9: 10 x 3/4 rounded, 40 x 3/4", 16, 9, 0, {8, 20, 30, 8}},
        {"16:9 proportional: the size factor is 1", 16, 9, 1, {8, 20, 30, 8}},
        {"21:9: 10 x 4/7 rounded, 40 x 4/7", 21, 9, 0, {6, 20, 23, 8}},
        {"21:9 proportional: x and height by 0.873 more", 21, 9, 1, {5, 20, 20, 7}},
    };
    for (const auto &c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        gpu_ws_set_auto_ui_squash(1);
        gpu_ws_set_auto_ui_proportional(c.proportional);
        // An empty node, then the box's node, the end of the list.
        psx_write_word(list, node & 0xFFFFFFu);
        psx_write_word(node, 3u << 24 | 0xFFFFFFu);
        for (size_t i = 0; i < rect.size(); ++i) psx_write_word(node + 4 + 4 * uint32_t(i), rect[i]);
        gpu_ws_prepass_linked_list(list);
        run_command(node + 4, rect); // as the list's transfer sends it
        int32_t x = 10, y = 20, w = 40, h = 8;
        ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1) << c.what;
        EXPECT_EQ((std::array<int32_t, 4>{x, y, w, h}), c.xywh) << c.what;
    }
}

} // namespace
