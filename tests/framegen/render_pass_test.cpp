// Render-pass transactions on a machine: the refusals before anything runs, and, on the OpenGL
// renderer in a hidden window, stereo pairs and local views whose spans change RAM, scratchpad,
// GTE registers, devices and VRAM and leave the machine exactly as it was; a span cut off by a
// device read or the guest-cycle watchdog; the fault latch; a debug-server request that arrives
// while a span runs in the interpreter; a run that ends inside a span; a fatal halt inside a span.

#include "framegen/render_pass.h"

#include "config/game_options.h"
#include "core/crash.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/psx_inline.h"
#include "devices/video_timing.h"
#include "core/gte.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/machine.h"
#include "core/lockstep_mode.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "tests/support/guest_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using vtest::MachineTest;

int g_netplay = 0, g_fast_forward = 0;
int netplay_on() { return g_netplay; }
int fast_forward_on() { return g_fast_forward; }

int returns_one(CPUState *, void *, uint32_t) { return 1; }

TEST_F(MachineTest, RequestsAreRefusedBeforeAnythingRunsWhenTheRendererOrTheSessionForbidsThem)
{
    g_psx_host_hooks.netplay_active = netplay_on;
    g_psx_host_hooks.fast_forward = fast_forward_on;
    EXPECT_EQ(psx_mod_render_stereo_status(), 1) << "no OpenGL context";
    EXPECT_EQ(psx_mod_render_pass_status(), 1);
    EXPECT_EQ(psx_mod_render_local_view_status(), 4) << "local views need netplay";
    g_netplay = 1;
    EXPECT_EQ(psx_mod_render_stereo_status(), 4);
    EXPECT_EQ(psx_mod_set_render_pass_netplay(1), 1);
    EXPECT_EQ(psx_mod_render_stereo_status(), 1);
    EXPECT_EQ(psx_mod_render_local_view_status(), 1);
    g_fast_forward = 1;
    EXPECT_EQ(psx_mod_render_stereo_status(), 5);
    g_fast_forward = g_netplay = 0;

    const uint64_t hash = render_pass_state_hash(&cpu);
    RenderPassRequest r{15, 7, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_pass(&cpu, &r, returns_one, nullptr), 0);
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_STREQ(s.last_refused.reason, "arguments");
    EXPECT_EQ(s.last_refused.size, 15u);
    EXPECT_EQ(s.last_refused.argument, 0u) << "a short request's fields are not read";
    for (uint32_t phase : {0u, 65536u, 1u, 65535u}) {
        r = RenderPassRequest{16, phase, 0, 0, 320, 240};
        EXPECT_EQ(psx_mod_render_pass(&cpu, &r, returns_one, nullptr), 0);
        render_pass_get_stats(&s);
        const bool in_range = phase >= 1 && phase <= 65535;
        EXPECT_STREQ(s.last_refused.reason, in_range ? "status" : "arguments") << phase;
        EXPECT_EQ(s.last_refused.status, 1);
    }
    EXPECT_EQ(s.attempts, 5u);
    EXPECT_EQ(s.refused_arguments, 3u);
    EXPECT_EQ(s.refused_status, 2u);

    r = RenderPassRequest{16, 9, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, returns_one, nullptr), 0);
    StereoStats st{};
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.reason, "arguments");

    GteRenderPose pose{};
    pose.size = 76;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    EXPECT_EQ(psx_mod_render_view(&pose), 0) << "only inside a pass";
    EXPECT_EQ(psx_mod_render_view_offset(10, 0, 0), 0);
    EXPECT_EQ(psx_mod_run_guest_span(&cpu, 0x80010000u, 0x80010010u), 0);
    render_pass_get_stats(&s);
    EXPECT_EQ(s.spans_refused, 1u);
    EXPECT_EQ(render_pass_state_hash(&cpu), hash) << "refusals touch nothing";
}

struct EyeLog {
    int calls = 0, scope = -1, view_accepted = 0;
} g_eyes;

