// The OpenGL renderer on its render thread, on Mesa's OpenGL in a hidden window: the same command
// stream drawn with and without the render thread gives the same VRAM and the same picture at the
// internal scale; the emulation thread reading VRAM or touching the renderer takes the render
// thread after everything recorded before has run; CPU writes made while it runs free reach the
// GPU core's copy; ineligibility (dual raster, temporal blending) keeps it taken; starts and stops
// in a row; the statistics.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace gputest;

std::string json() { return gltest::stats_json(gl_renderer_render_thread_json); }
using gltest::member;

// A scene that uses most of the command set: fills, flat and shaded triangles and lines, an
// upload sampled by textured primitives, a VRAM copy, mask bits, a texture window and a draw
// offset, with single-pixel writes through the facade.
void draw_scene(int frame)
{
    gp0({0x02000000u | 0x301008u, xy(0, 0), (240u << 16) | 320u});
    gp0({cmd(0x20, 200, 40, 40), xy(20 + frame, 20), xy(150, 40), xy(60, 180)});
    gp0({cmd(0x30, 255, 0, 0), xy(200, 30), col(0, 255, 0), xy(300, 90), col(0, 0, 255), xy(220, 200)});
    gp0({cmd(0x40, 255, 255, 0), xy(10, 230), xy(310, 200)});
    gp0({cmd(0x50, 255, 0, 255), xy(10, 10), col(0, 255, 255), xy(300, 12)});
    std::vector<uint16_t> tex(64 * 64);
    for (int i = 0; i < 64 * 64; ++i) tex[size_t(i)] = uint16_t(((i >> 3) & 1) ^ ((i >> 9) & 1) ? 0x7C1F : 0x03E0);
    upload(640, 0, 64, 64, tex);
    gp0({0xE1000000u | tpage(640 / 64, 0, 0, 2)});
    gp0({cmd(0x65, 128, 128, 128), xy(100, 100), uv(0, 0), (64u << 16) | 64u});
    gp0({cmd(0x2C, 128, 128, 128), xy(180, 120), uv(0, 0, clut(0, 0)), xy(260, 130),
         uv(63, 0, tpage(640 / 64, 0, 1, 2)), xy(190, 220), uv(0, 63), xy(250, 230), uv(63, 63)});
    gp0({0xE2000000u | (1u << 15) | 2u}); // a texture window
    gp0({cmd(0x65, 128, 128, 128), xy(20, 160), uv(0, 0), (32u << 16) | 32u});
    gp0({0xE2000000u});
    gp0({0x80000000u, xy(100, 100), xy(400, 100), (40u << 16) | 40u});
    gp0({0xE6000001u}); // set the mask bit from here on
    gp0({cmd(0x60, 10, 200, 10), xy(50, 60), (8u << 16) | 8u});
    gp0({0xE6000000u});
    draw_offset(5, 3);
    gp0({cmd(0x20, 40, 40, 240), xy(0, 0), xy(30, 0), xy(0, 30)});
    draw_offset(0, 0);
    for (int i = 0; i < 16; ++i) gr_vram_write(500 + i, 300, uint16_t(0x1234 + i * 7 + frame));
}

std::vector<uint32_t> display_at_scale(int scale)
{
    std::vector<uint32_t> px(size_t(320 * scale) * size_t(240 * scale));
    int w = 0, h = 0;
    EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, px.data(), 320 * scale * 4, int(px.size()), &w, &h),
              320 * scale * 240 * scale);
    return px;
}

class GlRenderThread : public ::testing::Test {
protected:
    gltest::GlRig rig;
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(2));
        gltest::show_display();
        draw_area(0, 0, 1023, 511);
    }
    void TearDown() override { gl_renderer_render_thread_stop(); }
};

