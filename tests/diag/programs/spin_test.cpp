// A translated wait loop that spins with interrupts off while frames go on (tests/diag/guest/
// spin.S), watched by the real freeze watchdog thread: it writes one "spin_freeze" dump whose
// stack samples name the translated function and whose header names the loop's store.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/freeze_watchdog.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "core/coherence.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "translated/psx_image.h"

namespace {

std::vector<std::string> dump_files()
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path().string());
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host frame's one effect the watchdog watches: the frame counter.
void count_frame() { s_frame_count++; }

TEST(SpinFreeze, AWaitLoopWithInterruptsOffWritesOneSpinDumpNamingWhereItSpins)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "diag", "spin", &err)) << err;
    const PsxTitleImageRecord *img = psx_title_image();
    ASSERT_NE(nullptr, img);
    std::vector<uint8_t> text(memory_get_ram_ptr() + img->text_page_lo,
                              memory_get_ram_ptr() + img->text_page_lo + img->text_page_span);
    dirty_ram_register_text_image(img->text_page_lo, text.data(), uint32_t(text.size()));
    // The loop's store (sw t3, 0(t2)) is where the guest spins.
    uint32_t store_pc = 0;
    for (uint32_t a = img->text_page_lo; a < img->text_page_lo + img->text_page_span && !store_pc; a += 4) {
        uint32_t w;
        std::memcpy(&w, memory_get_ram_ptr() + a, 4);
        if (w == 0xAD4B0000u) store_pc = 0x80000000u | a;
    }
    ASSERT_NE(0u, store_pc);

    gpu_set_vblank_callback(count_frame);
    debug_server_set_cpu(&cpu);
    freeze_heartbeat_start("spin");

    // Watches from the side: once the dump is complete (the heartbeat counts it) and a few more
    // passes went by, the input word lets the loop end.
    std::thread side([] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool counted = false;
        while (!counted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            counted = slurp("psx_freeze_heartbeat.json").find("\"automatic_freeze_dumps\":1,") != std::string::npos;
        }
        if (counted) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        __atomic_store_n(reinterpret_cast<uint32_t *>(memory_get_ram_ptr() + (vtest::kGuestInputs & 0x1FFFFFu)), 1u,
                         __ATOMIC_SEQ_CST);
    });
    uint32_t pc = cpu.pc;
    for (uint64_t i = 0; i < 100000000 && pc != vtest::kGuestExit; i++) {
        cpu.pc = 0;
        ASSERT_EQ(1, psx_dispatch_game_compiled(&cpu, pc)) << std::hex << pc;
        pc = cpu.pc;
    }
    side.join();
    ASSERT_EQ(vtest::kGuestExit, pc);

    const std::vector<std::string> files = dump_files();
    ASSERT_EQ(1u, files.size());
    const std::string dump = slurp(files[0]);
    EXPECT_NE(std::string::npos, dump.find("\"wedge_kind_name\":\"spin_freeze\"")) << dump.substr(0, 3000);
    char store[64];
    std::snprintf(store, sizeof store, "\"last_store_pc\":\"0x%08X\"", store_pc);
    EXPECT_NE(std::string::npos, dump.find(store)) << "the guest location";
    EXPECT_NE(std::string::npos, dump.find("\"main_stack\":[],\n  \"main_stack_samples\":[[{\"depth\":0"));
    // The native location: a translated function of the title image, the one holding the loop.
    const size_t at = dump.find("\"symbol\":\"func_");
    ASSERT_NE(std::string::npos, at) << dump.substr(dump.find("main_stack_samples"), 3000);
    const uint32_t func = uint32_t(std::strtoul(dump.substr(at + 15, 8).c_str(), nullptr, 16));
    EXPECT_LE(func, store_pc);
    EXPECT_LT(store_pc - func, 64u);
}

} // namespace