// A machine with the OpenGL renderer: VRAM holds a picture (a grey screen with a blue square, a
// pink area outside the pass rectangle).
class GlPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        vtest::boot_machine(&cpu);
        // A pair is skipped while its average wall time is over its share of the guest frames it
        // may span; a slow or loaded host would skip the pairs these tests count on. A very long
        // frame lifts that budget out of the way.
        vblank_cycles = g_psx_vblank_cycles;
        g_psx_vblank_cycles = 0x7FFFFFFFu;
        g_eyes = EyeLog{};
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(2));
        gltest::show_display();
        gpu_write_gp0(0x02404040u), gpu_write_gp0(0), gpu_write_gp0((240u << 16) | 320u);
        gpu_write_gp0(0x02F80000u), gpu_write_gp0((100u << 16) | 100u), gpu_write_gp0((20u << 16) | 32u);
        gpu_write_gp0(0x02F800F8u), gpu_write_gp0((300u << 16) | 400u), gpu_write_gp0((64u << 16) | 64u);
        render_pass_reset_session();
        // The state hash takes the DMA controller in once a checkpoint has been taken: one pass
        // first, so that the hashes the tests compare are made the same way.
        const RenderPassRequest r{16, 8, 0, 0, 320, 240};
        ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, returns_one, nullptr), 1);
        render_pass_reset_session();
    }

    void TearDown() override { g_psx_vblank_cycles = vblank_cycles; }

    std::vector<uint32_t> eye(int e)
    {
        int w = 0, h = 0;
        gl_renderer_stereo_read_eye(e, nullptr, 0, &w, &h);
        std::vector<uint32_t> px(size_t(w) * h);
        EXPECT_EQ(gl_renderer_stereo_read_eye(e, reinterpret_cast<uint8_t *>(px.data()), int(px.size() * 4), &w, &h), 1);
        eye_w = w;
        return px;
    }

    CPUState cpu{};
    gltest::GlRig rig;
    int eye_w = 0;
    uint32_t vblank_cycles = 0;
};

// Fills a VRAM rectangle through guest stores to GP0.
void guest_fill(CPUState *cpu, uint32_t bgr, int x, int y, int w, int h)
{
    cpu->write_word(0x1F801810u, 0x02000000u | bgr);
    cpu->write_word(0x1F801810u, uint32_t(y) << 16 | uint32_t(x));
    cpu->write_word(0x1F801810u, uint32_t(h) << 16 | uint32_t(w));
}

// Each eye changes everything a span may change and fills a square in its own colour (left red,
// right green), and writes outside the pass rectangle.
int busy_eye(CPUState *cpu, void *, uint32_t eye)
{
    ++g_eyes.calls;
    g_eyes.scope = psx_mod_local_view_scope();
    cpu->write_word(0x80010000u, 0xDEADBEEFu);
    cpu->write_word(0x1F800010u, 0x12345678u);
    cpu->gte_data[0] = 0x7777;
    cpu->gpr[29] = 0x801FFF00u;
    cpu->write_word(0x1F801C00u, 1); // SPU: dropped
    cpu->write_word(0x1F801104u, 1); // root counter: dropped
    g_eyes.view_accepted += psx_mod_render_view_offset(eye ? 64 : -64, 0, 0);
    guest_fill(cpu, eye ? 0x00F800u : 0x0000F8u, 16, 16, 64, 32);
    guest_fill(cpu, 0x00F8F8u, 640, 16, 16, 16); // outside: journaled
    psx_advance_cycles(5000);
    return 1;
}

