// The option tables of game.toml: defaults, precedence within the block, value checks with their
// messages, and the name and ratio parsers.

#include "config/runtime_options.h"

#include "config/toml_access.h"
#include "fixtures.h"

#include <gtest/gtest.h>

using namespace VandorielV4;
using namespace config_test;

namespace {

// The base directory for relative paths in the options. The expected paths below are built from it
// in the same way.
const fs::path kRoot = "/projects/title";

// Takes two steps: the text becomes a TOML document labelled game.toml, then the option tables are
// read from it. Exceptions from either step reach the caller.
RuntimeConfig parse(const std::string &text)
{
    return parse_runtime_block(toml_access::parse_text(text, "game.toml"), kRoot);
}

std::string parse_error(const std::string &text)
{
    return thrown_text([&] { parse(text); });
}

TEST(RuntimeBlock, DocumentWithoutOptionTablesGivesTheDefaults)
{
    // The document has a [game] table but none of the option tables, so each value below comes
    // from the reader itself.
    const RuntimeConfig rc = parse("[game]\nname = \"x\"\n");
    EXPECT_EQ(rc.language, "en");
    EXPECT_EQ(rc.renderer, 1);
    EXPECT_EQ(rc.resolution_reference_lines, 240);
    EXPECT_EQ(rc.buffer_ms, 180);
    EXPECT_EQ(rc.aspect_ratio_width, 4);
    EXPECT_EQ(rc.aspect_ratio_height, 3);
    // The default equals the lowest value that the range check accepts; 3 is refused.
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(rc.pgxp_depth_threshold, 4096.0);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_TRUE(rc.openbios);
    EXPECT_TRUE(rc.bios_hle);
    EXPECT_TRUE(rc.hle_scheduler);
    // Zero stands apart from what the option can be set to: native is stored as 1, display as -1
    // and a line count as itself. A window width of 0 likewise lies outside the accepted
    // 640..7680.
    EXPECT_EQ(rc.internal_resolution, 0);
    EXPECT_EQ(rc.window_width, 0);
    // The factor is kept in thousandths, so 1000 means 1.0.
    EXPECT_EQ(rc.supersample_milli, 1000);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.dithering, 1);
    EXPECT_EQ(rc.pgxp_tolerance, 0.5);
    EXPECT_EQ(rc.guest_cycle_scale, 1u);
    EXPECT_EQ(rc.multitap_port, 1);
    EXPECT_EQ(rc.pelvorn_timing_mode, "stock");
    // The mode already reads "stock" here, so the separate flag is what tells a document without
    // the table from one that has it.
    EXPECT_FALSE(rc.pelvorn_timing_present);
    EXPECT_FALSE(rc.debug_port_given);
    EXPECT_TRUE(rc.warm_cd_routes.empty());
}

TEST(RuntimeBlock, RuntimeLanguageWinsOverLocalization)
{
    const std::string loc = "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n";
    // All three sources are present and the [runtime] key wins. Without it, "default" beats
    // "language" inside [localization], which is why the next line gives "de" and not "fr".
    EXPECT_EQ(parse(loc + "[runtime]\nlanguage = \"es\"\n").language, "es");
    EXPECT_EQ(parse(loc).language, "de");

    // Three entries go in and two come out: the one with an empty code is dropped without an
    // error, and the one without a label takes its code as the label.
    const RuntimeConfig rc = parse("[localization]\nlanguages = [{code = \"ja\"}, {code = \"\"}, {code = \"fr\", "
                                   "label = \"Français\"}]\n");
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[0].label, "ja");
    EXPECT_EQ(rc.languages[1].label, "Français");
    // A string in place of the array gives an empty list. Other options with a wrong type throw,
    // so this key is more lenient.
    EXPECT_TRUE(parse("[localization]\nlanguages = \"ja\"\n").languages.empty());
}

