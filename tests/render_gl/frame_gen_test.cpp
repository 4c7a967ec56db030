// Frame generation on the render thread, on Mesa's OpenGL in a hidden window. The test's host table
// reads the window back at every swap, so the order of real and generated frames and the content
// of each can be checked: a generated frame lies between the two real pictures it was made from,
// with the 3D geometry moved by the camera motion the GTE sources describe and a sourceless HUD
// element slid between its two positions, both by the phase the frame was made for. A recorded
// picture drawn again equals the original; flips, repeated presents and the cadence are counted.
// Under reprojection the newest picture is warped: each surface moves by its own depth, flat 2D
// content and moving objects stay, moving HUD elements are drawn again over the older picture.
// The same holds for pictures presented from native-wide surfaces (margins included, projected
// triangles fitted and placed like other triangles, those of a polygon the GTE clamped carrying
// the sources the GTE projected it from) and in the high-resolution window (at the window scale,
// to the window pixel).

#include "tests/gpu/gpu_fixture.h"
#include "tests/gte/gte_rig.h"
#include "tests/pgxp/pgxp_rig.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/own_process.h"

#include "content/hd_textures.h"
#include "core/gte_enhance.h"
#include "core/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "render_gl/gl_fg.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_host.h"
#include "render_gl/gl_renderer.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace gputest;

constexpr int kWinW = 640, kWinH = 480;

// One swap of the window as the test's host saw it.
struct Shot {
    bool generated;
    double phase;
    std::vector<uint8_t> rgba; // bottom row first
};

std::mutex s_shots_mutex;
std::vector<Shot> s_shots;
const GlHostOps *s_real_host = nullptr;

