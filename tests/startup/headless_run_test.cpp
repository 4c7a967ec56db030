// The headless test runner booting real guest code: the demo disc for 300 frames (on the software
// rasteriser, and on the OpenGL renderer in a hidden window on a private X server, at 4:3 and at
// 16:9 natively wide), and test EXEs through --exe (one that hangs inside its interrupt handler
// meets Ctrl+C). All need the built-in OpenBIOS backend and the guest scheduler.

#include "process_runner.h"
#include "tests/support/picture_rule.h"
#include "tests/support/png_read.h"
#include "tests/support/test_disc_builder.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vtest::Picture;
using vtest::read_png;

// headless-run as the build installs it, linked into the working folder: what it keeps beside
// itself (memory cards without --memcard-dir, the disc fingerprints) stays there.
std::string tool() { return process_runner::program_with_demo_in("install", "headless-run"); }

process_runner::Result run_tool(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    return process_runner::run(tool(), args, env);
}

const char kCannotBoot[] = "headless-run has no built-in OpenBIOS backend compiled in (it reports the setup host), so "
                           "no guest code can run";

bool can_boot()
{
    static const bool has = process_runner::has_builtin_bios(std::string(VANDORIEL_BIN_DIR) + "/headless-run",
                                                             {"--frames", "1", "--disc", "none.cue"});
    return has;
}

