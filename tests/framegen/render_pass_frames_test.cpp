// In-between images of plain render passes on the OpenGL renderer in a hidden window: the temporal
// blend runs flip-aware at 20 guest pictures and 80 presents a second, so each interval has three
// present slots between its real pictures (a quarter, a half and three quarters in). A span paints
// the pass rectangle in a colour that tells its phase; the frame function plans those phases, runs
// one pass each, and the generation they fill is promoted by the next real picture and presented
// by weight between its images. Also: begin refusals, the crossfade switch and the rate activation.
// The renderer runs on a simulated clock: present slots, waits, the plan's budget and the pass cost
// come out the same on any machine, however loaded.

#include "framegen/render_pass.h"

#include "app/frontend/screenshot.h"
#include "app/startup/startup_settings.h"
#include "core/psx_inline.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/machine.h"
#include "tests/support/png_read.h"
#include "tests/support/sim_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Fills a VRAM rectangle through guest stores to GP0 (24-bit colour 0xBBGGRR).
void guest_fill(CPUState *cpu, uint32_t bgr, int x, int y, int w, int h)
{
    cpu->write_word(0x1F801810u, 0x02000000u | bgr);
    cpu->write_word(0x1F801810u, uint32_t(y) << 16 | uint32_t(x));
    cpu->write_word(0x1F801810u, uint32_t(h) << 16 | uint32_t(w));
}

// The red channel of a phase's picture: its top five bits, as the surface holds them.
int phase_red(uint32_t phase) { return int(phase >> 11) << 3; }

int g_span_calls = 0;

// Paints the pass rectangle blue with the phase in red, and changes RAM on the way.
int phase_span(CPUState *cpu, void *, uint32_t phase)
{
    ++g_span_calls;
    cpu->write_word(0x80010000u, phase);
    guest_fill(cpu, 0xF80000u | uint32_t(phase_red(phase)), 0, 0, 320, 240);
    return 1;
}

class PassFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        vtest::boot_machine(&cpu);
        g_span_calls = 0;
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(1));
        gltest::show_display();
        render_pass_reset_session();
        ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 80, 20, 2), 1);
        gl_renderer_set_interpolation_source(1);
    }
    void TearDown() override
    {
        gl_renderer_pass_force_refuse(0);
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 60, 0, 60, 0);
    }

    // A new real picture: the displayed area in a green of its own, presented (and blended).
    void real_frame()
    {
        ++frames;
        guest_fill(&cpu, uint32_t(0x40 + (frames % 16) * 8) << 8, 0, 0, 320, 240);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }

    // Plans the next interval after a new real picture.
    int plan_after_a_frame(uint32_t phases[16])
    {
        real_frame();
        return psx_mod_render_pass_plan(1, 1, phases, 16);
    }

    vtest::SimRendererClock clock; // every read 10 us after the one before
    CPUState cpu{};
    gltest::GlRig rig;
    int frames = 0;
};