void reading_swap(SDL_Window *w)
{
    Shot s{glr::fg_presenting(), glr::fg_last_phase(), std::vector<uint8_t>(size_t(kWinW) * kWinH * 4)};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(0, 0, kWinW, kWinH, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
    {
        std::lock_guard<std::mutex> lock(s_shots_mutex);
        s_shots.push_back(std::move(s));
    }
    s_real_host->swap_window(w);
}

// The box of the pixels of one colour in a shot, in display pixels (the window is twice the
// display), top-down; left > right when there are none.
struct Box {
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    bool empty() const { return left > right; }
};
Box box_of(const Shot &s, bool (*match)(const uint8_t *))
{
    Box b;
    for (int y = 0; y < kWinH; ++y)
        for (int x = 0; x < kWinW; ++x)
            if (match(&s.rgba[(size_t(y) * kWinW + size_t(x)) * 4])) {
                const double dx = x / 2.0, dy = (kWinH - 1 - y) / 2.0;
                b.left = std::min(b.left, dx), b.right = std::max(b.right, dx);
                b.top = std::min(b.top, dy), b.bottom = std::max(b.bottom, dy);
            }
    return b;
}
bool is_red(const uint8_t *p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool is_green(const uint8_t *p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; }

std::string json() { return gltest::stats_json(gl_renderer_frame_gen_json); }
using gltest::member;

// The scene of guest frame k in buffer (0, 240 * (k & 1)): a clear, a grey background rectangle, a
// red grid of 48 flat triangles whose GTE sources put them on a plane at depth 400 (projection
// 200, centre 160, 120) seen from a camera moving 16 units to the left per frame (8 display pixels
// to the right), and a green HUD triangle without sources 10 pixels further right each frame.
constexpr int kCols = 7, kRows = 5;
int grid_x(int col, int k) { return 160 + (-96 + 32 * col + 16 * k) / 2; }
int grid_y(int row) { return 120 + (-64 + 32 * row) / 2; }
int hud_x(int k) { return 60 + 10 * k; }

void draw_frame(int k, bool with_sources = true)
{
    const int by = 240 * (k & 1);
    draw_area(0, by, 319, by + 239);
    draw_offset(0, by);
    gp0({0x02000000u | 0x101010u, xy(0, by), (240u << 16) | 320u});
    gp0({cmd(0x60, 60, 60, 60), xy(0, 0), (240u << 16) | 320u});
    auto vertex = [&](int c, int r, uint32_t *id, uint32_t *xyz, uint32_t *q, int32_t *sx, int32_t *sy) {
        *id = uint32_t(1 + c + kCols * r);
        xyz[0] = uint32_t(-96 + 32 * c + 16 * k), xyz[1] = uint32_t(-64 + 32 * r), xyz[2] = 400u;
        *q = 200u;
        *sx = grid_x(c, k), *sy = grid_y(r) + by;
    };
    for (int r = 0; r + 1 < kRows; ++r)
        for (int c = 0; c + 1 < kCols; ++c) {
            const int tri[2][3][2] = {{{c, r}, {c + 1, r}, {c, r + 1}}, {{c + 1, r}, {c + 1, r + 1}, {c, r + 1}}};
            for (const auto &t : tri) {
                uint32_t id[3], xyz[9], q[3];
                int32_t sx[3], sy[3];
                for (int v = 0; v < 3; ++v) vertex(t[v][0], t[v][1], &id[v], &xyz[3 * v], &q[v], &sx[v], &sy[v]);
                if (with_sources) gl_renderer_fg_source(id, xyz, q, sx, sy);
                gp0({cmd(0x20, 255, 0, 0), xy(sx[0], sy[0] - by), xy(sx[1], sy[1] - by), xy(sx[2], sy[2] - by)});
            }
        }
    gp0({cmd(0x20, 0, 255, 0), xy(hud_x(k), 200), xy(hud_x(k) + 10, 200), xy(hud_x(k), 210)});
}

void present_frame(int k) { gl_renderer_present_vram(0, 240 * (k & 1), 320, 240, 0, 0); }

long long render_member(const char *name)
{
    return member(gltest::stats_json(gl_renderer_render_thread_json), name);
}

// The render thread has run everything recorded so far.
bool drained() { return render_member("frames_consumed") >= render_member("frames_produced"); }

class GlFrameGen : public ::testing::Test {
protected:
    gltest::GlRig rig{kWinW, kWinH};
    GlHostOps host{};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(start_renderer());
        s_real_host = gl_renderer_host();
        host = *s_real_host;
        host.swap_window = reading_swap;
        gl_renderer_set_host(&host);
        s_shots.clear();
        gltest::show_display();
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        glr::fg_planning_reset_for_tests();
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        // A guest picture every 250 ms on a 40 Hz display: 10 slots, so 9 frames between two
        // pictures, 25 ms apart (forced, all of them are made, however slowly a loaded machine runs).
        gl_renderer_frame_gen_configure(40.0, 4.0);
        release();
    }
    // The renderer brought up before the render thread starts, and the present of picture k.
    virtual bool start_renderer() { return rig.start_opengl(1); }
    virtual void present(int k) { present_frame(k); }
    // The setters took the render thread; a frame boundary hands it back.
    static void release() { gl_renderer_render_thread_frame_boundary(); }
    void TearDown() override
    {
        gl_renderer_set_frame_generation(0);
        gl_renderer_render_thread_stop();
        gl_renderer_set_host(s_real_host);
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    // Guest frames 0..count-1, each waited for until its plan ended with the real picture.
    void run(int count, bool with_sources = true)
    {
        run_drawn(count, [&](int k) { draw_frame(k, with_sources); });
    }
    void run_drawn(int count, const std::function<void(int)> &draw)
    {
        for (int k = 0; k < count; ++k) {
            uint64_t real0 = 0;
            gl_renderer_frame_gen_counts(nullptr, &real0);
            draw(k);
            present(k);
            gl_renderer_render_thread_frame_boundary();
            if (k < 3)
                EXPECT_TRUE(vtest::eventually(drained));
            else
                EXPECT_TRUE(vtest::eventually([&] {
                    uint64_t real = 0;
                    gl_renderer_frame_gen_counts(nullptr, &real);
                    return real > real0;
                })) << "frame " << k;
        }
    }
    // Runs `count` frames drawn by `draw` and hands each frame generated between pictures k - 1
    // and k (k from `first`) to `check` with k, all shots and the index of each real picture; the
    // number of frames handed.
    using Check = std::function<void(int, const Shot &, const std::vector<Shot> &, const std::vector<int> &)>;
    int each_generated(int count, const std::function<void(int)> &draw, int first, const Check &check)
    {
        run_drawn(count, draw);
        gl_renderer_render_thread_sync("test");
        std::vector<int> real;
        const std::vector<Shot> all = shots(real);
        EXPECT_EQ(real.size(), size_t(count)) << "every guest picture shown once";
        int handed = 0;
        for (int k = first; k < int(real.size()); ++k)
            for (int i = real[size_t(k - 1)] + 1; i < real[size_t(k)]; ++i) {
                SCOPED_TRACE("frame " + std::to_string(i) + " phase " + std::to_string(all[size_t(i)].phase));
                check(k, all[size_t(i)], all, real);
                ++handed;
            }
        return handed;
    }
    // Presents picture k, ends its frame, takes the render thread and draws the newest recorded
    // picture again (fg_redraw_newest); true when that gave pictures of the size expected.
    bool redraw_after_present(int k, int width, int height, std::vector<uint32_t> &redrawn,
                              std::vector<uint32_t> &original)
    {
        present(k);
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_sync("test");
        int w = 0, h = 0;
        return glr::fg_redraw_newest(redrawn, original, &w, &h) && w == width && h == height;
    }
    // The shots and, for each real picture, its index.
    static std::vector<Shot> shots(std::vector<int> &real)
    {
        std::lock_guard<std::mutex> lock(s_shots_mutex);
        real.clear();
        for (size_t i = 0; i < s_shots.size(); ++i)
            if (!s_shots[i].generated) real.push_back(int(i));
        return s_shots;
    }
};

TEST_F(GlFrameGen, GeneratedFramesLieBetweenTheirTwoPicturesMovedByTheirPhase)
{
    run(6);
    gl_renderer_render_thread_sync("test");
    std::vector<Shot> shots;
    {
        std::lock_guard<std::mutex> lock(s_shots_mutex);
        shots = s_shots;
    }
    // Real pictures and the generated frames after each one.
    std::vector<int> real;
    for (size_t i = 0; i < shots.size(); ++i)
        if (!shots[i].generated) real.push_back(int(i));
    ASSERT_EQ(real.size(), 6u) << "every guest picture shown once";
    const Box red0 = box_of(shots[size_t(real[0])], is_red);
    for (int k = 0; k < 6; ++k) {
        const Box r = box_of(shots[size_t(real[size_t(k)])], is_red);
        EXPECT_NEAR(r.left, red0.left + 8 * k, 0.6) << "real picture " << k;
        EXPECT_NEAR(box_of(shots[size_t(real[size_t(k)])], is_green).left, hud_x(k), 0.6);
    }
    int generated = 0;
    for (int k = 1; k < 6; ++k) {
        const int from = real[size_t(k - 1)], to = real[size_t(k)];
        double last_phase = 0;
        for (int i = from + 1; i < to; ++i) {
            const Shot &g = shots[size_t(i)];
            ASSERT_TRUE(g.generated);
            ++generated;
            EXPECT_GT(g.phase, last_phase) << "phases rise within one interval";
            EXPECT_LT(g.phase, 0.985);
            // Forced, each frame stands at its place in the plan of nine, however late it is made.
            if (k >= 3) {
                EXPECT_NEAR(g.phase, (i - from) / 10.0, 1e-9) << "frame " << i;
            }
            last_phase = g.phase;
            // The pair is pictures k-1 and k: everything sits at k-1 + phase.
            const double at = (k - 1) + g.phase;
            const Box r = box_of(g, is_red), h = box_of(g, is_green);
            EXPECT_NEAR(r.left, red0.left + 8 * at, 1.0) << "frame " << i << " phase " << g.phase;
            EXPECT_NEAR(r.right - r.left, 96 + 0.0, 1.5);
            EXPECT_NEAR(r.top, grid_y(0), 0.6);
            EXPECT_NEAR(h.left, 60 + 10 * at, 1.0) << "frame " << i << " phase " << g.phase;
        }
        // Nine are planned and, forced, all nine are made.
        if (k >= 3) {
            EXPECT_EQ(to - from - 1, 9) << "frames between pictures " << k - 1 << " and " << k;
        }
    }
    EXPECT_GE(generated, 3);
    uint64_t gen = 0, reals = 0;
    gl_renderer_frame_gen_counts(&gen, &reals);
    EXPECT_EQ(gen, uint64_t(generated));
    const std::string j = json();
    EXPECT_EQ(member(j, "flips"), 6) << j;
    EXPECT_EQ(member(j, "slots"), 10) << j;
    EXPECT_EQ(member(j, "last_n"), 9) << j;
    EXPECT_EQ(member(j, "rejected"), 0) << j;
}

TEST_F(GlFrameGen, ARedrawOfARecordedPictureEqualsTheOriginal)
{
    run(4);
    // A second scene with textures, shading, lines, rectangles and a fill after the first
    // triangle, into buffer 0 as picture 4.
    std::vector<uint16_t> tex(64 * 64);
    for (int i = 0; i < 64 * 64; ++i) tex[size_t(i)] = uint16_t(((i >> 3) & 1) ^ ((i >> 9) & 1) ? 0x7C1F : 0x03E0);
    upload(640, 0, 64, 64, tex);
    draw_area(0, 0, 319, 239);
    draw_offset(0, 0);
    gp0({0x02000000u | 0x301008u, xy(0, 0), (240u << 16) | 320u});
    gp0({cmd(0x60, 20, 30, 40), xy(0, 0), (240u << 16) | 320u});
    gp0({cmd(0x30, 255, 0, 0), xy(200, 30), col(0, 255, 0), xy(300, 90), col(0, 0, 255), xy(220, 200)});
    gp0({0x02000000u | 0x00FF00u, xy(16, 16), (16u << 16) | 32u});
    gp0({cmd(0x40, 255, 255, 0), xy(10, 230), xy(310, 200)});
    gp0({0xE1000000u | tpage(640 / 64, 0, 0, 2)});
    gp0({cmd(0x65, 128, 128, 128), xy(100, 100), uv(0, 0), (64u << 16) | 64u});
    gp0({cmd(0x2C, 128, 128, 128), xy(180, 120), uv(0, 0, clut(0, 0)), xy(260, 130),
         uv(63, 0, tpage(640 / 64, 0, 1, 2)), xy(190, 220), uv(0, 63), xy(250, 230), uv(63, 63)});
    gp0({0xE6000001u});
    gp0({cmd(0x60, 10, 200, 10), xy(50, 60), (8u << 16) | 8u});
    gp0({0xE6000000u});
    std::vector<uint32_t> redrawn, original;
    ASSERT_TRUE(redraw_after_present(4, 320, 240, redrawn, original));
    size_t differ = 0, cleared = 0;
    for (size_t i = 0; i < redrawn.size(); ++i) {
        differ += redrawn[i] != original[i];
        cleared += redrawn[i] == 0;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(cleared, 0u) << "the redraw covered the whole picture itself";
    // The fill drawn after the first triangle is replayed: green at (20, 20) (rows from the top).
    const uint32_t at = redrawn[size_t(20) * 320 + 20];
    EXPECT_LT(at & 0xFFu, 0x10u);
    EXPECT_GT((at >> 8) & 0xFFu, 0xF0u);
    EXPECT_LT((at >> 16) & 0xFFu, 0x10u);
}

// With texture dumping on, every picture draws a 4-bit sprite through the CLUT at (0, 480) and
// then, for the next picture, copies another palette there (palette animation). Generated frames
// draw a recorded picture again while VRAM already holds the next palette: a dump taken from them
// would name a texture and palette no picture drew, beyond the six the six pictures drew.
TEST_F(GlFrameGen, AGeneratedFrameWritesNoTextureDump)
{
    std::filesystem::create_directories("pack/replacements");
    char err[256] = "";
    ASSERT_EQ(gpu_hd_textures_configure("pack/replacements", 0, 1, err, sizeof err), 1) << err;
    std::vector<uint16_t> texels(4 * 16);
    for (int i = 0; i < 4 * 16; ++i) texels[size_t(i)] = uint16_t(0x4321 + 0x1111 * (i % 3));
    upload(640, 0, 4, 16, texels);
    std::vector<uint16_t> palettes(16 * 8);
    for (int p = 0; p < 8; ++p)
        for (int i = 0; i < 16; ++i) palettes[size_t(p * 16 + i)] = uint16_t((p + 1) | (i + 1) << 5 | 0x4000);
    upload(320, 480, 16, 8, palettes);
    gp0({0x80000000u, xy(320, 480), xy(0, 480), (1u << 16) | 16u}); // palette 0 into the CLUT
    release();
    run_drawn(6, [&](int k) {
        draw_frame(k);
        gp0({0xE1000000u | tpage(640 / 64, 0, 0, 0)});
        gp0({cmd(0x7D, 128, 128, 128), xy(20, 20), uv(0, 0, clut(0, 480))});
        gp0({0x80000000u, xy(320, 481 + k), xy(0, 480), (1u << 16) | 16u});
    });
    gl_renderer_render_thread_sync("test");
    std::vector<int> real;
    const std::vector<Shot> all = shots(real);
    ASSERT_EQ(real.size(), 6u);
    ASSERT_GT(all.size(), real.size()) << "frames were generated";
    gpu_hd_textures_set_dump_enabled(0); // writes what is still waiting
    int dumps = 0;
    for (const auto &e : std::filesystem::directory_iterator("pack/dumps")) dumps += e.path().extension() == ".png";
    EXPECT_EQ(dumps, 6);
    gpu_hd_textures_configure("", 0, 0, err, sizeof err);
}

TEST_F(GlFrameGen, CadenceFlipsAndRepeatedPresents)
{
    // Presents per guest picture, and the cadence counted from them (at most 4).
    struct Case {
        int presents, cadence;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{5, 4}}) {
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation(1);
        release();
        const long long flips0 = member(json(), "flips"), dups0 = member(json(), "dups");
        for (int k = 0; k < 4; ++k) {
            draw_frame(k, false);
            for (int p = 0; p < c.presents; ++p) {
                present_frame(k);
                gl_renderer_render_thread_frame_boundary();
            }
        }
        gl_renderer_render_thread_sync("test");
        const std::string j = json();
        EXPECT_EQ(member(j, "flips") - flips0, 4) << c.presents << ": " << j;
        EXPECT_EQ(member(j, "dups") - dups0, 4 * (c.presents - 1)) << j;
        EXPECT_EQ(member(j, "flip_vblanks"), c.cadence) << j;
    }
}

TEST_F(GlFrameGen, RepeatedPresentsWhileAPlanRunsAreSwallowed)
{
    run(4);
    // Picture 4, presented three times at once: its plan runs a quarter of a second, so the two
    // repeats come while it is held back and are neither shown nor counted as stale (the count
    // runs for the whole process).
    const long long stale0 = render_member("presents_stale");
    draw_frame(4);
    for (int i = 0; i < 3; ++i) {
        present_frame(4);
        gl_renderer_render_thread_frame_boundary();
    }
    EXPECT_TRUE(vtest::eventually([] {
        uint64_t real = 0;
        gl_renderer_frame_gen_counts(nullptr, &real);
        return real >= 2;
    }));
    gl_renderer_render_thread_sync("test");
    std::lock_guard<std::mutex> lock(s_shots_mutex);
    int reals = 0;
    for (const Shot &s : s_shots) reals += !s.generated;
    EXPECT_EQ(reals, 5) << "pictures 0 to 4 once each";
    const std::string j = json();
    EXPECT_EQ(member(j, "dups"), 2) << j;
    EXPECT_EQ(render_member("presents_stale"), stale0);
}

// Pictures recorded before HD-texture native authority is switched (on or off) were drawn on
// the other copy of VRAM, and the picture being drawn at the switch may hold drawing of both: the
// two pictures after a switch are shown without frames made from them, and the third has
// in-between frames again. The switch is made with the render thread running free, with the
// render thread already taken for something else, and (switching on) asked for while a CPU-to-VRAM
// transfer is open, so that it is made as the transfer closes, after the render thread ran on.
TEST_F(GlFrameGen, AnHdAuthoritySwitchStartsTheHistoryAfresh)
{
    run(4);
    const auto real_shown = [] {
        std::lock_guard<std::mutex> lock(s_shots_mutex);
        return std::count_if(s_shots.begin(), s_shots.end(), [](const Shot &s) { return !s.generated; });
    };
    enum Way { kFree, kHeld, kMidUpload };
    const auto hd_switch = [](bool on, Way way) {
        if (way == kHeld) gl_renderer_render_thread_sync("test");
        if (way == kMidUpload && on) {
            gp0({0xA0000000u, xy(600, 100), (2u << 16) | 4u, 0x22221111u, 0x44443333u}); // 4 x 2, half sent
            gl_renderer_set_hd_texture_mode(1);
            release();
            EXPECT_EQ(render_member("held"), 0) << "the render thread runs on while the transfer is open";
            gp0({0x66665555u, 0x88887777u});
        } else {
            gl_renderer_set_hd_texture_mode(on);
        }
        release();
    };
    // Each way: switched on at its first picture and off at its fourth; the scene starts again at
    // picture 4 each time (the same parity, so the display buffers keep alternating).
    constexpr int kPerWay = 6;
    int k = 4;
    for (const Way way : {kFree, kHeld, kMidUpload})
        for (int j = 0; j < kPerWay; ++j, ++k) {
            if (j == 0 || j == 3) hd_switch(j == 0, way);
            draw_frame(4 + j);
            present(k);
            gl_renderer_render_thread_frame_boundary();
            EXPECT_TRUE(vtest::eventually([&] { return real_shown() == k + 1; })) << "picture " << k;
        }
    gl_renderer_render_thread_sync("test");
    std::vector<int> real;
    shots(real);
    ASSERT_EQ(real.size(), size_t(k));
    for (int p = 4; p < k; ++p) {
        const int j = (p - 4) % kPerWay;
        const int between = real[size_t(p)] - real[size_t(p - 1)] - 1;
        if (j == 2 || j == 5)
            EXPECT_GT(between, 0) << "frames between pictures " << p - 1 << " and " << p;
        else
            EXPECT_EQ(between, 0) << "frames between pictures " << p - 1 << " and " << p;
    }
}

TEST_F(GlFrameGen, WithoutSourcesTheFitIsRejectedAndForcedFramesRedrawTheNewerPicture)
{
    run(5, false);
    gl_renderer_render_thread_sync("test");
    const std::string j = json();
    EXPECT_GE(member(j, "rejected"), 2) << j;
    EXPECT_NE(j.find("\"reject_why\":\"no projections\""), std::string::npos) << j;
    std::lock_guard<std::mutex> lock(s_shots_mutex);
    int last_real = -1;
    for (size_t i = 0; i < s_shots.size(); ++i) {
        if (!s_shots[i].generated) {
            last_real = int(i);
            continue;
        }
        // Unplaced: the newer picture as it was recorded, HUD included.
        ASSERT_LT(i + 1, s_shots.size());
        size_t next = i + 1;
        while (next < s_shots.size() && s_shots[next].generated) ++next;
        ASSERT_LT(next, s_shots.size());
        EXPECT_TRUE(s_shots[i].rgba == s_shots[next].rgba) << "generated frame " << i;
        EXPECT_GE(last_real, 0);
    }
}

} // namespace

// --- Reprojection ---

namespace {

bool is_cyan(const uint8_t *p) { return p[0] < 60 && p[1] > 150 && p[2] > 150; }
bool is_magenta(const uint8_t *p) { return p[0] > 200 && p[1] < 60 && p[2] > 200; }
bool is_yellow(const uint8_t *p) { return p[0] > 200 && p[1] > 200 && p[2] < 60; }

// The colour of display pixel (x, y) (top-down) in a shot of the 2x window.
const uint8_t *pixel(const Shot &s, int x, int y) { return &s.rgba[(size_t(kWinH - 2 - 2 * y) * kWinW + size_t(2 * x + 1)) * 4]; }

// The reprojection scene of guest frame k in buffer (0, 240 * (k & 1)), seen by a camera (projection
// 200, centre 160, 120) moving 16 units to the left per frame:
// - a blue plane at depth 400 over the whole display (cells of 80 units, 40 pixels), with one cyan
//   column from x -320 to -240 (display 8k to 8k + 40): 8 pixels per frame;
// - a red marker from x -40 to 0 and y -20 to 20 at depth 200 (display 120 + 16k, 100 to 140): twice
//   as fast, since it is twice as near;
// - a magenta triangle at depth 400 moving on its own 24 units to the left per frame (display
//   260 - 12k, 200): a moving object, neither flat nor warped;
// - a yellow 30 x 16 rectangle at (280, 20): flat 2D content;
// - the green HUD triangle without sources, 10 pixels further right each frame.
// For a native-wide picture (`wide`) the plane begins two cells further left (display 8k - 120)
// and the cyan column is the one from x -480 to -400 (display 8k - 80 to 8k - 40), in the left
// margin.
int cyan_x(int k) { return 8 * k; }
int marker_x(int k) { return 120 + 16 * k; }
int object_x(int k) { return 260 - 12 * k; }

void draw_reprojection_frame(int k, bool wide = false)
{
    const int by = 240 * (k & 1);
    draw_area(0, by, 319, by + 239);
    draw_offset(0, by);
    gp0({0x02000000u | 0x101010u, xy(0, by), (240u << 16) | 320u});
    // One flat triangle with its GTE sources: camera-space x, y, z per vertex (x already moved).
    auto tri = [&](uint32_t colour, const uint32_t id[3], const int32_t (&p)[3][3]) {
        uint32_t xyz[9], q[3] = {200, 200, 200};
        int32_t sx[3], sy[3];
        for (int v = 0; v < 3; ++v) {
            for (int a = 0; a < 3; ++a) xyz[3 * v + a] = uint32_t(p[v][a]);
            sx[v] = 160 + p[v][0] * 200 / p[v][2], sy[v] = 120 + p[v][1] * 200 / p[v][2] + by;
        }
        gl_renderer_fg_source(id, xyz, q, sx, sy);
        gp0({colour, xy(sx[0], sy[0] - by), xy(sx[1], sy[1] - by), xy(sx[2], sy[2] - by)});
    };
    auto quad = [&](uint32_t colour, uint32_t id0, int x0, int y0, int x1, int y1, int z, uint32_t stride) {
        const uint32_t a[3] = {id0, id0 + 1, id0 + stride}, b[3] = {id0 + 1, id0 + stride + 1, id0 + stride};
        tri(colour, a, {{x0, y0, z}, {x1, y0, z}, {x0, y1, z}});
        tri(colour, b, {{x1, y0, z}, {x1, y1, z}, {x0, y1, z}});
    };
    const int m = 16 * k;
    for (int r = 0; r < 7; ++r)
        for (int c = wide ? -2 : 0; c < 10; ++c) {
            const int x0 = -400 + 80 * c;
            quad(x0 == (wide ? -480 : -320) ? cmd(0x20, 0, 25, 25) : cmd(0x20, 0, 0, 25), uint32_t(3 + c + 13 * r),
                 x0 + m, -280 + 80 * r, x0 + 80 + m, -200 + 80 * r, 400, 13);
        }
    quad(cmd(0x20, 31, 0, 0), 200, -40 + m, -20, m, 20, 200, 2);
    const uint32_t obj[3] = {300, 301, 302};
    const int ox = 200 - 24 * k;
    tri(cmd(0x20, 31, 0, 31), obj, {{ox, 160, 400}, {ox + 40, 160, 400}, {ox, 200, 400}});
    gp0({cmd(0x60, 31, 31, 0), xy(280, 20), (16u << 16) | 30u});
    gp0({cmd(0x20, 0, 31, 0), xy(hud_x(k), 200), xy(hud_x(k) + 10, 200), xy(hud_x(k), 210)});
}

class GlReprojection : public GlFrameGen {
protected:
    void SetUp() override
    {
        GlFrameGen::SetUp();
        if (IsSkipped()) return;
        gl_renderer_set_frame_generation_method(1);
        release();
    }
    void TearDown() override
    {
        unsetenv("PSX_RP_NOPREV");
        unsetenv("PSX_RP_DEBUG");
        GlFrameGen::TearDown();
    }
    // Guest frames 0..count-1 of the reprojection scene, each waited for until its plan ended.
    void run_scene(int count)
    {
        run_drawn(count, [](int k) { draw_reprojection_frame(k); });
        gl_renderer_render_thread_sync("test");
    }
    // Each frame generated between pictures k - 1 and k of the scene, k from 2 (the first warp
    // needs two captured pictures).
    int each_generated(int count, const Check &check)
    {
        return GlFrameGen::each_generated(count, [](int k) { draw_reprojection_frame(k); }, 2, check);
    }
};

TEST_F(GlReprojection, TheWarpMovesEachSurfaceByItsOwnDepthAndKeepsWhatItCannotWarp)
{
    int hud_checked = 0;
    const int generated = each_generated(6, [&](int k, const Shot &g, const std::vector<Shot> &all,
                                                const std::vector<int> &real) {
        ASSERT_TRUE(g.generated);
        const double at = (k - 1) + g.phase;
        // The marker at depth 200 moves 16 pixels per frame, the plane at 400 moves 8.
        const Box red = box_of(g, is_red), cyan = box_of(g, is_cyan);
        EXPECT_NEAR(red.left, 120 + 16 * at, 1.0);
        EXPECT_NEAR(red.top, 100, 0.6);
        EXPECT_NEAR(cyan.left, 8 * at, 1.0);
        EXPECT_NEAR(cyan.right - cyan.left, 39.5, 1.5);
        // The moving object stays where the newer picture has it; so does the 2D rectangle.
        const Box obj = box_of(g, is_magenta), yellow = box_of(g, is_yellow);
        EXPECT_NEAR(obj.left, object_x(k), 0.6);
        EXPECT_NEAR(obj.top, 200, 0.6);
        EXPECT_NEAR(yellow.left, 280, 0.6);
        EXPECT_NEAR(yellow.top, 20, 0.6);
        EXPECT_NEAR(yellow.right - yellow.left, 29.5, 0.6);
        // The HUD is drawn again between its two places; where the newer picture had it the older
        // picture shows (when the older one was captured too: its flip had a plan), so there is one
        // HUD of the real one's size.
        const Box hud = box_of(g, is_green), newer = box_of(all[size_t(real[size_t(k)])], is_green);
        EXPECT_NEAR(hud.left, 60 + 10 * at, 1.0);
        if (real[size_t(k - 1)] - real[size_t(k - 2)] > 1) {
            EXPECT_NEAR(hud.right - hud.left, newer.right - newer.left, 1.0);
            ++hud_checked;
        }
    });
    std::vector<int> real;
    const std::vector<Shot> all = shots(real);
    ASSERT_EQ(real.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        const Shot &r = all[size_t(real[size_t(k)])];
        EXPECT_NEAR(box_of(r, is_red).left, marker_x(k), 0.6) << "real picture " << k;
        EXPECT_NEAR(box_of(r, is_cyan).left, cyan_x(k), 0.6) << "real picture " << k;
        EXPECT_NEAR(box_of(r, is_magenta).left, object_x(k), 0.6) << "real picture " << k;
    }
    EXPECT_GE(generated, 3);
    EXPECT_GE(hud_checked, 1);
    const std::string j = json();
    EXPECT_EQ(member(j, "reproject"), 1) << j;
    EXPECT_EQ(member(j, "reprojected"), member(j, "generated")) << j;
    EXPECT_EQ(member(j, "reproject_fallback"), 0) << j;
    EXPECT_GT(member(j, "rp_zn"), 0) << j;
}

TEST_F(GlReprojection, WithoutThePreviousPictureTheNewerHudStaysBehindTheMovedOne)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RP_NOPREV", "1", 1);
    const int checked = each_generated(5, [](int k, const Shot &g, const std::vector<Shot> &all,
                                             const std::vector<int> &real) {
        const Box hud = box_of(g, is_green), newer = box_of(all[size_t(real[size_t(k)])], is_green);
        EXPECT_NEAR(hud.left, 60 + 10 * ((k - 1) + g.phase), 1.0);
        // Up to the newer HUD's right edge (the raster's classes are sampled at twice the
        // resolution, so its last column may go either way).
        EXPECT_NEAR(hud.right, newer.right, 1.0);
    });
    EXPECT_GE(checked, 3);
}

TEST_F(GlReprojection, TheClassDebugViewPaintsEachKindOfContent)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RP_DEBUG", "2", 1);
    auto rgb = [](const uint8_t *p) { return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]); };
    const int checked = each_generated(5, [&](int k, const Shot &g, const std::vector<Shot> &,
                                              const std::vector<int> &) {
        EXPECT_EQ(rgb(pixel(g, 295, 27)), "255,0,128") << "2D rectangle: class 0";
        EXPECT_EQ(rgb(pixel(g, 300, 60)), "0,0,0") << "the plane: class 1";
        EXPECT_EQ(rgb(pixel(g, marker_x(k) + 20, 120)), "0,0,0") << "the marker: class 1";
        EXPECT_EQ(rgb(pixel(g, object_x(k) + 4, 204)), "255,255,0") << "the moving object: class 2";
        // The newer HUD's right corner, unless the HUD drawn again covers it (phase 0.9 on).
        if (g.phase < 0.8) {
            EXPECT_EQ(rgb(pixel(g, hud_x(k) + 7, 201)), "255,0,255") << "moving HUD: class 3";
        }
    });
    EXPECT_GE(checked, 3);
}