TEST(HeadlessRun, TheDemoRunsThreeHundredFramesAndShowsAPicture)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const fs::path disc = fs::path(VANDORIEL_BIN_DIR) / "demo.cue";
    ASSERT_TRUE(fs::exists(disc)) << "the build installs the demo disc beside the executable";
    const auto r = run_tool({"--disc", disc.string(), "--frames", "300", "--screenshot", "shot.png", "--vram", "vram.png"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    Picture shot, vram;
    ASSERT_TRUE(read_png("shot.png", shot));
    ASSERT_TRUE(read_png("vram.png", vram));
    EXPECT_EQ(vram.width, 1024u);
    EXPECT_EQ(vram.height, 512u);
    ASSERT_GT(shot.width, 0u);
    // Not blank: the picture holds more than one colour.
    bool varied = false;
    for (size_t i = 3; i < shot.rgb.size() && !varied; i += 3)
        varied = shot.rgb[i] != shot.rgb[0] || shot.rgb[i + 1] != shot.rgb[1] || shot.rgb[i + 2] != shot.rgb[2];
    EXPECT_TRUE(varied);
}

// The picture as 15-bit words (each 8-bit channel's top five bits).
std::vector<uint16_t> words_of(const Picture &p)
{
    std::vector<uint16_t> out(size_t(p.width) * p.height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint16_t((p.rgb[3 * i] >> 3) | (p.rgb[3 * i + 1] >> 3) << 5 | (p.rgb[3 * i + 2] >> 3) << 10);
    return out;
}

TEST(HeadlessRun, TheOpenGLRendererShowsTheDemosFrameAsTheSoftwareRasteriserDoes)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const fs::path disc = fs::path(VANDORIEL_BIN_DIR) / "demo.cue";
    const std::string display = "DISPLAY=:" + std::to_string(x.display());
    // The frame compared shows the cube at an angle where the two renderers' texture sampling on its
    // sides agrees within the rule; at steeper angles their rounding differs on more edge pixels.
    // Each run keeps its memory cards in a fresh folder of its own, so both boot the same way.
    fs::create_directories("software");
    fs::create_directories("opengl");
    const auto sw = run_tool({"--disc", disc.string(), "--frames", "320", "--screenshot", "software.png",
                              "--memcard-dir", (fs::current_path() / "software").string()});
    ASSERT_EQ(sw.code, 0) << sw.out << sw.err;
    const auto gl = process_runner::run(tool(),
                                        {"--disc", disc.string(), "--frames", "320", "--screenshot", "opengl.png",
                                         "--memcard-dir", (fs::current_path() / "opengl").string(), "--renderer",
                                         "opengl"},
                                        {display, "SDL_VIDEODRIVER=x11"});
    ASSERT_EQ(gl.code, 0) << gl.out << gl.err;
    EXPECT_NE(gl.out.find("vandoriel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"),
              std::string::npos)
        << gl.out;
    EXPECT_NE(gl.out.find("vandoriel: GL GPU pipeline ready (internal scale 1x"), std::string::npos) << gl.out;
    // The software rasteriser drew the whole software run and nothing of the OpenGL one.
    EXPECT_EQ(gl.err.find("headless-run: software rasteriser draws: 0\n") == std::string::npos, false) << gl.err;
    EXPECT_EQ(sw.err.find("headless-run: software rasteriser draws: 0\n"), std::string::npos) << sw.err;

    Picture a, b;
    ASSERT_TRUE(read_png("software.png", a));
    ASSERT_TRUE(read_png("opengl.png", b));
    ASSERT_EQ(a.width, 320u);
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(b.height, a.height);
    // Two 5-bit steps, as for shaded and modulated drawing between the two renderers: the ground band
    // is gouraud-shaded, which the software rasteriser interpolates edge by edge and span by span with
    // truncated deltas and the OpenGL renderer per pixel, and the cube's faces are textures modulated by
    // the GTE's lighting, which the software rasteriser takes at five bits and the OpenGL renderer at
    // eight.
    EXPECT_EQ(vtest::rule_mismatches(words_of(b), words_of(a), int(a.width), int(a.height), 2), "");
}

// The render thread draws what the emulation thread records: the demo's frame and the whole VRAM
// come out the same byte for byte with it as without it, and the run still ends in order; so they
// do with PGXP depth, colour perspective and seams, post anti-aliasing and bloom on. (A headless run
// never presents, so it has no temporal blending; the demo's window test runs that.)
TEST(HeadlessRun, TheRenderThreadDrawsTheDemosFrameExactlyAsTheDirectPathDoes)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const fs::path disc = fs::path(VANDORIEL_BIN_DIR) / "demo.cue";
    const std::string display = "DISPLAY=:" + std::to_string(x.display());
    const struct {
        const char *name;
        std::vector<std::string> env;
    } cases[] = {
        {"plain", {}},
        {"effects",
         {"PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_DEPTH=1", "PSX_PGXP_COLOR=1", "PSX_PGXP_SEAM=1", "PSX_AA_MODE=fxaa",
          "PSX_BLOOM=1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](const std::string &name, bool thread) {
            fs::create_directories(name);
            std::vector<std::string> env = {display, "SDL_VIDEODRIVER=x11"};
            env.insert(env.end(), c.env.begin(), c.env.end());
            if (thread) env.push_back("PSX_RENDER_THREAD=1");
            return process_runner::run(tool(),
                                       {"--disc", disc.string(), "--frames", "200", "--screenshot", name + ".png",
                                        "--vram", name + "-vram.png", "--memcard-dir",
                                        (fs::current_path() / name).string(), "--renderer", "opengl"},
                                       env);
        };
        const std::string direct_name = std::string(c.name) + "-direct", threaded_name = std::string(c.name) + "-threaded";
        const auto direct = run(direct_name, false);
        ASSERT_EQ(direct.code, 0) << direct.out << direct.err;
        EXPECT_EQ(direct.out.find("vandoriel: render thread"), std::string::npos);
        const auto threaded = run(threaded_name, true);
        ASSERT_EQ(threaded.code, 0) << threaded.out << threaded.err;
        EXPECT_NE(threaded.out.find("vandoriel: render thread on (OpenGL, 2 frame(s) in flight)\n"), std::string::npos)
            << threaded.out;
        for (const char *kind : {".png", "-vram.png"}) {
            Picture a, b;
            ASSERT_TRUE(read_png(direct_name + kind, a));
            ASSERT_TRUE(read_png(threaded_name + kind, b));
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            EXPECT_TRUE(a.rgb == b.rgb) << kind;
        }
    }
}

TEST(HeadlessRun, TheHiddenOpenGLModeRefusesToRunWithoutAnOpenGL33Context)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const auto r = process_runner::run(
        tool(),
        {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--frames", "5", "--renderer", "opengl"},
        {"DISPLAY=:" + std::to_string(x.display()), "SDL_VIDEODRIVER=x11", "MESA_GL_VERSION_OVERRIDE=3.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("vandoriel: GL context creation failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vandoriel: hidden OpenGL validation unavailable; refusing fallback\n"), std::string::npos)
        << r.err;
}

TEST(HeadlessRun, AnExeBootsThroughTheBiosAsTheDiscsBootFile)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const auto r = run_tool({"--exe", std::string(VANDORIEL_GUEST_DIR) + "/startup_exe_boot.exe", "--frames", "60",
                             "--screenshot", "shot.png"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("headless exe booted\n"), std::string::npos) << r.out;
    // The executable loads over the demo's text, whose title image is compiled in: start-up sets
    // the image aside, and the executable runs in the interpreter (no switch forces it).
    EXPECT_NE(r.out.find("vandoriel: the disc's executable is not the one the compiled-in title image DEMO was "
                         "translated from; it runs in the interpreter\n"),
              std::string::npos)
        << r.out;
    Picture shot;
    ASSERT_TRUE(read_png("shot.png", shot));
    ASSERT_EQ(shot.width, 320u);
    ASSERT_EQ(shot.height, 240u);
    // The fill colour (0x20, 0xA0, 0x60) keeps the top five bits of each channel in VRAM.
    const uint8_t *centre = shot.at(160, 120);
    EXPECT_EQ(centre[0], 0x20);
    EXPECT_EQ(centre[1], 0xA0);
    EXPECT_EQ(centre[2], 0x60);
}

// The seeding pass on an executable whose title screen waits for Start: the pad script presses it,
// and the seed list names the routine reached after it (a call through a pointer), the comparator
// the BIOS's qsort calls back and the verifier and handler of the interrupt chain entry the BIOS
// calls at each interrupt, as function entries.
TEST(HeadlessRun, TheSeedingPassWritesTheTargetsTheRunCalledAndThePadScriptGetsPastTheTitleScreen)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const std::string exe = std::string(VANDORIEL_GUEST_DIR) + "/startup_seed_run.exe";
    const auto seeds = [](const char *path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    };
    const auto has = [](const std::vector<std::string> &lines, const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    std::ofstream("start.pad") << "# Start, held for three frames once the title screen waits\n40 start 3\n";
    const auto r = run_tool({"--exe", exe, "--frames", "90", "--pad-script", "start.pad", "--seeds-out", "run.seeds"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    unsigned route = 0, compare = 0;
    const size_t at = r.out.find("seed run: started, route ");
    ASSERT_NE(at, std::string::npos) << "the press did not reach the program\n" << r.out;
    ASSERT_EQ(2, std::sscanf(r.out.c_str() + at, "seed run: started, route %x, compare %x", &route, &compare));
    unsigned verify = 0, handle = 0;
    const size_t irq_at = r.out.find("seed run: interrupt entry ");
    ASSERT_NE(irq_at, std::string::npos) << r.out;
    ASSERT_EQ(2, std::sscanf(r.out.c_str() + irq_at, "seed run: interrupt entry verifier %x, handler %x", &verify, &handle));
    EXPECT_NE(r.out.find("seed run: sorted 2 to 16, sum "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", interrupts verified 1, handled 1\n"), std::string::npos) << r.out;
    const auto line_of = [](unsigned a) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", a);
        return std::string(b);
    };
    const std::vector<std::string> pressed = seeds("run.seeds");
    EXPECT_TRUE(has(pressed, line_of(route))) << line_of(route);
    for (unsigned a : {compare, verify, handle})
        EXPECT_TRUE(has(pressed, line_of(a))) << line_of(a) << ": the BIOS's call back into the title";
    EXPECT_NE(r.err.find("headless-run: seeds: " + std::to_string(pressed.size()) + " entries, 0 blocks\n"),
              std::string::npos)
        << r.err;

    // Without the press the program never leaves its title screen.
    const auto idle = run_tool({"--exe", exe, "--frames", "90", "--seeds-out", "idle.seeds"});
    ASSERT_EQ(idle.code, 0) << idle.out << idle.err;
    EXPECT_EQ(idle.out.find("seed run: started"), std::string::npos) << idle.out;
    const std::vector<std::string> waited = seeds("idle.seeds");
    EXPECT_FALSE(waited.empty());
    for (unsigned a : {route, compare, verify, handle}) EXPECT_FALSE(has(waited, line_of(a))) << line_of(a);

    // The same press from a pipe (a shell's "<(...)") and from a file an editor began with a
    // byte-order mark gets past the title screen too; /dev/null, a script of no presses, runs
    // without getting past it.
    std::ofstream("marked.pad", std::ios::binary) << "\xEF\xBB\xBF" "40 start 3\n";
    const struct {
        const char *pad;
        bool started;
    } sources[] = {{"<(printf '# Start\\n40 start 3\\n')", true}, {"marked.pad", true}, {"/dev/null", false}};
    for (const auto &c : sources) {
        const auto r = process_runner::run(
            "/bin/bash", {"-c", std::string("exec \"$0\" --exe \"$1\" --frames 90 --pad-script ") + c.pad, tool(), exe});
        EXPECT_EQ(r.code, 0) << c.pad << "\n" << r.err;
        EXPECT_EQ(r.out.find("seed run: started, route ") != std::string::npos, c.started) << c.pad << "\n" << r.out;
    }

    // A line that is not a press stops the run before it starts.
    std::ofstream("bad.pad") << "40 start\n50 jump 2\n";
    const auto bad = run_tool({"--exe", exe, "--frames", "3", "--pad-script", "bad.pad"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("bad.pad:2: \"jump\" is not a button or buttons joined by '+'; a press is \"FRAME BUTTON"),
              std::string::npos)
        << bad.err;
}

// A count, an aspect or a pad-script line the tool cannot read stops it before anything starts,
// naming the option, or the file and the line and the word in it: a negative frame count read as a
// huge one ran on for good, an unreadable --after-frame left its report out, an aspect the frontend
// cannot show ran at 4:3 or was refused as a mod's, and an unreadable press was passed over.
TEST(HeadlessRun, ACountOrAPadScriptLineItCannotReadIsRefusedNamingIt)
{
    const std::string disc = (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string();
    const std::string frames = "headless-run: --frames N (N at least 1) is required\n";
    const std::string after = "headless-run: --after-frame N takes a guest frame N of at least 1\n";
    const std::string aspect =
        "headless-run: --aspect NUM:DEN takes a display aspect of 4:3 or wider, each term 1..99\n";
    const struct {
        std::vector<std::string> args;
        const std::string &line;
    } options[] = {
        {{"--frames", "-5"}, frames},
        {{"--frames", "+5"}, frames},
        {{"--frames", "5x"}, frames},
        {{"--frames", "abc"}, frames},
        {{"--frames", "0"}, frames},
        {{"--frames", "99999999999999999999999"}, frames},
        {{"--frames", "10", "--after-frame", "xyz"}, after},
        {{"--frames", "10", "--after-frame", "-1"}, after},
        {{"--frames", "10", "--after-frame", "0"}, after},
        {{"--frames", "10", "--aspect", "16:9x"}, aspect},
        {{"--frames", "10", "--aspect", "0:9"}, aspect},
        {{"--frames", "10", "--aspect", "-16:9"}, aspect},
        {{"--frames", "10", "--aspect", "16:-9"}, aspect},
        {{"--frames", "10", "--aspect", "+16:9"}, aspect},
        {{"--frames", "10", "--aspect", " 16:9"}, aspect},
        {{"--frames", "10", "--aspect", "16:0"}, aspect},
        {{"--frames", "10", "--aspect", "16"}, aspect},
        {{"--frames", "10", "--aspect", "16/9"}, aspect},
        {{"--frames", "10", "--aspect", "16:9:1"}, aspect},
        {{"--frames", "10", "--aspect", "3:4"}, aspect},   // narrower than 4:3
        {{"--frames", "10", "--aspect", "100:9"}, aspect}, // a term past 99
        {{"--frames", "10", "--aspect", "4294967312:9"}, aspect}, // 16:9 once cut to 32 bits
    };
    for (const auto &c : options) {
        std::vector<std::string> args = {"--disc", disc};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = process_runner::run(tool(), args, {}, 60); // a count taken runs on: cut it short
        EXPECT_EQ(r.code, 2) << c.args[c.args.size() - 1] << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << c.args[c.args.size() - 1] << "\n" << r.err;
    }
    // Each script reads well up to its fourth line; the refusal names what in it cannot be read
    // and lists the buttons.
    const std::string form = "; a press is \"FRAME BUTTON[+BUTTON...] [COUNT]\", each BUTTON one of up down left right "
                             "cross circle square triangle l1 r1 l2 r2 l3 r3 start select\n";
    const struct {
        const char *line, *why;
    } presses[] = {
        {"abc", "\"abc\" is not a frame"},
        {"-5 start", "\"-5\" is not a frame"},
        {"+5 start", "\"+5\" is not a frame"},
        {"99999999999999999999999 start", "\"99999999999999999999999\" is not a frame"},
        {"40", "\"40\" presses no button"},
        {"40 jump", "\"jump\" is not a button or buttons joined by '+'"},
        {"40 start+jump", "\"start+jump\" is not a button or buttons joined by '+'"},
        {"40 start+", "\"start+\" is not a button or buttons joined by '+'"},
        {"40 +start", "\"+start\" is not a button or buttons joined by '+'"},
        {"40 start++cross", "\"start++cross\" is not a button or buttons joined by '+'"},
        {"40 START", "\"START\" is not a button or buttons joined by '+'"},
        {"40 start abc", "\"abc\" is not a count of at least 1"},
        {"40 start 0", "\"0\" is not a count of at least 1"},
        {"40 start -1", "\"-1\" is not a count of at least 1"},
        {"40 start 3 more", "\"more\" is one word too many"},
        // 2^64 - 2 + 3 frames: the press would end at frame 2^64 + 1, which wraps to 1.
        {"18446744073709551614 start 3",
         "frame 18446744073709551614 and count 3 end past the last frame, 18446744073709551615"},
        {"18446744073709551615 start",
         "frame 18446744073709551615 and count 1 end past the last frame, 18446744073709551615"},
    };
    for (const auto &c : presses) {
        std::ofstream("bad.pad") << "# start once the title screen waits\n\n10 start 2\n" << c.line << "\n";
        const auto r = process_runner::run(tool(), {"--disc", disc, "--frames", "10", "--pad-script", "bad.pad"}, {}, 60);
        EXPECT_EQ(r.code, 2) << c.line << "\n" << r.err;
        EXPECT_EQ(r.err, "headless-run: bad.pad:4: " + std::string(c.why) + form) << c.line;
    }
    // Whole scripts: a byte-order mark an editor began the file with is no part of its first line,
    // and a byte that does not show is written as \xHH, so the refusal says what it says to its end
    // (a NUL ended it there) and reads on a terminal as it is meant (an unseen mark before "10").
    const struct {
        std::string script;
        const char *line, *why;
    } scripts[] = {
        {"\xEF\xBB\xBF" "abc\n", "1", "\"abc\" is not a frame"},
        {"\xEF\xBB\xBF" "10 start\n40 jump\n", "2", "\"jump\" is not a button or buttons joined by '+'"},
        {std::string("40 st\0art\n", 10), "1", "\"st\\x00art\" is not a button or buttons joined by '+'"},
        {std::string("10 start\n\0\n", 11), "2", "\"\\x00\" is not a frame"},
        {"4\x01 start\n", "1", "\"4\\x01\" is not a frame"},
        {"40 start \xFF\n", "1", "\"\\xFF\" is not a count of at least 1"},
        {"40 \xC3\xA9t\xC3\xA9\n", "1", "\"\xC3\xA9t\xC3\xA9\" is not a button or buttons joined by '+'"},
    };
    for (const auto &c : scripts) {
        std::ofstream("whole.pad", std::ios::binary) << c.script;
        const auto r = process_runner::run(tool(), {"--disc", disc, "--frames", "10", "--pad-script", "whole.pad"}, {}, 60);
        EXPECT_EQ(r.code, 2) << c.why << "\n" << r.err;
        EXPECT_EQ(r.err, "headless-run: whole.pad:" + std::string(c.line) + ": " + c.why + form) << c.why;
    }
    // A pad script may come through a pipe, as a shell's "<(...)" gives it: its line is refused as
    // a file's is. A folder is no script, nor is a missing file, nor a device past the bound.
    const auto piped = process_runner::run(
        "/bin/bash",
        {"-c", "exec 3< <(printf '10 start\\n40 jump\\n'); exec \"$0\" --disc \"$1\" --frames 10 --pad-script /dev/fd/3",
         tool(), disc},
        {}, 60);
    EXPECT_EQ(piped.code, 2) << piped.err;
    EXPECT_EQ(piped.err, "headless-run: /dev/fd/3:2: \"jump\" is not a button or buttons joined by '+'" + form);
    fs::create_directories("folder.pad");
    for (const auto &[path, why] : {std::pair<std::string, std::string>{"folder.pad", "is a folder"},
                                    {"none.pad", "no such file"},
                                    {"/dev/zero", "is larger than " + std::to_string(16u << 20) + " bytes"}}) {
        const auto r = process_runner::run(tool(), {"--disc", disc, "--frames", "10", "--pad-script", path}, {}, 60);
        EXPECT_EQ(r.code, 2) << path << "\n" << r.err;
        EXPECT_EQ(r.err, "headless-run: cannot read the pad script " + path + ": " + why + "\n") << path;
    }

    // What it takes runs: every button joined, a press that ends on the last frame it counts, and
    // aspects at the frontend's bounds (a term of 99, 4:3 itself).
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    std::ofstream("good.pad") << "2 up+down+left+right+cross+circle+square+triangle+l1+r1+l2+r2+l3+r3+start+select 3\n"
                                 "18446744073709551614 start\n18446744073709551613 cross 2 # to the last frame\n";
    for (const char *a : {"99:74", "4:3"}) {
        const auto r = run_tool({"--disc", disc, "--frames", "10", "--pad-script", "good.pad", "--aspect", a});
        EXPECT_EQ(r.code, 0) << a << "\n" << r.err;
    }
}

// A run whose code stops at a word the CPU cannot run, right where a call returns, says why before
// it ends: the player's line (the disc, where the title's code stopped and at what, what to try)
// first, then the developers' line.
TEST(HeadlessRun, ARunWhoseCodeStopsSaysWhyThePlayerFirst)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const auto r = run_tool({"--exe", std::string(VANDORIEL_GUEST_DIR) + "/startup_stop_word.exe", "--frames", "600"});
    ASSERT_EQ(r.code, 3) << "the guest stops before its frames\n" << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("stop_word: the word 0xFC000000 at (0x[0-9A-F]{8}) comes after the call")))
        << r.out;
    const std::string at = m[1];
    EXPECT_EQ(r.out.find("stop_word: past the word"), std::string::npos) << r.out;
    ASSERT_TRUE(std::regex_search(r.err, m,
                                  std::regex("vandoriel: [^\n]*exe\\.iso: the title's code stopped at " + at +
                                             ", at the word 0xFC000000, which this emulation cannot run; the image may "
                                             "be damaged \\(try a fresh copy of the disc\\)\n")))
        << r.err;
    const size_t player = size_t(m.position(0));
    const size_t developers = r.err.find("vandoriel runtime: the run stopped at a word the interpreter cannot run: pc=" + at +
                                         " word=0xFC000000 reason=primary opcode");
    const size_t end = r.err.find("headless-run: the guest stopped after");
    ASSERT_NE(developers, std::string::npos) << r.err;
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_LT(player, developers);
    EXPECT_LT(developers, end);
}

// Each fatal stop the title's code can cause says why in one player's line (the disc, what the
// title's code did and where, what to try), and the developers' lines follow it at once. The
// program (tests/startup/guest/stops.c) makes the stop the pressed button names and says first at
// which address it makes it.
TEST(HeadlessRun, EveryFatalStopOfTheTitlesCodeTellsThePlayerWhyFirst)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const std::string exe = std::string(VANDORIEL_GUEST_DIR) + "/startup_stops.exe";
    const char *const disc = "the image may be damaged \\(try a fresh copy of the disc\\)";
    const char *const bios =
        "the image or the BIOS may be at fault \\(try a fresh copy of the disc, or another BIOS\\)";
    // Patterns: AT stands for the address the program said, HEX for any address.
    const struct {
        const char *button, *said, *did, *advice, *developers;
    } cases[] = {
        {"cross", "break", "stopped at AT on a BREAK \\(code 0x00321\\), the way a title halts on an error of its own",
         disc, "vandoriel: emulation halted: BREAK @ PC=AT, code=0x00321"},
        {"circle", "syscall", "made the system call 7 at AT with no exception handler in place to take it", bios,
         "vandoriel: emulation halted: SYSCALL 7 with no handler @ PC=AT"},
        {"square", "gte", "gave the GTE the command 0x00, which it does not have, in the code run from HEX", disc,
         "vandoriel: GTE unknown command 0x00 \\(word 0x00000000\\)"},
        {"triangle", "gp0", "sent the GPU the command word 0xF0000000 at AT, which this emulation cannot carry out",
         disc, "vandoriel: GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)"},
        {"r1", "dma", "started DMA channel 2 at AT for 0xFFFF0 words, more than the console's memory holds", disc,
         "vandoriel: emulation halted: DMA ch2 insane transfer length 0xFFFF0 words"},
        {"l2", "thread", "switched threads, and the thread at HEX would resume at 0x00000000, where no code can run",
         disc, "vandoriel: emulation halted: scheduler: TCB HEX has non-dispatchable resume PC 0x00000000"},
        {"r2", "nest", "went more than 256 calls or exceptions deep, at 0x80000080, without coming back", disc,
         "vandoriel: emulation halted: dispatch recursion guard tripped"},
    };
    const auto fill = [](std::string text, const std::string &at) {
        for (size_t p; (p = text.find("AT")) != std::string::npos;) text.replace(p, 2, at);
        for (size_t p; (p = text.find("HEX")) != std::string::npos;) text.replace(p, 3, "0x[0-9A-F]{8}");
        return text;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        const std::string pad = std::string(c.button) + ".pad";
        std::ofstream(pad) << "60 " << c.button << " 30\n";
        const auto r = run_tool({"--exe", exe, "--frames", "600", "--pad-script", pad});
        EXPECT_EQ(r.code, 1) << "a fatal stop\n" << r.out << r.err;
        // The program's last words (on standard error as the guest's console output), then the stop.
        std::smatch said;
        const std::regex said_line(std::string("tty: stops: ") + c.said + " (at )?(0x[0-9A-F]{8})\n");
        if (!std::regex_search(r.err, said, said_line)) {
            ADD_FAILURE() << "the press did not reach the program\n" << r.err;
            continue;
        }
        EXPECT_EQ(r.err.find("stops: past the stop"), std::string::npos) << r.err;
        const std::string lines = "^vandoriel: [^\n]*exe\\.iso: the title's code " + fill(c.did, said[2]) + "; " +
                                  c.advice + "\n" + fill(c.developers, said[2]);
        EXPECT_TRUE(std::regex_search(said.suffix().str(), std::regex(lines))) << lines << "\n" << r.err;
    }
}

// CRC-32 (reflected, polynomial 0xEDB88320) of n zero bytes, as the demo prints its data file's.
uint32_t crc32_of_zeros(size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    while (n--)
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return ~crc;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A disc image that cannot give a sector (a CHD hunk that fails its CRC or does not decode, a
// sector past the end of an image cut short) never hands the title zeros without a word. Start-up's
// identification reads the volume descriptor, the root directory, SYSTEM.CNF and the first 8192
// sectors: an image that cannot give one of those it holds, or one the drive would not mount (an
// empty file), is refused once as unreadable with the disc reader's reason, by the executable and
// headless-run alike. A sector read later that the image cannot give reaches the title as zeros, the
// first such read named with the image, the sector and the reason, and headless-run's closing lines
// count them; an image shorter than the volume it holds is named at start-up with both counts, and
// plays. The images are the demo's disc as the build makes it, cut short, made into CHDs by chdman
// (some with a file of zeros placed before a file, so that the file lies past the sectors
// identification scans) with the hunks of a file inverted, and empty files.
TEST(HeadlessRun, ADiscSectorTheImageCannotGiveIsNamedOrTheImageRefused)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    using test_disc::Bytes;
    const std::string headless_run = tool();
    const std::string vandoriel = process_runner::program_with_demo_in("install", "vandoriel");
    const Bytes raw = test_disc::read_file(fs::path(VANDORIEL_BIN_DIR) / "demo.bin");
    Bytes cooked;
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352)
        cooked.insert(cooked.end(), &raw[at + 24], &raw[at + 24 + 2048]);
    const uint32_t volume = test_disc::iso_volume_sectors(cooked);
    const uint32_t cnf = test_disc::iso_file_sector(cooked, "SYSTEM.CNF");
    const uint32_t exe = test_disc::iso_file_sector(cooked, "VNDR_000.01");
    const std::string abs = fs::current_path().string() + "/";
    const auto text = [](const std::string &s) { return test_disc::Bytes(s.begin(), s.end()); };

    struct Case {
        std::string disc;     // as the player names it
        std::string refusal;  // what "Disc Image Unreadable: " begins with; empty: the image plays
        std::string warning;  // what "Disc Image Warning: " begins with; empty: no warning
        uint32_t first = 0, last = 0; // the first sector the run names lies in [first, last]
        std::string named;    // what follows that sector number in its line; empty: no line
        std::string tty;      // what the title prints of it
    };
    std::vector<Case> cases;
    const auto refused = [&cases](std::string disc, std::string refusal) {
        cases.push_back({std::move(disc), std::move(refusal), "", 0, 0, "", ""});
    };
    // The whole disc: nothing is said.
    cases.push_back({(fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "", "", 0, 0, "", "demo: DATA.BIN"});
    {
        // The hunk of the volume descriptor: the disc could not be told from no PlayStation disc.
        const fs::path chd = test_disc::chd_of_cooked("volume", cooked);
        test_disc::damage_chd_hunk(chd, 16 / 8);
        refused(chd.string(), chd.string() + ": sector 16 cannot be read: hunk 2 ");
    }
    {
        // The hunk of the boot file's first sector, which the scan for the serial meets at its first.
        const fs::path chd = test_disc::chd_of_cooked("boot", cooked);
        test_disc::damage_chd_hunk(chd, exe / 8);
        refused(chd.string(), chd.string() + ": sector " + std::to_string(exe / 8 * 8) + " cannot be read: hunk " +
                                  std::to_string(exe / 8) + " ");
    }
    {
        // The data file the title reads after it started, past the sectors identification scans.
        const Bytes late = test_disc::demo_disc_iso(8300, {"SYSTEM.CNF", "VNDR_000.01", "PAD.BIN", "DATA.BIN"});
        const uint32_t data = test_disc::iso_file_sector(late, "DATA.BIN");
        ASSERT_GT(data, 8192u);
        const size_t size = test_disc::read_file(fs::path(VANDORIEL_BINARY_DIR) / "demo/disc_root/DATA.BIN").size();
        const fs::path chd = test_disc::chd_of_cooked("data-late", late);
        for (uint32_t hunk = data / 8; hunk <= uint32_t((data + (size - 1) / 2048) / 8); ++hunk)
            test_disc::damage_chd_hunk(chd, hunk);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", crc32_of_zeros(size));
        cases.push_back({chd.string(), "", "", data, data, " cannot be read: hunk " + std::to_string(data / 8) + " ",
                         "demo: DATA.BIN " + std::to_string(size) + " bytes crc32 " + crc + "\n"});
    }
    {
        // SYSTEM.CNF past the sectors scanned: identification reads it for the boot serial.
        const Bytes late = test_disc::demo_disc_iso(8300, {"VNDR_000.01", "PAD.BIN", "SYSTEM.CNF"});
        const uint32_t late_cnf = test_disc::iso_file_sector(late, "SYSTEM.CNF");
        ASSERT_GT(late_cnf, 8192u);
        const fs::path chd = test_disc::chd_of_cooked("cnf-late", late);
        test_disc::damage_chd_hunk(chd, late_cnf / 8);
        refused(chd.string(), chd.string() + ": sector " + std::to_string(late_cnf) + " cannot be read: hunk " +
                                  std::to_string(late_cnf / 8) + " ");
    }
    // Cut short before SYSTEM.CNF, raw and cooked: the BIOS finds no boot line in its zeros.
    ASSERT_GT(cnf, 26u);
    const std::vector<std::pair<std::string, Bytes>> cut = {
        {"cut.bin", Bytes(raw.begin(), raw.begin() + 26 * 2352)},
        {"cut.iso", Bytes(cooked.begin(), cooked.begin() + 26 * 2048)}};
    for (const auto &[name, bytes] : cut) {
        test_disc::write_file(name, bytes);
        cases.push_back({name, "",
                         abs + name + " holds 26 sectors, but its ISO9660 volume declares " + std::to_string(volume) +
                             ": the image is cut short, and what the title reads past its end it gets as zeros.",
                         26, volume - 1,
                         " cannot be read: it lies past the end of the image (26 sectors); the title gets zeros in its "
                         "place",
                         "BIOS: SYSTEM.CNF names no cdrom: BOOT executable."});
    }
    // Empty data files, named or not by a cue sheet, and one of a byte: none mounts.
    test_disc::write_file("empty.bin", {});
    test_disc::write_file("empty.iso", {});
    test_disc::write_file("void.bin", {});
    test_disc::write_file("byte.bin", {0x00});
    const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    test_disc::write_file("sheet.cue", text("FILE \"void.bin\" BINARY\n" + track));
    test_disc::write_file("byte.cue", text("FILE \"byte.bin\" BINARY\n" + track));
    for (const char *name : {"empty.bin", "empty.iso"}) refused(name, abs + name + ": the file is empty");
    refused("sheet.cue", abs + "void.bin: the file is empty");
    refused("byte.cue", abs + "byte.bin: holds 0 sectors, but " + abs +
                            "byte.cue places track 1 at sector 0 of it (the file is truncated)");

    for (const Case &c : cases) {
        SCOPED_TRACE(c.disc);
        const std::string selected = fs::absolute(c.disc).string();
        if (!c.refusal.empty()) {
            // A minute each: the refusal comes at start-up, while a disc let through would play on.
            const process_runner::Result runs[] = {
                process_runner::run(vandoriel, {"--headless", "--disc", c.disc}, {}, 60),
                process_runner::run(headless_run, {"--frames", "1", "--disc", c.disc}, {}, 60)};
            for (const process_runner::Result &r : runs) {
                EXPECT_EQ(r.code, 1) << r.err;
                const size_t at = r.err.find("Disc Image Unreadable: " + c.refusal);
                EXPECT_NE(at, std::string::npos) << r.err;
                if (at != std::string::npos) {
                    EXPECT_NE(r.err.find("\n\nSelected path:\n" + selected + "\n", at), std::string::npos) << r.err;
                }
                // Once: no warning first, no mount that fails after it.
                EXPECT_EQ(occurrences(r.err, c.refusal), 1u) << r.err;
                EXPECT_EQ(r.err.find("Disc Image Warning"), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("Could Not Be Mounted"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos) << r.err;
            }
            continue;
        }
        const process_runner::Result r = run_tool({"--frames", "200", "--disc", c.disc});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("Disc Image Warning"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("Disc Image Warning: " + c.warning + "\n"), std::string::npos) << r.err;
        }
        const std::string head = "vandoriel: " + selected + ": sector ";
        const size_t at = r.err.find(head);
        if (c.named.empty()) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            EXPECT_NE(r.err.find("headless-run: disc sector reads the image could not give: 0\n"), std::string::npos)
                << r.err;
        } else if (at == std::string::npos) {
            ADD_FAILURE() << "no line names a sector the image could not give: " << r.err;
        } else {
            size_t digits = 0;
            const unsigned long sector = std::stoul(r.err.substr(at + head.size()), &digits);
            EXPECT_GE(sector, c.first);
            EXPECT_LE(sector, c.last);
            EXPECT_EQ(r.err.compare(at + head.size() + digits, c.named.size(), c.named), 0) << r.err;
            EXPECT_EQ(occurrences(r.err, head), 1u) << "named once: " << r.err;
            const std::string counted = "headless-run: disc sector reads the image could not give: ";
            const size_t count = r.err.find(counted);
            EXPECT_NE(count, std::string::npos) << r.err;
            if (count != std::string::npos) {
                EXPECT_GE(std::stoul(r.err.substr(count + counted.size())), 1u) << r.err;
            }
        }
        EXPECT_NE(r.out.find(c.tty), std::string::npos) << r.out;
    }
}

TEST(HeadlessRun, RefusesToRunWithoutFramesOrADisc)
{
    EXPECT_EQ(run_tool({"--disc", "x.cue"}).code, 2);
    EXPECT_EQ(run_tool({"--frames", "3"}).code, 2);
    EXPECT_EQ(run_tool({"--frames", "3", "--disc"}).code, 2);
}

} // namespace

namespace {

bool orange(const Picture &p, unsigned x, unsigned y)
{
    const uint8_t *c = p.at(x, y);
    return c[0] >= 200 && c[1] >= 100 && c[1] <= 150 && c[2] <= 60;
}

bool green_ground(const Picture &p, unsigned x, unsigned y)
{
    const uint8_t *c = p.at(x, y);
    return c[1] >= c[0] + 30 && c[1] >= c[2] + 30;
}

bool white(const Picture &p, unsigned x, unsigned y)
{
    const uint8_t *c = p.at(x, y);
    return c[0] >= 200 && c[1] >= 200 && c[2] >= 200;
}

// The centres of the demo's backdrop hills on row 183 (three rows below their tops), leaving out a
// hill the picture's edge cuts.
std::vector<double> hill_centres(const Picture &p)
{
    std::vector<double> centres;
    auto hill = [&](unsigned x) {
        const uint8_t *c = p.at(x, 183);
        return c[1] >= 0x60 && c[0] < 0x40;
    };
    for (unsigned x = 0; x < p.width;) {
        if (!hill(x)) {
            ++x;
            continue;
        }
        const unsigned from = x;
        while (x < p.width && hill(x)) ++x;
        if (from > 0 && x < p.width) centres.push_back((from + x - 1) / 2.0);
    }
    return centres;
}

// Orange marker pixels in columns [x0, x1).
int markers_in(const Picture &p, unsigned x0, unsigned x1)
{
    int n = 0;
    for (unsigned y = 40; y < 110; ++y)
        for (unsigned x = x0; x < x1 && x < p.width; ++x) n += orange(p, x, y);
    return n;
}

// The demo's picture after 300 frames; with interpreted, every guest instruction runs in the
// interpreter (PSX_FORCE_INTERP), and *interpreted_insns (when given) receives how many it ran.
Picture demo_shot(const std::string &name, const std::vector<std::string> &extra, bool interpreted = false,
                  uint64_t *interpreted_insns = nullptr)
{
    fs::create_directories(name);
    std::vector<std::string> args = {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--frames", "300",
                                     "--screenshot", name + ".png", "--memcard-dir", (fs::current_path() / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_tool(args, interpreted ? std::vector<std::string>{"PSX_FORCE_INTERP=1"} : std::vector<std::string>{});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    if (interpreted_insns) {
        const std::string tag = "headless-run: interpreted instructions: ";
        const size_t at = r.err.find(tag);
        EXPECT_NE(at, std::string::npos) << r.err;
        *interpreted_insns = at == std::string::npos ? 0 : std::strtoull(r.err.c_str() + at + tag.size(), nullptr, 10);
    }
    Picture p;
    EXPECT_TRUE(read_png(name + ".png", p));
    return p;
}

} // namespace

// The demo at 4:3 and at 16:9, natively wide and culled, its code translated and interpreted: at
// 16:9 the markers that the 4:3 screen edge culls appear in the revealed sides, the HUD keeps its
// 4:3 place, the ground band of the backdrop reaches across the whole width.
class DemoPictures : public ::testing::TestWithParam<bool> {};

TEST_P(DemoPictures, At169ShowWhat43CullsAtTheSidesWithTheHudInPlaceAndTheBackdropAcross)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const bool interpreted = GetParam();
    const std::string run = interpreted ? "i" : "t";
    uint64_t insns = 0;
    const Picture narrow = demo_shot(run + "43", {}, interpreted);
    const Picture wide = demo_shot(run + "169", {"--aspect", "16:9"}, interpreted, &insns);
    const Picture culled = demo_shot(run + "169c", {"--aspect", "16:9", "--culling"}, interpreted);
    if (interpreted) {
        // Translated, only the scene overlay the demo loads at run time is interpreted.
        uint64_t translated_insns = 0;
        demo_shot("t169n", {"--aspect", "16:9"}, false, &translated_insns);
        EXPECT_GT(insns, 4 * translated_insns) << "the title's own code ran in the interpreter";
    }
    ASSERT_EQ(narrow.width, 320u);
    ASSERT_EQ(narrow.height, 240u);
    // 16:9 at 240 lines: 53 revealed columns on each side of 320.
    for (const Picture *p : {&wide, &culled}) {
        ASSERT_EQ(p->width, 426u);
        ASSERT_EQ(p->height, 240u);
    }

    // Markers: none reaches the 4:3 picture's outer 40 columns; at 16:9 both sides show one.
    EXPECT_EQ(markers_in(narrow, 0, 40) + markers_in(narrow, 280, 320), 0);
    for (const Picture *p : {&wide, &culled}) {
        EXPECT_GE(markers_in(*p, 0, 53), 40) << (p == &wide ? "native-wide" : "culling");
        EXPECT_GE(markers_in(*p, 373, 426), 40) << (p == &wide ? "native-wide" : "culling");
    }

    // The title text, drawn at (8, 8), stands 53 columns in at native-wide 16:9, pixel for pixel.
    int differ = 0, lit = 0;
    for (unsigned y = 8; y < 16; ++y)
        for (unsigned x = 8; x < 100; ++x) {
            differ += white(narrow, x, y) != white(wide, x + 53, y);
            lit += white(narrow, x, y);
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(differ, 0);
    // The HUD group at the top right keeps its distance from the right edge and its width when the
    // picture is culled and stretched (a plain stretch would move it in by a third of that).
    auto hud_span = [](const Picture &p, unsigned from) {
        unsigned lo = p.width, hi = 0;
        for (unsigned y = 32; y < 40; ++y)
            for (unsigned x = from; x < p.width; ++x)
                if (white(p, x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair{lo, hi};
    };
    const auto [n_lo, n_hi] = hud_span(narrow, 200);
    const auto [c_lo, c_hi] = hud_span(culled, 280);
    ASSERT_LT(n_lo, n_hi);
    ASSERT_LT(c_lo, c_hi);
    EXPECT_NEAR(double(culled.width - c_lo), double(narrow.width - n_lo), 3.0);
    EXPECT_NEAR(double(c_hi - c_lo), double(n_hi - n_lo), 3.0);

    // The ground band spans every column of the bottom rows.
    for (const Picture *p : {&narrow, &wide, &culled})
        for (unsigned x = 0; x < p->width; ++x) ASSERT_TRUE(green_ground(*p, x, 236)) << "column " << x;

    // The hills stand 40 pixels apart from x = 0, each x stored through the backdrop site: natively
    // wide it is stretched about the centre 160 by 426/320 (and the picture starts 53 columns to
    // the left), so they spread over the whole width; culled it is squeezed by 3/4 and the picture
    // stretched by 426/320, so they keep their 4:3 places. The picture's edges cut hills 0 and 8
    // at 4:3 and natively wide.
    auto expect_hills = [](const Picture &p, int first, int last, double (*x_of)(int), const char *what) {
        const std::vector<double> got = hill_centres(p);
        std::vector<double> want;
        for (int i = first; i <= last; ++i) want.push_back(x_of(i));
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1.5) << what << " hill " << first + i;
    };
    expect_hills(narrow, 1, 7, [](int i) { return 40.0 * i; }, "4:3");
    expect_hills(wide, 1, 7, [](int i) { return 53 + 160 + (40.0 * i - 160) * 426 / 320; }, "native-wide");
    expect_hills(culled, 0, 8, [](int i) { return (160 + (40.0 * i - 160) * 3 / 4) * 426 / 320; }, "culling");
}

INSTANTIATE_TEST_SUITE_P(HeadlessRun, DemoPictures, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Interpreted" : "Translated"); });

namespace {

// The HUD group's columns in rows 32..40 from column `from` on (lo > hi when none): white pixels,
// or with `filtered` light ones (a picture scaled with filtering softens one-pixel strokes).
std::pair<unsigned, unsigned> hud_span(const Picture &p, unsigned from, bool filtered = false)
{
    unsigned lo = p.width, hi = 0;
    for (unsigned y = 32; y < 40; ++y)
        for (unsigned x = from; x < p.width; ++x) {
            const uint8_t *c = p.at(x, y);
            if (filtered ? (c[0] >= 120 && c[1] >= 120 && c[2] >= 120) : white(p, x, y))
                lo = std::min(lo, x), hi = std::max(hi, x);
        }
    return {lo, hi};
}

} // namespace

// The demo at 16:9 natively wide on the OpenGL renderer, read back from the hidden window: the
// renderer presents the native-wide surface (its present report names path 1 and the 426 x 240
// source, and where in the 640 x 480 window it put the picture). In the window the markers that
// the 4:3 screen edge culls stand in the sides, the HUD keeps the place it has in the software
// rasteriser's 16:9 picture, and the ground band reaches across the whole width.
TEST(HeadlessRun, TheOpenGLWindowShowsTheDemoAt169WithWhat43CullsAtTheSidesAndTheHudInPlace)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    const Picture sw = demo_shot("169sw", {"--aspect", "16:9"});
    ASSERT_EQ(sw.width, 426u);
    fs::create_directories("169gl");
    const auto gl = process_runner::run(
        tool(),
        {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--frames", "300", "--window-shot", "window.png",
         "--memcard-dir", (fs::current_path() / "169gl").string(), "--renderer", "opengl", "--aspect", "16:9"},
        {"DISPLAY=:" + std::to_string(x.display()), "SDL_VIDEODRIVER=x11"});
    ASSERT_EQ(gl.code, 0) << gl.out << gl.err;
    const std::string tag = "CORVANE_PRESENT path=1 source=426x240 drawable=640x480 image_rect=";
    const size_t at = gl.out.rfind(tag);
    ASSERT_NE(at, std::string::npos) << gl.out;
    int ix = 0, iy = 0, iw = 0, ih = 0;
    ASSERT_EQ(std::sscanf(gl.out.c_str() + at + tag.size(), "%d,%d,%d,%d", &ix, &iy, &iw, &ih), 4);
    Picture win;
    ASSERT_TRUE(read_png("window.png", win));
    ASSERT_EQ(win.width, 640u);
    ASSERT_EQ(win.height, 480u);
    ASSERT_GT(iw, 0);
    ASSERT_GT(ih, 0);
    ASSERT_LE(ix + iw, 640);
    ASSERT_LE(iy + ih, 480);
    // The picture, each pixel sampled at its centre in the window (rows counted from the top).
    Picture pic;
    pic.width = 426, pic.height = 240;
    pic.rgb.resize(size_t(pic.width) * pic.height * 3);
    for (unsigned y = 0; y < pic.height; ++y)
        for (unsigned x = 0; x < pic.width; ++x) {
            const uint8_t *c = win.at(unsigned(ix + (x + 0.5) * iw / 426.0), unsigned(480 - iy - ih + (y + 0.5) * ih / 240.0));
            std::copy(c, c + 3, &pic.rgb[(size_t(y) * pic.width + x) * 3]);
        }

    // Each side shows its 8 x 8 marker (its edges softened by the window's scaling).
    EXPECT_GE(markers_in(pic, 0, 53), 40);
    EXPECT_GE(markers_in(pic, 373, 426), 40);
    const auto [g_lo, g_hi] = hud_span(pic, 280, true);
    const auto [s_lo, s_hi] = hud_span(sw, 280);
    ASSERT_LT(s_lo, s_hi);
    EXPECT_NEAR(double(g_lo), double(s_lo), 1.0);
    EXPECT_NEAR(double(g_hi), double(s_hi), 1.0);
    for (unsigned x = 0; x < pic.width; ++x) ASSERT_TRUE(green_ground(pic, x, 236)) << "column " << x;
}

// The screenshot of an OpenGL run at 16:9 natively wide is the presented picture: the native-wide
// surface read back, 426 x 240 as the software rasteriser's, with the markers that the 4:3 screen
// culls in both sides and the ground band across every column.
TEST(HeadlessRun, TheOpenGLScreenshotAt169IsTheWideSurfaceWithTheBackdropAcross)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    vtest::XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb cannot start here";
    fs::create_directories("169glshot");
    const auto gl = process_runner::run(
        tool(),
        {"--disc", (fs::path(VANDORIEL_BIN_DIR) / "demo.cue").string(), "--frames", "300", "--screenshot", "gl.png",
         "--memcard-dir", (fs::current_path() / "169glshot").string(), "--renderer", "opengl", "--aspect", "16:9"},
        {"DISPLAY=:" + std::to_string(x.display()), "SDL_VIDEODRIVER=x11"});
    ASSERT_EQ(gl.code, 0) << gl.out << gl.err;
    Picture pic;
    ASSERT_TRUE(read_png("gl.png", pic));
    ASSERT_EQ(pic.width, 426u);
    ASSERT_EQ(pic.height, 240u);
    EXPECT_GE(markers_in(pic, 0, 53), 40);
    EXPECT_GE(markers_in(pic, 373, 426), 40);
    for (unsigned c = 0; c < pic.width; ++c) ASSERT_TRUE(green_ground(pic, c, 236)) << "column " << c;
}

TEST(HeadlessRun, CtrlCOnAGuestHungInItsInterruptHandlerEndsTheRunWithTheReport)
{
    if (!can_boot()) GTEST_SKIP() << kCannotBoot;
    const pid_t pid = process_runner::spawn(tool(),
                                            {"--exe", std::string(VANDORIEL_GUEST_DIR) + "/startup_handler_hang.exe",
                                             "--frames", "1000000"});
    ASSERT_GT(pid, 0);
    // Once the program says it hangs, a VBlank later it is stuck; then one Ctrl+C.
    bool hanging = false;
    int status = 0;
    for (int i = 0; i < 1200 && !hanging && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        hanging = process_runner::slurp("child.out").find("handler_hang: hanging") != std::string::npos;
        if (!hanging) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!hanging) kill(pid, SIGKILL);
    ASSERT_TRUE(hanging) << process_runner::slurp("child.out") << process_runner::slurp("child.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) { // a minute at most for a loaded machine
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "one Ctrl+C did not end the hung run";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, without its exit handlers";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string report = process_runner::slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 600);
    EXPECT_NE(report.find("\"exit_origin\": \"signal_sigint\""), std::string::npos);
}
