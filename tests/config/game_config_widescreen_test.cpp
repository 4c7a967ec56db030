// game.toml widescreen, culling, background and draw-distance tables: what each table accepts,
// its defaults, and the message of each check.

#include "config/game_config.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace VandorielV4;
using namespace config_test;

namespace {

// Smallest profile these tests load. It ends inside [recompiler] with a newline, so the text a
// test appends must open its own table header, otherwise its keys would land in [recompiler]. The
// text range is 0x80010000 to 0x80011000, yet sites such as 0x80012340 and 0x80020000 below still
// load, so those tables are not held to it.
const std::string kBase = R"([game]
name = "T"
exe = "MAIN.EXE"
load_address = "0x80010000"
text_size = "0x1000"
[recompiler]
seeds = "s"
)";

// Rewrites the licence and the profile on every call, so a test may load several profiles in a
// row, each one replacing the last at the same path.
GameConfig load(const std::string &tables)
{
    write_file("proj/licenses/vandoriel-LICENSE", "MIT");
    return load_game_config(write_file("proj/game.toml", kBase + tables));
}

// The loaded config is dropped and just the text of the exception is kept. Callers compare it
// whole, so a change in wording, prefix or printed address fails the test.
std::string load_error(const std::string &tables)
{
    return thrown_text([&] { load(tables); });
}