// A warp needs its captured picture at the scale and size asked for: anything else falls back
// (counted), and a rectangle without area does nothing at all.
TEST_F(GlReprojection, AWarpWithoutItsCapturedPictureFallsBack)
{
    run_scene(4);
    // The context is on this thread now. The captures hold the last two pictures; the other two
    // logs were recorded before them.
    int held = -1, other = -1;
    for (int i = 0; i < 4; ++i)
        if (glr::s_fg_l[i].valid) (glr::rp_holds(glr::s_fg_l[i], 320, 1) ? held : other) = i;
    ASSERT_GE(held, 0);
    ASSERT_GE(other, 0);
    const glr::FrameCommandLog &S = glr::s_fg_l[held];
    const GLuint target = glr::s_hr_fbo;
    const uint64_t fallback0 = glr::s_rp_fallback, frames0 = glr::s_rp_frames;
    struct Case {
        const char *name;
        int log, width, rows, scale, made;
        uint64_t fallbacks;
    };
    const Case cases[] = {
        {"no width", held, 0, 240, 1, 0, 0},
        {"no rows", held, 320, 0, 1, 0, 0},
        {"another scale", held, 320, 240, 2, 0, 1},
        {"another size", held, 256, 240, 1, 0, 1},
        {"a picture not captured", other, 320, 240, 1, 0, 1},
        {"the captured picture", held, 320, 240, 1, 1, 0},
    };
    for (const Case &c : cases) {
        const uint64_t fb = glr::s_rp_fallback, made = glr::s_rp_frames;
        EXPECT_EQ(glr::fg_reproject(glr::s_fg_l[c.log], nullptr, 0.5, target, S.dx, S.dy, c.width, c.rows, 0.0f,
                                    c.scale),
                  c.made)
            << c.name;
        EXPECT_EQ(glr::s_rp_fallback - fb, c.fallbacks) << c.name;
        EXPECT_EQ(glr::s_rp_frames - made, uint64_t(c.made)) << c.name;
    }
    EXPECT_EQ(glr::s_rp_fallback - fallback0, 3u);
    EXPECT_EQ(glr::s_rp_frames - frames0, 1u);
}

} // namespace

