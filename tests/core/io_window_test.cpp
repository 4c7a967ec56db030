// I/O register window: routing of every width to the device register functions, the registers
// the window holds itself (memory control, RAM_SIZE, I_STAT, I_MASK), and what is counted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/mod_arena.h"
#include "debug/debug_server.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "device_probe.h"
#include "core/interrupts.h"
#include "devices/video_timing.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

// Drives guest loads and stores through the I/O window and checks which device register functions
// they reach, in what order and with what address, value and mask. For the three routing tests,
// run_cases plays table rows through the psx_read and psx_write functions while the probe records
// device calls and answers reads with one fixed word. The other tests skip the tables and look at
// the state the window keeps, the interrupt line, the device clock and the source address handed
// to the GPU. Counters, interrupt registers and the probe are globals, so the tests compare
// differences and put back the globals they borrow.
struct Expect {
    std::string fn;
    uint32_t addr, value, mask;
};

// Whether a row expects the open-bus counter of its own direction to go up by one.
enum Openbus { kNone, kCounted };

// One access and all it should cause. Rows fill the fields by position, so the order here is part
// of the tables; value is ignored for reads and result for writes, where the rows hold 0.
struct RouteCase {
    int width; // 4, 2, 1
    bool write;
    uint32_t addr;
    uint32_t value;              // written value (writes)
    std::vector<Expect> calls;   // device calls in order
    uint32_t result;             // value read (reads), with the probe answering kReadValue
    Openbus openbus;
};

// Four different bytes, so a result shows which lane it came from: byte 0 is 0xEF, byte 3 is 0x89,
// and the upper halfword is 0x89AB.
constexpr uint32_t kReadValue = 0x89ABCDEFu;

// Names a row in failure messages by its width in bits, for example "read16 at 0x1F801082".
std::string describe(const RouteCase &c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%d at 0x%08X", c.write ? "write" : "read", c.width * 8, c.addr);
    return buf;
}

// Plays each row as one guest access and compares the recorded calls, the value read and the
// counters. It must return void, because ASSERT_EQ leaves the function by a plain return; a row
// with the wrong number of calls therefore ends the whole table.
void run_cases(const std::vector<RouteCase> &cases)
{
    for (const RouteCase &c : cases) {
        // Restarted for each row, so that probe::calls holds the calls of this access alone.
        probe::start(kReadValue);
        // The counters are running totals, so they are noted before the access and only their
        // growth is checked.
        const uint64_t accesses = g_mmio_access_count;
        const uint64_t ob_r = g_io_openbus_reads, ob_w = g_io_openbus_writes;
        uint32_t got = 0;
        if (c.write) {
            if (c.width == 4) psx_write_word(c.addr, c.value);
            if (c.width == 2) psx_write_half(c.addr, uint16_t(c.value));
            if (c.width == 1) psx_write_byte(c.addr, uint8_t(c.value));
        } else {
            if (c.width == 4) got = psx_read_word(c.addr);
            if (c.width == 2) got = psx_read_half(c.addr);
            if (c.width == 1) got = psx_read_byte(c.addr);
        }
        probe::capture = false;
        SCOPED_TRACE(describe(c));
        // This has to be fatal: the loop below indexes probe::calls by the expected count and
        // would run past its end if fewer calls were made.
        ASSERT_EQ(c.calls.size(), probe::calls.size());
        for (size_t i = 0; i < c.calls.size(); i++) {
            EXPECT_EQ(c.calls[i].fn, probe::calls[i].fn);
            EXPECT_EQ(c.calls[i].addr, probe::calls[i].addr) << c.calls[i].fn;
            EXPECT_EQ(c.calls[i].value, probe::calls[i].value) << c.calls[i].fn;
            EXPECT_EQ(c.calls[i].mask, probe::calls[i].mask) << c.calls[i].fn;
        }
        if (!c.write) {
            EXPECT_EQ(c.result, got);
        }
        // One guest access counts once however many device calls it makes. A halfword store to the
        // MDEC makes two, a read and a write, and an open-bus access makes none; both add 1.
        EXPECT_EQ(accesses + 1, g_mmio_access_count);
        const uint64_t counted = c.write ? g_io_openbus_writes - ob_w : g_io_openbus_reads - ob_r;
        EXPECT_EQ(c.openbus == kCounted ? 1u : 0u, counted);
    }
}

