// The shadow comparison finding a shard that computes something else than its guest code, and the
// unwinding of native shard calls that an exception escape abandons.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/interrupts.h"
#include "core/psx_inline.h"
#include "overlay/shard_loader.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

namespace {

using namespace srig;

std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

TEST(ShardShadow, AShardThatComputesOtherwiseIsCaughtAndInterpretedFromThenOn)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    std::string error;
    ASSERT_TRUE(vtest::load_guest(&cpu, "overlay", "host", &error)) << error; // the guest runner's dispatch
    // The guest code says v0 = a0 + 2; the fixture's translation of it says a0 + 1.
    poke_words(0x80012340u, {0x24820002u /* addiu v0, a0, 2 */, 0x03E00008u /* jr ra */, 0});
    install(fixture("good"), tag_dir("gcc"), "00010000_00000001.so",
            "F 80012340 " + hex8(ram_crc(0x80012340u, 12)) + "\nR 80012340 0000000C\n");
    overlay_loader_init(cache_root().c_str(), kGame, kConfigHash);

    cpu.gpr[4] = 40;
    cpu.gpr[31] = 0x80030000u;
    cpu.pc = 0;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80012340u), 1) << "the shadow run ran the call";
    EXPECT_EQ(cpu.gpr[2], 42u) << "the interpreted run stands";
    EXPECT_EQ(cpu.pc, 0x80030000u);
    uint64_t calls = 0, divergences = 0;
    uint32_t captured = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, &captured);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divergences, 1u);
    EXPECT_EQ(captured, 0x00012340u);

    char json[8192];
    overlay_loader_dump_shadow(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"addr\":\"0x00012340\",\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000029\","
                                     "\"reg_interp\":\"0x0000002A\""),
              std::string::npos)
        << json;
    overlay_loader_dump_shadow_detail(json, sizeof json);
    EXPECT_NE(std::string(json).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000029\",\"interp\":\"0x0000002A\"}"),
              std::string::npos)
        << json;

    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80012340u), 0) << "a diverged shard is left to the interpreter";
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
}

// A guest interrupt handler calls a shard function that leaves through the state-restore escape;
// the handler resumes where the escape says and returns from the interrupt.
TEST(ShardEscapes, NativeCallsAbandonedByAnEscapeAreUnwound)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    std::string error;
    ASSERT_TRUE(vtest::load_guest(&cpu, "overlay", "host", &error)) << error;
    poke_words(0x80012900u, std::vector<uint32_t>(4, 0x25080001u));
    install(fixture("good"), tag_dir("gcc"), "00010000_00000001.so",
            "F 80012900 " + hex8(ram_crc(0x80012900u, 16)) + "\nR 80012900 00000010\n");
    overlay_loader_init(cache_root().c_str(), kGame, kConfigHash);

    poke_words(0x80000080u, {0x3C1A8003u /* lui k0, 0x8003 */, 0x275A0000u /* addiu k0, k0, 0 */,
                             0x03400008u /* jr k0 */, 0});
    poke_words(0x80030000u, {
                                0x3C081F80u, // lui t0, 0x1F80
                                0xAD001070u, // sw zero, 0x1070(t0): acknowledge
                                0x3C058003u, // lui a1, 0x8003
                                0x34A50018u, // ori a1, a1, 0x18: where the escape resumes
                                0x0C004A40u, // jal 0x80012900 (the shard)
                                0,
                                0x401A7000u, // mfc0 k0, EPC
                                0,
                                0x03400008u, // jr k0
                                0x42000010u, // rfe
                            });
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    i_mask = 1;
    i_stat = 1;
    cpu.pc = 0;
    psx_check_interrupts_at(&cpu, 0x80040000u);

    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_EQ(native, 1u) << "the handler's call ran the shard";
    int32_t depth = -1;
    uint32_t inprogress = 1;
    overlay_loader_native_nesting(&depth, &inprogress);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(inprogress, 0u);
    EXPECT_EQ(overlay_loader_call_unit_depth(), 0) << "interrupt checks from shard code are no longer deferred";
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

} // namespace
