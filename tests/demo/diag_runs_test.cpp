// The demo title under the core's diagnostics: a healthy run keeps its freeze heartbeat fresh and
// writes no freeze dump; two runs with the same pad input leave identical run-comparison traces,
// and a run whose input changes at one frame first differs at that frame.

#include "core/device_trace.h"
#include "core/freeze_watchdog.h"
#include "core/parity_trace.h"
#include "debug/debug_server.h"
#include "devices/sio.h"
#include "tests/startup/process_runner.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/watchdog_frames.h"
#include "tools/psexe/elf32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened gives an empty string, just as an empty file does.
// Callers rely on that: the heartbeat sampler skips an empty read, and run_child returns empty
// traces for one.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_dump() { return !watchdog_frames::freeze_dumps().empty(); }

// The watchdog's clock for the healthy run passes after every fifth frame (watchdog_frames.h). Once
// the run has shown its frames the test holds the guest, and the passes until start-up stops the
// watchdog classify nothing.
using watchdog_frames::g_run_over;
using watchdog_frames::sleep_five_frames;

// The frame callback samples the heartbeat file while the guest runs, and the checks after the run
// look at both the last sample and the file left at the end. A heartbeat written once and never
// refreshed would put a single entry in the set and fail the test.
TEST(DemoHeartbeat, AHealthyRunKeepsItsHeartbeatFreshAndWritesNoDump)
{
    VTEST_IN_OWN_PROCESS();
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.max_frames = 400;
    std::set<std::string> versions;
    std::string running; // the last heartbeat read while the demo ran
    opt.on_frame = [&](uint32_t frame, const std::string &) {
        if (frame % 10 == 0) {
            const std::string hb = slurp("psx_freeze_heartbeat.json");
            const size_t at = hb.find("\"psx_cycle_count\":");
            // The key with its quotes and colon takes 18 of the 40 characters, which leaves 22 for
            // the value, enough for the 20 digits of the largest 64-bit count. Samples with
            // different cycle counts therefore become different set entries, and a repeated one
            // adds nothing.
            if (at != std::string::npos) versions.insert(hb.substr(at, 40));
            if (!hb.empty()) running = hb;
        }
        // Frame 400 is also max_frames, so this runs at the end of the demo, after the last sample
        // has been taken above.
        if (frame == 400) {
            g_run_over = true;
            freeze_heartbeat_set_paused(1);
        }
    };
    // Set before the boot so that the watchdog paces itself by frames from its first pass. The
    // pause made in the callback outlasts boot_disc, so it is lifted by hand below.
    freeze_watchdog_set_sleep(sleep_five_frames);
    const vtest::BootRun run = vtest::boot_disc(opt);
    freeze_watchdog_set_sleep(nullptr);
    freeze_heartbeat_set_paused(0);
    ASSERT_EQ(400u, run.frames) << run.tty;
    EXPECT_EQ(nullptr, debug_cpu_ptr) << "the ended session let go of its CPU state";
    EXPECT_GE(versions.size(), 3u) << "the heartbeat did not change while the demo ran";
    // The searched text ends inside the first ring entry, so a heartbeat whose ring is empty does
    // not match.
    EXPECT_NE(std::string::npos, running.find("\"fatal\":null,\n  \"ring\":[\n    {\"wall\":")) << running.substr(0, 300);
    const std::string hb = slurp("psx_freeze_heartbeat.json");
    // Position 0 means the file opens with this text. An empty or missing file gives npos and
    // fails here too.
    EXPECT_EQ(0u, hb.find("{\n  \"backend\":\"psx-runtime\",\n")) << hb.substr(0, 300);
    EXPECT_NE(std::string::npos, hb.find("\"automatic_freeze_dumps\":0,\n"));
    EXPECT_NE(std::string::npos, hb.find("\"fatal\":null,\n"));
    EXPECT_FALSE(has_dump());
}