namespace {

// A primitive at depth 400 whose vertices lie 0, 40 and 80 units along x.
FrameGenPrimitive car_prim(float z)
{
    FrameGenPrimitive p{};
    for (int k = 0; k < 3; ++k) {
        p.source[k] = uint32_t(k + 1);
        p.pos[k][0] = 40.0f * float(k), p.pos[k][1] = 10.0f, p.pos[k][2] = z;
    }
    return p;
}

// The moving-object test on a fit of one view whose camera moved 16 units along x between the
// reference and the target (so a target position p was at p - (16, 0, 0) in the reference camera
// when it moved with the camera): a vertex's offset from there is the table's.
TEST(Reprojection, MovingObjectsAreThoseWhoseEveryVertexMovedOnItsOwnBeyondTheTolerance)
{
    struct Case {
        const char *name;
        float z;
        uint8_t kind[3];
        int8_t view[3];
        float off[3]; // x offset of each vertex's reference position from the camera-moved one
        int expect;
    };
    const uint8_t O = PLACE_OBJECT, C = PLACE_CAMERA;
    const Case cases[] = {
        {"all three 40 units away", 400, {O, O, O}, {0, 0, 0}, {40, 40, 40}, 1},
        {"one of three beyond 0.04 x 401", 400, {O, O, O}, {0, 0, 0}, {0, 16.5f, 0}, 1},
        {"all within 0.04 x 401", 400, {O, O, O}, {0, 0, 0}, {16, -16, 15}, 0},
        {"negative depth counts by its size", -400, {O, O, O}, {0, 0, 0}, {0, 0, 16.5f}, 1},
        {"a camera-placed vertex", 400, {O, C, O}, {0, 0, 0}, {40, 40, 40}, 0},
        {"a vertex without a view", 400, {O, O, O}, {0, -1, 0}, {40, 40, 40}, 0},
        {"a view the fit does not have", 400, {O, O, O}, {0, 0, 1}, {40, 40, 40}, 0},
    };
    const CameraFitResult saved_fit = glr::s_fg_fit;
    const std::vector<VertexPlacement> saved_place = glr::s_fg_place;
    glr::s_fg_fit = CameraFitResult{};
    glr::s_fg_fit.ok = 1;
    glr::s_fg_fit.view_count = 1;
    glr::s_fg_fit.views[0].ok = 1;
    glr::s_fg_fit.views[0].rotation[0] = 1.0;
    glr::s_fg_fit.views[0].translation[0] = 16.0;
    for (const Case &c : cases) {
        FrameGenPrimitive items[2] = {car_prim(400), car_prim(c.z)};
        FrameGenPrimitiveList list{items, 2, 2};
        glr::s_fg_place.assign(6, VertexPlacement{PLACE_CAMERA, 0, 1, {0, 0, 0}});
        for (int k = 0; k < 3; ++k) {
            VertexPlacement &v = glr::s_fg_place[size_t(3 + k)];
            v.kind = c.kind[k], v.view = c.view[k];
            v.ref_pos[0] = items[1].pos[k][0] - 16.0f + c.off[k];
            v.ref_pos[1] = items[1].pos[k][1], v.ref_pos[2] = items[1].pos[k][2];
        }
        EXPECT_EQ(glr::rp_is_car(&list, 1), c.expect) << c.name;
        EXPECT_EQ(glr::rp_is_car(&list, 0), 0) << c.name << ": the camera-placed neighbour";
        EXPECT_EQ(glr::rp_is_car(&list, 2), 0) << c.name << ": past the list";
        // Placements of another list (one entry set short) make nothing a moving object.
        glr::s_fg_place.pop_back();
        EXPECT_EQ(glr::rp_is_car(&list, 1), 0) << c.name << ": placements of another list";
    }
    glr::s_fg_fit = saved_fit;
    glr::s_fg_place = saved_place;
}

// Quads go onto the raster's vertex list as two triangles without depth, class or view; the list
// starts at 327,680 floats and doubles, keeping what it holds.
TEST(Reprojection, QuadsFillTheVertexListWhichDoublesWhenFull)
{
    glr::rp_forget();
    uint32_t n = 0;
    ASSERT_EQ(glr::rp_push_quad(&n, 2, 4, 10, 20), 1);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(glr::s_rp_vcap, 327680u);
    const float expect[6][5] = {{2, 4, 0, 0, 0},  {10, 4, 0, 0, 0}, {2, 20, 0, 0, 0},
                                {10, 4, 0, 0, 0}, {10, 20, 0, 0, 0}, {2, 20, 0, 0, 0}};
    for (int v = 0; v < 6; ++v)
        for (int a = 0; a < 5; ++a) EXPECT_EQ(glr::s_rp_v[5 * v + a], expect[v][a]) << v << "," << a;
    // 327,680 floats hold 10,922 quads and a third; the 10,923rd grows the list.
    for (int q = 1; q < 10922; ++q) ASSERT_EQ(glr::rp_push_quad(&n, float(q), 0, float(q) + 1, 1), 1);
    EXPECT_EQ(glr::s_rp_vcap, 327680u);
    ASSERT_EQ(glr::rp_push_quad(&n, 7, 8, 9, 11), 1);
    EXPECT_EQ(n, 6u * 10923u);
    EXPECT_EQ(glr::s_rp_vcap, 655360u);
    for (int v = 0; v < 6; ++v) EXPECT_EQ(glr::s_rp_v[5 * v + 1], expect[v][1]) << "kept through the growth";
    const float *last = glr::s_rp_v + size_t(n - 2) * 5;
    EXPECT_EQ(last[0], 9);
    EXPECT_EQ(last[1], 11);
    glr::rp_forget();
    EXPECT_EQ(glr::s_rp_vcap, 0u);
    EXPECT_EQ(glr::s_rp_v, nullptr);
}

} // namespace