TEST(RuntimeBlock, ValuesOutsideTheirRangeStopTheReadWithTheirMessage)
{
    // Numeric rows sit just outside a limit where they can: 65536 above 65535, 61 above 60, 639
    // below 640. The address floor is checked on its physical part, and 0x800000 is the first
    // value past 0x7FFFFF; a negative floor is printed in decimal, other bad ones in hex.
    const struct {
        std::string text, message;
    } cases[] = {
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ncontroller = \"Analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\noverlay_region_floor = 0x800000",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x00800000"},
        {"[runtime]\noverlay_region_floor = -5",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -5"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:/x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"/x\"", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\\\..\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[pelvorn_timing]\nextra_late = 61", "[pelvorn_timing] extra_late out of range (0..60): 61"},
        {"[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
        {"[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"[video]\ninternal_resolution = 1",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
        {"[video]\ndynamic_resolution_min = \"8641\"",
         "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
         "lines"},
        {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"[video]\nbloom = 2.5", "[video] bloom out of range (0.0..2.0): 2.5"},
        {"[video]\nsupersample = 4.0001", "[video] supersample out of range (1.0..4.0): 4.0001"},
        {"[video]\ntexture_filtering = \"sharp\"", "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": sharp"},
        {"[video]\nanisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"[video]\ndithering = \"Scaled\"", "[video] dithering must be \"on\", \"fine\" or \"off\": Scaled"},
        {"[video]\npgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = \"lcd\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"[video]\nvsync = \"On\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": On"},
        {"[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"3:4\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 3:4"},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\ndirect_shortcut = \"\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got ''"},
        {"[controller]\ndirect_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[controller]\np1_mode = \"hybrid\"",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
    };
    // The whole message is compared, so its wording, brackets and number format are part of what
    // these rows fix. Each text is its own document, and one bad value is enough to stop the read.
    for (const auto &c : cases) EXPECT_EQ(parse_error(c.text + "\n"), c.message) << c.text;
}

TEST(RuntimeBlock, AcceptedValuesAreConvertedAndStored)
{
    const RuntimeConfig rc = parse(R"([runtime]
debug_port = 65535
controller = "DualShock"
memcard_dir = "cards"
overlay_region_floor = "80010000"
overlay_native_block = ["0x80020000"]
overlay_capture_persist_dir = "caps/overlays"
overlay_autocompile_cmd = ""
turbo_loads = false
[pelvorn_timing]
mode = "EASY"
[video]
internal_resolution = "NATIVE"
dynamic_resolution_min = "1080"
supersample = 4
bloom = 2
scanline_strength = 3
post_shader = "shaders/crt.pfx"
texture_filtering = "xbr"
vsync = "adaptive"
dithering = "scaled"
aspect_ratio = "16:9"
pgxp_tolerance = 2
[controller]
default_analog = false
p2_mode = "Analog"
multitap = false
direct_shortcut = "rewind"
direct_shortcut_button = "l3"
)");
    EXPECT_EQ(rc.debug_port, 65535);
    EXPECT_EQ(rc.controller, "dualshock");
    // Relative paths for memory cards and shaders are joined to the project root. The capture
    // directory below is also relative but is kept as written.
    EXPECT_EQ(rc.memcard_dir, kRoot / "cards");
    // The string is read as hex although it has no 0x prefix, and the segment bits stay in the
    // stored value. Only the range check looks at the physical part.
    EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
    EXPECT_EQ(rc.overlay_native_block, std::vector<uint32_t>{0x80020000});
    EXPECT_EQ(rc.overlay_capture_persist_dir, "caps/overlays");
    // An empty command counts as none given, although the key is present.
    EXPECT_FALSE(rc.overlay_autocompile_cmd_given);
    // The flag records that the key was present, not its value: turbo_loads is false in this
    // document.
    EXPECT_TRUE(rc.turbo_loads_given);
    EXPECT_TRUE(rc.pelvorn_timing_present);
    EXPECT_EQ(rc.pelvorn_timing_mode, "easy");
    EXPECT_EQ(rc.internal_resolution, 1);
    // The line count was written as the string "1080" and comes back as a number.
    EXPECT_EQ(rc.dynamic_resolution_min, 1080);
    // A whole number is accepted where a fraction is allowed, and 4 is the inclusive upper limit,
    // stored as 4000.
    EXPECT_EQ(rc.supersample_milli, 4000);
    EXPECT_EQ(rc.bloom, 2.0f);
    // The document says 3. This option is pulled back to 1.0, whereas a bloom above its limit
    // stops the read.
    EXPECT_EQ(rc.scanline_strength, 1.0);
    EXPECT_EQ(rc.post_shader, kRoot / "shaders/crt.pfx");
    EXPECT_EQ(rc.texture_filtering, 3);
    // Adaptive is stored as a negative number, so code that uses the value must not treat it as a
    // plain on or off.
    EXPECT_EQ(rc.vsync, -1);
    // "scaled" in lower case is accepted and gives 1, the same value as the default.
    EXPECT_EQ(rc.dithering, 1);
    EXPECT_EQ(rc.aspect_ratio_width, 16);
    EXPECT_EQ(rc.aspect_ratio_height, 9);
    EXPECT_EQ(rc.pgxp_tolerance, 2.0);
    EXPECT_TRUE(rc.pgxp_tolerance_given);
    // default_analog = false moves both pads from the default 1 to 2, and then p2_mode = "Analog"
    // puts the second pad back to 1. The setting for a single pad therefore outranks the shared
    // one.
    EXPECT_EQ(rc.p1_mode, 2);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_TRUE(rc.pad_mode_given);
    EXPECT_TRUE(rc.multitap_given);
    EXPECT_FALSE(rc.multitap);
    EXPECT_EQ(rc.direct_shortcut_button, "l3");
    EXPECT_EQ(parse("[video]\nsupersample = 1.5\n").supersample_milli, 1500);
    EXPECT_EQ(parse("[video]\ninternal_resolution = \"display\"\n").internal_resolution, -1);
    // An empty directory is allowed and leaves the option unset; the path checks apply to text
    // that is there.
    EXPECT_TRUE(parse("[runtime]\noverlay_capture_persist_dir = \"\"\n").overlay_capture_persist_dir.empty());
    // A button without a shortcut is dropped silently. The reverse, a shortcut without its button,
    // is an error, since it could never be triggered.
    EXPECT_TRUE(parse("[controller]\ndirect_shortcut_button = \"l3\"\n").direct_shortcut_button.empty());
}

TEST(RuntimeBlock, WarmRoutesAreCheckedAndDuplicatesRefused)
{
    // The single table and the array may stand side by side, and the single route comes first in
    // the result. Both routes use arm 100, yet they are distinct because their first LBAs are 200
    // and 250.
    const RuntimeConfig rc = parse(R"([runtime]
warm_cd_route = {arm_lba = 100, lbas = [200, 300]}
warm_cd_routes = [{arm_lba = 100, lbas = [250], instant_max_per_frame = 64}]
)");
    ASSERT_EQ(rc.warm_cd_routes.size(), 2u);
    // The first route names no limit of its own and gets 32; the second sets 64.
    EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<uint32_t>{200, 300}));
    EXPECT_EQ(rc.warm_cd_routes[1].instant_max_per_frame, 64);

    std::string seventeen = "[runtime]\nwarm_cd_routes = [";
    // The arm values run from 0 to 16 and so differ, which leaves the count of 17 as the one
    // reason for refusal. The std::string in the middle is needed because two character pointers
    // cannot be added.
    for (int i = 0; i < 17; ++i) seventeen += (i ? ", " : "") + std::string("{arm_lba = ") + std::to_string(i) + ", lbas = [1]}";
    // A route is identified by its arm and its first LBA alone, so [9, 1] and [9] clash under arm
    // 5. The index in the messages counts within the array: in the last row the earlier route came
    // from the single table, and the clash is still reported as entry 0. LBAs must fit a signed
    // 32-bit number, and 2147483648 is the first that does not.
    const struct {
        std::string text, message;
    } cases[] = {
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {seventeen + "]", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = []}]",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1}]", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = -1, lbas = [1]}]",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [2147483648]}]",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [1], instant_max_per_frame = 4097}]",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 5, lbas = [9, 1]}, {arm_lba = 5, lbas = [9]}]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 5 / first LBA 9"},
        {"[runtime]\nwarm_cd_route = {arm_lba = 5, lbas = [9]}\nwarm_cd_routes = [{arm_lba = 5, lbas = [9]}]",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 5 / first LBA 9"},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_error(c.text + "\n"), c.message) << c.text;
}

