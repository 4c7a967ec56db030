// The lock-step verifier on a booted machine: the shadow record/replay calls driven through the
// memory bus by hand, and the block and function windows replaying a few instructions in the
// interpreter against a "native" run the test performs itself (with a fault planted where the
// case wants one). Expected records follow from the verifier's rules.

#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "mips_asm.h"
#include "overlay/lockstep.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

using namespace rtest;

namespace {

constexpr uint32_t kCode = 0x80010000u;
constexpr uint32_t kData = 0x80020000u;

void poke(uint32_t addr, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        psx_write_word_raw(addr, w);
        addr += 4;
    }
}

std::string diverge_json()
{
    char buf[4096];
    return std::string(buf, ls_get_diverge_json(buf, sizeof buf));
}

std::string func_json()
{
    char buf[4096];
    return std::string(buf, ls_get_func_json(buf, sizeof buf));
}

class Lockstep : public vtest::MachineTest {};

} // namespace

TEST_F(Lockstep, ShadowReplayAnswersLoadsFromTheLogAndComparesStores)
{
    psx_write_word_raw(kData, 0x11111111u);
    ASSERT_EQ(1, ls_shadow_record_begin());
    EXPECT_EQ(0x11111111u, cpu.read_word(kData));
    cpu.write_word(kData + 4, 0x22222222u);
    uint32_t entries = 0;
    int saw = -1;
    ASSERT_EQ(1, ls_shadow_record_end(&entries, &saw));
    EXPECT_EQ(2u, entries);
    EXPECT_EQ(0, saw);

    // Memory changes after the recording; the replay still sees the recorded word and stores nothing.
    psx_write_word_raw(kData, 0x99999999u);
    psx_write_word_raw(kData + 4, 0);
    ASSERT_EQ(1, ls_shadow_replay_begin());
    EXPECT_EQ(0x11111111u, cpu.read_word(kData));
    cpu.write_word(kData + 4, 0x22222222u);
    uint32_t consumed = 0, kind = 9, pc, addr, expected, actual;
    EXPECT_EQ(1, ls_shadow_replay_end(&consumed, &kind, &pc, &addr, &expected, &actual));
    EXPECT_EQ(2u, consumed);
    EXPECT_EQ(0u, kind);
    EXPECT_EQ(0u, psx_read_word_raw(kData + 4));
}

TEST_F(Lockstep, ReplayMismatchesOfEachKind)
{
    struct Case {
        const char *what;
        bool load;           // the replay's access: a load, else a store
        uint32_t width;      // of the replay's access
        uint32_t addr;
        uint32_t value;      // stored value
        uint32_t kind;       // expected mismatch kind
        uint32_t consumed;   // entries consumed
        uint32_t expected, actual;
    } cases[] = {
        {"load of another size", true, 2, kData, 0, 1, 0, kData, kData},
        {"load of another address", true, 4, kData + 8, 0, 1, 0, kData + 8, kData},
        {"store where a load was logged", false, 4, kData, 5, 2, 0, kData, kData},
    };
    for (const Case &c : cases) {
        ls_shadow_abort();
        ASSERT_EQ(1, ls_shadow_record_begin()) << c.what;
        cpu.read_word(kData);
        ASSERT_EQ(1, ls_shadow_record_end(nullptr, nullptr));
        ASSERT_EQ(1, ls_shadow_replay_begin());
        if (c.load) {
            const uint32_t v = c.width == 2 ? cpu.read_half(c.addr) : cpu.read_word(c.addr);
            EXPECT_EQ(0u, v) << c.what;
        } else {
            cpu.write_word(c.addr, c.value);
        }
        uint32_t consumed = 9, kind = 0, pc, addr, expected, actual;
        EXPECT_EQ(0, ls_shadow_replay_end(&consumed, &kind, &pc, &addr, &expected, &actual)) << c.what;
        EXPECT_EQ(c.kind, kind) << c.what;
        EXPECT_EQ(c.consumed, consumed) << c.what;
        EXPECT_EQ(c.addr, addr) << c.what;
        EXPECT_EQ(c.expected, expected) << c.what;
        EXPECT_EQ(c.actual, actual) << c.what;
    }

    // A store of the right address and size but another value: kind 3, and the entry is consumed.
    ls_shadow_abort();
    ASSERT_EQ(1, ls_shadow_record_begin());
    cpu.write_word(kData, 7);
    ASSERT_EQ(1, ls_shadow_record_end(nullptr, nullptr));
    ASSERT_EQ(1, ls_shadow_replay_begin());
    cpu.write_word(kData, 8);
    uint32_t consumed = 0, kind = 0, pc, addr, expected = 0, actual = 0;
    EXPECT_EQ(0, ls_shadow_replay_end(&consumed, &kind, &pc, &addr, &expected, &actual));
    EXPECT_EQ(3u, kind);
    EXPECT_EQ(1u, consumed);
    EXPECT_EQ(8u, expected);
    EXPECT_EQ(7u, actual);
}

