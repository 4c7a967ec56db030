// The freeze watchdog on a translated program booted through our BIOS (tests/diag/guest/irqwait.c):
// 600 frames spent waiting in VSync are never classed frozen, and a software interrupt no handler
// clears, which has the guest spin through its interrupt handler while frames go on, is classed a
// spin and dumped once.
//
// The watchdog thread passes after every fifth frame the run shows (watchdog_frames.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/freeze_watchdog.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "tests/support/boot_run.h"
#include "tests/support/guest_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"
#include "tests/support/watchdog_frames.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using watchdog_frames::g_run_over;
using watchdog_frames::sleep_five_frames;
const auto dumps = watchdog_frames::freeze_dumps;

TEST(IrqWaitFreeze, AVSyncWaitIsNeverFrozenAndAHandlerSpinIsDumpedOnce)
{
    VTEST_IN_OWN_PROCESS();
    const std::string exe_path = std::string(VANDORIEL_GUEST_DIR) + "/diag_irqwait.exe";
    const test_disc::Bytes exe = test_disc::read_file(exe_path);
    ASSERT_FALSE(exe.empty()) << exe_path;
    const std::string cnf = "BOOT = cdrom:\\TEST_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    test_disc::write_file("TEST.EXE", exe);
    vtest::BootOptions opt;
    opt.disc = vtest::write_test_disc("test", {{"SYSTEM.CNF", test_disc::Bytes(cnf.begin(), cnf.end())},
                                              {"TEST_000.01", exe}});
    opt.game = vtest::write_test_profile("TEST-00001", "TEST.EXE", opt.disc, "TEST.EXE");
    opt.stop_text = "irqwait: handler returned";
    opt.max_frames = 3000;
    size_t dumps_after_wait = 99;
    uint32_t spin_frames = 0;
    opt.on_frame = [&](uint32_t frame, const std::string &tty) {
        if (frame + 1 >= opt.max_frames) g_run_over = true; // the run ends: no pass waits for frames
        const bool waited = tty.find("irqwait: waited") != std::string::npos;
        if (!waited) return;
        if (dumps_after_wait == 99) dumps_after_wait = dumps().size();
        ++spin_frames;
        // Once the dump is counted, and a window more, the handler may return.
        if (slurp("psx_freeze_heartbeat.json").find("\"automatic_freeze_dumps\":1,") != std::string::npos &&
            spin_frames > 200)
            __atomic_store_n(reinterpret_cast<uint32_t *>(memory_get_ram_ptr() + (vtest::kGuestInputs & 0x1FFFFFu)),
                             1u, __ATOMIC_SEQ_CST);
        if (tty.find(opt.stop_text) != std::string::npos) g_run_over = true;
    };
    freeze_watchdog_set_sleep(sleep_five_frames);
    const vtest::BootRun run = vtest::boot_disc(opt);
    g_run_over = true;
    freeze_watchdog_set_sleep(nullptr);
    ASSERT_TRUE(run.stopped_on_text) << "after " << run.frames << " frames:\n" << run.tty;
    EXPECT_NE(run.tty.find("irqwait: waited 1\n"), std::string::npos) << run.tty;
    EXPECT_EQ(dumps_after_wait, 0u) << "600 frames waiting in VSync were classed frozen";
    const std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 1u);
    const std::string dump = slurp(files[0]);
    EXPECT_NE(dump.find("\"wedge_kind_name\":\"spin_freeze\""), std::string::npos) << dump.substr(0, 2000);
}

} // namespace