TEST(RuntimeBlock, GuestCycleScaleGatesWatchAlignedMainRam)
{
    // The first gate leaves out the mask and the second leaves out the size, so both defaults
    // show: all 32 bits are compared, and 4 bytes are read.
    const RuntimeConfig rc = parse("[timing]\nguest_cycle_scale = 4\nguest_cycle_scale_gate = [{addr = 0xA0010000, "
                                   "size = 2, value = 7}, {addr = 0x80010004, value = 1, mask = 255}]\n");
    ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 2u);
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].size, 2u);
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(rc.guest_cycle_scale_gate[1].size, 4u);
    EXPECT_EQ(rc.guest_cycle_scale_gate[1].mask, 255u);
    // One table without an array is accepted as a list of one, and a plain physical address such
    // as 16 counts as main RAM.
    EXPECT_EQ(parse("[timing]\nguest_cycle_scale_gate = {addr = 16, value = 1}\n").guest_cycle_scale_gate.size(), 1u);

    const std::string bad_addr =
        "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    // No size is given, so 4 applies, and 0x80010002 is not a multiple of 4.
    EXPECT_EQ(parse_error("[timing]\nguest_cycle_scale_gate = {addr = 0x80010002, value = 1}\n"), bad_addr);
    // A size of 1 rules out alignment as the cause: the address is simply the first one past main
    // RAM.
    EXPECT_EQ(parse_error("[timing]\nguest_cycle_scale_gate = {addr = 0x80800000, size = 1, value = 1}\n"), bad_addr);
    EXPECT_EQ(parse_error("[timing]\nguest_cycle_scale_gate = {addr = 16, size = 3, value = 1}\n"), bad_addr);
    // 4294967296 is 2 to the power of 32, one more than the largest value allowed. It has to be
    // refused, because cutting it to 32 bits would turn it into 0.
    EXPECT_EQ(parse_error("[timing]\nguest_cycle_scale_gate = {addr = 16, value = 4294967296}\n"),
              "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF");
    // The same predicate is accepted alone above, so nine copies of it can fail only by their
    // number.
    std::string nine = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < 9; ++i) nine += (i ? ", " : "") + std::string("{addr = 16, value = 1}");
    EXPECT_EQ(parse_error(nine + "]\n"), "[timing] guest_cycle_scale_gate: at most 8 predicates");
    // A gate without a value fails in the lookup of the key, so it raises the standard exception
    // and not one of the reader's own messages.
    EXPECT_THROW(parse("[timing]\nguest_cycle_scale_gate = {addr = 16}\n"), std::out_of_range);
}