TEST_F(GlRenderThread, TheSameCommandsGiveTheSameVramAndPictureOnTheRenderThread)
{
    std::vector<std::vector<uint16_t>> vram[2];
    std::vector<std::vector<uint32_t>> picture[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
        ASSERT_TRUE(rig.start_opengl(2));
        gltest::show_display();
        draw_area(0, 0, 1023, 511);
        // The recorded presents are counted over the whole run.
        const long long presents_before = member(json(), "presents");
        if (threaded) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
            EXPECT_EQ(gl_renderer_render_thread_active(), 1);
            EXPECT_EQ(gr_active_table()->set_scale, GL_RT_BACKEND.set_scale);
            EXPECT_EQ(gr_wide_supported(), 1) << "the recording table claims what the direct one does";
        }
        for (int frame = 0; frame < 3; ++frame) {
            draw_scene(frame);
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
            vram[threaded].push_back(gltest::vram_now());
            picture[threaded].push_back(display_at_scale(2));
            gl_renderer_render_thread_frame_boundary();
        }
        if (threaded) {
            const std::string j = json();
            EXPECT_EQ(member(j, "presents") - presents_before, 3) << j;
            EXPECT_GT(member(j, "records"), 60) << j;
            EXPECT_EQ(member(j, "acquires"), 3) << j; // one read-back a frame
            gl_renderer_render_thread_stop();
            EXPECT_EQ(gl_renderer_render_thread_active(), 0);
            EXPECT_EQ(gr_active_table()->set_scale, GL_BACKEND.set_scale);
        }
    }
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(vram[0][size_t(frame)] == vram[1][size_t(frame)]) << "frame " << frame;
        EXPECT_TRUE(picture[0][size_t(frame)] == picture[1][size_t(frame)]) << "frame " << frame;
    }
    EXPECT_EQ(vram[1][0][300 * 1024 + 503], 0x1234 + 21) << "single-pixel writes reach the GPU core's copy";
}

TEST_F(GlRenderThread, AReadFromTheEmulationThreadSeesEverythingRecordedBefore)
{
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    for (int i = 0; i < 200; ++i) gp0({0x02000000u | uint32_t(i), xy(i * 4 % 1024, 300), (4u << 16) | 4u});
    // A VRAM-to-CPU transfer reads through the facade: it takes the render thread first.
    gp0({0xC0000000u, xy(796, 300), (1u << 16) | 2u});
    // The last fill of 199 (red 199, 24 in 5 bits) covers both pixels (fills snap to 16 columns).
    EXPECT_EQ(gpu_read_gpuread(), 24u | 24u << 16);
    const std::string j = json();
    EXPECT_EQ(member(j, "held"), 1) << j;
    EXPECT_TRUE(j.find("\"reason\":\"vram_read\"") != std::string::npos ||
                j.find("\"reason\":\"vram_transfer_out\"") != std::string::npos)
        << j;
    // Held until the frame ends: drawing runs directly and is seen at once.
    gp0({0x02000000u | 0xFFu, xy(0, 400), (16u << 16) | 16u});
    EXPECT_EQ(gltest::vram_now()[400 * 1024 + 5], 31);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(member(json(), "held"), 0);
    EXPECT_EQ(member(json(), "releases"), 1);
    // What the emulation thread drew while holding it carries over to the render thread's copy.
    gp0({0x80000000u, xy(0, 400), xy(100, 400), (16u << 16) | 16u});
    EXPECT_EQ(gltest::vram_now()[400 * 1024 + 105], 31);
}

TEST_F(GlRenderThread, CpuWritesWhileRunningFreeReachTheGpuCoresCopyAndTheGpu)
{
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    for (int i = 0; i < 8; ++i) gr_vram_write(10 + i, 10, uint16_t(0x4000 + i));
    const std::vector<uint16_t> pixels = {0x1111, 0x2222, 0x3333, 0x4444};
    gr_vram_transfer_in(20, 20, 2, 2, pixels.data()); // not streamed through the GPU core
    gl_renderer_render_thread_frame_boundary();
    const auto v = gltest::vram_now();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[10 * 1024 + 10 + i], 0x4000 + i);
    EXPECT_EQ(v[20 * 1024 + 20], 0x1111);
    EXPECT_EQ(v[21 * 1024 + 21], 0x4444);
    // And the GPU has them: a copy drawn by the GPU carries them.
    gl_renderer_render_thread_frame_boundary();
    gp0({0x80000000u, xy(10, 10), xy(10, 50), (1u << 16) | 8u});
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(gltest::vram_now()[50 * 1024 + 17], 0x4007);
}