TEST_F(MachineTest, WordAccessesReachTheirDevices)
{
    const uint32_t R = kReadValue;
    // CD-ROM and SPU registers are narrower than the access: a word read gives 0xEF from the
    // CD-ROM and 0xCDEF from the SPU, and a word store of 0x12343FFF hands the SPU 0x3FFF. GPU
    // functions are recorded with address 0. A GP0 store must announce its source before the word
    // itself, so the order of those two calls matters.
    run_cases({
        {4, false, 0x1F801040u, 0, {{"sio_read", 0x1F801040u, 0, 0}}, R, kNone},
        {4, false, 0x1F80105Cu, 0, {{"sio_read", 0x1F80105Cu, 0, 0}}, R, kNone},
        {4, false, 0x1F8010F4u, 0, {{"dma_read", 0x1F8010F4u, 0, 0}}, R, kNone},
        {4, false, 0x1F80112Cu, 0, {{"timers_read", 0x1F80112Cu, 0, 0}}, R, kNone},
        {4, false, 0x1F801130u, 0, {}, 0, kCounted},
        {4, false, 0x1F801803u, 0, {{"cdrom_read", 0x1F801803u, 0, 0}}, R & 0xFF, kNone},
        {4, false, 0x1F801814u, 0, {{"gpu_read_gpustat", 0, 0, 0}}, R, kNone},
        {4, false, 0x1F801810u, 0, {{"gpu_read_gpuread", 0, 0, 0}}, R, kNone},
        {4, false, 0x1F801824u, 0, {{"mdec_read", 0x1F801824u, 0, 0}}, R, kNone},
        {4, false, 0x1F801DFCu, 0, {{"spu_read", 0x1F801DFCu, 0, 0}}, R & 0xFFFF, kNone},
        {4, false, 0x1F802000u, 0, {}, 0, kNone},  // expansion region 2: quiet
        {4, false, 0x1F801064u, 0, {}, 0, kCounted},
        {4, true, 0x1F801048u, 0x1234u, {{"sio_write", 0x1F801048u, 0x1234u, 0}}, 0, kNone},
        {4, true, 0x1F801084u, 0x55u, {{"dma_write", 0x1F801084u, 0x55u, 0}}, 0, kNone},
        {4, true, 0x1F801108u, 0x77u, {{"timers_write", 0x1F801108u, 0x77u, 0}}, 0, kNone},
        {4, true, 0x1F801802u, 0x1F0u, {{"cdrom_write", 0x1F801802u, 0x1F0u, 0}}, 0, kNone},
        {4, true, 0x1F801814u, 0x08000001u, {{"gpu_write_gp1", 0, 0x08000001u, 0}}, 0, kNone},
        {4, true, 0x1F801810u, 0xE1000000u,
         {{"gpu_set_gp0_source", 0, 0x1F801810u, 0}, {"gpu_write_gp0", 0, 0xE1000000u, 0}}, 0, kNone},
        {4, true, 0x1F801820u, 0x42u, {{"mdec_write", 0x1F801820u, 0x42u, 0}}, 0, kNone},
        {4, true, 0x1F801D80u, 0x12343FFFu, {{"spu_write", 0x1F801D80u, 0x3FFFu, 0}}, 0, kNone},
        {4, true, 0x1F802041u, 1, {}, 0, kNone},
        {4, true, 0x1F801064u, 1, {}, 0, kCounted},
    });
}

