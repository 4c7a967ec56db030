// A render pass of the running demo: a mod plug-in compiled into this binary asks, at VBlanks after
// the demo runs, for a stereo pair whose eyes run the demo's own frame routine (demo_draw_frame)
// as a guest span from two viewpoints beside the camera. The demo runs on the OpenGL renderer in a
// hidden window, translated and interpreted. Each pair must leave the machine (its state hash)
// and VRAM exactly as they were; the eyes show the demo's scene with the cube moved apart by the
// view offsets while the text, which does not go through the GTE, stays in place. The renderer
// runs on a simulated clock, so a pair's time against its budget is the same on any machine.

#include "app/startup/startup_settings.h"
#include "framegen/render_pass.h"
#include "gpu/gpu.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_renderer.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/sim_clock.h"
#include "tests/support/test_disc_builder.h"
#include "tests/support/xvfb_server.h"
#include "tools/psexe/elf32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecord = 0x1F800100u; // the span's DemoRecord, in the scratchpad
constexpr int32_t kViewOffset = 80;       // camera-space units; the cube sits 800 deep, H is 300

struct ViewRun {
    CPUState *cpu = nullptr;
    uint32_t draw = 0, draw_end = 0, buffer = 0;
    bool running = false; // the demo has printed "demo: running" (its 60th frame)
    uint32_t attempts = 0, pairs = 0;
    bool hash_kept = true, vram_kept = true;
    std::vector<uint32_t> eye[2];
    int eye_w = 0, eye_h = 0;
    std::vector<uint16_t> shown; // the guest's displayed buffer at the last pair
    int shown_y = 0;
    std::string failure;
} g_run;

