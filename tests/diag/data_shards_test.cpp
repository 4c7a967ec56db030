// Data shards on the test machine: a pure guest function (tests/diag/guest/shardfn.c) called the
// way a function entry and return offer it, run in the interpreter when it is not replayed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_shards.h"
#include "core/memory.h"
#include "tests/startup/process_runner.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

// The shards captured and replayed are kept for the whole process: the tests that count them run in
// a process of their own.
class DataShards : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "diag", "shardfn", &err)) << err;
        // This first run executes the guest's own start code, which reports three addresses as its
        // results: the function, its input table and its output array. The tests need them before
        // they can call the function directly.
        ASSERT_TRUE(vtest::run_guest(&cpu));
        fn = vtest::guest_result(0);
        table = vtest::guest_result(1);
        sums = vtest::guest_result(2);
        // The table becomes 1, 4, 7, ... 46, whose sum is 3 * 120 + 16 = 376, the total the tests
        // expect.
        for (uint32_t i = 0; i < 16; i++) put(table + 4 * i, 3 * i + 1);
        ds_set_enabled(1);
    }

    // The mask turns a guest address into an offset in the 2 MiB of RAM, so 0x80012344 becomes
    // 0x12344. The copy goes straight to host memory and not through the guest store functions.
    static void put(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }
    static uint32_t get(uint32_t addr)
    {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
        return v;
    }

    // Everything a replay has to reproduce: registers, output words and guest cycles spent.
    struct Outcome {
        bool replayed = false;
        CPUState cpu{};
        std::vector<uint32_t> sums;
        uint64_t cycles = 0;
    };

    // One call of weighted_sum(table, n, sums, scale) from the same register state each time.
    Outcome call(uint32_t n, uint32_t scale)
    {
        // Fill the sixteen output words and the total behind them with a marker, so a replay that
        // fails to write one can't pass on values left by the previous call.
        for (uint32_t i = 0; i < 17; i++) put(sums + 4 * i, 0xDEADBEEFu);
        for (int r = 1; r < 32; r++) cpu.gpr[r] = 0x1000u * uint32_t(r);
        cpu.hi = 0x11111111u;
        cpu.lo = 0x22222222u;
        cpu.gpr[4] = table;
        cpu.gpr[5] = n;
        cpu.gpr[6] = sums;
        cpu.gpr[7] = scale;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = vtest::kGuestExit;
        Outcome o;
        const uint64_t before = psx_get_cycle_count();
        // A non-zero answer means the call was replayed: the outputs are in place and pc already
        // stands at the return address. On zero the function has to be run for real.
        if (psx_datashard_enter(&cpu, fn)) {
            o.replayed = true;
            EXPECT_EQ(vtest::kGuestExit, cpu.pc);
        } else {
            cpu.pc = fn;
            EXPECT_TRUE(vtest::run_guest(&cpu));
            // Closes the capture that the entry opened. Without it the real call leaves no shard
            // for a later call to replay.
            psx_datashard_ret(&cpu);
        }
        o.cycles = psx_get_cycle_count() - before;
        o.cpu = cpu;
        for (uint32_t i = 0; i < 17; i++) o.sums.push_back(get(sums + 4 * i));
        return o;
    }

    static void expect_same(const Outcome &a, const Outcome &b)
    {
        // Register 0 is left out because it is hardwired to zero.
        for (int r = 1; r < 32; r++) EXPECT_EQ(a.cpu.gpr[r], b.cpu.gpr[r]) << "r" << r;
        EXPECT_EQ(a.cpu.hi, b.cpu.hi);
        EXPECT_EQ(a.cpu.lo, b.cpu.lo);
        EXPECT_EQ(a.sums, b.sums);
        EXPECT_EQ(a.cycles, b.cycles);
    }

    std::string stats()
    {
        char buf[1024];
        return std::string(buf, size_t(ds_stats_json(buf, sizeof buf)));
    }

    CPUState cpu{};
    uint32_t fn = 0, table = 0, sums = 0;
};

TEST_F(DataShards, TheSecondCallWithTheSameInputsIsReplayed)
{
    VTEST_IN_OWN_PROCESS();
    const Outcome real = call(16, 3);
    ASSERT_FALSE(real.replayed);
    EXPECT_EQ(3u * 376u, real.cpu.gpr[2]); // sum of 3i+1 for i < 16, times 3
    // Word 16 holds the total before scaling, while the return value is scaled: 376 against 1,128.
    EXPECT_EQ(376u, real.sums[16]);
    const Outcome replay = call(16, 3);
    ASSERT_TRUE(replay.replayed) << stats();
    expect_same(real, replay);
    EXPECT_NE(std::string::npos, stats().find("\"replays\":1,")) << stats();
}

TEST_F(DataShards, AChangedInputByteOrArgumentForcesARealCall)
{
    VTEST_IN_OWN_PROCESS();
    const Outcome first = call(16, 3);
    // Word 5 holds 3 * 5 + 1 = 0x10, so flipping bit 8 makes it 0x110 and raises the total by
    // exactly 0x100.
    put(table + 20, get(table + 20) ^ 0x100u); // one byte of one word the function reads
    const Outcome changed = call(16, 3);
    EXPECT_FALSE(changed.replayed);
    EXPECT_EQ(first.sums[16] + 0x100u, changed.sums[16]);
    EXPECT_NE(std::string::npos, stats().find("\"verify_fail\":1,")) << stats();
    const Outcome other_scale = call(16, 5);
    EXPECT_FALSE(other_scale.replayed);
    EXPECT_TRUE(call(16, 5).replayed) << "two shards of one function side by side";
    // The table still holds the changed word, so this replays the capture of the changed call, not
    // that of the first one.
    EXPECT_TRUE(call(16, 3).replayed);
}

