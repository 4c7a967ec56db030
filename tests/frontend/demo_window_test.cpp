// The main job end to end: the built executable boots the demo disc in a window on a private X
// server, as the README's command does on a desktop, and the window is read back from the X
// server by this process while the demo runs; with the software renderer, with the OpenGL
// renderer (Mesa's, on that server), and with OpenGL asked for where no 3.3 context can be had
// (Mesa told to offer 3.0 at most), where start-up says why and that the software renderer takes
// over. What it must show is worked out from the demo's own
// drawing: the frame buffer filled with (8, 16, 48) each frame (its fill colour 0x301008 in the
// GPU's 15-bit form), the title in white (0x7FFF, drawn unmodulated), and a cube textured in
// orange (230, 120, 40) and cream (250, 200, 90) checks, lit.

#include "tests/frontend/frontend_fixture.h"
#include "tests/startup/process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The executable as a child process on the display DISPLAY names, its sound on SDL's dummy
// driver, run from a link in the working folder (its window writes input.ini and keybinds.ini
// beside itself). The destructor ends it the way a desktop session does (SIGTERM), then kills it
// when it lingers.
class Child {
public:
    explicit Child(const std::vector<std::string> &args, std::vector<std::string> env = {})
        : pid_(process_runner::spawn(process_runner::program_with_demo_in("install", "vandoriel"), args,
                                     with_sdl(std::move(env)), true))
    {
    }
    ~Child() { end(); }
    bool started() const { return pid_ > 0; }
    bool running()
    {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    // Asks the child to end and waits for it; its exit code, -1 when it had to be killed.
    int end()
    {
        if (!running()) return exit_code_;
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            exit_code_ = -1;
        }
        return exit_code_;
    }
    static std::string output() { return process_runner::slurp("child.out"); }

private:
    static std::vector<std::string> with_sdl(std::vector<std::string> env)
    {
        env.insert(env.end(), {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11"});
        return env;
    }
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

int red(uint32_t c) { return int(c >> 16 & 0xFF); }
int green(uint32_t c) { return int(c >> 8 & 0xFF); }
int blue(uint32_t c) { return int(c & 0xFF); }

constexpr uint32_t kBackground = 0x081030;

struct Situation {
    const char *name;
    const char *renderer;
    std::vector<std::string> env;
    // Lines start-up must print about the renderer (its output is read after the child ended).
    std::vector<std::string> lines;
};
void PrintTo(const Situation &s, std::ostream *os) { *os << s.name; }

class DemoWindow : public ::testing::TestWithParam<Situation> {};

TEST_P(DemoWindow, TheMainJobShowsTheDemoInColourInA640By480Window)
{
    const Situation &sit = GetParam();
    fe_test::XvfbServer x(1024, 768);
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const std::string bin = VANDORIEL_BIN_DIR;
    ASSERT_TRUE(fs::exists(bin + "/demo.cue"));
    Child child({"--disc", bin + "/demo.cue", "--memcard-dir", fs::current_path().string(), "--renderer",
                 sit.renderer},
                sit.env);
    ASSERT_TRUE(child.started());
    fe_test::XClient xc;
    ASSERT_TRUE(xc.ok());

    // Wait (generously: the machine may be busy) until the demo's picture is up: the background
    // right of the cube in the demo's blue. (The console lines cannot tell: the child's output is
    // a file, so buffered.)
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    unsigned long win = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    bool up = false;
    while (!up && Clock::now() < deadline && child.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!win) win = xc.find_window("Vandoriel Demo");
        if (win && !xc.read_pixels(win, &w, &h, &px)) {
            // Where OpenGL falls through to the software renderer, SDL makes the window again for
            // its own renderer: the first one found may be gone.
            win = 0;
            continue;
        }
        up = win && w == 640 && h == 480 && fe_test::channel_distance(px[240 * 640 + 600], kBackground) <= 2;
    }
    ASSERT_TRUE(up) << "no demo picture in the window (" << w << " x " << h << ")\n" << Child::output();
    const auto at = [&](int wx, int wy) { return px[size_t(wy) * size_t(w) + size_t(wx)]; };
    // The cube around the middle shows its warm checks (red far above blue, green between), the
    // colours a grey or channel-swapped picture cannot have. The first pictures have the backdrop
    // before the cube, and a busy machine may take a while over those few frames: the picture is
    // read again until the cube is in it, or the deadline.
    const auto warm_pixels = [&] {
        int warm = 0;
        for (int wy = 120; wy < 360; ++wy)
            for (int wx = 200; wx < 440; ++wx) {
                const uint32_t c = at(wx, wy);
                warm += red(c) >= blue(c) + 80 && green(c) > blue(c) && red(c) > green(c);
            }
        return warm;
    };
    int warm = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a few frames more
        ASSERT_TRUE(xc.read_pixels(win, &w, &h, &px));
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        warm = warm_pixels();
    } while (warm <= 4000 && Clock::now() < deadline && child.running());

    // The 320 x 240 picture fills the 4:3 window: its background reaches the top corners and the
    // green ground band of its backdrop the bottom ones.
    for (auto [cx, cy] : {std::pair{1, 1}, {638, 1}})
        EXPECT_LE(fe_test::channel_distance(at(cx, cy), kBackground), 2) << std::hex << at(cx, cy) << " at " << std::dec
                                                                 << cx << "," << cy;
    for (auto [cx, cy] : {std::pair{1, 478}, {638, 478}})
        EXPECT_TRUE(green(at(cx, cy)) >= red(at(cx, cy)) + 40 && green(at(cx, cy)) >= blue(at(cx, cy)) + 40)
            << std::hex << at(cx, cy) << " at " << std::dec << cx << "," << cy;

    // The title, "VANDORIEL DEMO" at (8, 8) of the picture, is white: its one-pixel strokes come out
    // light and grey (at least three quarters white where smooth scaling mixes in the blue).
    int white = 0;
    for (int wy = 16; wy < 32; ++wy)
        for (int wx = 16; wx < 200; ++wx) {
            const uint32_t c = at(wx, wy);
            white += std::min({red(c), green(c), blue(c)}) >= 180 && std::max({red(c), green(c), blue(c)}) - std::min({red(c), green(c), blue(c)}) <= 40;
        }
    EXPECT_GT(white, 150);

    EXPECT_GT(warm, 4000);

    EXPECT_EQ(child.end(), 0) << "the demo ends in order when asked";
    const std::string out = Child::output();
    for (const std::string &line : sit.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // Whatever happens to OpenGL is said in one line at most.
    size_t gl_lines = 0;
    for (size_t at = out.find("vandoriel: GL "); at != std::string::npos; at = out.find("vandoriel: GL ", at + 1))
        ++gl_lines;
    if (std::string(sit.name) == "OpenGLUnavailable") {
        EXPECT_EQ(gl_lines, 1u) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, DemoWindow,
    ::testing::Values(
        Situation{"Software", "software", {}, {"CORVANE_DISPLAY renderer=0 requested_scale=1\n"}},
        Situation{"OpenGL",
                  "opengl",
                  {},
                  {"vandoriel: GL GPU pipeline ready (internal scale 1x",
                   "CORVANE_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable=640x480 ",
                   "CORVANE_PRESENT path=0 source=320x240 drawable=640x480 image_rect=0,0,640,480\n"}},
        // Temporal blending at 120 presents a second: the demo's pictures are captured and every
        // present is a blend of two of them (present path 4); the picture checks hold for blends.
        Situation{"OpenGLTemporalBlend",
                  "opengl",
                  {"PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120"},
                  {"vandoriel: GL temporal frame blending enabled: 120.0 presents/s from 59.9",
                   "CORVANE_PRESENT path=4 source=320x240 drawable=640x480 image_rect=0,0,640,480\n"}},
        // The render thread draws and presents: recorded presents swap the window from there.
        Situation{"OpenGLRenderThread",
                  "opengl",
                  {"PSX_RENDER_THREAD=1"},
                  {"vandoriel: render thread on (OpenGL, 2 frame(s) in flight)\n",
                   "CORVANE_PRESENT path=0 source=320x240 drawable=640x480 image_rect=0,0,640,480\n"}},
        // With anti-aliasing and PGXP depth the recorded presents run the post-effect stages there.
        Situation{"OpenGLRenderThreadEffects",
                  "opengl",
                  {"PSX_RENDER_THREAD=1", "PSX_AA_MODE=fxaa", "PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_DEPTH=1"},
                  {"vandoriel: render thread on (OpenGL, 2 frame(s) in flight)\n",
                   "CORVANE_PRESENT path=0 source=320x240 drawable=640x480 image_rect=0,0,640,480\n"}},
        // Temporal blending keeps the renderer on the emulation thread: the render thread is not
        // started, and every present is a blend.
        Situation{"OpenGLRenderThreadWithTemporalBlend",
                  "opengl",
                  {"PSX_RENDER_THREAD=1", "PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120"},
                  {"vandoriel: render thread requested but not started (",
                   "CORVANE_PRESENT path=4 source=320x240 drawable=640x480 image_rect=0,0,640,480\n"}},
        Situation{"OpenGLPresentThread",
                  "opengl",
                  {"PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1"},
                  {"vandoriel: present thread on (3 slots)\n",
                   "vandoriel: render thread on (OpenGL, 2 frame(s) in flight)\n"}},
        Situation{"OpenGLUnavailable",
                  "opengl",
                  {"MESA_GL_VERSION_OVERRIDE=3.0"},
                  {"vandoriel: GL context creation failed (",
                   "vandoriel: the window has no OpenGL context the renderer can use; the software rasteriser draws "
                   "instead\n",
                   "CORVANE_DISPLAY renderer=opengl requested_scale=1 effective_scale=0 "}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