TEST_F(MachineTest, HalfwordAccessesReachTheirDevicesOrAreCountedAsOpenBus)
{
    const uint32_t R = kReadValue;
    // DMA and MDEC registers are reached at the word address and the lane is shifted out: a read
    // at 0x1F801082 asks for 0x1F801080 and returns 0x89AB. Stores differ by device. DMA gets the
    // shifted value with a mask, 0xABCD0000 under 0xFFFF0000, while the MDEC is read first and the
    // merged word 0x1357CDEF written back. SIO, timers and SPU take the halfword address as it is.
    run_cases({
        {2, false, 0x1F801044u, 0, {{"sio_read", 0x1F801044u, 0, 0}}, R & 0xFFFF, kNone},
        {2, false, 0x1F801082u, 0, {{"dma_read", 0x1F801080u, 0, 0}}, R >> 16, kNone},
        {2, false, 0x1F801104u, 0, {{"timers_read", 0x1F801104u, 0, 0}}, R & 0xFFFF, kNone},
        {2, false, 0x1F801826u, 0, {{"mdec_read", 0x1F801824u, 0, 0}}, R >> 16, kNone},
        {2, false, 0x1F801C02u, 0, {{"spu_read", 0x1F801C02u, 0, 0}}, R & 0xFFFF, kNone},
        {2, false, 0x1F801800u, 0, {}, 0, kCounted}, // no halfword CD-ROM registers
        {2, false, 0x1F801814u, 0, {}, 0, kCounted}, // nor GPU ones
        {2, false, 0x1F802000u, 0, {}, 0, kCounted}, // expansion region 2 counts at this width
        {2, true, 0x1F80104Au, 0xBEEFu, {{"sio_write", 0x1F80104Au, 0xBEEFu, 0}}, 0, kNone},
        {2, true, 0x1F801106u, 0x0102u, {{"timers_write", 0x1F801106u, 0x0102u, 0}}, 0, kNone},
        {2, true, 0x1F801086u, 0xABCDu, {{"dma_write_masked", 0x1F801084u, 0xABCD0000u, 0xFFFF0000u}}, 0, kNone},
        {2, true, 0x1F801826u, 0x1357u,
         {{"mdec_read", 0x1F801824u, 0, 0}, {"mdec_write", 0x1F801824u, 0x1357CDEFu, 0}}, 0, kNone},
        {2, true, 0x1F801C10u, 0x2468u, {{"spu_write", 0x1F801C10u, 0x2468u, 0}}, 0, kNone},
        {2, true, 0x1F801810u, 1, {}, 0, kCounted},
        {2, true, 0x1F801800u, 1, {}, 0, kCounted},
    });
}

TEST_F(MachineTest, ByteAccessesReachTheirDevicesOrAreCountedAsOpenBus)
{
    const uint32_t R = kReadValue;
    // A byte store to a timer reads the word, replaces one lane and writes it back: 0x11 at offset
    // 1 turns 0x89ABCDEF into 0x89AB11EF. DMA again takes a mask instead, 0x7E0000 under 0xFF0000,
    // and needs no read. Timers have no byte read, so the same kind of address that merges on a
    // store counts as open bus on a load.
    run_cases({
        {1, false, 0x1F80104Au, 0, {{"sio_read", 0x1F801048u, 0, 0}}, R & 0xFF, kNone},
        {1, false, 0x1F801083u, 0, {{"dma_read", 0x1F801080u, 0, 0}}, R >> 24, kNone},
        {1, false, 0x1F801825u, 0, {{"mdec_read", 0x1F801824u, 0, 0}}, (R >> 8) & 0xFF, kNone},
        {1, false, 0x1F801801u, 0, {{"cdrom_read", 0x1F801801u, 0, 0}}, R & 0xFF, kNone},
        {1, false, 0x1F801104u, 0, {}, 0, kCounted},
        {1, false, 0x1F801C00u, 0, {}, 0, kCounted},
        {1, false, 0x1F802041u, 0, {}, 0, kNone},
        {1, true, 0x1F80104Bu, 0x5Au, {{"sio_write", 0x1F801048u, 0x5Au, 0}}, 0, kNone},
        {1, true, 0x1F801082u, 0x7Eu, {{"dma_write_masked", 0x1F801080u, 0x7E0000u, 0xFF0000u}}, 0, kNone},
        {1, true, 0x1F801105u, 0x11u,
         {{"timers_read", 0x1F801104u, 0, 0}, {"timers_write", 0x1F801104u, 0x89AB11EFu, 0}}, 0, kNone},
        {1, true, 0x1F801827u, 0x22u,
         {{"mdec_read", 0x1F801824u, 0, 0}, {"mdec_write", 0x1F801824u, 0x22ABCDEFu, 0}}, 0, kNone},
        {1, true, 0x1F801803u, 0x1Fu, {{"cdrom_write", 0x1F801803u, 0x1Fu, 0}}, 0, kNone},
        {1, true, 0x1F802041u, 1, {}, 0, kNone},
        {1, true, 0x1F801C00u, 1, {}, 0, kCounted},
    });
}

TEST_F(MachineTest, ReadingIStatLetsTheSerialPortMoveFirst)
{
    probe::start();
    psx_read_word(0x1F801070u);
    psx_read_half(0x1F801072u);
    psx_read_byte(0x1F801073u);
    psx_read_byte(0x1F801074u); // I_MASK byte: no tick
    probe::capture = false;
    // Four reads but three ticks: each I_STAT read, whatever its width or lane, gives one, and the
    // I_MASK read gives none.
    ASSERT_EQ(3u, probe::calls.size());
    for (const auto &c : probe::calls) EXPECT_EQ("sio_tick", c.fn);
}