// --- Native-wide presents, projected triangles and the high-resolution window ---

namespace {

// A 320-pixel display natively wide at 16:9: 426 columns, 53 of them on each side of the 4:3
// frame buffer. The window (640 x 480) shows the surface letterboxed as 640 x 360 from row 60,
// sampled nearest from the centre of the first texel to the centre of the last: window column x
// shows surface column floor(0.5 + (x + 0.5) * 425 / 640), which shows display column that - 53;
// window row y shows display row floor(0.5 + (y - 60 + 0.5) * 239 / 360).
constexpr int kWide = 426, kMargin = 53, kWideTop = 60;

// The first and last display column and row of the pixels of one colour in a native-wide shot.
struct PixelBox {
    int left = 0, right = -1, top = 0, bottom = -1;
};
PixelBox wide_pixels(const Shot &s, bool (*match)(const uint8_t *))
{
    const Box b = box_of(s, match); // in halves of window pixels
    PixelBox p;
    if (b.empty()) return p;
    auto col = [](double half) { return int(std::floor(0.5 + (2 * half + 0.5) * (kWide - 1) / kWinW)) - kMargin; };
    auto row = [](double half) { return int(std::floor(0.5 + (2 * half - kWideTop + 0.5) * 239.0 / 360.0)); };
    p.left = col(b.left), p.right = col(b.right), p.top = row(b.top), p.bottom = row(b.bottom);
    return p;
}

// Where the renderer puts an edge: positions are shifted by half a surface pixel less 1/64 of a
// native pixel, so at scale S the first surface pixel right of (or below) an edge at native x is
// ceil(S * x - S / 64) and the last one left of it the one before.
int first_pixel(double x, int S = 1) { return int(std::ceil(S * x - S / 64.0)); }
int last_pixel(double x, int S = 1) { return first_pixel(x, S) - 1; }

// A grid of cols x rows vertices on a plane at depth 400 seen through the projection of the GTE
// sources (200, centre 160, 120): vertex (c, r) of frame k at camera x x0 + 64c + move k and
// y -64 + 32r, so on the screen at 160 + (x0 + 64c + move k) / 2, 88 + 16r. Drawn into buffer
// (0, 240 * (k & 1)) as red flat triangles, or as projected triangles of the red texture at
// (640, 0), each with its GTE sources sent ahead.
void draw_grid(int k, int cols, int rows, int x0, int move, bool projected)
{
    const int by = 240 * (k & 1);
    auto vertex = [&](int c, int r, uint32_t *id, uint32_t *xyz, int32_t *sx, int32_t *sy) {
        *id = uint32_t(1 + c + cols * r);
        xyz[0] = uint32_t(x0 + 64 * c + move * k), xyz[1] = uint32_t(-64 + 32 * r), xyz[2] = 400u;
        *sx = 160 + (x0 + 64 * c + move * k) / 2, *sy = 120 + (-64 + 32 * r) / 2 + by;
    };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            const int tri[2][3][2] = {{{c, r}, {c + 1, r}, {c, r + 1}}, {{c + 1, r}, {c + 1, r + 1}, {c, r + 1}}};
            for (const auto &t : tri) {
                uint32_t id[3], xyz[9], q[3] = {200, 200, 200};
                int32_t sx[3], sy[3];
                for (int v = 0; v < 3; ++v) vertex(t[v][0], t[v][1], &id[v], &xyz[3 * v], &sx[v], &sy[v]);
                gl_renderer_fg_source(id, xyz, q, sx, sy);
                if (!projected) {
                    gp0({cmd(0x20, 31, 0, 0), xy(sx[0], sy[0] - by), xy(sx[1], sy[1] - by), xy(sx[2], sy[2] - by)});
                    continue;
                }
                ProjectedTriangle p{};
                for (int v = 0; v < 3; ++v) {
                    const double w = 400.0;
                    const double row[8] = {sx[v] * w, sy[v] * w, w, 15.0 * (t[v][0] & 1), 15.0 * (t[v][1] & 1), 1, 1, 1};
                    std::copy(row, row + 8, p.v[v]);
                }
                gl_renderer_draw_projected_triangle(&p, uint16_t(tpage(10, 0, 0, 2)), 0, 0, 1, -1, 0);
            }
        }
}

