// The main job end to end: the built executable boots the demo disc in a window on a private X
// server, as the README's command does on a desktop, and the window is read back from the X
// server by this process while the demo runs. What it must show is worked out from the demo's own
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
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The executable as a child process on the display DISPLAY names, its sound on SDL's dummy
// driver. The destructor ends it the way a desktop session does (SIGTERM), then kills it when it
// lingers.
class Child {
public:
    explicit Child(const std::vector<std::string> &args)
        : pid_(process_runner::spawn(std::string(VANDORIEL_BIN_DIR) + "/vandoriel", args,
                                     {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11"}, true))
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
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

int red(uint32_t c) { return int(c >> 16 & 0xFF); }
int green(uint32_t c) { return int(c >> 8 & 0xFF); }
int blue(uint32_t c) { return int(c & 0xFF); }

constexpr uint32_t kBackground = 0x081030;

TEST(DemoWindow, TheMainJobShowsTheDemoInColourInA640By480Window)
{
    fe_test::XvfbServer x(1024, 768);
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const std::string bin = VANDORIEL_BIN_DIR;
    ASSERT_TRUE(fs::exists(bin + "/demo.cue"));
    Child child({"--disc", bin + "/demo.cue", "--memcard-dir", fs::current_path().string()});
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
        up = win && xc.read_pixels(win, &w, &h, &px) && w == 640 && h == 480 &&
             fe_test::channel_distance(px[240 * 640 + 600], kBackground) <= 2;
    }
    ASSERT_TRUE(up) << "no demo picture in the window (" << w << " x " << h << ")\n" << Child::output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a few frames more
    ASSERT_TRUE(xc.read_pixels(win, &w, &h, &px));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const auto at = [&](int wx, int wy) { return px[size_t(wy) * size_t(w) + size_t(wx)]; };

    // The 320 x 240 picture fills the 4:3 window: its background reaches every corner.
    for (auto [cx, cy] : {std::pair{1, 1}, {638, 1}, {1, 478}, {638, 478}})
        EXPECT_LE(fe_test::channel_distance(at(cx, cy), kBackground), 2) << std::hex << at(cx, cy) << " at " << std::dec
                                                                 << cx << "," << cy;

    // The title, "VANDORIEL DEMO" at (8, 8) of the picture, is white: its one-pixel strokes come out
    // light and grey (at least three quarters white where smooth scaling mixes in the blue).
    int white = 0;
    for (int wy = 16; wy < 32; ++wy)
        for (int wx = 16; wx < 200; ++wx) {
            const uint32_t c = at(wx, wy);
            white += std::min({red(c), green(c), blue(c)}) >= 180 && std::max({red(c), green(c), blue(c)}) - std::min({red(c), green(c), blue(c)}) <= 40;
        }
    EXPECT_GT(white, 150);

    // The cube around the middle shows its warm checks (red far above blue, green between), the
    // colours a grey or channel-swapped picture cannot have.
    int warm = 0;
    for (int wy = 120; wy < 360; ++wy)
        for (int wx = 200; wx < 440; ++wx) {
            const uint32_t c = at(wx, wy);
            warm += red(c) >= blue(c) + 80 && green(c) > blue(c) && red(c) > green(c);
        }
    EXPECT_GT(warm, 4000);

    EXPECT_EQ(child.end(), 0) << "the demo ends in order when asked";
}

} // namespace