TEST_F(MachineTest, MemoryControlAndRamSizeAreStoredAndReadBackByLane)
{
    psx_write_word(0x1F801008u, 0x11223344u);
    EXPECT_EQ(0x11223344u, psx_read_word(0x1F801008u));
    EXPECT_EQ(0x1122u, psx_read_half(0x1F80100Au));
    EXPECT_EQ(0x22u, psx_read_byte(0x1F80100Au));
    // The upper half makes the word 0xAABB3344, then the byte store replaces only the lowest lane,
    // giving 0xAABB33CC.
    psx_write_half(0x1F80100Au, 0xAABBu);
    psx_write_byte(0x1F801008u, 0xCCu);
    EXPECT_EQ(0xAABB33CCu, psx_read_word(0x1F801008u));

    psx_write_word(0x1F801060u, 0x00000B88u);
    psx_write_byte(0x1F801063u, 0x7Fu);
    EXPECT_EQ(0x7F000B88u, psx_read_word(0x1F801060u));
    EXPECT_EQ(0x7F00u, psx_read_half(0x1F801062u));
}

// A store ANDs into I_STAT, with the bits outside its lane treated as ones: 0x009 stored with
// 0xFFFFFFFE leaves 0x008, and byte 0xF7 clears just bit 3 of 0x508. The VBlank acknowledge count
// moves only in the rows where bit 0 was set and gets cleared.
TEST_F(MachineTest, IStatWritesAcknowledgeOnlyTheZeroBitsOfTheirLane)
{
    struct Case {
        int width;
        uint32_t addr, value, before, after;
        uint64_t vblank_acks;
    } cases[] = {
        {4, 0x1F801070u, 0xFFFFFFFEu, 0x009u, 0x008u, 1},
        {4, 0x1F801070u, 0x00000000u, 0x7FFu, 0x000u, 1},
        {2, 0x1F801070u, 0xFFF7u, 0x009u, 0x001u, 0},
        {2, 0x1F801072u, 0x0000u, 0x409u, 0x409u, 0}, // upper lane: bits 0-10 untouched
        {1, 0x1F801071u, 0x00u, 0x508u, 0x008u, 0},
        {1, 0x1F801070u, 0xF7u, 0x508u, 0x500u, 0},
    };
    for (const Case &c : cases) {
        // Set directly, so that each row starts from exact pending bits without raising
        // interrupts.
        i_stat = c.before;
        const uint64_t acks = g_vblank_ack_count;
        if (c.width == 4) psx_write_word(c.addr, c.value);
        if (c.width == 2) psx_write_half(c.addr, uint16_t(c.value));
        if (c.width == 1) psx_write_byte(c.addr, uint8_t(c.value));
        EXPECT_EQ(c.after, i_stat) << c.width << " " << std::hex << c.addr << " " << c.value;
        EXPECT_EQ(c.vblank_acks, g_vblank_ack_count - acks);
    }
}

TEST_F(MachineTest, IMaskWritesMergeTheirLaneKeepElevenBitsAndAreTraced)
{
    // Only the low eleven bits are kept, so 0xFFFF0001 is stored as 0x001.
    psx_write_word(0x1F801074u, 0xFFFF0001u);
    EXPECT_EQ(0x001u, i_mask);
    const uint32_t set_before = memory_get_imask_bit7_set_count();
    psx_write_byte(0x1F801074u, 0x80u); // the byte replaces the whole low lane, bit 0 included
    EXPECT_EQ(0x080u, i_mask);
    EXPECT_EQ(set_before + 1, memory_get_imask_bit7_set_count());
    uint32_t next = 0, count = 0;
    const ImaskTraceEntry *trace = memory_get_imask_trace(&next, &count);
    // next is the slot to be filled next, so the newest entry is the one before it. Adding the
    // ring size before subtracting keeps the unsigned sum from wrapping when next is 0.
    const ImaskTraceEntry &e = trace[(next + PSX_IMASK_TRACE_ENTRIES - 1) % PSX_IMASK_TRACE_ENTRIES];
    EXPECT_EQ(0x001u, e.old_mask);
    EXPECT_EQ(0x080u, e.new_mask);
    EXPECT_EQ(8u, e.width);
    EXPECT_EQ(1u, e.bit7_set);
    // The word store and the byte store each left an entry.
    EXPECT_EQ(2u, count);

    psx_write_half(0x1F801076u, 0xFFFFu); // upper lane: bits 16-31 are not kept
    EXPECT_EQ(0x080u, i_mask);
    // Replacing 0x080 with 0x700 drops bit 7, which is the one clear counted below.
    psx_write_half(0x1F801074u, 0x0700u);
    EXPECT_EQ(0x700u, i_mask);
    EXPECT_EQ(1u, memory_get_imask_bit7_clear_count());
    EXPECT_EQ(0x700u, psx_read_word(0x1F801074u));
    EXPECT_EQ(0x07u, psx_read_byte(0x1F801075u));
}

