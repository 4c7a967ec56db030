// The draw-distance clamp table, and the recognisers that find screen-cull and backdrop-preload
// sites in interpreted code, on word windows and on guest programs.

#include <string>
#include <vector>

#include "interp_rig.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/ws_sites.h"
#include "overlay/title_hooks.h"

namespace itest {
namespace {

TEST(DrawDistanceClamp, KeepsTheFirst256SitesInAddressOrder)
{
    std::vector<PSXDrawDistanceClampSite> sites;
    for (int i = 0; i < 300; ++i)
        sites.push_back({0x80090000u - 4u * (uint32_t)i, 0x1000u + (uint32_t)i, 8, 100});
    testing::internal::CaptureStderr();
    EXPECT_EQ(256, psx_draw_distance_set_clamp_sites(sites.data(), 300));
    EXPECT_EQ("vandoriel: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(256, psx_draw_distance_clamp_site_count());
    // The first 256 given (addresses 0x80090000 down to 0x8008FC04), now sorted, physical.
    const PSXDrawDistanceClampSite *s = psx_draw_distance_clamp_find(0x8008FC04, 0x1000 + 255);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0x0008FC04u, s->address);
    EXPECT_EQ(nullptr, psx_draw_distance_clamp_find(0x8008FC00, 0x1000 + 256)); // the 257th was dropped
    EXPECT_EQ(nullptr, psx_draw_distance_clamp_find(0x80090000, 0x9999));       // word differs
    EXPECT_NE(nullptr, psx_draw_distance_clamp_find(0x00090000, 0x1000));       // any segment
}

TEST(DrawDistanceClamp, LiveOnlyWithTheSwitchOnAndSites)
{
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(0, g_psx_draw_distance_clamp_live);
    const PSXDrawDistanceClampSite site{0x80030000, 0x1234, 9, -5};
    psx_draw_distance_set_clamp_sites(&site, 1);
    EXPECT_EQ(1, g_psx_draw_distance_clamp_live);
    psx_mod_set_draw_distance_clamp(0);
    EXPECT_EQ(0, g_psx_draw_distance_clamp_live);
    EXPECT_EQ(0, psx_mod_draw_distance_clamp_enabled());
}

} // namespace
} // namespace itest

namespace itest {
namespace {

// SLTI and SLTIU words with an immediate, and a BLTZ.
constexpr uint32_t slti(uint32_t imm) { return 0x28820000u | imm; }  // slti v0, a0, imm
constexpr uint32_t sltiu(uint32_t imm) { return 0x2C820000u | imm; } // sltiu v0, a0, imm
constexpr uint32_t kBltz = 0x04800003u;                              // bltz a0, +3

class AutoCull : public vtest::MachineTest {};

TEST_F(AutoCull, AScreenCullNeedsAWidthAndAHeightCompareAndItsVerdictFollowsTheWordAtTheAddress)
{
    const uint32_t at = 0x80040100u;
    poke(at, {slti(320), 0, 0, 0});
    EXPECT_EQ(ws_cull_site(at), 0) << "no height compare in the window";
    poke(at + 0x100, {sltiu(224)});
    EXPECT_EQ(ws_cull_site(at), 0) << "the verdict is kept while the word at the address stays";
    poke(at, {slti(321)});
    EXPECT_EQ(ws_cull_site(at), 1) << "a new word is classified again";
    poke(at + 0x100, {0});
    poke(at + 0x1F8, {sltiu(241)}); // 504 bytes away: inside the window
    poke(at, {slti(320)});
    EXPECT_EQ(ws_cull_site(at), 1);
}

TEST_F(AutoCull, ABltzSiteGuardsAWidthCompareInItsDelaySlotOrAfterTheSubtraction)
{
    const struct {
        const char *what;
        std::vector<uint32_t> words; // the BLTZ at index 1
        int verdict;
    } cases[] = {
        {"compare in the delay slot", {0, kBltz, sltiu(320), sltiu(224)}, 1},
        {"no width compare near", {0, kBltz, 0, sltiu(224)}, 0},
        {"addu then subu then the compare", {0x00853021u, 0x04C00003u, 0, 0x00853023u, sltiu(320), sltiu(224)}, 1},
        {"not a bltz", {0, 0x04810003u, sltiu(320), sltiu(224)}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), int(c.words.size()), 1), c.verdict) << c.what;
    }
    EXPECT_EQ(psx_ws_func_has_screen_cull(nullptr, 0), 0) << "an empty window";
}

} // namespace
} // namespace itest