TEST_F(GlPass, AStereoPairDrawsBothEyesAndLeavesTheMachineAsItWas)
{
    const std::vector<uint16_t> vram = gltest::vram_now();
    const uint64_t hash = render_pass_state_hash(&cpu);
    const uint64_t cycle = psx_cycle_count;
    ASSERT_EQ(psx_mod_render_stereo_status(), 0);

    ::testing::internal::CaptureStdout();
    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    const int published = psx_mod_render_stereo(&cpu, &r, busy_eye, nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    StereoStats st{};
    render_stereo_get_stats(&st);
    ASSERT_EQ(published, 1) << (st.reason ? st.reason : "") << out;
    EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;

    EXPECT_EQ(render_pass_state_hash(&cpu), hash);
    EXPECT_EQ(psx_cycle_count, cycle);
    EXPECT_EQ(cpu.gte_data[0], 0u);
    EXPECT_EQ(gltest::vram_now(), vram) << "VRAM, inside and outside the pass rectangle, is as before";
    EXPECT_EQ(g_eyes.calls, 2);
    EXPECT_EQ(g_eyes.scope, 0);
    EXPECT_EQ(g_eyes.view_accepted, 2);
    EXPECT_EQ(st.published, 1u);
    EXPECT_EQ(st.eye_cycle[0], st.eye_cycle[1]);
    EXPECT_EQ(st.eye_hash[0], hash);
    EXPECT_EQ(st.eye_view[0].x, -64);
    EXPECT_EQ(st.eye_view[1].x, 64);

    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.transactions, 2u);
    EXPECT_EQ(s.verifications, 2u);
    EXPECT_EQ(s.verify_mismatches, 0u);
    EXPECT_EQ(s.dropped[0], 2u);
    EXPECT_EQ(s.dropped[2], 2u);
    EXPECT_EQ(s.span_cycles, 5000u);
    EXPECT_EQ(gl_renderer_pass_journaled(), 2u);
    EXPECT_EQ(gl_renderer_pass_leaks(), 0u);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), 2u) << "nothing ran between the eyes";

    // The eyes: scale 2, 640 x 480; each shows its own square over the grey screen and the blue one.
    const std::vector<uint32_t> left = eye(0), right = eye(1);
    ASSERT_EQ(eye_w, 640);
    auto at = [&](const std::vector<uint32_t> &p, int x, int y) { return p[size_t(y) * 2 * 640 + size_t(x) * 2]; };
    const uint32_t red = at(left, 40, 30), green = at(right, 40, 30), grey = at(left, 200, 150);
    EXPECT_GT(red & 0xFF, 0xE0u); EXPECT_LT(red >> 8 & 0xFF, 0x20u);
    EXPECT_GT(green >> 8 & 0xFF, 0xE0u); EXPECT_LT(green & 0xFF, 0x20u);
    EXPECT_EQ(grey, at(right, 200, 150));
    EXPECT_EQ(at(left, 110, 105), at(right, 110, 105));
    EXPECT_NE(at(left, 110, 105), grey) << "the blue square drawn before the pair";

    // A pair is a plan of its own: its first eye backs the rectangle up afresh.
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, busy_eye, nullptr), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), 3u);
    EXPECT_EQ(gltest::vram_now(), vram);
}

// Draws a white triangle across the pass rectangle's right edge (x 320) and a rectangle wholly
// outside it, with the whole of VRAM as the drawing area.
int draws_across_the_edge(CPUState *cpu, void *, uint32_t)
{
    for (uint32_t w : {0x20FFFFFFu, (50u << 16) | 200u, (60u << 16) | 420u, (200u << 16) | 300u})
        cpu->write_word(0x1F801810u, w);
    for (uint32_t w : {0x6000F8F8u, (300u << 16) | 500u, (40u << 16) | 60u}) cpu->write_word(0x1F801810u, w);
    return 1;
}

TEST_F(GlPass, WhatAPassDrawsOutsideItsRectangleIsGoneFromBothCopiesAfterTheRollback)
{
    const std::vector<uint16_t> cpu_before = gltest::vram_now();
    std::vector<uint16_t> gpu_before(1024 * 512), gpu_after(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gpu_before.data()), 1);
    ASSERT_EQ(gpu_before, cpu_before);
    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, draws_across_the_edge, nullptr), 1);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gpu_after.data()), 1);
    int outside = 0;
    for (size_t i = 0; i < gpu_after.size(); ++i) outside += gpu_after[i] != gpu_before[i];
    EXPECT_EQ(outside, 0) << "pixels the pass left in the GPU copy";
    EXPECT_EQ(gltest::vram_now(), cpu_before);
    // Inside the rectangle the eye shows the triangle (its centroid at 306, 103; scale 2).
    const std::vector<uint32_t> left = eye(0);
    ASSERT_EQ(eye_w, 640);
    EXPECT_EQ(left[size_t(103 * 2) * 640 + 306 * 2] & 0xFFFFFFu, 0xF8F8F8u);
}