TEST_F(MachineTest, CauseBit10FollowsPendingAndEnabledInterrupts)
{
    uint32_t &cause = cpu.cop0[PSX_COP0_CAUSE];
    cause = 0x300u; // software-interrupt bits stay as they are
    // Pending but not enabled, since the mask is still 0: I_STAT gets bit 3 and Cause stays as it
    // was.
    psx_irq_raise(3, 0);
    EXPECT_EQ(0x008u, i_stat);
    EXPECT_EQ(0x300u, cause);
    // No new interrupt is raised here; the mask store itself must recompute Cause, 0x300 becoming
    // 0x700 with bit 10.
    psx_write_word(0x1F801074u, 0x008u);
    EXPECT_EQ(0x700u, cause);
    psx_write_word(0x1F801070u, ~0x008u);
    EXPECT_EQ(0x300u, cause);
    // A pending bit is a latch, not a count, so raising the same line twice leaves 0x008.
    psx_irq_raise(3, 0);
    psx_irq_raise(3, 0);
    EXPECT_EQ(0x008u, i_stat);
    EXPECT_EQ(0x700u, cause);
    // Bit 3 is still pending; taking away the enable is enough to drop bit 10.
    psx_write_half(0x1F801074u, 0);
    EXPECT_EQ(0x300u, cause);
}

TEST_F(MachineTest, EveryAccessBringsTheDevicesUpToThePresent)
{
    // A batch open outside translated code is flushed by the access, and the devices are then
    // synced to the clock.
    psx_devices_service_to_now();
    psx_cyc_charge(3);
    ASSERT_EQ(3u, g_psx_cyc_batch);
    // Taken while the 3 cycles still wait in the batch. The flushed clock must come to the same
    // figure, so no cycle is lost or charged twice.
    const uint64_t clock_with_batch = psx_get_cycle_count();
    psx_read_word(0x1F801070u);
    EXPECT_EQ(0u, g_psx_cyc_batch);
    EXPECT_EQ(clock_with_batch, psx_cycle_count);
    EXPECT_EQ(psx_cycle_count, s_devices_synced_cycle);
}

TEST_F(MachineTest, PollsOfTheCdromAndSerialStatusLeaveTheCountersBehindAndTheVBlankComesOnTime)
{
    // Which reads leave the devices behind the clock (only the root counters and the VBlank
    // counter run here, with nothing due): 20 reads 37 cycles apart each.
    struct Case {
        uint32_t addr;
        int width;
        bool behind;
    } cases[] = {
        {0x1F801800u, 1, true},  {0x1F801801u, 1, true},  {0x1F801803u, 1, true},   {0x1F801044u, 2, true},
        {0x1F801814u, 4, true},  {0x1F801802u, 1, false}, {0x1F801070u, 2, false}, {0x1F801120u, 2, false},
    };
    psx_cyc_charge(1);
    psx_devices_mmio_sync(); // a first service, which also sets the service's own diagnostics going
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr);
        int left_behind = 0;
        for (int i = 0; i < 20; i++) {
            psx_cyc_charge(37);
            if (c.width == 1)
                psx_read_byte(c.addr);
            else if (c.width == 2)
                psx_read_half(c.addr);
            else
                psx_read_word(c.addr);
            // Counts the reads after which the last sync is still older than the clock. A row
            // expects all 20 or none, so a register that is synced only now and then fails either
            // way.
            left_behind += s_devices_synced_cycle < psx_cycle_count;
        }
        EXPECT_EQ(c.behind ? 20 : 0, left_behind);
    }

    // Root counter 2 counts the system clock from 0; the first VBlank is one NTSC frame (564,480
    // cycles) after boot. A poll of the CD-ROM's interrupt port sees it at the first read at or
    // past that cycle, with the counter where a sync at every read would have it.
    psx_write_half(0x1F801124u, 0);
    psx_write_half(0x1F801120u, 0);
    // Taken right after the counter is set to 0, as the origin for its expected value at the end.
    const uint64_t counter_from = psx_cycle_count;
    uint64_t seen_at = 0;
    // The limit lies beyond the first VBlank and ends the loop if the interrupt never comes.
    while (psx_cycle_count < 600000 && !seen_at) {
        psx_cyc_charge(37);
        psx_read_byte(0x1F801803u);
        // Looks at the variable, not at the I_STAT register: a guest read of that register would
        // sync the devices and hide a late VBlank.
        if (i_stat & 1u) seen_at = psx_cycle_count;
    }
    ASSERT_NE(0u, seen_at);
    EXPECT_GE(seen_at, 564480u);
    EXPECT_LT(seen_at, 564480u + 37u);
    // The age is measured from the cycle the VBlank was due, not from the poll that noticed it.
    EXPECT_EQ(seen_at - 564480u, interrupts_get_cycles_since_vblank());
    // The counter has 16 bits and wraps several times on the way, hence the mask on the elapsed
    // cycles.
    EXPECT_EQ((seen_at - counter_from) & 0xFFFFu, psx_read_half(0x1F801120u));
}

