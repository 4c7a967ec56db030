// The overlay capture, fingerprint and autocompile commands in this process, answering from the
// capture store, the fingerprint log and a compile job (a small sh stand-in) that run here.

#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "overlay/autocompile.h"
#include "overlay/fntrace.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_loader.h"
#include "tests/support/machine.h"

#include "debug_client.h"
#include "in_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class OverlayCommands : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        debug_server_init(debug_client::free_port());
    }
    void TearDown() override
    {
        autocompile_shutdown();
        overlay_capture_wait_pending();
        debug_server_shutdown();
    }
    static json ask(const std::string &request) { return debug_client::ask_in_process(request); }
};

TEST_F(OverlayCommands, AutocompileRunStartsTheJobAndStatusFollowsIt)
{
    EXPECT_EQ(ask(R"({"cmd":"autocompile_run","id":1})")["started"], 0) << "nothing configured";
    autocompile_configure("sh -c \"sleep 0.2; echo PSX_SHARD_RESULT ok=1 failed=0 skipped=2\"", "");
    const json run = ask(R"({"cmd":"autocompile_run","id":2})");
    EXPECT_EQ(run["started"], 1);
    EXPECT_EQ(run["backend"], "gcc");
    EXPECT_EQ(ask(R"({"cmd":"autocompile_run","id":3})")["started"], 0) << "a run is under way";
    json status = ask(R"({"cmd":"autocompile_status","id":4})");
    EXPECT_EQ(status["compile"]["configured"], 1);
    EXPECT_EQ(status["compile"]["state"], "running");
    for (int i = 0; i < 4000 && autocompile_busy(); i++) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    status = ask(R"({"cmd":"autocompile_status","id":5})");
    EXPECT_EQ(status["compile"]["state"], "idle");
    EXPECT_EQ(status["compile"]["runs"], 1);
    EXPECT_EQ(status["compile"]["fails"], 0);
    EXPECT_EQ(status["compile"]["shard_ok"], 1);
    EXPECT_EQ(status["compile"]["shard_skipped"], 2);
    EXPECT_EQ(status["autocapture_enabled"], 0);
    EXPECT_EQ(status["autocapture"]["wedged"], 0);
}

TEST_F(OverlayCommands, FingerprintDumpWritesTheLogAndCaptureDumpCountsTheBlocks)
{
    OverlayRegsSnap before{};
    for (uint32_t i = 0; i < 3; i++) {
        before.gpr[4] = i;
        overlay_fp_log(0x80012340u, &before, &cpu, 1);
    }
    const json fp = ask(R"({"cmd":"overlay_fp_dump","id":1,"path":"fp.json"})");
    EXPECT_EQ(fp["entries"], 3);
    EXPECT_EQ(fp["file"], "diagnostics/fp.json");
    std::ifstream in("diagnostics/fp.json");
    const json records = json::parse(in);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]["seq"], 2);
    EXPECT_EQ(records[2]["in_regs"][4], "0x00000002");

    ASSERT_EQ(overlay_capture_set_path(fs::absolute("overlay_captures.json").c_str()), 1);
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    overlay_capture_on_dma(0x100000, 8, block);
    overlay_capture_on_dma(0x108000, 8, block);
    EXPECT_EQ(ask(R"({"cmd":"overlay_capture_dump","id":2})")["capture_entries"], 2);
}

} // namespace
