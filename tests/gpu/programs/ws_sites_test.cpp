// Every kind of widescreen site, and a draw-distance clamp site, on real guest code: the program
// tests/gpu/guest/ws_sites.S, translated with the site tables the build wrote from its labels
// compiled in (WS_SITES_PROFILE), interpreted with the same tables handed over by start-up, and run
// as the shard library the recompiler's overlay flavour made from it with the same profile, the way
// the overlay compile job builds an overlay the title loads. Each case's outcome is worked out here
// for the plain console, culling at 16:9 and native-wide rendering at 16:9 on a 320-pixel display
// (a cull margin of 53 pixels either way).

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
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_sites.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/shard_loader.h"
#include "overlay/title_hooks.h"
#include "tests/gpu/ws_rig.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"
#include "tools/psexe/elf32.h"
#include "translated/psx_image.h"

namespace {

enum Mode { kOff, kCulling, kNativeWide };
enum Code { kTranslated, kInterpreted, kShard };

struct Case {
    const char *kind;
    uint32_t input;
    int32_t off, culling, native; // the outcome in each mode
};

// Inputs 60 and 61 are second operands (the scale and clamp cases); the cone case finds its
// object and point in registers the program sets.
constexpr uint32_t kScaleOther = 250, kClampOther = 2000;
constexpr uint32_t kClampCase = 22, kNegativeClampCase = 24, kBackdropStore = 21, kViewportWidth = 34, kNclip = 35;
// The backdrop preloads' camera x: the column (1000 x 0x66666667 >> 32) >> 5 = 12.
constexpr int16_t kCameraX = 1000;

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
    // Backdrop preloads, moved only while native-wide rendering preloads backdrops (adaptively
    // here): 53 revealed pixels of a 320-pixel display over preloads 20 apart are 53 x 20 / 320,
    // rounded up, 4 columns more on each side.
    {"backdrop preload addiu 12 + 10 (left)", 0, 22, 22, 18},
    {"backdrop preload addiu 12 + 30 (right)", 0, 42, 42, 46},
    {"backdrop preload move 12 (left)", 0, 12, 12, 8},
    {"backdrop preload addiu 12 + 20 (right)", 0, 32, 32, 36},
    {"addu 3 + 4 beside them, no site", 0, 7, 7, 7},
    // Half the display width widens only while a split view is shown (SplitView below).
    {"local viewport width load 160", 160, 160, 160, 160},
    // No mod has named the branch: the integer corners' sign decides (NclipSite below).
    {"nclip bgtz on 10230 taken", 0, 1, 1, 1},
};
constexpr uint32_t kCaseCount = sizeof kCases / sizeof kCases[0];