// Two red squares in the left margin of the native-wide surface: one in the rows of a pass over
// rows 0..119, one below them.
int draws_in_the_margin(CPUState *cpu, void *, uint32_t)
{
    for (int y : {50, 150})
        for (uint32_t w : {0x280000F8u, uint32_t(y) << 16 | uint32_t(-40 & 0xFFFF), uint32_t(y) << 16 | uint32_t(-20 & 0xFFFF),
                           uint32_t(y + 20) << 16 | uint32_t(-40 & 0xFFFF), uint32_t(y + 20) << 16 | uint32_t(-20 & 0xFFFF)})
            cpu->write_word(0x1F801810u, w);
    return 1;
}

// A flat blue rectangle across the whole 4:3 width over rows 100..199, which the native-wide
// surface draws as the wide backdrop across its whole width, margins included: rows 100..119 lie
// in a pass over rows 0..119, the rest below them.
int draws_a_backdrop_across_the_rows(CPUState *cpu, void *, uint32_t)
{
    for (uint32_t w : {0x60F80000u, 100u << 16, (100u << 16) | 320u}) cpu->write_word(0x1F801810u, w);
    return 1;
}

TEST_F(GlPass, APassDrawsIntoANativeWideSurfaceOnlyInItsRows)
{
    const struct {
        const char *what;
        RenderPassSpan draw;
    } cases[] = {
        {"squares in the margin", draws_in_the_margin},
        {"the wide backdrop", draws_a_backdrop_across_the_rows},
    };
    ASSERT_TRUE(rig.start_opengl_native_wide(2));
    for (const auto &c : cases) {
        const std::vector<uint32_t> before = gltest::wide_surface(426);
        const RenderPassRequest r{16, 8, 0, 0, 320, 120};
        ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, c.draw, nullptr), 1) << c.what;
        const std::vector<uint32_t> after = gltest::wide_surface(426);
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
        EXPECT_EQ(changed, 0) << c.what << ": pixels the pass left in the native-wide surface";
    }
}

int refusing_right_eye(CPUState *, void *, uint32_t eye) { return eye == 0; }

int reads_the_spu(CPUState *cpu, void *, uint32_t)
{
    cpu->write_word(0x80010000u, 1);
    cpu->read_word(0x1F801C00u);
    ADD_FAILURE() << "a refused device read returned into the span";
    return 1;
}

TEST_F(GlPass, AFailedEyeOrADeviceReadRollsBackAndKeepsThePublishedPair)
{
    const uint64_t hash = render_pass_state_hash(&cpu);
    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, busy_eye, nullptr), 1);
    StereoDiag d{};
    gl_renderer_stereo_diag(&d);
    const uint64_t pair = d.pair;

    EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, refusing_right_eye, nullptr), 0);
    StereoStats st{};
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(st.failed_eye, 1);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, reads_the_spu, nullptr), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.failed_reason, "eye_abort");
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.device_read_faults, 1u);
    EXPECT_EQ(s.last_device_address, 0x1F801C00u);
    EXPECT_EQ(s.last_device_size, 4u);
    EXPECT_EQ(s.spans_zero, 1u);
    EXPECT_STREQ(s.last_refused.reason, "device_read");
    EXPECT_NE(out.find("vandoriel: render pass device read=0x1F801C00"), std::string::npos) << out;
    EXPECT_NE(out.find("vandoriel: render pass rolled back (read from an uncheckpointed device)"), std::string::npos)
        << out;

    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair, pair) << "the published pair stays";
    EXPECT_EQ(render_pass_state_hash(&cpu), hash);
    EXPECT_EQ(psx_mod_render_stereo_status(), 0) << "no pass is left open";
}

