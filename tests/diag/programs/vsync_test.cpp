// The VSync-query shortcut against the translated function it stands in for
// (tests/diag/guest/vsync.S): the same registers, stack words and guest cycles, with the
// shortcut's counters telling that it ran.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/vsync_query.h"
#include "core/coherence.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"
#include "translated/psx_image.h"

namespace {

// Checks a host replacement for one guest function by running the call both ways and comparing
// what each leaves behind. The fixture's boot() loads the guest program, runs it once to learn the
// function's address and fills the four guest words that are named to the shortcut; call() then
// enters the function from a known state and captures an Outcome. The comparison helper boots
// again between its two runs, while the shortcut's configuration and counters carry over from the
// first to the second. boot() has to come first, since both call() and the configuration need the
// address it finds.
constexpr uint32_t kGpuStatusPtr = 0x80100200u, kTimer1Ptr = 0x80100204u, kTimer1Cache = 0x80100208u,
                   kCounter = 0x8010020Cu;
// The initial stack pointer; the eight words below it, 0x801FFEE0 to 0x801FFEFC, are the ones
// seeded and compared.
constexpr uint32_t kStack = 0x801FFF00u;

// Held by value, because the next boot reuses the fixture's CPU and guest RAM.
struct Outcome {
    CPUState cpu{};
    uint64_t cycles = 0;
    uint32_t stack[8] = {};
    uint32_t last_store_pc = 0;
};

class VsyncQuery : public ::testing::Test {
public:
    void boot()
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "diag", "vsync", &err)) << err;
        const PsxTitleImageRecord *img = psx_title_image();
        ASSERT_NE(nullptr, img);
        // Copied before any guest code runs, and kept in a member so that the bytes outlive this
        // function.
        text.assign(memory_get_ram_ptr() + img->text_page_lo,
                    memory_get_ram_ptr() + img->text_page_lo + img->text_page_span);
        dirty_ram_register_text_image(img->text_page_lo, text.data(), uint32_t(text.size()));
        // The program's entry code runs to its exit and leaves the address of the function under
        // test as its first result.
        dispatch(cpu.pc);
        func = vtest::guest_result(0);
        // The first two words point at hardware registers: the GPU status at 0x1F801814 and the
        // timer 1 counter at 0x1F801110.
        put(kGpuStatusPtr, 0x1F801814u);
        put(kTimer1Ptr, 0x1F801110u);
        put(kTimer1Cache, 0x1234u);
        put(kCounter, 4321u);
    }

    // The mask keeps the offset into 2 MiB of RAM: 0x80100200 becomes 0x100200.
    static void put(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }
    static uint32_t get(uint32_t addr)
    {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
        return v;
    }

    void dispatch(uint32_t pc)
    {
        // Each pass reads the next address from cpu.pc, cleared beforehand so that a stale value
        // cannot pass for a new one. The bound turns a guest that never exits into a failure.
        for (int i = 0; i < 1000000 && pc != vtest::kGuestExit; i++) {
            cpu.pc = 0;
            ASSERT_EQ(1, psx_dispatch_game_compiled(&cpu, pc)) << std::hex << pc;
            pc = cpu.pc;
        }
        ASSERT_EQ(vtest::kGuestExit, pc);
    }

    // Calls the function from a fixed register state: a0 = the call form, s0, s1 and ra the
    // caller's.
    Outcome call(uint32_t a0)
    {
        // Each register gets its own pattern, such as 0x10101010 for s0, so a lost or swapped
        // register shows in the comparison.
        for (int r = 1; r < 32; r++) cpu.gpr[r] = 0x01010101u * uint32_t(r);
        cpu.gpr[4] = a0;
        cpu.gpr[29] = kStack;
        // Returning to this address is what ends the dispatch loop.
        cpu.gpr[31] = vtest::kGuestExit;
        // Numbered filler tells a slot the function wrote from one it left alone.
        for (int i = 0; i < 8; i++) put(kStack - 32 + 4 * i, 0xCCCC0000u + i);
        const uint64_t before = psx_get_cycle_count();
        dispatch(func);
        Outcome r;
        r.cycles = psx_get_cycle_count() - before;
        r.cpu = cpu;
        for (int i = 0; i < 8; i++) r.stack[i] = get(kStack - 32 + 4 * i);
        r.last_store_pc = g_debug_last_store_pc;
        return r;
    }

    std::string stats()
    {
        char buf[1024];
        return std::string(buf, size_t(psx_vsync_query_hle_stats_json(buf, sizeof buf)));
    }

    CPUState cpu{};
    uint32_t func = 0;
    std::vector<uint8_t> text;
};