TEST_F(DataShards, AnIoAccessPoisonsTheCapture)
{
    VTEST_IN_OWN_PROCESS();
    cpu.gpr[4] = table;
    // The function body is not run here. Entry opens a capture, one read of an I/O register is
    // reported by hand, and the return closes it. Such a read can give another value next time, so
    // no shard may be kept.
    ASSERT_EQ(0, psx_datashard_enter(&cpu, fn));
    ds_note_read(0x1F801814u, 4);
    psx_datashard_ret(&cpu);
    EXPECT_NE(std::string::npos, stats().find("\"captures_ok\":0,")) << stats();
    EXPECT_NE(std::string::npos, stats().find("\"poison_mmio\":1,")) << stats();
    EXPECT_FALSE(call(16, 3).replayed);
}

// The shard file a capture leaves is what a later process replays from.
TEST_F(DataShards, AFileFromAnEarlierRunIsReplayed)
{
    const char *dir = std::getenv("DIAG_SHARD_ROOT");
    if (!dir) GTEST_SKIP() << "started by ReplaysFromTheFileAfterARestart";
    ds_init(dir, "VNDR_000.01");
    // This process has captured nothing itself, so a replay can come only from the file. The call
    // overwrites the output array first, so the total checked below was written by the replay.
    const Outcome o = call(16, 3);
    EXPECT_TRUE(o.replayed) << stats();
    EXPECT_EQ(376u * 3u, o.cpu.gpr[2]);
    EXPECT_EQ(376u, o.sums[16]);
}

TEST_F(DataShards, ReplaysFromTheFileAfterARestart)
{
    VTEST_IN_OWN_PROCESS();
    // The child process receives this path in its environment, and an absolute one does not depend
    // on its working directory.
    const std::string root = std::filesystem::absolute("shards").string();
    ds_init(root.c_str(), "VNDR_000.01");
    ASSERT_FALSE(call(16, 3).replayed);
    const std::string dir = root + "/VNDR_000.01/datashards";
    ASSERT_EQ(dir, ds_cache_dir());
    char prefix[16];
    // A shard's file name starts with the function address as eight hex digits, for example
    // 80010000_ for a function at 0x80010000.
    std::snprintf(prefix, sizeof prefix, "%08X_", fn);
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(0u, e.path().filename().string().rfind(prefix, 0)) << e.path();
        EXPECT_EQ(".dss", e.path().extension().string());
        files++;
    }
    ASSERT_EQ(1u, files);
    const process_runner::Result r = process_runner::run(
        "/proc/self/exe", {"--gtest_filter=DataShards.AFileFromAnEarlierRunIsReplayed"}, {"DIAG_SHARD_ROOT=" + root});
    EXPECT_EQ(0, r.code) << r.out << r.err;
    // The exit code is also 0 when the child skips its test, so the output must show that one test
    // passed.
    EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 1 test")) << r.out;
}

TEST_F(DataShards, CorruptOrForeignFilesAreIgnoredWithAMessage)
{
    VTEST_IN_OWN_PROCESS();
    const std::string root = std::filesystem::absolute("shards").string();
    ds_init(root.c_str(), "../x/y");
    const std::string dir = ds_cache_dir();
    EXPECT_EQ(root + "/.._x_y/datashards", dir) << "the title id stays one name under the root";
    char name[64];
    std::snprintf(name, sizeof name, "/%08X_00000001.dss", fn);
    // A header of 124 zero bytes, given the magic and the right function address, so that the
    // first file fails on its sizes alone.
    std::vector<uint8_t> header(124, 0);
    std::memcpy(header.data(), "PDS1", 4);
    std::memcpy(header.data() + 4, &fn, 4);
    const uint32_t huge = 0x7FFFFFFFu;
    std::memcpy(header.data() + 16, &huge, 4); // read ranges far beyond the file
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char *>(header.data()), 124);
    std::snprintf(name, sizeof name, "/%08X_00000002.dss", fn);
    // The second file reuses the header with the size cleared again, leaving the function address
    // as its only fault. Its name still carries the address of fn, so it is looked at for this
    // function.
    const uint32_t other = fn + 4;
    std::memcpy(header.data() + 4, &other, 4);
    std::memset(header.data() + 16, 0, 4);
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char *>(header.data()), 124);
    std::snprintf(name, sizeof name, "/%08X_00000003.dss", fn);
    std::ofstream(dir + name, std::ios::binary) << "PDS";

    // The files were written after ds_init, and it is this call that reads them and prints the
    // messages, so stderr is captured around it.
    testing::internal::CaptureStderr();
    const Outcome o = call(16, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(o.replayed);
    EXPECT_EQ(376u, o.sums[16]);
    EXPECT_NE(std::string::npos, err.find("00000001.dss ignored: it does not match the size its header gives")) << err;
    EXPECT_NE(std::string::npos, err.find("00000002.dss ignored: it belongs to another function")) << err;
    EXPECT_NE(std::string::npos, err.find("00000003.dss ignored: it is shorter than its header")) << err;
    EXPECT_TRUE(call(16, 3).replayed) << "the capture of the real call replays";
}

} // namespace