int runs_forever(CPUState *, void *, uint32_t)
{
    for (int i = 0; i < 1000; ++i) psx_advance_cycles(16384);
    ADD_FAILURE() << "the watchdog did not cut the span off";
    return 1;
}

// The watchdog lowered to its least budget, which the first pass reads.
class GlPassWatchdog : public GlPass {
protected:
    void SetUp() override
    {
        ::setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
        ::testing::internal::CaptureStdout();
        GlPass::SetUp();
        setup_out = ::testing::internal::GetCapturedStdout();
    }
    std::string setup_out;
};

TEST_F(GlPassWatchdog, CutsASpanOffAndRepeatedFaultsDisablePasses)
{
    EXPECT_NE(setup_out.find("vandoriel: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n"),
              std::string::npos)
        << setup_out;
    const uint64_t hash = render_pass_state_hash(&cpu);
    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, runs_forever, nullptr), 0) << i;
    const std::string out = ::testing::internal::GetCapturedStdout();
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.watchdog_overruns, 8u);
    EXPECT_EQ(s.faults, 8u);
    EXPECT_EQ(s.disabled, 1u);
    EXPECT_EQ(psx_mod_render_stereo_status(), 3);
    EXPECT_EQ(render_pass_state_hash(&cpu), hash);
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("watchdog lowered"), 0u) << "printed once";
    EXPECT_EQ(count("vandoriel: render pass watchdog pc="), 4u);
    EXPECT_EQ(count("vandoriel: render pass rolled back (guest-cycle watchdog)\n"), 4u);
    EXPECT_EQ(count("vandoriel: render passes disabled for this session after 8 faults\n"), 1u) << out;
    render_pass_reset_session();
    EXPECT_EQ(psx_mod_render_stereo_status(), 0);
}

// The guest spans of tests/framegen/guest/spans.S: the first calls a function outside it that loops
// in the interpreter long enough for several debug-server polls, the second halts the run.
uint32_t g_span = 0, g_span_end = 0, g_halting_span = 0, g_halting_span_end = 0;

// Loads the program and runs its main, which reports where the spans start and end.
void load_spans(CPUState *cpu)
{
    std::string err;
    ASSERT_TRUE(vtest::load_guest(cpu, "framegen", "spans", &err)) << err;
    ASSERT_TRUE(vtest::run_guest(cpu));
    g_span = vtest::guest_result(0);
    g_span_end = vtest::guest_result(1);
    g_halting_span = vtest::guest_result(2);
    g_halting_span_end = vtest::guest_result(3);
}

int calls_a_loop(CPUState *cpu, void *, uint32_t)
{
    return psx_mod_run_guest_span(cpu, g_span, g_span_end);
}