// One run that writes its traces to DIAG_TRACE_OUT; started by the comparison below.
TEST(DemoTraceRun, WritesItsTraces)
{
    VTEST_IN_OWN_PROCESS();
    const char *out = std::getenv("DIAG_TRACE_OUT");
    if (!out) GTEST_SKIP() << "started by SameInputsGiveTheSameTracesAndAChangedInputDiffersFromItsFrame";
    const uint32_t press = uint32_t(std::strtoul(std::getenv("DIAG_PRESS_FRAME"), nullptr, 10));
    // The address of the demo's pad variable comes from its ELF symbols, so the watch follows the
    // variable when a rebuilt demo places it elsewhere.
    guest_elf::Elf elf("test");
    uint32_t pad = 0;
    ASSERT_TRUE(elf.load(DEMO_ELF) && elf.symbol("g_pad", pad));
    char watch[16];
    std::snprintf(watch, sizeof watch, "0x%08X", pad);

    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.max_frames = 200;
    opt.env = {{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_TCB", "0"}, {"PSX_PARITY_TRIGGER", "0"},
               {"PSX_PARITY_WATCH", watch}};
    uint64_t pressed_at = 0;
    opt.on_frame = [&](uint32_t frame, const std::string &) {
        // A press frame of 0 means no press at all. Otherwise right is held from that frame to the
        // end of the run.
        if (press && frame >= press) {
            // Kept from the first pressed frame only, and taken from s_frame_count, not from the
            // callback's argument, because the comparison checks it against the frame stored in
            // the trace records. Zero stays the mark of a run without a press.
            if (!pressed_at) pressed_at = s_frame_count;
            // Pad bits are active low: ~0x0020 is 0xFFDF, bit 5 clear and every other button
            // released.
            sio_set_pad_state_slot(0, uint16_t(~0x0020u)); // right held
        }
    };
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_EQ(200u, run.frames);

    // Both buffers start at full capacity and are then cut to the number of records the getter
    // returned, so no blank tail reaches the file.
    std::vector<ParityTraceRecord> parity(PARITY_TRACE_RECORDS);
    parity.resize(parity_trace_get(parity.data(), uint32_t(parity.size())));
    std::vector<DeviceTraceRecord> devices(DEVICE_TRACE_RECORDS);
    devices.resize(device_trace_get(devices.data(), uint32_t(devices.size())));
    std::ofstream f(out, std::ios::binary);
    // The file is three 64-bit values, then the parity records, then the device records, all as
    // raw memory. run_child reads it with the same binary, so the record layouts agree; a change
    // to this order must be made there as well.
    const uint64_t counts[3] = {pressed_at, parity.size(), devices.size()};
    f.write(reinterpret_cast<const char *>(counts), sizeof counts);
    f.write(reinterpret_cast<const char *>(parity.data()), std::streamsize(parity.size() * sizeof(ParityTraceRecord)));
    f.write(reinterpret_cast<const char *>(devices.data()), std::streamsize(devices.size() * sizeof(DeviceTraceRecord)));
}

struct Traces {
    uint64_t pressed_at = 0;
    std::vector<ParityTraceRecord> parity;
    std::vector<DeviceTraceRecord> devices;
};

// Runs this same executable again with only the trace-writing test selected, so each trace comes
// from a fresh process. The absolute path names the same file whatever folder the child works in.
// A failed child is reported here, and the traces that come back empty then stop the caller at its
// size checks.
Traces run_child(const std::string &name, uint32_t press_frame)
{
    const std::string path = fs::absolute(name).string();
    const process_runner::Result r =
        process_runner::run("/proc/self/exe", {"--gtest_filter=DemoTraceRun.WritesItsTraces"},
                            {"DIAG_TRACE_OUT=" + path, "DIAG_PRESS_FRAME=" + std::to_string(press_frame)});
    EXPECT_EQ(0, r.code) << r.out << r.err;
    const std::string bytes = slurp(path);
    Traces t;
    uint64_t counts[3] = {};
    if (bytes.size() < sizeof counts) return t;
    std::memcpy(counts, bytes.data(), sizeof counts);
    t.pressed_at = counts[0];
    // The size must match the counts exactly before anything is copied. A cut-off file leaves both
    // vectors empty, with pressed_at already set.
    if (bytes.size() != sizeof counts + counts[1] * sizeof(ParityTraceRecord) + counts[2] * sizeof(DeviceTraceRecord))
        return t;
    t.parity.resize(counts[1]);
    t.devices.resize(counts[2]);
    std::memcpy(t.parity.data(), bytes.data() + sizeof counts, counts[1] * sizeof(ParityTraceRecord));
    std::memcpy(t.devices.data(), bytes.data() + sizeof counts + counts[1] * sizeof(ParityTraceRecord),
                counts[2] * sizeof(DeviceTraceRecord));
    return t;
}

TEST(DemoTrace, SameInputsGiveTheSameTracesAndAChangedInputDiffersFromItsFrame)
{
    const Traces a = run_child("a.trace", 0), b = run_child("b.trace", 0), c = run_child("c.trace", 120);
    // Minimum sizes come first, because two empty traces would also compare as equal.
    ASSERT_GT(a.parity.size(), 1000u);
    ASSERT_GT(a.devices.size(), 200u);
    ASSERT_EQ(a.parity.size(), b.parity.size());
    ASSERT_EQ(a.devices.size(), b.devices.size());
    // Whole records are compared byte by byte, so a difference in any field counts.
    EXPECT_EQ(0, std::memcmp(a.parity.data(), b.parity.data(), a.parity.size() * sizeof(ParityTraceRecord)));
    EXPECT_EQ(0, std::memcmp(a.devices.data(), b.devices.data(), a.devices.size() * sizeof(DeviceTraceRecord)));

    ASSERT_NE(0u, c.pressed_at);
    ASSERT_FALSE(c.parity.empty());
    // Walks to the first record where the two runs part. If i reaches the shorter length, one
    // trace is merely the beginning of the other and there is no differing record to look at.
    size_t i = 0;
    while (i < a.parity.size() && i < c.parity.size() &&
           std::memcmp(&a.parity[i], &c.parity[i], sizeof(ParityTraceRecord)) == 0)
        i++;
    ASSERT_LT(i, std::min(a.parity.size(), c.parity.size())) << "the changed input left no trace";
    // Both records at that place must carry the frame of the press: the runs agreed on everything
    // before it, and neither had moved on to another frame when they parted.
    EXPECT_EQ(c.pressed_at, c.parity[i].frame) << "first difference at record " << i;
    EXPECT_EQ(c.pressed_at, a.parity[i].frame);
}

} // namespace