// The program in a booted machine with the site tables, run as `code` says.
class SiteProgram {
public:
    explicit SiteProgram(Code code) : cfg(VandorielV4::load_game_config(WS_SITES_PROFILE)), code_(code)
    {
        if (code == kInterpreted) setenv("PSX_FORCE_INTERP", "1", 1);
        vtest::boot_machine(&cpu);
        std::string err;
        ok_ = vtest::load_guest(&cpu, "gpu", "ws_sites", &err);
        EXPECT_TRUE(ok_) << err;
        entry_ = cpu.pc;
        // The program's code: the title image was translated from it.
        const PsxTitleImageRecord *img = psx_title_image();
        EXPECT_NE(img, nullptr);
        if (!ok_ || !img) return;
        uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (uint32_t i = 0; i < img->code_range_count; i++) {
            lo = std::min(lo, img->code_ranges[i].start & 0x1FFFFFFFu);
            hi = std::max(hi, (img->code_ranges[i].start & 0x1FFFFFFFu) + img->code_ranges[i].length);
        }
        if (code == kTranslated) {
            // The title image runs while RAM holds the text it was translated from.
            static std::vector<uint8_t> reference;
            reference.assign(memory_get_ram_ptr() + lo, memory_get_ram_ptr() + hi);
            dirty_ram_register_text_image(lo, reference.data(), uint32_t(reference.size()));
        } else if (code == kShard) {
            // Loaded code as the dispatcher sees an overlay: its pages were written, so the shard
            // in the cache runs it.
            dirty_ram_mark_executable_range(lo, hi - lo);
            g_psx_cps_mode = 1;
            srig::install_built(WS_SITES_SHARD_DIR, "ws_sites");
            srig::init_loader();
        }
        for (uint32_t i = 0; i < kCaseCount; ++i) vtest::set_guest_input(i, kCases[i].input);
        psx_write_half(0x80100500u, 0); // the camera's forward vector, +y in 1/4096
        psx_write_half(0x80100502u, 4096);
        psx_write_half(0x80100504u, 0);
        psx_write_half(0x1F800176u, uint16_t(kCameraX));
        vtest::set_guest_input(60, kScaleOther);
        vtest::set_guest_input(61, kClampOther);

        apply_widescreen_tables(cfg);
        gpu_ws_set_local_viewport_width_sites(cfg.local_viewport_width_sites.data(),
                                              int(cfg.local_viewport_width_sites.size()));
        gpu_ws_set_adaptive_backdrop_preload(1);
        vtest::display(); // a 320-pixel display
    }

    // Runs main from its entry; true when it returned.
    bool run()
    {
        if (!ok_) return false;
        std::memset(memory_get_ram_ptr() + (vtest::kGuestResults & 0x1FFFFFu), 0xA5, 4 * kCaseCount);
        cpu.pc = entry_;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = vtest::kGuestExit;
        const uint64_t insns = g_dirty_ram_insns_run;
        uint32_t stopped = 0;
        const bool done = vtest::run_guest(&cpu, 1000000, &stopped);
        EXPECT_TRUE(done) << std::hex << stopped;
        // Each way ran the program as asked: the shard, or the title image, ran every instruction.
        if (code_ == kInterpreted) {
            EXPECT_GT(g_dirty_ram_insns_run - insns, 50u) << "the program should have been interpreted";
        } else {
            EXPECT_EQ(g_dirty_ram_insns_run - insns, 0u) << "the program ran in the interpreter";
        }
        if (code_ == kShard) {
            uint64_t native = 0;
            overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
            EXPECT_GT(native, native_) << "the shard ran";
            native_ = native;
        }
        return done;
    }

    static int32_t result(uint32_t i) { return int32_t(vtest::guest_result(i)); }

    CPUState cpu{};
    // The program's profile, whose site tables start-up hands over.
    const VandorielV4::GameConfig cfg;

private:
    Code code_;
    bool ok_ = false;
    uint32_t entry_ = 0;
    uint64_t native_ = 0;
};

void configure(Mode mode)
{
    if (mode == kCulling) gpu_ws_configure(16, 9, 0, 0, 1);
    if (mode == kNativeWide) gpu_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(psx_ws_x_margin(), mode == kOff ? 0 : 53);
}

std::string code_name(Code code)
{
    static const char *names[] = {"Translated", "Interpreted", "Shard"};
    return names[code];
}

std::string mode_name(Mode mode)
{
    static const char *names[] = {"Off", "Culling169", "NativeWide169"};
    return names[mode];
}

// A shard, once loaded, stays loaded for the process: each case runs in a process of its own.
class WsSites : public ::testing::TestWithParam<std::tuple<Mode, Code>> {};