// The debug server on a free port of this process, with nothing polling it but the test; stopped
// and its client connection closed however the test ends.
struct ServerOnTheSide {
    int port = debug_client::free_port();
    int fd = -1;
    ServerOnTheSide() { debug_server_init(port); }
    ~ServerOnTheSide()
    {
        if (fd >= 0) close(fd);
        debug_server_shutdown();
    }
    // Sends a request line and waits, ten seconds at most, until the I/O thread has handed it to
    // the emulation thread.
    bool post(const std::string &request)
    {
        if (fd >= 0) close(fd);
        fd = debug_client::connect_to(port);
        if (fd < 0) return false;
        const std::string line = debug_client::read_token() + " " + request + "\n";
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return false;
        for (int i = 0; i < 1000 && !debug_server_request_posted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return debug_server_request_posted() == 1;
    }
    // The reply to the posted request once a poll has served it: one poll, as the emulation thread
    // makes at its next interrupt check, then what the server sends until it closes.
    std::string served()
    {
        debug_server_poll();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return "<no reply within 10 s>";
        const std::string reply = debug_client::read_all(fd);
        close(fd);
        fd = -1;
        return reply;
    }
};

std::string hex_bytes(CPUState *cpu, uint32_t addr, int len)
{
    std::string out;
    char b[3];
    for (int i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", cpu->read_byte(addr + uint32_t(i)) & 0xFFu);
        out += b;
    }
    return out;
}

// A tool asks for a device register the pass refuses while a span runs in the interpreter: the
// span is not cut off, the request is answered after the pass as it would be outside one, and the
// server goes on answering. The expected replies are built from the guest's own reads of the same
// registers after the pass.
TEST_F(GlPass, ADebugReadOfARefusedDeviceAskedDuringASpanIsAnsweredAfterItAndTheServerGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(load_spans(&cpu));
    ServerOnTheSide server;
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    ASSERT_EQ(listening, 1);

    struct Case {
        const char *device, *cmd;
        uint32_t addr;
        int len; // bytes (read_ram, dump_ram) or words (mem_words)
    };
    const Case cases[] = {
        {"SPU", "read_ram", 0x1F801C00u, 2},
        {"CD-ROM", "dump_ram", 0x1F801800u, 1},
        {"serial port", "mem_words", 0x1F801048u, 1},
        {"MDEC", "mem_words", 0x1F801824u, 1},
    };
    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    int id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        ++id;
        char request[160];
        const bool words = std::strcmp(c.cmd, "mem_words") == 0;
        std::snprintf(request, sizeof request, "{\"cmd\":\"%s\",\"id\":%d,\"addr\":\"0x%08X\",\"%s\":%d}", c.cmd, id,
                      c.addr, words ? "count" : "len", c.len);
        ASSERT_TRUE(server.post(request));
        ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, calls_a_loop, nullptr), 1);
        RenderPassStats s{};
        render_pass_get_stats(&s);
        EXPECT_EQ(s.device_read_faults, 0u) << "the span was cut off under the request";
        EXPECT_EQ(s.spans_run, uint64_t(2 * (id - 40))) << "both eyes ran their span";
        EXPECT_EQ(g_ls_suppress_record, 0) << "the lock-step suppression is lowered";

        EXPECT_EQ(debug_server_request_posted(), 1) << "the request waits for the poll after the pass";

        char expected[200];
        if (words)
            std::snprintf(expected, sizeof expected,
                          "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[\"0x%08X\"]}\n", id, c.addr,
                          cpu.read_word(c.addr));
        else
            std::snprintf(expected, sizeof expected,
                          "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}\n", id, c.addr,
                          c.len, hex_bytes(&cpu, c.addr, c.len).c_str());
        EXPECT_EQ(server.served(), expected);
    }
    ASSERT_TRUE(server.post("{\"cmd\":\"frame\",\"id\":50}"));
    EXPECT_EQ(server.served().rfind("{\"id\":50,\"ok\":true,\"frame\":", 0), 0u) << "the next request is answered";
}

// A game option in RAM, and the value the run has committed there before a pass.
constexpr uint32_t kOptionAddr = 0x80010040u;
constexpr uint16_t kCommitted = 0x1234u, kInSpan = 0x5678u;

// The left eye's span stores over the option and then, in a child process, meets the forced exit
// at an interrupt check, as a termination request the host polls did not take is taken: the child
// ends there, inside the span, through the exit handlers, which save the game options. Only those
// run (the test process's own end could reach the OpenGL context it shares with the parent).
int stores_an_option_and_ends_the_run(CPUState *cpu, void *, uint32_t eye)
{
    cpu->write_half(kOptionAddr, kInSpan);
    if (eye != 0) return 1;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::atexit([] { std::_Exit(0); });
            std::atexit(game_options_save_now);
            std::raise(SIGTERM);
            g_psx_irq_check.exit_wanted = 1; // what the keeper sets once the host polls' grace is over
            psx_check_interrupts(cpu);
            std::_Exit(3); // the check did not end the run
        },
        ::testing::ExitedWithCode(0), "");
    return 1;
}