TEST(IoWindow, TheOriginalShellsGp0WriterGivesTheGpuItsPacketAddress)
{
    // The shell routine's code word in ROM at 0x38B1C, copied to RAM 0x50B1C as the BIOS does.
    std::vector<uint8_t> rom(vtest::kBiosBytes, 0);
    // With the zeros between them, these two bytes form the little-endian word 0xAC000012, the
    // same word stored to RAM below.
    rom[0x38B1C] = 0x12;
    rom[0x38B1F] = 0xAC;
    CPUState cpu;
    vtest::boot_machine(&cpu, rom.data(), rom.size());
    psx_write_word(0x80050B1Cu, 0xAC000012u);
    psx_bios_image.rom_crc32 = 0x37157331u;
    debug_cpu_ptr = &cpu;
    // The expected source is 0x00012340: the segment bits are dropped and the address steps back 4
    // bytes to the header.
    cpu.gpr[4] = 0x80012344u; // a0: the word after the packet's header
    struct Case {
        uint32_t store_pc;
        uint32_t source;
    } cases[] = {{0x80050B1Cu, 0x00012340u}, {0x80050B20u, 0x1F801810u}};
    // Both stores write the same word to the same port. Only the store at the routine's own
    // address yields the packet; one instruction later the source is the port address.
    for (const Case &c : cases) {
        g_debug_last_store_pc = c.store_pc;
        probe::start();
        psx_write_word(0x1F801810u, 0x28000000u);
        probe::capture = false;
        ASSERT_EQ(2u, probe::calls.size());
        EXPECT_EQ("gpu_set_gp0_source", probe::calls[0].fn);
        EXPECT_EQ(c.source, probe::calls[0].value) << std::hex << c.store_pc;
    }
    psx_write_word(0x80050B1Cu, 0); // RAM no longer holds that routine: the port again
    // The same store address as in the first case, so the changed word in RAM is the only
    // difference.
    g_debug_last_store_pc = 0x80050B1Cu;
    probe::start();
    psx_write_word(0x1F801810u, 0x28000000u);
    probe::capture = false;
    EXPECT_EQ(0x1F801810u, probe::calls[0].value);
    // cpu is local to this test, and the global must not point to it after the test returns.
    debug_cpu_ptr = nullptr;
}

TEST_F(MachineTest, RenderPassRefusesReadsOfDevicesItCannotRollBack)
{
    g_psx_render_pass_active = 1;
    probe::start(kReadValue);
    const uint64_t accesses = g_mmio_access_count;
    // A refused read returns 0, reaches no device and is not counted as an access.
    EXPECT_EQ(0u, psx_read_half(0x1F801C00u)); // SPU
    EXPECT_EQ(0u, psx_read_byte(0x1F801800u)); // CD-ROM
    EXPECT_EQ(accesses, g_mmio_access_count);
    // Checked before the GPUSTAT read, which does reach its device and would be recorded.
    EXPECT_TRUE(probe::calls.empty());
    EXPECT_EQ(kReadValue, psx_read_word(0x1F801814u)); // GPUSTAT may be read
    probe::capture = false;
    // The flag is global; left set, it would make later tests' device reads return 0.
    g_psx_render_pass_active = 0;
}

} // namespace