std::vector<uint16_t> vram_copy()
{
    gl_renderer_sync_cpu();
    const uint16_t *v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

// Each eye: the view offset, the demo's buffer index set so that the frame goes to VRAM y 0, a
// record of its own, and the demo's frame routine from its first instruction to its return.
int draw_eye(CPUState *cpu, void *, uint32_t eye)
{
    if (!psx_mod_render_view_offset(eye == 0 ? kViewOffset : -kViewOffset, 0, 0)) return 0;
    cpu->write_word(g_run.buffer, 1);
    cpu->write_word(kRecord + 8, 7);  // boots
    cpu->write_word(kRecord + 12, 0); // x
    cpu->write_word(kRecord + 16, 0); // y
    cpu->gpr[4] = 100;                // frame
    cpu->gpr[5] = kRecord;
    cpu->gpr[29] = 0x801F0000u;
    cpu->gpr[31] = g_run.draw_end;
    return psx_mod_run_guest_span(cpu, g_run.draw, g_run.draw_end);
}

void on_vblank()
{
    if (!g_run.cpu || !g_run.running || g_run.pairs >= 3 || g_run.attempts >= 200) return;
    ++g_run.attempts;
    const uint64_t hash = render_pass_state_hash(g_run.cpu);
    const std::vector<uint16_t> before = vram_copy();
    const RenderPassRequest r{16, 8, 0, 0, 320, 240};
    const int ok = psx_mod_render_stereo(g_run.cpu, &r, draw_eye, nullptr);
    // The state hash takes the DMA controller in once a checkpoint has been taken, so the first
    // pair's hashes are made two ways; the verification inside every pass covers that one.
    if (g_run.attempts > 1) g_run.hash_kept &= render_pass_state_hash(g_run.cpu) == hash;
    g_run.vram_kept &= vram_copy() == before;
    StereoStats st{};
    render_stereo_get_stats(&st);
    if (!ok) {
        g_run.failure = st.reason ? st.reason : "?";
        return;
    }
    ++g_run.pairs;
    for (int e = 0; e < 2; ++e) {
        gl_renderer_stereo_read_eye(e, nullptr, 0, &g_run.eye_w, &g_run.eye_h);
        g_run.eye[e].assign(size_t(g_run.eye_w) * g_run.eye_h, 0);
        gl_renderer_stereo_read_eye(e, reinterpret_cast<uint8_t *>(g_run.eye[e].data()),
                                    int(g_run.eye[e].size() * 4), nullptr, nullptr);
    }
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    g_run.shown_y = d.y;
    g_run.shown.assign(before.begin() + size_t(d.y) * 1024, before.begin() + size_t(d.y + 240) * 1024);
}

const int g_registered = [] {
    psx_mod_register_vblank_plugin("test.demo-view", on_vblank);
    return 0;
}();

// Mean x of the pixels unlike the background in rows 40..180 (the cube; the text lies above and
// below), in VRAM pixels.
template <typename Pixel>
double cube_x(int width, int scale, Pixel at)
{
    const uint32_t bg = at(300 * scale, 60 * scale);
    double sum = 0;
    int n = 0;
    for (int y = 40 * scale; y < 180 * scale; ++y)
        for (int x = 40 * scale; x < 280 * scale && x < width; ++x)
            if (at(x, y) != bg) sum += x, ++n;
    return n ? sum / n / scale : -1;
}

// The demo's frame routine and its buffer index, from the demo's ELF.
void demo_symbols(uint32_t *draw, uint32_t *draw_end, uint32_t *buffer)
{
    guest_elf::Elf elf("test");
    ASSERT_TRUE(elf.load(DEMO_ELF));
    for (const guest_elf::Symbol &s : elf.symbols()) {
        if (s.name == "demo_draw_frame") *draw = s.value, *draw_end = s.value + s.size;
        if (s.name == "g_buffer") *buffer = s.value;
    }
    ASSERT_NE(*draw, 0u);
    ASSERT_NE(*buffer, 0u);
}

// Installs and selects the package `id` for the demo, whose feature "main" holds `tables` and the
// plug-in; the working directory becomes the executable's folder. Answers boot options for the
// demo in a hidden OpenGL window.
vtest::BootOptions demo_with_mod(const std::string &id, const std::string &plugin, const std::string &tables)
{
    test_disc::write_text("mods/installed/" + id + "/1.0.0/manifest.toml",
                          "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Demo mod\"\n\n"
                          "[[target]]\ngame_id = \"VNDR-00001\"\n"
                          "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n" +
                              tables + "[[plugin]]\nfeature = \"main\"\nid = \"" + plugin + "\"\n");
    {
        VandorielV4::ModPackageManager m{fs::absolute("mods")};
        std::string error;
        EXPECT_TRUE(m.scan(&error)) << error;
        m.selections[id].enabled = true;
        EXPECT_TRUE(m.save_state(&error)) << error;
    }
    const std::string bin = vtest::bin_dir();
    vtest::use_working_dir_as_exe_dir();
    vtest::BootOptions opt;
    opt.game = vtest::write_test_profile("VNDR-00001", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds");
    opt.disc = bin + "/demo.cue";
    opt.hidden_opengl = true;
    return opt;
}

class DemoRenderPass : public ::testing::TestWithParam<bool> {
protected:
    vtest::XvfbServer x;
    vtest::SimRendererClock clock;
};

TEST_P(DemoRenderPass, AStereoPairOfTheDemosSceneLeavesTheGameUntouched)
{
    VTEST_IN_OWN_PROCESS();
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    (void)g_registered;
    demo_symbols(&g_run.draw, &g_run.draw_end, &g_run.buffer);
    if (HasFatalFailure()) return;
    vtest::BootOptions opt = demo_with_mod("demo.view", "test.demo-view", "");
    opt.max_frames = 600;
    opt.on_frame = [](uint32_t, const std::string &tty) { g_run.running = tty.find("demo: running\n") != std::string::npos; };
    opt.stop_when = [](const std::string &) { return g_run.pairs >= 3; };
    opt.before_guest = [](const CPUState &cpu) { g_run.cpu = const_cast<CPUState *>(&cpu); };
    if (!GetParam()) opt.env.push_back({"PSX_FORCE_INTERP", "1"});
    opt.env.push_back({"PSX_RENDER_PASS_VERIFY", "1"});
    testing::internal::CaptureStdout();
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(g_run.pairs, 3u) << g_run.failure << "\n" << out << run.tty;
    EXPECT_TRUE(g_run.hash_kept) << "the machine state hash changed across a pair";
    EXPECT_TRUE(g_run.vram_kept) << "VRAM changed across a pair";
    EXPECT_EQ(out.find("RENDER PASS VERIFY mismatch"), std::string::npos) << out;
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.transactions, 6u);
    EXPECT_EQ(s.spans_run, 6u);
    EXPECT_EQ(s.faults, 0u);
    EXPECT_EQ(s.verify_mismatches, 0u);
    EXPECT_GE(s.dropped[4], 6u) << "each frame's display-start command is dropped";
    StereoStats st{};
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.skipped, 0u) << "on the simulated clock no pair goes over its time budget";

    // The eyes hold the demo's frame: the same text, the cube moved by the view offsets, centred
    // on the cube of the guest's own frame. 80 units at depth 800 with H 300 is 30 pixels.
    const int scale = g_run.eye_w / 320;
    ASSERT_GE(scale, 1);
    ASSERT_EQ(g_run.eye_h, 240 * scale);
    auto eye_at = [&](int e) {
        return [e, scale](int x, int y) { return g_run.eye[e][size_t(y) * 320 * scale + size_t(x)] & 0xFFFFFFu; };
    };
    const double left = cube_x(g_run.eye_w, scale, eye_at(0)), right = cube_x(g_run.eye_w, scale, eye_at(1));
    const double shown = cube_x(320, 1, [](int x, int y) { return uint32_t(g_run.shown[size_t(y) * 1024 + x]); });
    EXPECT_NEAR(left - right, 60.0, 8.0) << left << " " << right;
    EXPECT_NEAR((left + right) / 2, shown, 6.0) << left << " " << right << " " << shown;
    for (int y = 8 * scale; y < 28 * scale; ++y)
        ASSERT_EQ(0, std::memcmp(&g_run.eye[0][size_t(y) * g_run.eye_w], &g_run.eye[1][size_t(y) * g_run.eye_w],
                                 size_t(g_run.eye_w) * 4))
            << "text row " << y;
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoRenderPass, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Translated" : "Interpreted"); });

} // namespace