TEST_F(GlPass, ARunEndedWhileASpanIsOpenSavesTheGameOptionsOfTheCommittedRam)
{
    const uint32_t addrs[] = {kOptionAddr};
    const uint8_t sizes[] = {2};
    const char *names[] = {"volume"};
    ASSERT_EQ(game_options_configure("title.options", addrs, sizes, names, nullptr, nullptr, 1), 1);
    cpu.write_half(kOptionAddr, kCommitted);

    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, stores_an_option_and_ends_the_run, nullptr), 1);
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(cpu.read_half(kOptionAddr), kCommitted) << "the pass put the committed value back";

    std::ifstream in("title.options");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\nvolume=4660\n"), std::string::npos) << text; // 0x1234, not 0x5678 (22136)
}

// The halfword the halting span stores over before it halts the run, and the SPU register (voice
// 0's pitch) a post-mortem request reads: a device the pass does not checkpoint, so a running
// span's guard would cut the span off at that read.
constexpr uint32_t kHaltOption = 0x80120000u, kSpuPitch = 0x1F801C04u;
int g_halt_port = 0;

// The client of the halted run, in the child: the replies to its requests into post_mortem.txt,
// then a quit, which ends the process through its exit handlers. A busy reply (no poll served the
// request within the server's wait) or a quit that is not served ends the child at once, code 5.
void asks_the_halted_run()
{
    const std::string token = debug_client::read_token();
    const char *const requests[] = {
        "{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"0x1F801C04\",\"count\":1}",
        "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x80120000\",\"len\":2}",
        "{\"cmd\":\"frame\",\"id\":3}",
    };
    {
        std::ofstream out("post_mortem.txt");
        for (const char *request : requests) {
            const std::string reply = debug_client::request(g_halt_port, token + " " + request);
            out << reply << std::flush;
            if (reply.find("busy") != std::string::npos) std::_Exit(5);
        }
    }
    debug_client::request(g_halt_port, token + " {\"cmd\":\"quit\",\"id\":4}");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(5);
}

// The left eye's span, in a child process with the debug server started: the guest code stores
// over the option and sends the GPU a command that does not exist, and the GPU halts the run there,
// inside the span. Only the exit handlers that save the game options run at the quit (the test
// process's own end could reach the OpenGL context it shares with the parent).
int halts_in_its_span(CPUState *cpu, void *, uint32_t eye)
{
    if (eye != 0) return 1;
    EXPECT_EXIT(
        {
            debug_server_init(g_halt_port);
            std::thread(asks_the_halted_run).detach();
            std::atexit([] { std::_Exit(0); });
            std::atexit(game_options_save_now);
            psx_mod_run_guest_span(cpu, g_halting_span, g_halting_span_end);
            std::_Exit(3); // the span came back from its halt
        },
        ::testing::ExitedWithCode(0), "FATAL: GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)");
    return 1;
}

// A fatal halt inside a span, with the debug server running: the halt's loop answers the requests
// after it, the first of which reads a device that a running span may not read (it is answered
// with the device's value and does not jump back into the pass, which would resume the run), and
// then one of RAM (as the halt left it, with the span's store) and one more; a quit then ends the
// run, whose exit saves the game options of the committed RAM.
TEST_F(GlPass, AHaltInsideASpanLeavesTheServerAnsweringAndNoRequestResumesThePass)
{
    ASSERT_NO_FATAL_FAILURE(load_spans(&cpu));
    cpu.write_half(kSpuPitch, 0x1234);
    const uint32_t pitch = cpu.read_word(kSpuPitch);
    ASSERT_EQ(pitch & 0xFFFFu, 0x1234u) << "the register holds what was written";
    cpu.write_half(kHaltOption, kCommitted);
    std::remove("halt.options");
    std::remove("post_mortem.txt");
    const uint32_t addrs[] = {kHaltOption};
    const uint8_t sizes[] = {2};
    const char *names[] = {"volume"};
    ASSERT_EQ(game_options_configure("halt.options", addrs, sizes, names, nullptr, nullptr, 1), 1);
    g_halt_port = debug_client::free_port();

    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, halts_in_its_span, nullptr), 1);
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);

    std::ifstream in("post_mortem.txt");
    std::vector<std::string> replies;
    for (std::string line; std::getline(in, line);) replies.push_back(line);
    ASSERT_EQ(replies.size(), 3u) << (replies.empty() ? std::string() : replies.back());
    char device[96];
    std::snprintf(device, sizeof device, "{\"id\":1,\"ok\":true,\"addr\":\"0x1F801C04\",\"words\":[\"0x%08X\"]}",
                  pitch);
    EXPECT_EQ(replies[0], device) << "the device's own value";
    EXPECT_EQ(replies[1], "{\"id\":2,\"ok\":true,\"addr\":\"0x80120000\",\"len\":2,\"hex\":\"7856\"}")
        << "RAM as the halt left it";
    EXPECT_EQ(replies[2].rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u) << replies[2];

    std::ifstream options("halt.options");
    const std::string text((std::istreambuf_iterator<char>(options)), {});
    EXPECT_NE(text.find("\nvolume=4660\n"), std::string::npos) << text; // 0x1234, not the span's 0x5678
}