TEST_F(Lockstep, AFullLogIsNotReplayedAndAReplayPastTheLogFails)
{
    ASSERT_EQ(1, ls_shadow_record_begin());
    for (uint32_t i = 0; i < LS_TRACE_CAPACITY + 1; i++) cpu.read_word(kData);
    uint32_t entries = 0;
    EXPECT_EQ(0, ls_shadow_record_end(&entries, nullptr));
    EXPECT_EQ(LS_TRACE_CAPACITY, entries);
    EXPECT_EQ(0, ls_shadow_replay_begin());

    ASSERT_EQ(1, ls_shadow_record_begin());
    cpu.read_word(kData);
    ASSERT_EQ(1, ls_shadow_record_end(nullptr, nullptr));
    ASSERT_EQ(1, ls_shadow_replay_begin());
    cpu.read_word(kData);
    EXPECT_EQ(0u, cpu.read_word(kData)); // past the log
    EXPECT_EQ(0, ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Lockstep, SuppressionNestsAndNeverGoesNegative)
{
    ls_suppress_end();
    EXPECT_EQ(0, g_ls_suppress_record);
    ls_suppress_begin();
    ASSERT_EQ(1, ls_shadow_record_begin());
    cpu.read_word(kData); // not recorded while suppressed
    ls_suppress_end();
    cpu.read_word(kData);
    uint32_t entries = 0;
    ASSERT_EQ(1, ls_shadow_record_end(&entries, nullptr));
    EXPECT_EQ(1u, entries);
}

// One process per case: the verifier keeps the first divergence of a window for the whole run.
struct BlockCase {
    const char *what;
    uint32_t stored, t0;
    const char *kind; // nullptr: no divergence
    const char *values; // the record's values
};

class LockstepBlock : public vtest::MachineTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(LockstepBlock, ReplaysTheBlockUpToTheNextLeader)
{
    VTEST_IN_OWN_PROCESS();
    const BlockCase &c = GetParam();
    // Block: addiu t0, zero, 5 ; sw t0, 0(a0)   -- the next leader is kCode + 8.
    poke(kCode, {addiu(t0, zero, 5), sw(t0, 0, a0), nop});
    ls_set_window(0, 1);
    cpu.gpr[a0] = kData;
    ls_at_leader(kCode, &cpu);
    EXPECT_EQ(1, g_ls_mode);
    cpu.write_word(kData, c.stored); // the "native" block
    cpu.gpr[t0] = c.t0;
    ls_at_leader(kCode + 8, &cpu);
    const std::string j = diverge_json();
    EXPECT_NE(std::string::npos, j.find("\"blocks_checked\":1")) << j;
    if (!c.kind) {
        EXPECT_NE(std::string::npos, j.find("\"found\":0")) << j;
    } else {
        EXPECT_NE(std::string::npos, j.find(std::string("\"found\":1,\"kind\":\"") + c.kind + "\"")) << j;
        EXPECT_NE(std::string::npos, j.find("\"block\":\"0x80010000\"")) << j;
        EXPECT_NE(std::string::npos, j.find(c.values)) << j;
    }
    ls_set_window(0, 0);
    ls_at_leader(kCode + 8, &cpu); // outside the window: recording ends
    EXPECT_EQ(0, g_ls_mode);
    // The replay stored nothing: memory holds what the native run stored.
    EXPECT_EQ(c.stored, psx_read_word_raw(kData));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockstepBlock,
    ::testing::Values(
        BlockCase{"Agreeing", 5, 5, nullptr, ""},
        BlockCase{"AnotherStoredValue", 6, 5, "write-val",
                  "\"addr\":\"0x80020000\",\"interp_expected\":\"0x00000005\",\"compiled_actual\":\"0x00000006\","},
        BlockCase{"AnotherRegister", 5, 7, "reg", "\"interp_expected\":\"0x00000005\",\"compiled_actual\":\"0x00000007\","}),
    [](const ::testing::TestParamInfo<BlockCase> &i) { return std::string(i.param.what); });

TEST_F(Lockstep, FunctionWindowReplaysTheCallAgainstItsEndState)
{
    // f: lw t0, 0(a0) ; addiu t0, t0, 1 ; sw t0, 4(a0) ; jr ra ; nop
    poke(kCode, {lw(t0, 0, a0), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop});
    psx_write_word_raw(kData, 41);
    cpu.gpr[a0] = kData;
    cpu.gpr[ra] = 0x80010100u;

    // Window off: nothing opens, no counter moves.
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    EXPECT_EQ(0, g_ls_mode);
    EXPECT_NE(std::string::npos, func_json().find("\"segments_checked\":0,\"skipped_irq\":0,\"skipped_overflow\":0,"
                                                  "\"skipped_unhandled\":0,\"skipped_conflict\":0,\"skipped_disabled\":0"));

    ls_func_set_window(0, 1);
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    ASSERT_EQ(1, g_ls_mode);
    const uint32_t v = cpu.read_word(kData) + 1; // the "native" call
    cpu.gpr[t0] = v;
    cpu.write_word(kData + 4, v);
    cpu.pc = cpu.gpr[ra];
    ls_func_exit(kCode, &cpu, 1);
    std::string j = func_json();
    EXPECT_NE(std::string::npos, j.find("\"found\":0")) << j;
    EXPECT_NE(std::string::npos, j.find("\"segments_checked\":1")) << j;
    EXPECT_NE(std::string::npos, j.find("\"trace_ops\":2,\"replay_ops\":2,\"steps\":4")) << j;

    // The same call with its store missing: the replay runs past the log.
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    cpu.gpr[t0] = cpu.read_word(kData) + 1;
    ls_func_exit(kCode, &cpu, 1);
    j = func_json();
    EXPECT_NE(std::string::npos, j.find("\"found\":1,\"kind\":\"trace-exhausted\",\"frame\":0,\"entry\":\"0x80010000\"")) << j;
    EXPECT_NE(std::string::npos, j.find("\"segments_checked\":2")) << j;
}