// In-between images of the running demo: a mod plug-in compiled into this binary selects a rate of
// 120 presents a second through its option (the activation), and at every VBlank once the demo runs
// has its plain passes draw the demo's frame routine into the displayed buffer at the planned
// phases. The generations they fill are presented between the real pictures; every frame leaves
// the machine and VRAM as they were. The renderer runs on a simulated clock: the present slots,
// the plan's budget and the pass cost do not depend on the machine's speed or load.
struct FramesRun {
    CPUState *cpu = nullptr;
    uint32_t draw = 0, draw_end = 0, buffer = 0;
    bool running = false, done = false;
    int shown_y = 0;
    int activation = -1;
    uint32_t rounds = 0, passes = 0;
    bool hash_kept = true, vram_kept = true;
    PassGenDiag diag{};
    std::vector<uint32_t> image[2];
    uint32_t phase[2] = {0, 0};
    int image_w = 0, image_h = 0;
} g_frames;

int draw_phase(CPUState *cpu, void *, uint32_t phase)
{
    cpu->write_word(g_frames.buffer, g_frames.shown_y == 0 ? 1 : 0); // the frame goes to the shown buffer
    cpu->write_word(kRecord + 8, 7);
    cpu->write_word(kRecord + 12, 0);
    cpu->write_word(kRecord + 16, 0);
    cpu->gpr[4] = 1000 + (phase >> 12); // a frame of its own: another angle and counter
    cpu->gpr[5] = kRecord;
    cpu->gpr[29] = 0x801F0000u;
    cpu->gpr[31] = g_frames.draw_end;
    return psx_mod_run_guest_span(cpu, g_frames.draw, g_frames.draw_end);
}

void frames_activate() { g_frames.activation = psx_mod_activate_render_pass_rate("demo.frames", "main", "rate", 0); }

void frames_vblank()
{
    if (!g_frames.cpu || !g_frames.running || g_frames.done || g_frames.rounds >= 2000) return;
    ++g_frames.rounds;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    g_frames.shown_y = d.y;
    RenderPassStats before{};
    render_pass_get_stats(&before);
    const uint64_t hash = render_pass_state_hash(g_frames.cpu);
    const std::vector<uint16_t> vram = vram_copy();
    const RenderPassFrameRequest r{20, 1, 1, 0, uint16_t(d.y), 320, 240};
    g_frames.passes += uint32_t(psx_mod_render_pass_frame(g_frames.cpu, &r, draw_phase, nullptr));
    if (before.transactions) g_frames.hash_kept &= render_pass_state_hash(g_frames.cpu) == hash;
    g_frames.vram_kept &= vram_copy() == vram;
    gl_renderer_pass_diag(&g_frames.diag);
    if (g_frames.diag.promotions < 3 || g_frames.diag.presents < 3 || g_frames.diag.images < 2) return;
    // The current generation: its base (the real picture it was promoted with) and first phase.
    for (int i = 0; i < 2; ++i) {
        gl_renderer_pass_read_image(i, nullptr, 0, &g_frames.image_w, &g_frames.image_h, nullptr);
        g_frames.image[i].assign(size_t(g_frames.image_w) * g_frames.image_h, 0);
        gl_renderer_pass_read_image(i, reinterpret_cast<uint8_t *>(g_frames.image[i].data()),
                                    int(g_frames.image[i].size() * 4), nullptr, nullptr, &g_frames.phase[i]);
    }
    g_frames.done = true;
}