int draws_local_view(CPUState *cpu, void *, uint32_t argument)
{
    g_eyes.scope = psx_mod_local_view_scope();
    g_eyes.calls += int(argument);
    guest_fill(cpu, 0x00F800u, 16, 16, 64, 32);
    return 1;
}

TEST_F(GlPass, ALocalViewKeepsItsPictureWhileVramIsRolledBack)
{
    g_psx_host_hooks.netplay_active = netplay_on;
    g_netplay = 1;
    EXPECT_EQ(psx_mod_render_local_view_status(), 2) << "only in dual-raster mode";
    ASSERT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    ASSERT_EQ(psx_mod_render_local_view_status(), 0);
    const std::vector<uint16_t> vram = gltest::vram_now();
    const RenderPassRequest r{16, 5, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_local_view(&cpu, &r, draws_local_view, nullptr), 1);
    EXPECT_EQ(g_eyes.scope, 1);
    EXPECT_EQ(g_eyes.calls, 0) << "the argument is forced to 0";
    EXPECT_EQ(psx_mod_local_view_scope(), 0);
    EXPECT_EQ(gltest::vram_now(), vram);
    std::vector<uint32_t> hi(size_t(640) * 480);
    int w = 0, h = 0;
    ASSERT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, hi.data(), int(hi.size()), &w, &h), 0);
    const uint32_t drawn = hi[size_t(30 * 2) * w + 40 * 2];
    EXPECT_GT(drawn >> 8 & 0xFF, 0xE0u) << std::hex << drawn << " the local view's green square stays on screen";
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.local_views, 1u);
    EXPECT_EQ(s.local_view_requests, 1u);
    EXPECT_EQ(s.transactions, 0u);
}

int g_decision_in_span = -1;

// A split view's span that projects a triangle, as the local view's 3D scene does.
int projects_a_triangle(CPUState *cpu, void *, uint32_t)
{
    gte_execute(cpu, 0x4A280030u); // RTPT
    g_decision_in_span = gpu_ws_present_native_43();
    return 1;
}

// With the widescreen runtime judging the scene by GTE projections, a menu without any is shown at
// 4:3. A split view whose span projects geometry makes it a 3D scene while the span runs; after
// the rollback the next frame's decision is again the menu's.
TEST_F(GlPass, TheWidescreenDecisionAfterASplitViewPassIsTheOneBeforeIt)
{
    g_psx_host_hooks.netplay_active = netplay_on;
    g_netplay = 1;
    ASSERT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_gte_game_mode(1);
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    const RenderPassRequest r{16, 5, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_local_view(&cpu, &r, projects_a_triangle, nullptr), 1);
    EXPECT_EQ(g_decision_in_span, 0) << "inside the span the scene is 3D";
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_native_wide_active(), 0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gl_renderer_set_cpu_auth_dual(0);
    g_netplay = 0;
}

} // namespace