// The wide scene of frame k: the clear (which clears the margins of its rows too), a grey 4:3
// background, the grid reaching into the left margin and the green HUD triangle.
void draw_wide_frame(int k, bool projected)
{
    const int by = 240 * (k & 1);
    draw_area(0, by, 319, by + 239);
    draw_offset(0, by);
    gp0({0x02000000u | 0x101010u, xy(0, by), (240u << 16) | 320u});
    gp0({cmd(0x60, 12, 12, 12), xy(0, 0), (240u << 16) | 320u});
    if (projected)
        draw_grid(k, 5, 6, -400, 64, true); // 32 pixels a frame: beyond what a HUD slide follows
    else
        draw_grid(k, 7, 5, -400, 16, false); // 8 pixels a frame
    gp0({cmd(0x20, 0, 31, 0), xy(hud_x(k), 200), xy(hud_x(k) + 10, 200), xy(hud_x(k), 210)});
}

class GlFrameGenWide : public GlFrameGen {
protected:
    bool start_renderer() override
    {
        if (!rig.start_opengl_native_wide(1)) return false;
        gl_renderer_set_display_aspect(16, 9);
        g_ws_bd_stretch_on = 0; // the grid is no backdrop: nothing is stretched
        std::vector<uint16_t> tex(16 * 16, rgb(31, 0, 0));
        upload(640, 0, 16, 16, tex);
        return true;
    }
    void present(int k) override { ASSERT_EQ(gl_renderer_present_wide_fbo(0, 240 * (k & 1), 240, 0), 1); }
    void TearDown() override
    {
        GlFrameGen::TearDown();
        g_ws_bd_stretch_on = 1;
    }
    // Two native-wide pictures drawn, then picture 2 begun at (0, 0) with its fill.
    void start_wide_picture()
    {
        run_drawn(2, [](int k) { draw_wide_frame(k, true); });
        draw_area(0, 0, 319, 239);
        draw_offset(0, 0);
        gp0({0x02000000u | 0x101010u, xy(0, 0), (240u << 16) | 320u});
    }
    // Presents picture 2 and hands back the command log of the picture at (0, 0) it finished,
    // drawn natively wide; null when there is none.
    const glr::FrameCommandLog *finish_wide_picture()
    {
        present(2);
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_sync("test");
        const glr::FrameCommandLog *found = nullptr;
        for (const glr::FrameCommandLog &l : glr::s_fg_l)
            if (l.valid && l.dx == 0 && l.dy == 0 && l.wide) found = &l;
        return found;
    }
};

// Presents of the native-wide surface plan and make in-between frames like VRAM presents: the
// grid, whose left part lies in the left margin, stands at k - 1 + phase in the frames between
// pictures k - 1 and k, margin included; the HUD slides between its places. Every picture is
// shown at 16:9 from the wide surface.
TEST_F(GlFrameGenWide, NativeWidePresentsGetInBetweenFramesReachingIntoTheMargins)
{
    const int generated = each_generated(6, [](int k) { draw_wide_frame(k, false); }, 1,
                                         [](int k, const Shot &g, const std::vector<Shot> &, const std::vector<int> &) {
                                             ASSERT_TRUE(g.generated);
                                             const double at = (k - 1) + g.phase;
                                             const PixelBox r = wide_pixels(g, is_red), h = wide_pixels(g, is_green);
                                             EXPECT_EQ(r.left, first_pixel(-40 + 8 * at));
                                             EXPECT_EQ(r.right, last_pixel(152 + 8 * at));
                                             EXPECT_EQ(r.top, 88);
                                             EXPECT_EQ(r.bottom, 151);
                                             EXPECT_EQ(h.left, first_pixel(60 + 10 * at));
                                         });
    std::vector<int> real;
    const std::vector<Shot> all = shots(real);
    ASSERT_EQ(real.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        const Shot &r = all[size_t(real[size_t(k)])];
        EXPECT_EQ(wide_pixels(r, is_red).left, -40 + 8 * k) << "real picture " << k;
        // The letterbox: black above the 16:9 picture (window row 30 from the top).
        const uint8_t *above = &r.rgba[(size_t(kWinH - 1 - kWideTop / 2) * kWinW + 320) * 4];
        EXPECT_EQ(above[0] + above[1] + above[2], 0) << "real picture " << k;
    }
    EXPECT_GE(generated, 3 * 9);
    const std::string j = json();
    EXPECT_EQ(member(j, "generated"), generated) << j;
    EXPECT_EQ(member(j, "rejected"), 0) << j;
    EXPECT_NE(j.find("\"noplan_why\":\"\""), std::string::npos) << j;
}

