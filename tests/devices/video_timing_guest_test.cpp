// Guest programs, run in the interpreter, that measure guest time from guest code by polling
// I_STAT: VBlanks per guest second and root-counter interrupts per frame in both standards; and
// the test-only mini kernel's vector and handler (taken here by system calls).

#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

TEST_F(MachineTest, GuestCountsSixtyVBlanksPerSecondInNtscAndFiftyInPalAndCountersFollowTheLines)
{
    // Inputs: PAL flag, counter 1's target in lines, counter 2's target in ticks of clock / 8;
    // reset at its target, a counter's period is the target and the tick it holds it. A frame is
    // 263 lines of 2,146 cycles (NTSC, 564,480 cycles) or 314 of 2,157 (PAL, 677,376); with
    // targets of 262 and 313, a counter-1 period is a frame less 82 (78) cycles: ten periods in
    // ten frames. A target of 7,055 is a period of 7,056 ticks of 8 cycles, a tenth of an NTSC
    // frame and a twelfth of a PAL one.
    struct Case {
        uint32_t pal, lines;
        uint32_t vblanks_per_second, t2_per_ten_frames;
    } cases[] = {{0, 262, 60, 100}, {1, 313, 50, 120}};
    for (const auto &c : cases) {
        vtest::boot_machine(&cpu);
        gpu_init();
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "devices", "vblank_timers", &err)) << err;
        vtest::set_guest_input(0, c.pal);
        vtest::set_guest_input(1, c.lines);
        vtest::set_guest_input(2, 7055);
        uint32_t at = 0;
        ASSERT_TRUE(vtest::run_guest(&cpu, 1000000, &at)) << std::hex << at;
        EXPECT_EQ(vtest::guest_result(0), c.vblanks_per_second) << "pal " << c.pal;
        EXPECT_EQ(vtest::guest_result(1), 10u) << "pal " << c.pal;
        EXPECT_EQ(vtest::guest_result(2), c.t2_per_ten_frames) << "pal " << c.pal;
    }
}

TEST_F(MachineTest, MiniKernelVectorReachesItsHandlerWhichReturnsPastASyscall)
{
    std::string err;
    ASSERT_TRUE(vtest::load_guest(&cpu, "devices", "kernel_syscall", &err)) << err;
    cpu.cop0[PSX_COP0_SR] = 0; // BEV clear: exceptions go to the vector in RAM
    uint32_t at = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 10000, &at)) << std::hex << at;
    EXPECT_EQ(vtest::guest_result(0), 3u);
    EXPECT_EQ(vtest::guest_result(1), 40u); // 1 -> 4 -> 13 -> 40
    EXPECT_EQ(vtest::guest_result(2) & 0x3Fu, 0u);

    // The vector's first two words name the handler (lui/addiu into k0), and the kernel words
    // describe one TCB in use.
    uint32_t lui, addiu, tcb_ptr, tcb, tcb_size, current;
    ASSERT_TRUE(psx_peek_word(0x80000080u, &lui));
    ASSERT_TRUE(psx_peek_word(0x80000084u, &addiu));
    EXPECT_EQ(lui >> 16, 0x3C1Au);
    EXPECT_EQ(addiu >> 16, 0x275Au);
    const uint32_t handler = (lui << 16) + uint32_t(int32_t(int16_t(addiu & 0xFFFF)));
    EXPECT_GE(handler, 0x80010000u);
    ASSERT_TRUE(psx_peek_word(0x80000108u, &tcb_ptr));
    ASSERT_TRUE(psx_peek_word(0x80000110u, &tcb));
    ASSERT_TRUE(psx_peek_word(0x80000114u, &tcb_size));
    ASSERT_TRUE(psx_peek_word(tcb_ptr, &current));
    EXPECT_EQ(current, tcb);
    EXPECT_EQ(tcb_size, 192u);
    uint32_t status;
    ASSERT_TRUE(psx_peek_word(tcb, &status));
    EXPECT_EQ(status, 0x4000u);
}

} // namespace