const int g_frames_registered = [] {
    psx_mod_register_activation_plugin("test.demo-frames", frames_activate);
    psx_mod_register_vblank_plugin("test.demo-frames", frames_vblank);
    return 0;
}();

TEST(DemoRenderPassFrames, InBetweenImagesOfTheDemoArePresentedBetweenItsPictures)
{
    VTEST_IN_OWN_PROCESS();
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const vtest::SimRendererClock clock;
    (void)g_frames_registered;
    demo_symbols(&g_frames.draw, &g_frames.draw_end, &g_frames.buffer);
    if (::testing::Test::HasFatalFailure()) return;
    vtest::BootOptions opt =
        demo_with_mod("demo.frames", "test.demo-frames",
                      "[[option]]\nfeature = \"main\"\nid = \"rate\"\nlabel = \"Rate\"\ntype = \"choice\"\n"
                      "default = \"120\"\nchoice = [{ value = \"120\", label = \"120\" }, "
                      "{ value = \"display\", label = \"Display\" }]\n");
    opt.max_frames = 1500;
    // Start-up's hidden OpenGL mode switches blending off and presents nothing. A window's host
    // frame would take blending from the frontend's settings the activation made and present the
    // displayed picture after the VBlank hook; both are done here, after each frame's host work.
    opt.on_frame = [](uint32_t frame, const std::string &tty) {
        if (frame == 1) {
            gl_renderer_set_interpolation(g_frame_interpolation, 60, g_frame_interpolation_fps, 59.94,
                                          g_frame_interpolation_blend);
            gl_renderer_set_interpolation_source(g_frame_interpolation_source);
        }
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (!d.display_off && d.width > 0 && d.visible_height > 0)
            gl_renderer_present_vram(d.x, d.y, d.width, d.visible_height, 0, 0);
        g_frames.running = tty.find("demo: running\n") != std::string::npos;
    };
    opt.stop_when = [](const std::string &) { return g_frames.done; };
    opt.before_guest = [](const CPUState &cpu) { g_frames.cpu = const_cast<CPUState *>(&cpu); };
    opt.env.push_back({"PSX_RENDER_PASS_VERIFY", "1"});
    testing::internal::CaptureStdout();
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(g_frames.activation, 1) << out;
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 120) << "the option's rate";
    EXPECT_EQ(g_frame_interpolation_source, 1);
    EXPECT_EQ(g_frame_interpolation_blend, 2);
    EXPECT_NE(out.find("GL temporal frame blending enabled: 120.0 presents/s"), std::string::npos) << out;
    EXPECT_NE(out.find("hold, in-between frames from render passes"), std::string::npos) << out;
    ASSERT_TRUE(g_frames.done) << "rounds " << g_frames.rounds << " passes " << g_frames.passes << "\n" << out;
    EXPECT_TRUE(g_frames.hash_kept) << "the machine state hash changed across a frame's passes";
    EXPECT_TRUE(g_frames.vram_kept) << "VRAM changed across a frame's passes";
    EXPECT_EQ(out.find("RENDER PASS VERIFY mismatch"), std::string::npos) << out;
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_EQ(s.faults, 0u);
    EXPECT_GE(s.plans, 3u);
    EXPECT_EQ(s.transactions, uint64_t(g_frames.passes));
    EXPECT_GE(g_frames.diag.presents, 3u);

    // The base image is a real picture, the phase image the demo's frame routine run again for
    // another frame: the same title row, another frame counter.
    EXPECT_EQ(g_frames.phase[0], 0u);
    EXPECT_GT(g_frames.phase[1], 0u);
    EXPECT_LT(g_frames.phase[1], 65536u);
    const int scale = g_frames.image_w / 320;
    ASSERT_GE(scale, 1);
    ASSERT_EQ(g_frames.image_h, 240 * scale);
    auto rows_equal = [&](int y0, int y1) {
        for (int y = y0 * scale; y < y1 * scale; ++y)
            if (std::memcmp(&g_frames.image[0][size_t(y) * g_frames.image_w],
                            &g_frames.image[1][size_t(y) * g_frames.image_w], size_t(g_frames.image_w) * 4) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(rows_equal(8, 16)) << "the title row";
    EXPECT_FALSE(rows_equal(20, 28)) << "the frame counter row";
    (void)run;
}