TEST_F(PassFrames, PassesFillAGenerationThatIsPresentedBetweenRealPictures)
{
    const RenderPassFrameRequest request{20, 1, 1, 0, 0, 320, 240};
    real_frame();
    ASSERT_EQ(psx_mod_render_pass_status(), 0);
    PassGenDiag d{};
    int passes = 0;
    // The first plans measure the pass cost with one phase each; once it is known the budget (most
    // of a 50 ms interval) holds all three.
    for (int round = 0; round < 100 && d.images != 4; ++round) {
        RenderPassStats before{};
        render_pass_get_stats(&before);
        const uint64_t hash = render_pass_state_hash(&cpu);
        const std::vector<uint16_t> vram = gltest::vram_now();
        passes += psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr);
        EXPECT_EQ(gltest::vram_now(), vram) << "round " << round;
        if (before.transactions) {
            EXPECT_EQ(render_pass_state_hash(&cpu), hash) << "round " << round;
        }
        real_frame();
        gl_renderer_pass_diag(&d);
    }
    ASSERT_EQ(d.images, 4u) << "a generation of the base picture and three phases was promoted";
    EXPECT_GE(passes, 3);
    EXPECT_EQ(g_span_calls, passes);
    EXPECT_GE(d.promotions, 1u);
    EXPECT_GE(d.presents, 1u) << "the interval's presents came from the generation";
    EXPECT_EQ(d.expired, 0u);
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.faults, 0u);
    EXPECT_EQ(s.verify_mismatches, 0u);
    EXPECT_GE(s.plans, 1u);
    EXPECT_EQ(s.transactions, uint64_t(passes));
    EXPECT_EQ(cpu.read_word(0x80010000u), 0u) << "the span's RAM store was rolled back";

    // The images: the real picture now shown, then each phase's picture in phase order.
    const uint32_t want_phases[4] = {0, 16384, 32768, 49152};
    const int shown_green = 0x40 + (frames % 16) * 8;
    std::vector<uint8_t> px(320 * 240 * 4);
    for (int i = 0; i < 4; ++i) {
        int w = 0, h = 0;
        uint32_t phase = 99;
        ASSERT_EQ(gl_renderer_pass_read_image(i, px.data(), int(px.size()), &w, &h, &phase), 1);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(phase, want_phases[i]);
        const uint8_t *c = &px[(120 * 320 + 160) * 4];
        if (i == 0) {
            EXPECT_EQ(c[0], 0);
            EXPECT_EQ(c[1], shown_green);
            EXPECT_EQ(c[2], 0);
        } else {
            EXPECT_EQ(c[0], phase_red(want_phases[i])) << i;
            EXPECT_EQ(c[1], 0);
            EXPECT_EQ(c[2], 248);
        }
    }
    uint64_t bytes = 0;
    EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 4u);
    EXPECT_EQ(bytes % (320 * 240 * 4), 0u);

    // A present at three eighths of the generation's interval blends the quarter and the half
    // images half and half.
    const FrameInterpolationSchedule *sched = glr::interp_schedule();
    const double start = sched->interval_start, length = sched->interval_end - sched->interval_start;
    ASSERT_GT(length, 0.0);
    const int seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("between.png"), 1);
    ASSERT_EQ(glr::pass_gen_present(uint64_t(start + 0.375 * length + 0.5)), 1);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    vtest::Picture pic;
    ASSERT_TRUE(vtest::read_png("between.png", pic));
    const uint8_t *c = pic.at(pic.width / 2, pic.height / 2);
    EXPECT_NEAR(c[0], (64 + 128) / 2, 2);
    EXPECT_NEAR(c[1], 0, 1);
    EXPECT_NEAR(c[2], 248, 1);
    PassGenDiag after{};
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.blended, d.blended + 1);

    // Five intervals on the generation is past its life: it is freed, the blend presents again.
    EXPECT_EQ(glr::pass_gen_present(uint64_t(start + 5 * length)), 0);
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.expired, 1u);
    EXPECT_EQ(after.images, 0u);

    // Dumps: the next promoted generation's images as PNG files named by serial, index and phase.
    gl_renderer_pass_dump_arm(".", 1);
    vtest::Picture base;
    for (int round = 0; round < 20 && after.promotions == d.promotions; ++round) {
        psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr);
        real_frame();
        gl_renderer_pass_diag(&after);
    }
    ASSERT_TRUE(vtest::read_png("g000_00_a00000.png", base)) << "the promoted generation's base image";
    EXPECT_EQ(base.width, 320u);
    EXPECT_EQ(base.height, 240u);
    EXPECT_EQ(base.at(160, 120)[1], 0x40 + (frames % 16) * 8);
    const uint64_t promoted = after.promotions;
    for (int round = 0; round < 20 && after.promotions == promoted; ++round) {
        psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr);
        real_frame();
        gl_renderer_pass_diag(&after);
    }
    EXPECT_GT(after.promotions, promoted);
    EXPECT_FALSE(vtest::read_png("g001_00_a00000.png", base)) << "one generation was armed";
}

int returns_one(CPUState *, void *, uint32_t) { return 1; }

// A red square left of the frame buffer: with native-wide surfaces it lands in the left margin of
// the surface of frame buffer 0, not in VRAM.
int draws_in_the_margin(CPUState *cpu, void *, uint32_t)
{
    const uint32_t words[5] = {0x280000F8u, 100u << 16 | uint16_t(-40), 100u << 16 | uint16_t(-20),
                               120u << 16 | uint16_t(-40), 120u << 16 | uint16_t(-20)};
    for (uint32_t w : words) cpu->write_word(0x1F801810u, w);
    return 1;
}