// Projected triangles (the native-wide drawing of clamped polygons) take part in the camera fit
// through their GTE sources and are drawn again at their placed positions. The grid moves 32
// pixels a frame, more than the slide of sourceless HUD primitives follows, so only the fitted
// camera puts it at k - 1 + phase.
TEST_F(GlFrameGenWide, ProjectedTrianglesAreFittedAndDrawnAgainWhereTheCameraPutsThem)
{
    const int generated = each_generated(6, [](int k) { draw_wide_frame(k, true); }, 1,
                                         [](int k, const Shot &g, const std::vector<Shot> &, const std::vector<int> &) {
                                             const double at = (k - 1) + g.phase;
                                             const PixelBox r = wide_pixels(g, is_red);
                                             EXPECT_EQ(r.left, first_pixel(-40 + 32 * at));
                                             EXPECT_EQ(r.right, last_pixel(88 + 32 * at));
                                             EXPECT_EQ(r.top, 88);
                                             EXPECT_EQ(r.bottom, 167);
                                         });
    EXPECT_GE(generated, 3 * 9);
    const std::string j = json();
    EXPECT_EQ(member(j, "rejected"), 0) << j;
    // 5 x 6 vertices, 40 triangles: all their vertices placed with the camera.
    EXPECT_EQ(member(j, "pairs"), 30) << j;
    EXPECT_EQ(member(j, "place_camera"), 3 * 40) << j;
}

// A projected triangle is recorded at its projected positions (x / w, y / w relative to the
// display) under a key of its texture coordinates in sixteenths and the words behind its vertex
// blocks, with the GTE source sent ahead of it when each of the source's screen positions lies
// within 1.5 pixels of its own; a source 2 pixels away is not taken.
TEST_F(GlFrameGenWide, AProjectedTriangleIsRecordedAtItsProjectionWithItsSource)
{
    start_wide_picture();
    const double v[3][5] = {{-30.5, 50.25, 300, 1.5, 2.25}, {-10, 50.25, 500, 7, 3}, {-30.5, 80, 400, 2, 9.75}};
    ProjectedTriangle tri{};
    for (int k = 0; k < 3; ++k) {
        const double w = v[k][2], row[8] = {v[k][0] * w, v[k][1] * w, w, v[k][3], v[k][4], 1, 1, 1};
        std::copy(row, row + 8, tri.v[k]);
    }
    const uint32_t id[3] = {11, 12, 13}, xyz[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, q[3] = {100, 200, 300};
    const int32_t sx[3] = {-30, -10, -30}, sy[3] = {50, 50, 80};
    const int32_t far_sx[3] = {-30, -8, -30}; // vertex 1 two pixels off
    const uint16_t page = uint16_t(tpage(10, 0, 0, 2));
    gl_renderer_fg_source(id, xyz, q, sx, sy);
    gl_renderer_draw_projected_triangle(&tri, page, 32, 7, 1, -1, 0);
    gl_renderer_fg_source(id, xyz, q, far_sx, sy);
    gl_renderer_draw_projected_triangle(&tri, page, 32, 7, 1, -1, 0);
    // The log of the picture at (0, 0) just finished: its two triangles, the fill drew none.
    const glr::FrameCommandLog *L = finish_wide_picture();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(L->prims.count, 2u);
    EXPECT_EQ(L->wide_w, kWide);
    EXPECT_EQ(L->wide_off, kMargin);
    uint32_t words[8];
    for (int k = 0; k < 3; ++k)
        words[k] = uint32_t(std::floor(16 * v[k][3])) | uint32_t(std::floor(16 * v[k][4])) << 16;
    words[3] = 28, words[4] = page, words[5] = 32, words[6] = 7, words[7] = 1;
    const uint32_t area[4] = {0, 0, 319, 239};
    const uint32_t key = fg_hash(fg_hash(2166136261u, words, 8), area, 4);
    for (uint32_t i = 0; i < 2; ++i) {
        const FrameGenPrimitive &p = L->prims.items[i];
        SCOPED_TRACE(i == 0 ? "source near" : "source two pixels off");
        EXPECT_EQ(p.key, key);
        EXPECT_EQ(p.view, fg_hash(2166136261u, area, 4));
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(p.sx[k], float(v[k][0]));
            EXPECT_FLOAT_EQ(p.sy[k], float(v[k][1]));
            EXPECT_EQ(p.source[k], i == 0 ? id[k] : 0u);
            EXPECT_EQ(p.proj[k], i == 0 ? float(q[k]) : 0.0f);
            for (int a = 0; a < 3; ++a) EXPECT_EQ(p.pos[k][a], i == 0 ? float(xyz[3 * k + a]) : 0.0f);
        }
    }
}

// The GTE's side of a native-wide picture as well: PGXP keeping the projections, the native-wide
// projection correction on and the GTE's frame-generation source table filled, all switched off
// again afterwards.
class GlFrameGenWideGte : public GlFrameGenWide {
protected:
    void SetUp() override
    {
        GlFrameGenWide::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        psx_mod_set_native_wide_projection_correction(1);
        gte_fg_source_set(1);
    }
    void TearDown() override
    {
        gte_fg_source_set(0);
        psx_mod_set_native_wide_projection_correction(0);
        pgxp_set_enabled(0);
        GlFrameGenWide::TearDown();
    }
};

// A textured polygon with a vertex the GTE clamped, sent through GP0 with the GTE's own screen
// words, is drawn from the projections PGXP kept; frame generation gets the GTE sources of its
// triangle ahead of it, matched at the projected screen positions (x / w, y / w) rather than at the
// clamped words. Both of the GTE's clamps: a screen x beyond -1024, and a vertex nearer than half
// of H, where the division saturates. Each polygon is projected by RTPT from its own call site
// (identity rotation, TR (0, 0, 400), H 200, centre 160, 120: camera-space (x, y, z) lies at
// 160 + 200 x / z, 120 + 200 y / z) and its three screen words stored into its packet by SWC2.
TEST_F(GlFrameGenWideGte, AClampedPolygonSendsItsGteSourcesAtItsProjectedPositions)
{
    start_wide_picture();
    constexpr int16_t kTrz = 400;
    struct Case {
        const char *what;
        uint32_t ra, packet;
        int16_t v[3][3]; // model space; the camera adds TR
        uint32_t flag;   // the GTE's clamp
        int16_t sx0, sy0; // the GTE's screen word of vertex 0
    } cases[] = {
        // Vertex 0 at camera (-2710, 30, 450): x 160 - 1204.4 = -1044.4, y 133.3.
        {"screen x beyond -1024", 0x80012340u, 0x80030000u, {{-2710, 30, 50}, {-100, 30, 50}, {-100, 150, 100}},
         gte_test::F(14), -1024, 133},
        // Vertex 0 at camera (-60, 20, 80), nearer than 100: the quotient saturates at 0x1FFFF (just
        // under 2 for 2.5), the word says (40, 159) for (10, 170).
        {"nearer than half of H", 0x80012380u, 0x80030040u, {{-60, 20, -320}, {100, 120, 100}, {40, 200, 100}},
         gte_test::F(17), 40, 159},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gte_test::Rig g;
        g.cpu.gpr[31] = c.ra;
        g.matrix(GTE_CTRL_RT11RT12, gte_test::kIdentity);
        for (int k = 0; k < 3; ++k) g.vec(k, c.v[k][0], c.v[k][1], c.v[k][2]);
        g.triple(GTE_CTRL_TRX, 0, 0, kTrz);
        g.ctrl(GTE_CTRL_H, 200);
        g.ctrl(GTE_CTRL_OFX, 160u << 16);
        g.ctrl(GTE_CTRL_OFY, 120u << 16);
        g.run(gte_test::cop2(gte_test::RTPT));
        EXPECT_NE(g.flag() & c.flag, 0u);
        EXPECT_EQ(g.sx(0), c.sx0);
        EXPECT_EQ(g.sy(0), c.sy0);
        uint32_t word[3];
        for (uint32_t k = 0; k < 3; ++k) {
            word[k] = g.data(GTE_DATA_SXY0 + k);
            psx_pgxp_cop2(nullptr, pgxp_test::I(pgxp_test::SWC2, 0, GTE_DATA_SXY0 + k, 0), word[k], c.packet + 4u + 8u * k);
        }
        gpu_set_gp0_source(c.packet);
        gp0({cmd(0x25), word[0], uv(0, 0), word[1], uv(15, 0, tpage(10, 0, 0, 2)), word[2], uv(0, 15)});
        gpu_set_gp0_source(GPU_NO_SOURCE);
    }
    const glr::FrameCommandLog *L = finish_wide_picture();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(L->prims.count, 2u) << "one projected triangle a polygon";
    for (size_t i = 0; i < 2; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const FrameGenPrimitive &p = L->prims.items[i];
        for (int k = 0; k < 3; ++k) {
            const int16_t cam[3] = {c.v[k][0], c.v[k][1], int16_t(c.v[k][2] + kTrz)};
            EXPECT_NEAR(p.sx[k], 160 + 200.0 * cam[0] / cam[2], 1e-3) << k;
            EXPECT_NEAR(p.sy[k], 120 + 200.0 * cam[1] / cam[2], 1e-3) << k;
            EXPECT_EQ(p.source[k], gte_test::fnv1a(c.ra & 0x1FFFFFFFu, c.v[k][0], c.v[k][1], c.v[k][2])) << k;
            EXPECT_EQ(p.proj[k], 200.0f) << k;
            for (int a = 0; a < 3; ++a) EXPECT_EQ(p.pos[k][a], float(cam[a])) << k << " " << a;
        }
    }
}