// HD-texture native authority asked for while a CPU-to-VRAM transfer is half sent waits for the
// transfer to close: the rest of the words land on the copies the transfer began on, and only
// then does the CPU copy become the guest's VRAM (mod texture banks are then refused).
// The present probe's counters are counted where the presents run, on the render thread. A take
// on the emulation thread counts every present recorded before it, and zeroes the counters so
// that the presents after it come whole in the next take: none is lost or counted twice.
TEST_F(GlRenderThread, APresentProbeTakeCountsEveryPresentRecordedBeforeItOnce)
{
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_present_probe_reset();
    gl_renderer_render_thread_frame_boundary(); // running free again
    uint64_t skipped = 0, swaps = 0;
    const auto presents = [](int n, int shade) {
        for (int i = 0; i < n; ++i) {
            // A pixel drawn inside the displayed area: every present shows something new.
            gp0({cmd(0x60, (shade + i) & 0xFF, 0, 0), xy(300, 200), (1u << 16) | 1u});
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        }
    };
    for (const int n : {48, 20}) {
        presents(n, n);
        gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
        EXPECT_EQ(swaps, uint64_t(n));
        EXPECT_EQ(skipped, 0u);
        gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
        EXPECT_EQ(swaps, 0u) << "the take zeroed them";
        gl_renderer_render_thread_frame_boundary();
    }
    const std::string j = json();
    EXPECT_NE(j.find("\"reason\":\"present_probe_take\""), std::string::npos) << j;
}

TEST_F(GlRenderThread, AnHdAuthoritySwitchAskedForMidUploadTakesEffectWhenTheUploadCloses)
{
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    ASSERT_EQ(gl_renderer_texture_banks_supported(), 1);
    const uint32_t words[4] = {0x22221111u, 0x44443333u, 0x66665555u, 0x88887777u};
    gp0({0xA0000000u, xy(100, 100), (2u << 16) | 4u, words[0], words[1]}); // 4 x 2 pixels, half sent
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1) << "not yet: the transfer is open";
    gp0({words[2], words[3]});
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0) << "the transfer closed";
    gl_renderer_render_thread_frame_boundary();
    const auto v = gltest::vram_now();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v[size_t(100 + i / 4) * 1024 + 100 + size_t(i % 4)], (words[i / 2] >> (16 * (i % 2))) & 0xFFFF) << i;
    std::vector<uint16_t> gpu(8);
    ASSERT_EQ(gl_renderer_fbo_peek(100, 100, 4, 2, gpu.data()), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu[size_t(i)], (words[i / 2] >> (16 * (i % 2))) & 0xFFFF) << i;
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
}

TEST_F(GlRenderThread, AnIneligibleRendererStaysOnTheEmulationThreadUntilItIsEligibleAgain)
{
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "dual raster refuses the render thread";
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    gl_renderer_set_cpu_auth_dual(0);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_cpu_auth_dual(1); // takes the render thread itself
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(member(json(), "held"), 1);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(member(json(), "held"), 1);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(member(json(), "held"), 0);
}

// Temporal blending keeps the renderer off the render thread: switching it on takes the render
// thread until it is off again, and with it on the render thread does not start. Suspending it while
// the render thread runs free is recorded, to take effect in order with the recorded presents.
TEST_F(GlRenderThread, TemporalBlendingKeepsTheRendererOffTheRenderThread)
{
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const long long records = member(json(), "records");
    gl_renderer_set_interpolation_suspended(1);
    std::string j = json();
    EXPECT_EQ(member(j, "held"), 0) << j;
    EXPECT_EQ(member(j, "records"), records + 1) << j;
    int enabled = -1, suspended = -1;
    gl_renderer_interpolation_diag(&enabled, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1) << "the recorded suspension ran before the take";
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(member(json(), "held"), 0);

    ASSERT_EQ(gl_renderer_set_interpolation(1, 60.0, 120.0, 59.94, 0), 1);
    for (int frame = 0; frame < 2; ++frame) {
        gl_renderer_render_thread_frame_boundary();
        EXPECT_EQ(member(json(), "held"), 1) << frame;
    }
    gl_renderer_set_interpolation(0, 60.0, 0.0, 59.94, 0);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(member(json(), "held"), 0);
    gl_renderer_render_thread_stop();

    ASSERT_EQ(gl_renderer_set_interpolation(1, 60.0, 120.0, 59.94, 0), 1);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    gl_renderer_set_interpolation(0, 60.0, 0.0, 59.94, 0);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
}

