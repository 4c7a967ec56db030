// The demo's title image is compiled in, but it only stands for the demo's own executable: a disc
// whose boot executable is another program (here one linked like the demo, over the demo's text
// window) sets the image aside and runs in the interpreter, and so does a run with nothing to
// check the image against.

#include "app/startup/disc_choice.h"
#include "core/coherence.h"
#include "debug/trace_rings.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"
#include "translated/psx_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_disc::Bytes;

const char kSetAsideLine[] =
    "vandoriel: the disc's executable is not the one the compiled-in title image DEMO was translated from; it runs "
    "in the interpreter\n";

uint32_t le32(const Bytes &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

TEST(DemoTitleImage, ADiscWithAnotherExecutableOverTheDemosTextRunsItInTheInterpreter)
{
    VTEST_IN_OWN_PROCESS();
    const Bytes exe = test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/demo_other_title.exe");
    const Bytes demo = test_disc::read_file(vtest::bin_dir() + "/DEMO.EXE");
    ASSERT_GT(exe.size(), 2048u);
    ASSERT_GT(demo.size(), 2048u);
    ASSERT_EQ(le32(exe, 0x18), le32(demo, 0x18)) << "the program loads where the demo's code lies";

    const std::string cnf = "BOOT = cdrom:\\TEST_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    test_disc::write_file("TEST.EXE", exe);
    vtest::BootOptions opt;
    opt.disc = vtest::write_test_disc("other", {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"TEST_000.01", exe}});
    opt.game = vtest::write_test_profile("TEST-00001", "TEST.EXE", opt.disc, "TEST.EXE", "[runtime]\nopenbios = true\n");
    opt.stop_text = "BIOS: cdrom:\\TEST_000.01;1 returned";
    opt.max_frames = 900;
    testing::internal::CaptureStdout();
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(run.stopped_on_text) << "after " << run.frames << " frames:\n" << run.tty;

    // 1 + 4 + ... + 10000 = 100 * 101 * 201 / 6.
    EXPECT_EQ(run.tty_lines(), (std::vector<std::string>{"BIOS: booting cdrom:\\TEST_000.01;1",
                                                         "other title: sum of squares to 100 is 338350",
                                                         "BIOS: cdrom:\\TEST_000.01;1 returned 0"}));
    EXPECT_NE(out.find(kSetAsideLine), std::string::npos) << out;
    EXPECT_EQ(psx_title_image(), nullptr);
    EXPECT_EQ(g_text_image_lo, 0x10000u);
    EXPECT_EQ(g_overlay_region_floor, 0x10000u);
    EXPECT_GT(g_dirty_ram_insns_run, 0u) << "the program ran in the interpreter";
    EXPECT_EQ(crash_trace_unknown_seq_get(), 0u) << "a dispatch found no code";
}

// The decision itself, on references registered by hand: only the demo's executable at its own
// load address keeps the image. A run starts with no reference at all.
TEST(DemoTitleImage, StaysOnlyWhenTheReferenceHoldsTheDemosExecutable)
{
    const PsxTitleImageRecord *demo_image = psx_title_image();
    ASSERT_NE(demo_image, nullptr);
    const Bytes exe = test_disc::read_file(vtest::bin_dir() + "/DEMO.EXE");
    ASSERT_GT(exe.size(), 2048u);
    const uint32_t load = le32(exe, 0x18) & 0x1FFFFFFFu;
    const Bytes body(exe.begin() + 2048, exe.end());
    Bytes changed = body;
    changed[0x100] ^= 0x01; // inside the demo's code

    // The coherence tracker keeps the buffers it is given; these live for the whole test.
    std::vector<Bytes> references;
    const auto check = [&](const char *what, const Bytes *reference, uint32_t at, uint32_t size, bool stays,
                           const char *line) {
        SCOPED_TRACE(what);
        psx_title_image_install(demo_image);
        g_text_image_lo = load;
        g_overlay_region_floor = 0x13000u;
        if (reference) {
            references.push_back(*reference);
            dirty_ram_register_text_image(at, references.back().data(), size);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(settle_title_image(), stays);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_title_image(), stays ? demo_image : nullptr);
        EXPECT_EQ(g_text_image_lo, stays ? load : 0x10000u);
        EXPECT_EQ(g_overlay_region_floor, stays ? 0x13000u : 0x10000u);
        EXPECT_EQ(out, line);
    };
    check("no reference registered", nullptr, 0, 0, false,
          "vandoriel: no executable to check the compiled-in title image DEMO against; guest code runs in the "
          "interpreter\n");
    check("the demo's executable", &body, load, uint32_t(body.size()), true, "");
    check("one bit of its code changed", &changed, load, uint32_t(changed.size()), false, kSetAsideLine);
    check("registered 4 bytes higher", &body, load + 4, uint32_t(body.size()), false, kSetAsideLine);
    check("only its first 4 KiB", &body, load, 0x1000u, false, kSetAsideLine);
}

} // namespace