TEST(RuntimeBlock, WrongTomlTypesRaiseTheLibraryTypeError)
{
    // Nothing is converted between TOML types: "2" is not taken as a number, nor 1 as a boolean.
    // The row "video = 1" shows that the same holds when a whole table is replaced by a plain
    // value.
    for (const char *text : {"[video]\nsupersampling = \"2\"\n", "[video]\nbloom = \"1\"\n",
                             "[runtime]\noverlay_region_floor = true\n", "[audio]\nspu_hq = 1\n", "video = 1\n",
                             "[controller]\np1_device = 1\n"})
        EXPECT_THROW(parse(text), toml::type_error) << text;
}

TEST(ResolutionNames, NamesAndLineCounts)
{
    // Names match in any case. Line counts run from 2 to 8640; since 1 is refused as a count, it
    // cannot be mistaken for the stored value of native. Text after the digits, as in "1080i", is
    // refused and not skipped.
    const struct {
        const char *text;
        bool ok;
        int32_t value;
    } cases[] = {{"native", true, 1},  {"NATIVE", true, 1},   {"720p", true, 720}, {"4K", true, 2160},
                 {"display", true, -1}, {"1080", true, 1080}, {"2", true, 2},      {"8640", true, 8640},
                 {"8641", false, 0},    {"1", false, 0},      {"99999", false, 0}, {"1080i", false, 0},
                 {"", false, 0},        {"-5", false, 0}};
    for (const auto &c : cases) {
        int32_t v = 0;
        EXPECT_EQ(psx_ir_parse(c.text, &v), c.ok) << c.text;
        // The value is compared on success alone, so these rows promise nothing about the output
        // after a refusal.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Null text is refused before the output pointer is used, which is why that may be null here
    // too.
    EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));
}

TEST(AspectRatio, AcceptsRatiosFromFourThirdsToThirtyTwoNinths)
{
    // The limits are inclusive: 4:3 is about 1.33 and 32:9 about 3.56, while 33:9 at about 3.67 is
    // too wide. 100:50 is refused although 2.0 lies between them, so the ratio is not the only
    // thing checked. Both numbers must be present, with one colon and nothing else.
    const struct {
        const char *text;
        bool ok;
    } cases[] = {{"16:9", true},  {"4:3", true},   {"32:9", true},  {"21:9", true}, {"3:4", false},
                 {"33:9", false}, {"16:", false},  {":9", false},   {"100:50", false}, {"16x9", false},
                 {"16:9:1", false}, {"a:b", false}};
    for (const auto &c : cases) {
        // No accepted ratio can produce -1, so finding it afterwards proves that the output was
        // not written.
        int32_t w = -1, h = -1;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(w, -1) << "a refused ratio leaves the outputs alone: " << c.text;
        }
    }
    int32_t w = 0, h = 0;
    // The two numbers are stored as written and not reduced: 21:9 stays 21 and 9, not 7 and 3.
    ASSERT_TRUE(parse_aspect_ratio("21:9", w, h));
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 9);
}

} // namespace