TEST_F(GlRenderThread, StartsAndStopsInARowKeepVramAndTheFramesLimit)
{
    const struct {
        int wanted, limit;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {20, 8}};
    int n = 0;
    for (auto c : cases)
        for (int held = 0; held < 2; ++held) {
            ASSERT_EQ(gl_renderer_render_thread_start(c.wanted), 1);
            EXPECT_EQ(gl_renderer_render_thread_start(c.wanted), 1) << "already running";
            EXPECT_EQ(member(json(), "max_frames"), c.limit) << c.wanted;
            const uint16_t colour = uint16_t(0x0421 * (1 + n % 30));
            gp0({0x02000000u | (uint32_t(colour & 31) << 3), xy(16 * n, 200), (16u << 16) | 16u});
            gr_vram_write(16 * n, 220, uint16_t(0x7000 + n));
            if (held) gl_renderer_render_thread_sync("test");
            gl_renderer_render_thread_stop();
            EXPECT_EQ(gl_renderer_render_thread_active(), 0);
            const auto v = gltest::vram_now();
            EXPECT_EQ(v[200 * 1024 + 16 * n + 3], uint16_t((colour & 31))) << n;
            EXPECT_EQ(v[220 * 1024 + 16 * n], 0x7000 + n) << n;
            ++n;
        }
}

TEST_F(GlRenderThread, StatisticsCutAtTheBufferAndFrameCostsAreMeasured)
{
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    char small[64];
    std::memset(small, 'x', sizeof small);
    const int n = gl_renderer_render_thread_json(small, sizeof small);
    EXPECT_GT(n, 64);
    EXPECT_EQ(std::string(small).size(), 63u);
    EXPECT_EQ(std::string(small).rfind("\"active\":1,", 0), 0u);

    EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
    for (int frame = 0; frame < 6; ++frame) {
        draw_scene(frame);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_sync("costs"); // everything recorded has run
    RenderThreadCosts c{};
    gl_renderer_render_thread_costs(&c);
    EXPECT_GE(c.frames + c.dropped, 1u);
    EXPECT_GE(c.cost_ns, c.cpu_ns > c.gpu_ns ? c.gpu_ns : c.cpu_ns);
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
    gl_renderer_render_thread_costs(nullptr); // ignored
}

// The swap interval is read with the context in hand, also while the render thread holds it; while
// the present thread swaps the window, its setting is the answer.
TEST_F(GlRenderThread, TheSwapIntervalIsAnsweredWhileTheRenderOrThePresentThreadRuns)
{
    gl_renderer_set_swap_interval(1);
    const int direct = gl_renderer_get_swap_interval();
    ASSERT_GE(direct, 0);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    draw_scene(0);
    gl_renderer_render_thread_frame_boundary(); // the render thread runs free with the context
    EXPECT_EQ(gl_renderer_get_swap_interval(), direct);
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(1, 2);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_present_thread_active(), 1);
    gl_renderer_set_swap_interval(3);
    EXPECT_EQ(gl_renderer_get_swap_interval(), 3);
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_set_swap_interval(1);
}

TEST_F(GlRenderThread, ThePresentThreadPresentsEverySubmittedSlot)
{
    gl_renderer_set_present_thread(1, 1);
    EXPECT_EQ(member(json(), "slots"), 2) << "one slot asks for two";
    gl_renderer_set_present_thread(1, 9);
    EXPECT_EQ(member(json(), "slots"), 4) << "nine ask for four";
    gl_renderer_set_present_thread(1, 2);
    std::string j = json();
    const long long presented_before = member(j, "presents") - member(j, "presents_stale");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(out.find("vandoriel: present thread on (2 slots)\n"), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_present_thread_active(), 1);
    for (int frame = 0; frame < 8; ++frame) {
        draw_scene(frame);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_sync("test");
    // A present made while the emulation thread holds the context goes through a slot too.
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    j = json();
    const long long presented = member(j, "presents") - member(j, "presents_stale") - presented_before;
    gl_renderer_render_thread_stop(); // presents what is queued
    j = json();
    const std::string pt = j.substr(j.find("\"present_thread\""));
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    EXPECT_EQ(member(pt, "submits"), presented + 1) << j;
    EXPECT_EQ(member(pt, "presents"), member(pt, "submits")) << j;
    EXPECT_NE(j.find("\"present_thread\":{\"active\":0,\"slots\":2,"), std::string::npos) << j;
    gl_renderer_set_present_thread(0, 3);
}

} // namespace