// The images of a generation are drawn at the internal scale: a dynamic-resolution step drops the
// generations, and the blend presents the real pictures until passes fill a new one.
TEST_F(PassFrames, AScaleStepDropsTheGenerations)
{
    gl_renderer_set_dynamic_resolution(1);
    ASSERT_TRUE(rig.start_opengl(2));
    gltest::show_display();
    ASSERT_EQ(gl_renderer_set_interpolation(1, 60, 80, 20, 2), 1);
    const RenderPassFrameRequest request{20, 1, 1, 0, 0, 320, 240};
    real_frame();
    PassGenDiag d{};
    for (int round = 0; round < 100 && d.images != 4; ++round) {
        psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr);
        real_frame();
        gl_renderer_pass_diag(&d);
    }
    ASSERT_EQ(d.images, 4u);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    PassGenDiag after{};
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.images, 0u);
    std::vector<uint8_t> px(320 * 240 * 4);
    int w = 0, h = 0;
    uint32_t phase = 0;
    EXPECT_EQ(gl_renderer_pass_read_image(0, px.data(), int(px.size()), &w, &h, &phase), 0);
    real_frame();
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.presents, d.presents) << "the interval after the step blends the real pictures";
    gl_renderer_set_dynamic_resolution(0);
}
TEST_F(PassFrames, APassRestoresTheNativeWideSurfaceAtItsX)
{
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2); // 426 columns, a margin of 53 each side
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    ASSERT_EQ(ws_native_wide_active(), 1);
    real_frame();
    const int s = gr_scale();
    auto surface = [s] {
        std::vector<uint32_t> px(size_t(426) * s * 240 * s);
        EXPECT_EQ(gr_render_wide_display(px.data(), 426 * s * 4, 0, 0, 240), 426 * s * 240 * s);
        return px;
    };
    uint32_t phases[16];
    ASSERT_GT(plan_after_a_frame(phases), 0);
    const std::vector<uint32_t> before = surface();
    const std::vector<uint16_t> vram = gltest::vram_now();
    const RenderPassRequest r{16, phases[0], 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_pass(&cpu, &r, draws_in_the_margin, nullptr), 1);
    const std::vector<uint32_t> after = surface();
    EXPECT_TRUE(after == before) << "the margin drawn by the pass is gone";
    EXPECT_EQ(gltest::vram_now(), vram);

    // The same square drawn outside a pass stays: the check above can see it.
    draws_in_the_margin(&cpu, nullptr, 0);
    EXPECT_FALSE(surface() == before);
}