TEST_P(WsSites, EveryKindOfSiteGivesItsOutcome)
{
    VTEST_IN_OWN_PROCESS();
    const auto [mode, code] = GetParam();
    SiteProgram p(code);
    configure(mode);

    // The outcomes, but the clamp cases' plain ones when clamped is false, and the cases only
    // automatic recognition finds plain when it is off.
    const auto expect_outcomes = [&](const char *run, bool clamped, bool recognised = true) {
        for (uint32_t i = 0; i < kCaseCount; ++i) {
            const Case &c = kCases[i];
            int32_t want = mode == kOff ? c.off : mode == kCulling ? c.culling : c.native;
            if (!clamped && i == kClampCase) want = 0;                        // 3000 < 2000
            if (!clamped && i == kNegativeClampCase) want = int32_t(c.input); // 7
            if (!recognised && std::strncmp(c.kind, "automatic ", 10) == 0) want = c.off;
            int32_t got = SiteProgram::result(i);
            if (i == kBackdropStore) got = int16_t(got & 0xFFFF); // a halfword store
            EXPECT_EQ(got, want) << c.kind << " (" << run << ")";
        }
    };
    // The draw-distance clamp acts in the title's own text; a shard's table has no slot for its
    // switch, and a shard leaves it out.
    const bool clamps = code != kShard;
    ASSERT_TRUE(p.run());
    expect_outcomes("first run", clamps);

    // Again with the program's code in the instruction cache: translated code then takes the
    // versions of its blocks that run without cache misses.
    ASSERT_TRUE(p.run());
    expect_outcomes("second run", clamps);

    // With the clamp switched off the clamp sites run plainly.
    psx_mod_set_draw_distance_clamp(0);
    ASSERT_TRUE(p.run());
    expect_outcomes("clamp off", false);
    psx_mod_set_draw_distance_clamp(1);
    if (code == kInterpreted) {
        // A clamp site whose expected word is not the instruction found there does nothing.
        std::vector<PSXDrawDistanceClampSite> sites;
        for (const auto &s : p.cfg.draw_distance_clamps) sites.push_back({s.address, s.expected ^ 1u, s.reg, s.max});
        ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), int(sites.size())), 2);
        ASSERT_TRUE(p.run());
        expect_outcomes("other expected words", false);
        // The listed sites act without automatic recognition, which finds several of them too.
        gpu_ws_set_auto_hooks(0, 1);
        ASSERT_TRUE(p.run());
        expect_outcomes("automatic culling off", false, false);
    }
    if (mode == kNativeWide && code != kShard) {
        // Each preload the recogniser moved is in the backdrop ring under its site: kind 1 left,
        // 2 right, the preloads 20 apart. (A shard reaches the preload through the value slot, which
        // records no site.)
        std::vector<char> ring(65536);
        const std::string text(ring.data(), size_t(psx_ws_backdrop_ring_json(ring.data(), int(ring.size()))));
        for (const char *record : {"\"k\":1,\"wc\":20,\"o\":22,\"fin\":18", "\"k\":2,\"wc\":20,\"o\":42,\"fin\":46",
                                   "\"k\":1,\"wc\":20,\"o\":12,\"fin\":8", "\"k\":2,\"wc\":20,\"o\":32,\"fin\":36"}) {
            bool at_site = false;
            for (size_t at = text.find(record); at != std::string::npos && !at_site; at = text.find(record, at + 1))
                at_site = text.compare(text.rfind("\"pc\":\"", at), 9, "\"pc\":\"800") == 0;
            EXPECT_TRUE(at_site) << record << " under its site in " << text;
        }
    }
}

// Every mode with every way of running the code, named after both.
auto modes_and_codes()
{
    return ::testing::Combine(::testing::Values(kOff, kCulling, kNativeWide),
                              ::testing::Values(kTranslated, kInterpreted, kShard));
}
std::string mode_code_name(const ::testing::TestParamInfo<std::tuple<Mode, Code>> &info)
{
    return mode_name(std::get<0>(info.param)) + code_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Modes, WsSites, modes_and_codes(), mode_code_name);

// A mod's native-wide NCLIP site on the branch after the program's NCLIP: with precise NCLIP on
// and the test widened, the precise corners' sign decides, and the branch is no longer taken (the
// back-facing triangle the clamped corners made look front-facing is dropped); at 4:3 nothing is
// re-signed.
class NclipSite : public ::testing::TestWithParam<std::tuple<Mode, Code>> {};