namespace itest {
namespace {

// The backdrop recogniser on guest code: the two adds after the camera multiply are preload sites
// (the smaller immediate the left one, the larger the right one, 20 apart); with the backdrop hooks
// on, natively wide at 16:9 on a 320-pixel display, their results move outward.
TEST_F(InterpTest, TheBackdropRecogniserWidensTheTwoPreloadsAfterTheCameraMultiply)
{
    gpu_write_gp1(0x08000001u); // 320 pixels
    psx_write_half(0x1F800176u, 1000); // the camera: column (1000 x 0x66666667 >> 32) >> 5 = 12
    const struct {
        const char *what;
        int mode, auto_backdrop, margin;
        uint32_t left, right; // the preloads: plain 12 + 10 and 12 + 30
    } cases[] = {
        // Adaptive: 53 x 20 / 320 rounded up is 4 columns more on each side.
        {"adaptive, natively wide", 2, 1, -2, 18, 46},
        {"a margin of 3", 2, 1, 3, 19, 45},
        {"no margin", 2, 1, 0, 22, 42},
        {"backdrop hooks off", 2, 0, -2, 22, 42},
        {"culling", 1, 1, -2, 22, 42},
    };
    for (const auto &c : cases) {
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_auto_hooks(0, c.auto_backdrop);
        g_ws_bd_margin = c.margin;
        g_ws_bd_from_interp = 0;
        load("backdrop_preload");
        ASSERT_TRUE(run()) << std::hex << declined_at;
        EXPECT_EQ(result(0), 7u) << c.what << ": an ADDU that is no site";
        EXPECT_EQ(result(1), c.left) << c.what;
        EXPECT_EQ(result(2), c.right) << c.what;
        EXPECT_EQ(g_ws_bd_from_interp, c.auto_backdrop && c.mode == 2 ? 1 : 0) << c.what << ": a site applied";
    }
    // Each preload the sites widened is in the backdrop ring: kind 1 left, 2 right, width 20.
    std::vector<char> ring(16384);
    const std::string text(ring.data(), size_t(psx_ws_backdrop_ring_json(ring.data(), int(ring.size()))));
    EXPECT_NE(text.find("\"k\":1,\"wc\":20,\"o\":22,\"fin\":18"), std::string::npos) << text;
    EXPECT_NE(text.find("\"k\":2,\"wc\":20,\"o\":42,\"fin\":46"), std::string::npos) << text;
}

// Automatic recognition on guest code: with it on, compares against a width immediate in a
// function that also compares against a height immediate widen, and so does a BLTZ guarding a
// width compare; the height compare stays.
TEST_F(InterpTest, AutomaticRecognitionWidensTheScreenEdgeTestsOfInterpretedCode)
{
    gpu_write_gp1(0x08000001u);
    const struct {
        const char *what;
        int mode, auto_cull;
        uint32_t slti, sltiu, height, bltz;
    } cases[] = {
        // 330 < 320 + 53; 360 + 53 < 320 + 106 unsigned; 230 < 224; -30 < -53 (the branch).
        {"on, culling 16:9", 1, 1, 1, 1, 0, 0},
        {"off", 1, 0, 0, 0, 0, 1},
        {"on, widescreen off", 0, 1, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_auto_hooks(c.auto_cull, 0);
        load("auto_cull");
        ASSERT_TRUE(run()) << std::hex << declined_at;
        EXPECT_EQ(result(0), c.slti) << c.what;
        EXPECT_EQ(result(1), c.sltiu) << c.what;
        EXPECT_EQ(result(2), c.height) << c.what;
        EXPECT_EQ(result(3), c.bltz) << c.what;
    }
}

} // namespace
} // namespace itest