TEST_F(PassFrames, APassOutsideAPlanOrItsPictureIsRefusedAtBegin)
{
    real_frame();
    struct Case {
        bool plan;
        RenderPassRequest request;
        const char *reason;
    } cases[] = {
        {false, {16, 100, 0, 0, 320, 240}, "generation_state"}, // no generation open
        {true, {16, 100, 0, 0, 200, 240}, "present_crop"},      // the shown picture is wider
        {true, {16, 100, 1, 0, 1023, 512}, nullptr},            // accepted
        {true, {16, 100, 1, 0, 1024, 512}, "rect_range"},
    };
    for (const Case &c : cases) {
        uint32_t phases[16];
        if (c.plan) {
            ASSERT_GT(plan_after_a_frame(phases), 0);
        }
        const int ok = psx_mod_render_pass(&cpu, &c.request, returns_one, nullptr);
        RenderPassStats s{};
        render_pass_get_stats(&s);
        if (!c.reason) {
            EXPECT_EQ(ok, 1);
            continue;
        }
        EXPECT_EQ(ok, 0) << c.reason;
        EXPECT_STREQ(s.last_refused.reason, c.reason);
    }

    uint32_t phases[16];
    RenderPassStats before{}, after{};
    render_pass_get_stats(&before);
    EXPECT_EQ(psx_mod_render_pass_plan(9, 1, phases, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(1, 9, phases, 16), 0);
    real_frame();
    EXPECT_EQ(psx_mod_render_pass_plan(1, 1, phases, 0), 0);
    render_pass_get_stats(&after);
    EXPECT_EQ(after.plans, before.plans);
    EXPECT_EQ(after.candidates, before.candidates);
}

// Paints the pass rectangle in the red level the user pointer holds.
int paints_level(CPUState *cpu, void *user, uint32_t)
{
    guest_fill(cpu, uint32_t(*static_cast<int *>(user)) << 3, 0, 0, 320, 240);
    return 1;
}

TEST_F(PassFrames, ImagesTakeTheirPhaseOrderAndEqualPhasesTheirInsertionOrder)
{
    real_frame();
    uint32_t planned[16];
    ASSERT_GT(plan_after_a_frame(planned), 0);
    // The plan opens the generation with whichever pass comes first; these come in this order.
    const struct {
        uint32_t phase;
        int red;
    } passes[] = {{30000, 10}, {10000, 20}, {30000, 30}};
    for (auto p : passes) {
        int red = p.red;
        const RenderPassRequest r{16, p.phase, 0, 0, 320, 240};
        ASSERT_EQ(psx_mod_render_pass(&cpu, &r, paints_level, &red), 1) << p.phase;
    }
    real_frame(); // promotes it
    const struct {
        uint32_t phase;
        int red;
    } want[] = {{0, 0}, {10000, 20}, {30000, 10}, {30000, 30}};
    std::vector<uint8_t> px(320 * 240 * 4);
    for (int i = 0; i < 4; ++i) {
        uint32_t phase = 99;
        ASSERT_EQ(gl_renderer_pass_read_image(i, px.data(), int(px.size()), nullptr, nullptr, &phase), 1) << i;
        EXPECT_EQ(phase, want[i].phase) << i;
        if (i > 0) {
            EXPECT_EQ(px[(120 * 320 + 160) * 4], want[i].red * 8) << i;
        }
    }
    EXPECT_EQ(gl_renderer_pass_read_image(4, px.data(), int(px.size()), nullptr, nullptr, nullptr), 0);
}

TEST_F(PassFrames, RefusedPassesCrossfadeAndTheRateActivationSetsHoldBlending)
{
    EXPECT_EQ(psx_mod_activate_render_pass_rate("absent", "main", "rate", 1), 1);
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0) << "no option value: the display's refresh";
    EXPECT_EQ(g_frame_interpolation_source, 1);
    EXPECT_EQ(g_frame_interpolation_blend, 2);
    EXPECT_EQ(psx_mod_activate_render_pass_rate("absent", "main", "rate", 2), 0) << "no flip setting 2";
    EXPECT_EQ(psx_mod_set_render_pass_flip(0), 1);

    real_frame();
    const RenderPassFrameRequest request{20, 1, 1, 0, 0, 320, 240};
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(psx_mod_render_pass_status(), 2);
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr), 0);
    EXPECT_EQ(g_frame_interpolation_blend, 1) << "refused passes: the blend crossfades";
    gl_renderer_pass_force_refuse(0);
    real_frame();
    psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr);
    EXPECT_EQ(g_frame_interpolation_blend, 2) << "passes again: the blend holds for their images";
    const RenderPassFrameRequest shortened{19, 1, 1, 0, 0, 320, 240};
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &shortened, phase_span, nullptr), 0);
    EXPECT_EQ(g_frame_interpolation_blend, 1) << "the switch does not depend on the request";
}

TEST_F(PassFrames, AGenerationCapturedAtTheShownOriginIsUnmatchedWhenFlipShownIsSet)
{
    ASSERT_EQ(psx_mod_set_render_pass_flip(1), 1);
    const RenderPassFrameRequest request{20, 1, 1, 0, 0, 320, 240};
    real_frame();
    PassGenDiag d0{}, d{};
    gl_renderer_pass_diag(&d0);
    d = d0;
    for (int round = 0; round < 40 && d.unmatched == d0.unmatched; ++round) {
        psx_mod_render_pass_frame(&cpu, &request, phase_span, nullptr);
        real_frame();
        gl_renderer_pass_diag(&d);
    }
    EXPECT_GT(d.unmatched, d0.unmatched);
    EXPECT_EQ(d.promotions, d0.promotions);
    EXPECT_EQ(d.presents, d0.presents);
}

} // namespace