TEST_P(NclipSite, TheMarkedBranchFollowsThePreciseSignWhileWidened)
{
    VTEST_IN_OWN_PROCESS();
    const auto [mode, code] = GetParam();
    SiteProgram p(code);
    guest_elf::Elf elf("ws_sites_test");
    ASSERT_TRUE(elf.load(WS_SITES_ELF));
    uint32_t branch = 0, word = 0;
    ASSERT_TRUE(elf.symbol("nclip_bgtz", branch));
    std::memcpy(&word, memory_get_ram_ptr() + (branch & 0x1FFFFFu), 4);
    ASSERT_EQ(word >> 26, 7u) << "a BGTZ";
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&branch, &word, 1), 1);
    gpu_ws_set_precise_nclip(1);
    configure(mode);
    ASSERT_TRUE(p.run());
    EXPECT_EQ(SiteProgram::result(kNclip), mode == kOff ? 1 : 0);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), mode == kOff ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, NclipSite, modes_and_codes(), mode_code_name);

// The local viewport's width sites in culling mode: while a netplay split view is shown (both
// halves of the display drawn within the last 8 frames), a load of half the display width
// answers the width the half needs at 16:9, 160 x 4/3 rounded up; otherwise the loaded value.
class SplitView : public ::testing::TestWithParam<Code> {};

TEST_P(SplitView, AWidthLoadWidensWhileTheSplitViewIsShown)
{
    VTEST_IN_OWN_PROCESS();
    SiteProgram p(GetParam());
    gpu_write_gp1(0x03000000u); // the display on: a split screen is looked for only on a shown one
    gpu_ws_set_netplay_local_viewport(1, 0);
    configure(kCulling);
    ASSERT_TRUE(p.run());
    EXPECT_EQ(SiteProgram::result(kViewportWidth), 160) << "no split seen yet";
    vtest::split_frame();
    ASSERT_TRUE(p.run());
    EXPECT_EQ(SiteProgram::result(kViewportWidth), 214);
    vtest::set_guest_input(kViewportWidth, 100);
    ASSERT_TRUE(p.run());
    EXPECT_EQ(SiteProgram::result(kViewportWidth), 100) << "other values stay";
    vtest::set_guest_input(kViewportWidth, 160);
    for (int i = 0; i < 9; ++i) gpu_vblank_tick();
    ASSERT_TRUE(p.run());
    EXPECT_EQ(SiteProgram::result(kViewportWidth), 160) << "nine frames without a split";
}

INSTANTIATE_TEST_SUITE_P(Code, SplitView, ::testing::Values(kTranslated, kInterpreted),
                         [](const auto &info) { return code_name(info.param); });

// A function the profile lists for sprite tagging (sprite_draw): translated code and shards tag the
// sprite packet its first argument names on the way in, while widescreen is on and an anchor
// address is configured. (The interpreter has no such hook: start-up does not hand the list over.)
class SpriteTag : public ::testing::TestWithParam<Code> {};

TEST_P(SpriteTag, AListedFunctionTagsItsSpriteOnTheWayIn)
{
    VTEST_IN_OWN_PROCESS();
    SiteProgram p(GetParam());
    WidescreenDebugInfo info{};
    gpu_ws_configure(16, 9, 0, 0, 1);
    ASSERT_TRUE(p.run());
    gpu_ws_get_debug(&info);
    EXPECT_NE(info.last_tag_stamp, uint32_t(s_frame_count)) << "no anchor address: nothing is tagged";
    gpu_ws_configure(16, 9, 0x80100710u, 0, 1);
    ASSERT_TRUE(p.run());
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.last_tag_stamp, uint32_t(s_frame_count));
}

INSTANTIATE_TEST_SUITE_P(Code, SpriteTag, ::testing::Values(kTranslated, kShard),
                         [](const auto &info) { return code_name(info.param); });

} // namespace
