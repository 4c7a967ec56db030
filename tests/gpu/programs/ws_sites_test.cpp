// Every kind of widescreen site, and a draw-distance clamp site, on real guest code: the program
// tests/gpu/guest/ws_sites.S, translated with the site tables the build wrote from its labels
// compiled in (WS_SITES_PROFILE), and interpreted with the same tables handed over by start-up.
// Each case's outcome is worked out here for the plain console, culling at 16:9 and native-wide
// rendering at 16:9 on a 320-pixel display (a cull margin of 53 pixels either way).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/startup/widescreen_tables.h"
#include "config/game_config.h"
#include "core/dispatch.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "overlay/dirty_dispatch.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "overlay/title_hooks.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "translated/psx_image.h"

namespace {

enum Mode { kOff, kCulling, kNativeWide };

struct Case {
    const char *kind;
    uint32_t input;
    int32_t off, culling, native; // the outcome in each mode
};

// Inputs 30 and 31 are second operands (the scale and clamp cases); the cone case finds its
// object and point in registers the program sets.
constexpr uint32_t kScaleOther = 250, kClampOther = 2000;
constexpr uint32_t kClampCase = 22, kNegativeClampCase = 24;

const Case kCases[] = {
    {"slti 330 < 320", 330, 0, 1, 1},
    {"slti_lower -30 < 0", uint32_t(-30), 1, 0, 0},
    {"range 400 < 320 unsigned", 400, 0, 1, 1},
    {"bias 100 + 10", 100, 110, 163, 163},
    {"bias_lower 100 + 10", 100, 110, 57, 57},
    {"negsub 0 - 100", 100, -100, -153, -153},
    {"vxrange 360 < 320", 360, 0, 1, 1},
    {"depth 350 < 300", 350, 0, 1, 1},
    {"plane_nx load 4096", 4096, 4096, 3072, 3072},
    {"xclip load 320", 320, 320, 0x7FFFFFFF, 0x7FFFFFFF},
    {"clip edge load 320", 320, 320, 373, 373},
    {"bltz -30 taken", uint32_t(-30), 1, 0, 0},
    {"bgez -30 taken", uint32_t(-30), 0, 1, 1},
    {"branch keep beq 0 == 0 taken", 0, 1, 0, 0},
    {"keep slti 5 < 0", 5, 0, 1, 1},
    {"scale slt 200 < 250", 200, 1, 0, 0},
    {"angle 512", 0, 512, 604, 604},
    {"signed x bound addiu -160", 0, -160, -213, -213},
    {"signed x bound ori 160", 0, 160, 213, 213},
    {"signed x bound lui 320", 0, 320 << 16, 426 << 16, 426 << 16},
    {"masked reject bne 0x20 (mask 0x10)", 0x20, 1, 0, 0},
    {"backdrop store x 0", 0, 0, 40, -53},
    {"clamp slt 3000 < 2000 (max 1000)", 3000, 1, 1, 1},
    // The guest rejects the object at (1100, 1000, 0) for a cosine below 724/1024 (about 45
    // degrees, a half-width of about 1000 at depth 1000 along the forward vector +y); the cone
    // widened by 213/160 keeps it.
    {"aspect cone slti 0 < 724", 0, 1, 0, 0},
    {"clamp addu 7 (max -50, a signed minimum)", 7, -50, -50, -50},
    // Recognised automatically: 330 < 321 + 53; 360 + 53 < 320 + 106 unsigned; the height compare
    // 230 < 224 stays; the BLTZ's -30 < -53.
    {"automatic slti 330 < 321", 330, 0, 1, 1},
    {"automatic sltiu 360 < 320", 360, 0, 1, 1},
    {"height compare sltiu 230 < 224", 230, 0, 0, 0},
    {"automatic bltz -30 taken", uint32_t(-30), 1, 0, 0},
};

std::string mode_name(const std::tuple<Mode, bool> &p)
{
    static const char *names[] = {"Off", "Culling169", "NativeWide169"};
    return std::string(names[std::get<0>(p)]) + (std::get<1>(p) ? "Translated" : "Interpreted");
}

class WsSites : public ::testing::TestWithParam<std::tuple<Mode, bool>> {};

TEST_P(WsSites, EveryKindOfSiteGivesItsOutcome)
{
    const auto [mode, translated] = GetParam();
    if (!translated) setenv("PSX_FORCE_INTERP", "1", 1);
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "gpu", "ws_sites", &err)) << err;
    // The title image runs while RAM holds the text it was translated from.
    const PsxTitleImageRecord *img = psx_title_image();
    ASSERT_NE(img, nullptr);
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t i = 0; i < img->code_range_count; i++) {
        lo = std::min(lo, img->code_ranges[i].start & 0x1FFFFFFFu);
        hi = std::max(hi, (img->code_ranges[i].start & 0x1FFFFFFFu) + img->code_ranges[i].length);
    }
    static std::vector<uint8_t> reference;
    reference.assign(memory_get_ram_ptr() + lo, memory_get_ram_ptr() + hi);
    dirty_ram_register_text_image(lo, reference.data(), uint32_t(reference.size()));
    for (uint32_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) vtest::set_guest_input(i, kCases[i].input);
    psx_write_half(0x80100500u, 0); // the camera's forward vector, +y in 1/4096
    psx_write_half(0x80100502u, 4096);
    psx_write_half(0x80100504u, 0);
    vtest::set_guest_input(30, kScaleOther);
    vtest::set_guest_input(31, kClampOther);

    apply_widescreen_tables(VandorielV4::load_game_config(WS_SITES_PROFILE));
    gpu_write_gp1(0x08000001); // a 320-pixel display
    if (mode == kCulling) gpu_ws_configure(16, 9, 0, 0, 1);
    if (mode == kNativeWide) gpu_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(psx_ws_x_margin(), mode == kOff ? 0 : 53);

    const uint32_t entry = cpu.pc;
    uint32_t stopped = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 1000000, &stopped)) << std::hex << stopped;
    if (translated) {
        EXPECT_EQ(g_dirty_ram_insns_run, 0u) << "the program ran in the interpreter";
    } else {
        EXPECT_GT(g_dirty_ram_insns_run, 50u) << "the program should have been interpreted";
    }
    // The outcomes, but the clamp cases' plain ones when clamped is false.
    const auto expect_outcomes = [&](const char *run, bool clamped) {
        for (uint32_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
            const Case &c = kCases[i];
            int32_t want = mode == kOff ? c.off : mode == kCulling ? c.culling : c.native;
            if (!clamped && i == kClampCase) want = 0;                        // 3000 < 2000
            if (!clamped && i == kNegativeClampCase) want = int32_t(c.input); // 7
            int32_t got = int32_t(vtest::guest_result(i));
            if (i == 21) got = int16_t(got & 0xFFFF); // a halfword store
            EXPECT_EQ(got, want) << c.kind << " (" << run << ")";
        }
    };
    const auto run_again = [&] {
        std::memset(memory_get_ram_ptr() + (vtest::kGuestResults & 0x1FFFFFu), 0xA5,
                    4 * (sizeof kCases / sizeof kCases[0]));
        cpu.pc = entry;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = vtest::kGuestExit;
        return vtest::run_guest(&cpu, 1000000, &stopped);
    };
    expect_outcomes("first run", true);

    // Again with the program's code in the instruction cache: translated code then takes the
    // versions of its blocks that run without cache misses.
    ASSERT_TRUE(run_again()) << std::hex << stopped;
    expect_outcomes("second run", true);

    // With the clamp switched off the clamp sites run plainly, translated and interpreted.
    psx_mod_set_draw_distance_clamp(0);
    ASSERT_TRUE(run_again()) << std::hex << stopped;
    expect_outcomes("clamp off", false);
    psx_mod_set_draw_distance_clamp(1);
    if (!translated) {
        // A clamp site whose expected word is not the instruction found there does nothing.
        const VandorielV4::GameConfig cfg = VandorielV4::load_game_config(WS_SITES_PROFILE);
        std::vector<PSXDrawDistanceClampSite> sites;
        for (const auto &s : cfg.draw_distance_clamps) sites.push_back({s.address, s.expected ^ 1u, s.reg, s.max});
        ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), int(sites.size())), 2);
        ASSERT_TRUE(run_again()) << std::hex << stopped;
        expect_outcomes("other expected words", false);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WsSites,
                         ::testing::Combine(::testing::Values(kOff, kCulling, kNativeWide), ::testing::Bool()),
                         [](const auto &info) { return mode_name(info.param); });

} // namespace
