// The OpenBIOS boot on discs that cannot boot: the BIOS prints why, the shell shows it on the boot
// screen and waits for another disc, and nothing runs out from under it. Each case is a disc made
// by the test.

#include "core/bios_shortcuts.h"
#include "gpu/gpu.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_disc::Bytes;

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

struct BadDisc {
    const char *name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string message;
};

class BiosBootFailure : public ::testing::TestWithParam<BadDisc> {};

// Pixels of the message line (the shell draws it at y 150) bright in all three colours: the
// font's white over the dark blue background.
int bright_message_pixels()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint16_t *vram = gpu_get_vram();
    int n = 0;
    for (int y = 150; y < 158; ++y)
        for (int x = 16; x < 316; ++x) {
            const uint16_t p = vram[(info.y + y) * GPU_VRAM_WIDTH + info.x + x];
            n += (p & 31) >= 24 && ((p >> 5) & 31) >= 24 && ((p >> 10) & 31) >= 24;
        }
    return n;
}

TEST_P(BiosBootFailure, PrintsWhyAndTheShellShowsItUntilTheDiscChanges)
{
    VTEST_IN_OWN_PROCESS();
    const BadDisc &bad = GetParam();
    vtest::BootOptions opt;
    opt.disc = vtest::write_test_disc("bad", bad.files);
    // A profile naming a real executable (for its load address); the disc never boots it.
    opt.game = vtest::write_test_profile("TEST-00001", vtest::bin_dir() + "/DEMO.EXE", opt.disc, "none.seeds");
    opt.max_frames = 240;
    const vtest::BootRun run = vtest::boot_disc(opt);
    EXPECT_EQ(run.frames, 240u) << "the machine keeps running in the shell";
    EXPECT_EQ(run.tty_lines(), std::vector<std::string>{"BIOS: " + bad.message});

    // The boot skip answered the first call into the shell only; the second one, with the message,
    // ran the translated shell, which is still waiting.
    int skipped = 0;
    for (uint64_t seq = 0; seq < psx_hle_ring_seq(); ++seq) {
        HleCallRecord r{};
        if (psx_hle_ring_entry(seq, &r)) skipped += r.outcome == 2;
    }
    EXPECT_EQ(skipped, 1);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_off, 0);
    EXPECT_GT(bright_message_pixels(), 50) << "the message is on the boot screen";
}

const Bytes kNotAnExe = text("this is not a PS-X EXE, only text that is long enough to be read as a header.");

INSTANTIATE_TEST_SUITE_P(
    Discs, BiosBootFailure,
    ::testing::Values(
        BadDisc{"NoSystemCnf", {{"README.TXT", text("hello")}}, "This disc has no SYSTEM.CNF or PSX.EXE."},
        BadDisc{"NoBootLine", {{"SYSTEM.CNF", text("TCB = 4\r\nEVENT = 10\r\n")}},
                "SYSTEM.CNF names no cdrom: BOOT executable."},
        BadDisc{"BadNumber", {{"SYSTEM.CNF", text("BOOT = cdrom:\\A.EXE;1\r\nTCB = four\r\n")}, {"A.EXE", kNotAnExe}},
                "SYSTEM.CNF is malformed."},
        BadDisc{"MissingExe", {{"SYSTEM.CNF", text("BOOT = cdrom:\\NOPE.EXE;1\r\n")}},
                "Cannot load cdrom:\\NOPE.EXE;1"},
        BadDisc{"NotAnExe", {{"SYSTEM.CNF", text("BOOT = cdrom:\\A.EXE;1\r\n")}, {"A.EXE", kNotAnExe}},
                "Cannot load cdrom:\\A.EXE;1"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