// A recorded wide picture with its clears, geometry in both margins, projected triangles and a
// fill after the first triangle, drawn again into the generation surfaces at its recorded
// positions, equals the native-wide surface as presented.
TEST_F(GlFrameGenWide, ARedrawOfARecordedWidePictureEqualsTheOriginal)
{
    run_drawn(4, [](int k) { draw_wide_frame(k, k & 1); });
    draw_wide_frame(4, true);
    ProjectedTriangle left{}; // into the left margin, from the red texture
    const double corners[3][2] = {{-45, 100}, {-15, 100}, {-45, 130}};
    for (int v = 0; v < 3; ++v) {
        const double w = 250.0 + 100.0 * v, row[8] = {corners[v][0] * w, corners[v][1] * w, w, 0, 15, 1, 1, 1};
        std::copy(row, row + 8, left.v[v]);
    }
    gl_renderer_draw_projected_triangle(&left, uint16_t(tpage(10, 0, 0, 2)), 0, 0, 1, -1, 1);
    gp0({cmd(0x28, 0, 31, 31), xy(330, 20), xy(360, 20), xy(330, 60), xy(360, 60)}); // right margin
    gp0({0x02000000u | 0x00FF00u, xy(200, 200), (16u << 16) | 32u});
    std::vector<uint32_t> redrawn, original;
    ASSERT_TRUE(redraw_after_present(4, kWide, 240, redrawn, original));
    size_t differ = 0;
    for (size_t i = 0; i < redrawn.size(); ++i) differ += redrawn[i] != original[i];
    EXPECT_EQ(differ, 0u);
    // Rows from the top: the cyan square in the right margin, the projected triangle in the left
    // one, the fill replayed after the first triangle (each channel full or none).
    auto rgb_at = [&](int x, int y) {
        const uint32_t p = redrawn[size_t(y) * kWide + size_t(x)];
        auto ch = [&](int k) {
            const uint32_t c = (p >> (8 * k)) & 0xFFu;
            return c > 0xF0u ? '1' : c < 0x10u ? '0' : '?';
        };
        return std::string{ch(0), ch(1), ch(2)};
    };
    EXPECT_EQ(rgb_at(kMargin + 345, 40), "011");
    EXPECT_EQ(rgb_at(kMargin - 40, 105), "100");
    EXPECT_EQ(rgb_at(kMargin + 210, 205), "010");
}

// Under reprojection the warp works on the native-wide surface, margins included: the plane of the
// wide reprojection scene moves 8 pixels a frame with its cyan column in the left margin, and the
// nearer marker in the 4:3 columns twice as fast; the warped surface is shown whole (the centre is
// not taken again from the unwarped high-resolution surface). Every in-between frame is a warp;
// none falls back.
TEST_F(GlFrameGenWide, UnderReprojectionTheWholeWideSurfaceIsWarped)
{
    gl_renderer_set_frame_generation_method(1);
    release();
    const int generated = each_generated(6, [](int k) { draw_reprojection_frame(k, true); }, 2,
                                         [](int k, const Shot &g, const std::vector<Shot> &, const std::vector<int> &) {
                                             const double at = (k - 1) + g.phase;
                                             EXPECT_NEAR(wide_pixels(g, is_cyan).right, last_pixel(8 * at - 40), 1);
                                             EXPECT_NEAR(wide_pixels(g, is_red).left, first_pixel(120 + 16 * at), 1);
                                         });
    EXPECT_GE(generated, 3);
    const std::string j = json();
    EXPECT_EQ(member(j, "reprojected"), member(j, "generated")) << j;
    EXPECT_EQ(member(j, "reproject_fallback"), 0) << j;
}

class GlFrameGenWindow : public GlFrameGen {
protected:
    // VRAM at 1x, the displayed columns at 2x in the window's tile.
    bool start_renderer() override { return rig.start_opengl_window(2); }
};

// In high-resolution window mode the in-between frames come from the window tile at its scale
// (shown 1:1 in the window): the grid's edges stand where the placement at k - 1 + phase puts them
// to the window pixel, half a display pixel, odd window columns included, which a picture from the
// 1x surface never has; the window keeps its one tile.
TEST_F(GlFrameGenWindow, WindowPresentsGetInBetweenFramesAtTheWindowScale)
{
    int odd = 0;
    const int generated = each_generated(6, [](int k) { draw_frame(k); }, 1,
                                         [&](int k, const Shot &g, const std::vector<Shot> &, const std::vector<int> &) {
                                             ASSERT_TRUE(g.generated);
                                             const double at = (k - 1) + g.phase;
                                             // box_of gives halves of window pixels.
                                             const Box r = box_of(g, is_red), h = box_of(g, is_green);
                                             const int left = int(2 * r.left);
                                             EXPECT_EQ(left, first_pixel(grid_x(0, 0) + 8 * at, 2));
                                             EXPECT_EQ(int(2 * r.right), last_pixel(grid_x(6, 0) + 8 * at, 2));
                                             EXPECT_EQ(int(2 * r.top), 2 * grid_y(0));
                                             EXPECT_EQ(int(2 * h.left), first_pixel(60 + 10 * at, 2));
                                             odd += left & 1;
                                         });
    std::vector<int> real;
    const std::vector<Shot> all = shots(real);
    ASSERT_EQ(real.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(box_of(all[size_t(real[size_t(k)])], is_red).left, grid_x(0, k)) << "real picture " << k;
    EXPECT_GE(generated, 3 * 9);
    EXPECT_GE(odd, 1);
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.window_mode, 1);
    EXPECT_EQ(info.tiles, 1);
    EXPECT_EQ(info.tile_allocs, 1);
    const std::string j = json();
    EXPECT_EQ(member(j, "rejected"), 0) << j;
}

// Under reprojection in window mode the newer picture is captured from the window tile and warped
// at the window scale into the tile's stand-in.
TEST_F(GlFrameGenWindow, UnderReprojectionTheWindowTileIsWarped)
{
    gl_renderer_set_frame_generation_method(1);
    release();
    const int generated = each_generated(6, [](int k) { draw_reprojection_frame(k); }, 2,
                                         [](int k, const Shot &g, const std::vector<Shot> &, const std::vector<int> &) {
                                             const double at = (k - 1) + g.phase;
                                             EXPECT_NEAR(box_of(g, is_cyan).left, 8 * at, 1.0);
                                             EXPECT_NEAR(box_of(g, is_red).left, 120 + 16 * at, 1.0);
                                         });
    EXPECT_GE(generated, 3);
    const std::string j = json();
    EXPECT_EQ(member(j, "reprojected"), member(j, "generated")) << j;
    EXPECT_EQ(member(j, "reproject_fallback"), 0) << j;
}

} // namespace
