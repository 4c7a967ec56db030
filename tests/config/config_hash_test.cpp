// The code-generation configuration hash keys the overlay shard cache together with an external
// build job, so its values are fixed: the expected hashes below are the published reference
// values for these profiles, not values taken from this implementation.

#include "config/config_hash.h"

#include <gtest/gtest.h>

using namespace VandorielV4;

namespace {

// Every list and record table empty, both flags false, every hashed word zero.
GameConfig empty_profile()
{
    GameConfig cfg;
    cfg.widescreen_cull_screen_w_imms.clear();
    cfg.widescreen_cull_screen_h_imms.clear();
    return cfg;
}

TEST(ConfigHash, EmptyProfileHashesToReferenceValue)
{
    EXPECT_EQ(overlay_codegen_config_hash(empty_profile()), 0x08F84D34u);
}

TEST(ConfigHash, ListsAreSortedAndDeduplicatedAndPatchesKeyedByPhysicalAddress)
{
    GameConfig a = empty_profile();
    a.mod_function_entry_funcs = {0x80010000, 0x80010000, 0x80000000};
    a.patches.push_back({"p", 0x80012340, 0x0C004000, 0, ""});
    EXPECT_EQ(overlay_codegen_config_hash(a), 0x9089849Cu);

    GameConfig b = empty_profile();
    b.mod_function_entry_funcs = {0x80000000, 0x80010000};
    b.patches.push_back({"other id", 0x00012340, 0x0C004000, 0, "notes do not count"});
    EXPECT_EQ(overlay_codegen_config_hash(b), 0x9089849Cu);
}

TEST(ConfigHash, LoadChargeBatchKeepsRepeatedValues)
{
    GameConfig cfg = empty_profile();
    cfg.load_charge_batch = true;
    cfg.load_charge_batch_funcs = {0x80020000, 0x80010000, 0x80010000};
    EXPECT_EQ(overlay_codegen_config_hash(cfg), 0x3550E1C4u);
}

TEST(ConfigHash, OptionalListsAddNothingWhenEmpty)
{
    const uint32_t base = overlay_codegen_config_hash(empty_profile());
    GameConfig cfg = empty_profile();
    cfg.widescreen_cull_bgez_sites = {};
    cfg.widescreen_sprite_tag_funcs = {};
    EXPECT_EQ(overlay_codegen_config_hash(cfg), base);

    cfg.widescreen_cull_bgez_sites = {0x80010000};
    EXPECT_NE(overlay_codegen_config_hash(cfg), base);
}

// Builds the profile of the clip-edge / aspect-cone / masked-reject example with its records in
// the given order.
GameConfig clip_edge_profile(bool reversed)
{
    GameConfig cfg = empty_profile();
    cfg.widescreen_cull_clip_edge_x_load_sites = {0x80010000};
    cfg.widescreen_cull_clip_edge_width = 0;
    cfg.widescreen_cull_screen_w_imms = {368, 320};
    WidescreenAspectConeSite s1{0x80020000, 0x28410010, 5, 1, 2, 3, 4, true};
    WidescreenAspectConeSite s2{0x80010000, 0x28410010, 5, 1, 2, 3, 4, false};
    WidescreenMaskedRejectSite m1{0xA0030000, 0x14400003, 0xFF};
    WidescreenMaskedRejectSite m2{0x80010000, 0x14400003, 1};
    cfg.widescreen_cull_aspect_cone_sites = reversed ? std::vector{s2, s1} : std::vector{s1, s2};
    cfg.widescreen_cull_masked_reject = reversed ? std::vector{m2, m1} : std::vector{m1, m2};
    cfg.widescreen_cull_auto_screen_x = true;
    cfg.widescreen_cull_guard_pixels = 16;
    return cfg;
}

TEST(ConfigHash, ClipEdgeConeAndMaskedRejectExampleIsOrderIndependent)
{
    EXPECT_EQ(overlay_codegen_config_hash(clip_edge_profile(false)), 0x374FA8D7u);
    EXPECT_EQ(overlay_codegen_config_hash(clip_edge_profile(true)), 0x374FA8D7u);
}

TEST(ConfigHash, SiteRecordsAndConeScalarsExample)
{
    GameConfig cfg = empty_profile();
    cfg.widescreen_signed_x_bounds = {{0x80050000, 0x24020140}};
    cfg.widescreen_cull_keep = {{0x80060000, 0x28410010, 1}};
    cfg.widescreen_cull_scale = {{0x80070000, 0x0041082A, 1, 160}};
    cfg.widescreen_cull_angle = {{0x80080000, 0x24030010}};
    WidescreenAspectCone &c = cfg.widescreen_cull_aspect_cone;
    c = {1, 2, 3, 4, 5, 6, 7, 8, {9, 10, 11}, {12, 13, 14}, {15, 16, 17}};
    EXPECT_EQ(overlay_codegen_config_hash(cfg), 0x5CFE1252u);
}

} // namespace
