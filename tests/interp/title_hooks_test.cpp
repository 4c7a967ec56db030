// The draw-distance clamp table and the automatic recognition of screen-cull sites.

#include <vector>

#include "interp_rig.h"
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