// Zero-pads to eight digits, as in 0x80010000. That is ten characters and a terminator, which fits
// the buffer.
std::string hex_word(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Path prefix that most loader messages start with. It is resolved against the current directory
// on each call, so it matches only while the working directory stays where the profile was
// written. The masked_reject and bg2d messages are expected without it.
std::string P()
{
    return fs::absolute("proj/game.toml").string();
}

TEST(GameConfigWidescreen, ProfileWithoutTablesHasTheDefaults)
{
    const GameConfig cfg = load("");
    EXPECT_TRUE(cfg.widescreen_native_wide);
    EXPECT_TRUE(cfg.widescreen_offer);
    EXPECT_EQ(cfg.widescreen_cull_screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    EXPECT_EQ(cfg.widescreen_cull_screen_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
    EXPECT_EQ(cfg.widescreen_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(cfg.widescreen_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(cfg.widescreen_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(cfg.widescreen_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(cfg.widescreen_bg2d_ring_cols, 64u);
    EXPECT_EQ(cfg.widescreen_bg2d_layer_count, 3u);
    EXPECT_EQ(cfg.widescreen_bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(cfg.widescreen_bg2d_packet_cap, 1000u);
    EXPECT_EQ(cfg.widescreen_bg2d_init_func, 0u);
    EXPECT_FALSE(cfg.widescreen_auto_ui_in_place);
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone.forward_addr, 0u);
    EXPECT_TRUE(cfg.widescreen_cull_keep.empty());
    EXPECT_TRUE(cfg.draw_distance_clamps.empty());
    // Zero means that no width was set. The helper then takes the first entry of screen_w_imms,
    // here 0x140.
    EXPECT_EQ(cfg.widescreen_cull_clip_edge_width, 0u);
    EXPECT_EQ(widescreen_clip_edge_width(cfg), 0x140u);
}

TEST(GameConfigWidescreen, TopLevelKeysAreReadAndChecked)
{
    const GameConfig cfg = load(R"([widescreen]
sprite_tag_funcs = ["0x80010000"]
sprite_anchor_addr = "0x800A0000"
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
gameplay_state_addr = "0x800B0000"
gameplay_state_values = ["3", "4"]
native_wide = false
nw_left_hud_packet_lo = "0x80100000"
nw_left_hud_packet_hi = "0x80100100"
nw_textured_edge_scale = 400
offer = false
)");
    EXPECT_EQ(cfg.widescreen_sprite_anchor_addr, 0x800A0000u);
    EXPECT_TRUE(cfg.widescreen_auto_ui_in_place);
    EXPECT_TRUE(cfg.widescreen_auto_ui_proportional);
    EXPECT_EQ(cfg.widescreen_gameplay_state_values, (std::vector<uint32_t>{3, 4}));
    EXPECT_FALSE(cfg.widescreen_native_wide);
    EXPECT_EQ(cfg.widescreen_nw_left_hud_packet_hi, 0x80100100u);
    EXPECT_EQ(cfg.widescreen_nw_textured_edge_scale, 400u);
    EXPECT_FALSE(cfg.widescreen_offer);
    // An empty sprite_tag_funcs list loads without an anchor address; only a list with entries
    // requires one, as the cases below show.
    EXPECT_EQ(load("[widescreen]\nauto_ui_anchor = \"edges\"\nsprite_tag_funcs = []\n").widescreen_auto_ui_in_place, false);
    // 0 and 100 are the accepted values next to the gap that is refused; 400, the upper end, is
    // loaded above, and 99 and 401 fail below.
    for (int scale : {0, 100})
        EXPECT_EQ(load("[widescreen]\nnw_textured_edge_scale = " + std::to_string(scale) + "\n")
                      .widescreen_nw_textured_edge_scale,
                  static_cast<uint32_t>(scale));

    const std::string p = P() + ": [widescreen] ";
    // Edge cases of the paired keys: lo equal to hi (5 and 5) is already an empty range, so hi
    // must be greater. An anchor written as "0" counts as missing. An empty gameplay_state_values
    // next to an address gets its own message, not the "set together" one, so it is treated as
    // present. Enum strings are case-sensitive.
    const struct {
        std::string keys, message;
    } cases[] = {
        {"auto_ui_anchor = \"In_Place\"", p + "auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\""},
        {"auto_ui_size = \"big\"", p + "auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"nw_textured_edge_scale = 99", p + "nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_textured_edge_scale = 401", p + "nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_left_hud_packet_lo = \"5\"\nnw_left_hud_packet_hi = \"5\"", p + "nw_left_hud_packet range is empty or reversed"},
        {"nw_left_hud_packet_hi = \"5\"", p + "nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"sprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0\"", p + "sprite_tag_funcs requires sprite_anchor_addr"},
        {"gameplay_state_values = [\"1\"]", p + "gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay_state_addr = \"1\"\ngameplay_state_values = []", p + "gameplay_state_values must not be empty"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error("[widescreen]\n" + c.keys + "\n"), c.message) << c.keys;
}

// The expected word is decoded as a MIPS instruction. 0x24020140 is ADDIU with rs 0, rt 2 and
// immediate 0x140, which loads the constant 320. A LUI passes even with a zero immediate. Each
// refused word breaks one rule: immediate 0, rt 0, rs 1, and the SLTI opcode 0x0A.
TEST(GameConfigWidescreen, SignedXBoundAcceptsScreenEdgeLoadsOnly)
{
    auto bound = [](const char *word) {
        return std::string("[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"") + word + "\"\n";
    };
    EXPECT_EQ(load(bound("0x24020140")).widescreen_signed_x_bounds.size(), 1u);
    EXPECT_EQ(load(bound("0x3C020000")).widescreen_signed_x_bounds.size(), 1u); // LUI, unchecked
    const std::string p = P() + ": [[widescreen.signed_x_bound]] ";
    const struct {
        const char *word;
        std::string message;
    } cases[] = {
        {"0x24020000", p + "ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"0x34000140", p + "ADDIU/ORI expected must not write $zero"},
        {"0x24220140", p + "ADDIU/ORI expected must use rs=$zero"},
        {"0x28020140", p + "expected must be LUI or ADDIU/ORI"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(bound(c.word)), c.message) << c.word;
}

// 0x80012340 and 0x00012340 name the same physical location through different MIPS segments, so
// the second is a duplicate within one table, and the message prints it as the profile wrote it.
// Uniqueness is per table: a keep and a scale record may both sit on that location.
TEST(GameConfigWidescreen, RecordTablesRefuseAliasedSitesButMayShareAnAddress)
{
    auto keep = [](const char *addr) {
        return std::string("[[widescreen.cull.keep]]\naddress = \"") + addr +
               "\"\nexpected = \"0x28410010\"\nresult = 1\n";
    };
    auto scale = [](const char *addr) {
        return std::string("[[widescreen.cull.scale]]\naddress = \"") + addr +
               "\"\nexpected = \"0x0041082A\"\noperand = \"rt\"\nhalf_extent = 160\n";
    };
    EXPECT_EQ(load_error(keep("0x80012340") + keep("0x00012340")),
              P() + ": duplicate [[widescreen.cull.keep]] address 0x00012340");
    const GameConfig cfg = load(keep("0x80012340") + scale("0x00012340"));
    ASSERT_EQ(cfg.widescreen_cull_scale.size(), 1u);
    // The operand is stored as a number: "rt" becomes 1.
    EXPECT_EQ(cfg.widescreen_cull_scale[0].operand, 1u);
    EXPECT_EQ(cfg.widescreen_cull_scale[0].half_extent, 160u);
    EXPECT_EQ(cfg.widescreen_cull_keep[0].result, 1u);
}

// Words are picked to fail one check each. 0x24020140 is ADDIU, not a compare; 0x28410010 is SLTI,
// which keep accepts but scale refuses because scale needs the two-register form. For angles,
// 0x24030400 carries 1024, one past the limit, and 0x2403FFFB carries -5. The scale cases use the
// unaligned address 1 and still report the operand, extent or opcode. An explicit clip_edge_width
// of 0 is refused, although 0 is what the field holds when the key is absent.
TEST(GameConfigWidescreen, CullRecordChecksHaveTheirMessages)
{
    const std::string p = P() + ": ";
    const struct {
        std::string table, message;
    } cases[] = {
        {"[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x24020140\"\nresult = 0",
         p + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x2C410010\"\nresult = 2",
         p + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {"[[widescreen.cull.scale]]\naddress = \"1\"\nexpected = \"0x0041082B\"\noperand = \"rd\"\nhalf_extent = 1",
         p + "[[widescreen.cull.scale]] operand must be rs or rt"},
        {"[[widescreen.cull.scale]]\naddress = \"1\"\nexpected = \"0x0041082B\"\noperand = \"rs\"\nhalf_extent = 1025",
         p + "[[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"[[widescreen.cull.scale]]\naddress = \"1\"\nexpected = \"0x28410010\"\noperand = \"rs\"\nhalf_extent = 1",
         p + "[[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24030400\"",
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x2403FFFB\"",
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80010002\"\nexpected = \"0x240303FF\"",
         p + "cull-angle address 0x80010002 is not instruction-aligned"},
        {"[[widescreen.cull.masked_reject]]\naddress = \"0x80010002\"\nexpected = \"0x14400003\"\nreject_mask = \"1\"",
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"[[widescreen.cull.masked_reject]]\naddress = \"0x80010000\"\nexpected = \"0x14400003\"\nreject_mask = \"0\"",
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {"[widescreen.cull]\nclip_edge_width = 0", p + "[widescreen.cull] clip_edge_width must be 1..1024"},
        {"[widescreen.cull]\nguard_pixels = 257", p + "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nactivation_guard_pixels = -1", p + "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.table + "\n"), c.message) << c.table;
    // Immediate 0x3FF is 1023, the largest angle accepted.
    const GameConfig cfg = load("[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x240303FF\"\n");
    EXPECT_EQ(cfg.widescreen_cull_angle.size(), 1u);
}

TEST(GameConfigWidescreen, MaskedRejectHoldsAtMost256Sites)
{
    // Sites are four bytes apart, so all are aligned and distinct: 256 of them run from 0x80010000
    // to 0x800103FC. Without distinct addresses the 257-site case could fail as a duplicate
    // instead of on the limit.
    auto sites = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "[[widescreen.cull.masked_reject]]\naddress = \"" + hex_word(0x80010000u + i * 4) +
                 "\"\nexpected = \"0x14400003\"\nreject_mask = \"1\"\n";
        return s;
    };
    EXPECT_EQ(load(sites(256)).widescreen_cull_masked_reject.size(), 256u);
    EXPECT_EQ(load_error(sites(257)), "masked_reject supports at most 256 sites");
    EXPECT_EQ(load_error(sites(1) + sites(1)), "duplicate masked_reject address");
}

// Lists are neither sorted nor stripped of repeats. A list that is given replaces its default
// entirely, even when empty, while an absent one keeps it, as the height list does here.
TEST(GameConfigWidescreen, CullListsKeepFileOrderAndScreenImmediatesReplaceDefaults)
{
    const GameConfig cfg = load(R"([widescreen.cull]
bias_sites = ["0x80020000", "0x80010000", "0x80020000"]
screen_w_imms = []
clip_edge_x_load_sites = ["0x80030000"]
auto_backdrop = true
)");
    EXPECT_EQ(cfg.widescreen_cull_bias_sites, (std::vector<uint32_t>{0x80020000, 0x80010000, 0x80020000}));
    EXPECT_TRUE(cfg.widescreen_cull_screen_w_imms.empty());
    EXPECT_EQ(cfg.widescreen_cull_screen_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
    // With no explicit width and no width immediates to take the first from, the helper falls back
    // to 320.
    EXPECT_EQ(widescreen_clip_edge_width(cfg), 320u);
    EXPECT_TRUE(cfg.widescreen_cull_auto_backdrop);
    // Shows two things: the first entry wins, not the smallest, and strings without a 0x prefix
    // are read as hexadecimal, so "170" gives 0x170, which is 368.
    EXPECT_EQ(widescreen_clip_edge_width(load("[widescreen.cull]\nscreen_w_imms = [\"170\", \"140\"]\n")), 0x170u);
    // An explicit width goes ahead of the default immediates, whose first entry would have given
    // 320.
    EXPECT_EQ(widescreen_clip_edge_width(load("[widescreen.cull]\nclip_edge_width = 256\n")), 256u);
}

// Cone table without queue_capacities, so each test adds its own. The text ends inside the table:
// cone keys must be appended before any site, because a site header closes the table. The count
// addresses are two bytes apart, so four-byte alignment is not demanded of them.
const std::string kCone = R"([widescreen.cull.aspect_cone]
forward_addr = "0x800A0000"
object_type_offset = 4
object_reg = 1
x_reg = 2
z_reg = 3
y_reg = 4
queue_reserve = 5
queue_count_addrs = ["0x800B0000", "0x800B0002", "0x800B0004"]
queue_type_masks = ["1", "2", "4"]
)";

// The extra text falls inside the site entry, so it must consist of complete lines ending in a
// newline.
std::string cone_site(const char *expected, const std::string &more = "")
{
    return std::string("[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80010000\"\nexpected = \"") + expected +
           "\"\n" + more;
}

// A site inherits what it leaves out: x_reg 2 comes from the cone, while its own y_reg 9 replaces
// the cone's 4. queue_guard is true unless switched off.
TEST(GameConfigAspectCone, SitesTakeTheirThresholdAndRegistersFromTheCone)
{
    const GameConfig cfg = load(kCone + "queue_capacities = [10, 20, 30]\n" + cone_site("0x28410200", "y_reg = 9\n"));
    const WidescreenAspectCone &c = cfg.widescreen_cull_aspect_cone;
    EXPECT_EQ(c.forward_addr, 0x800A0000u);
    EXPECT_EQ(c.queue_capacities[2], 30u);
    EXPECT_EQ(c.queue_type_masks[2], 4u);
    ASSERT_EQ(cfg.widescreen_cull_aspect_cone_sites.size(), 1u);
    const WidescreenAspectConeSite &s = cfg.widescreen_cull_aspect_cone_sites[0];
    EXPECT_EQ(s.cosine_threshold, 512); // the SLTI immediate 0x200
    EXPECT_EQ(s.x_reg, 2u);
    EXPECT_EQ(s.y_reg, 9u);
    EXPECT_TRUE(s.queue_guard);
}

// When a profile has several faults, the first check reached decides the message. A capacity of -1
// fails while the values are read, but 0 passes that step and fails the later range check, which
// in turn runs before the comparison with the reserve of 5. A capacity of 5 is refused too, since
// the reserve must be strictly smaller. SLT 0x0043082A has no immediate to take a threshold from,
// and 0x2C410200 is the unsigned SLTIU.
TEST(GameConfigAspectCone, ChecksComeInReadingOrder)
{
    const std::string p = P() + ": [widescreen.cull.aspect_cone] ";
    const std::string caps = "queue_capacities = [10, 20, 30]\n";
    const struct {
        std::string text, message;
    } cases[] = {
        // A negative capacity is reported before the (absent) masks are read.
        {"[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 0\nobject_reg = 0\nx_reg = 0\n"
         "z_reg = 0\ny_reg = 0\nqueue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [10, -1, 5]\n",
         p + "queue_capacities values must be non-negative"},
        {kCone + "queue_capacities = [10, 0, 30]\n" + cone_site("0x28410200"), p + "queue_capacities values must be in [1, 32767]"},
        {kCone + "queue_capacities = [10, 5, 30]\n" + cone_site("0x28410200"),
         p + "queue_reserve must be smaller than every queue capacity"},
        {kCone + "queue_capacities = [10, 20]\n", p + "queue_capacities must contain exactly three values"},
        {kCone + caps, p + "requires at least one [[...sites]] entry"},
        {kCone + caps + "sites = []\n", p + "requires at least one [[...sites]] entry"},
        {kCone + caps + cone_site("0x0043082A"),
         P() + ": [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {kCone + caps + cone_site("0x2C410200"),
         P() + ": [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {kCone + caps + cone_site("0x28410200", "x_reg = 32\n"),
         P() + ": [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), c.message) << c.text;

    std::string overlapping = kCone + caps + cone_site("0x28410200");
    // Mask 3 shares bits with masks 1 and 2. The search text must match kCone exactly and is 15
    // characters long; if the spelling there changes, find returns npos and replace throws.
    overlapping.replace(overlapping.find("[\"1\", \"2\", \"4\"]"), 15, "[\"1\", \"2\", \"3\"]");
    EXPECT_EQ(load_error(overlapping), p + "queue_type_masks must not overlap");

    // SLT compares two registers, so the threshold has to be stated in the site.
    const GameConfig slt = load(kCone + caps + cone_site("0x0043082A", "cosine_threshold = 1000\nqueue_guard = false\n"));
    EXPECT_EQ(slt.widescreen_cull_aspect_cone_sites[0].cosine_threshold, 1000);
    EXPECT_FALSE(slt.widescreen_cull_aspect_cone_sites[0].queue_guard);
}

// Keys that are set leave the others at their defaults, as ring_base shows. Zero fails the
// positive check before the power-of-two check, and 48 (32 + 16) fails the latter. 4294967296 is
// 2^32, one past the largest 32-bit value, and is refused rather than wrapped to 0.
TEST(GameConfigBg2d, PositiveValuesAndPowerOfTwoRingColumns)
{
    const GameConfig cfg = load("[widescreen.bg2d]\nring_cols = 128\nlayer_base = \"0x80100000\"\ninit_func = \"0x80020000\"\n");
    EXPECT_EQ(cfg.widescreen_bg2d_ring_cols, 128u);
    EXPECT_EQ(cfg.widescreen_bg2d_layer_base, 0x80100000u);
    EXPECT_EQ(cfg.widescreen_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(cfg.widescreen_bg2d_init_func, 0x80020000u);
    EXPECT_EQ(load_error("[widescreen.bg2d]\nring_cols = 48\n"), "widescreen.bg2d.ring_cols must be a power of two");
    EXPECT_EQ(load_error("[widescreen.bg2d]\nring_cols = 0\n"), "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
    EXPECT_EQ(load_error("[widescreen.bg2d]\npacket_cap = 4294967296\n"),
              "widescreen.bg2d.packet_cap must be a positive 32-bit integer");
}

TEST(GameConfigDrawDistance, ClampSitesMustReadTheirRegister)
{
    // The register and limit are passed as text so that a case can write an integer that fits no
    // 32-bit type.
    auto clamp = [](const char *addr, const char *expected, const char *reg, const char *max) {
        return std::string("[[draw_distance.clamp]]\naddress = \"") + addr + "\"\nexpected = \"" + expected +
               "\"\nreg = " + reg + "\nmax = " + max + "\n";
    };
    // 0x00041080 shifts rt, register 4, left by 2, so the clamped register is read through rt, not
    // rs. The limit is the lowest value allowed.
    const GameConfig cfg = load(clamp("0x80010000", "0x00041080", "4", "-2147483648")); // SLL rt=4
    ASSERT_EQ(cfg.draw_distance_clamps.size(), 1u);
    EXPECT_EQ(cfg.draw_distance_clamps[0].reg, 4u);
    EXPECT_EQ(cfg.draw_distance_clamps[0].max, INT32_MIN);

    const std::string p = P() + ": draw-distance clamp ";
    // 0x00801080 has 4 in its rs field, but SLL ignores rs and shifts register 0, so register 4 is
    // not read. 0x3C040001 is LUI, which only writes register 4. 2147483648 is one above the
    // signed maximum. 0x80010000 and 0xA0010000 are the cached and uncached views of one physical
    // address, hence duplicates.
    const struct {
        std::string text, message;
    } cases[] = {
        {clamp("0x80010000", "0x24820010", "0", "1"), p + "at 0x80010000: reg must be 1..31"},
        {clamp("0x80010000", "0x24820010", "4", "2147483648"), p + "at 0x80010000: max is not a signed 32-bit value"},
        {clamp("0x80010000", "0x00801080", "4", "1"),
         p + "at 0x80010000: expected 0x00801080 must be an ALU instruction that reads reg 4"},
        {clamp("0x80010000", "0x3C040001", "4", "1"),
         p + "at 0x80010000: expected 0x3C040001 must be an ALU instruction that reads reg 4"},
        {clamp("0x80010001", "0x24820010", "4", "1"), p + "address 0x80010001 is not instruction-aligned"},
        {clamp("0x80010000", "0x24820010", "4", "1") + clamp("0xA0010000", "0x24820010", "4", "1"),
         P() + ": duplicate draw-distance clamp address 0xA0010000"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), c.message) << c.text;
}

// A value of the wrong TOML type surfaces as the library's own exception type, not as one of the
// loader's messages, so the type is checked instead of the text. The bias_sites case shows that
// addresses must be strings: a bare integer is refused.
TEST(GameConfigWidescreen, TablesOfTheWrongKindAreTypeErrors)
{
    write_file("proj/licenses/vandoriel-LICENSE", "MIT");
    // A root-level key must come before the first table header in TOML, so this goes in front of
    // kBase and cannot use load(), which appends. For that reason the licence is written by hand
    // above.
    const fs::path top_level = write_file("proj/game.toml", "widescreen = 1\n" + kBase);
    EXPECT_THROW(load_game_config(top_level), toml::type_error);
    EXPECT_THROW(load("[widescreen]\ncull = \"x\"\n"), toml::type_error);
    EXPECT_THROW(load("[widescreen.cull]\nbias_sites = [1]\n"), toml::type_error);
    EXPECT_THROW(load("[widescreen]\nsigned_x_bound = [1]\n"), toml::type_error);
}

} // namespace