// The query form run translated (the shortcut switched off), then on a fresh machine through the
// shortcut; the instruction cache on or off.
void compare_with_translated(VsyncQuery &t, bool icache)
{
    t.boot();
    // A failed ASSERT inside boot() returns from boot() alone, so the helper has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
    g_psx_icache_active = icache;
    psx_vsync_query_hle_configure(t.func, kCounter, kGpuStatusPtr, kTimer1Ptr, kTimer1Cache);
    psx_vsync_query_hle_set_enabled(0);
    const Outcome translated = t.call(0xFFFFFFFFu);
    EXPECT_EQ(4321u, translated.cpu.gpr[2]);

    t.boot();
    if (::testing::Test::HasFatalFailure()) return;
    g_psx_icache_active = icache;
    psx_vsync_query_hle_set_enabled(1);
    const Outcome shortcut = t.call(0xFFFFFFFFu);
    for (int r = 1; r < 32; r++) EXPECT_EQ(translated.cpu.gpr[r], shortcut.cpu.gpr[r]) << "r" << r;
    EXPECT_EQ(translated.cpu.hi, shortcut.cpu.hi);
    EXPECT_EQ(translated.cpu.lo, shortcut.cpu.lo);
    for (int i = 0; i < 8; i++) EXPECT_EQ(translated.stack[i], shortcut.stack[i]) << "stack word " << i;
    EXPECT_EQ(translated.cycles, shortcut.cycles);
    EXPECT_EQ(translated.last_store_pc, shortcut.last_store_pc);
    const std::string s = t.stats();
    // The switched-off run is counted as fallback_mode, the second as handled.
    EXPECT_NE(std::string::npos, s.find("\"calls\":2,\"handled\":1,\"fallback_mode\":1,")) << s;
    EXPECT_NE(std::string::npos, s.find("\"fallback_layout\":0,")) << s;
    EXPECT_NE(std::string::npos, s.find("\"horizon_hits\":0,")) << "no CD-ROM load, no skip: " << s;
}

// The shortcut's counters run for the whole process: each test counts from zero in a process of its
// own.
TEST_F(VsyncQuery, TheShortcutLeavesWhatTheTranslatedFunctionLeaves)
{
    VTEST_IN_OWN_PROCESS();
    compare_with_translated(*this, false);
}
TEST_F(VsyncQuery, TheShortcutLeavesWhatTheTranslatedFunctionLeavesWithTheInstructionCache)
{
    VTEST_IN_OWN_PROCESS();
    compare_with_translated(*this, true);
}

TEST_F(VsyncQuery, OtherFormsAndOtherLayoutsRunTheTranslatedFunction)
{
    VTEST_IN_OWN_PROCESS();
    boot();
    psx_vsync_query_hle_configure(func, kCounter, kGpuStatusPtr, kTimer1Ptr, kTimer1Cache);
    // A positive argument takes another path, which here returns 4321 + 5. It is counted as
    // fallback_mode too.
    const Outcome wait_form = call(5);
    EXPECT_EQ(4326u, wait_form.cpu.gpr[2]); // the function's own other path ran
    // The configured address stays the same but the word stored there changes, so the layout is
    // judged by memory contents at the time of the call.
    put(kGpuStatusPtr, 0x1F801810u);
    const Outcome other_layout = call(0xFFFFFFFFu);
    EXPECT_EQ(4321u, other_layout.cpu.gpr[2]);
    const std::string s = stats();
    EXPECT_NE(std::string::npos, s.find("\"calls\":2,\"handled\":0,\"fallback_mode\":1,\"fallback_diagnostic\":0,"
                                        "\"fallback_layout\":1,"))
        << s;
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    call(0xFFFFFFFFu);
    EXPECT_NE(std::string::npos, stats().find("\"calls\":2,")) << "no function configured: not even counted";
}

TEST(VsyncQuerySites, RepeatsAndTheFortyNinthSiteAreDropped)
{
    // The first 48 values of i fill the table, 48 and 49 bring new addresses that no longer fit,
    // and 50 to 59 repeat the first ten.
    for (uint32_t i = 0; i < 60; i++) psx_vsync_query_hle_add_event_horizon_site(0x80010000u + 4 * (i % 50));
    psx_vsync_query_hle_add_event_horizon_site(0);
    EXPECT_EQ(48, psx_vsync_query_hle_event_horizon_site_count());
}

} // namespace
