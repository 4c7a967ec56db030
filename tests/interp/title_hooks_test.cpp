// The draw-distance clamp table.

#include <vector>

#include "interp_rig.h"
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
