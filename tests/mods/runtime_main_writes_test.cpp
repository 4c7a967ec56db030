// Guarded writes of a plan to the executable in guest RAM, on a bare machine: applied once when the
// dispatcher first reaches the entry, whole or not at all, and again after a machine state load.

#include "runtime_fixture.h"

#include "core/memory.h"
#include "tests/support/machine.h"

#include <cstring>

namespace {

using namespace runtime_test;

// The entry as the dispatcher names it. SetUp keeps it with the top three bits masked off,
// 0x00010000, which is also what 0xA0010000 masks to, so the entry is recognised through either
// segment.
constexpr uint32_t kEntry = 0x80010000;
const ModPatchTarget kExe = ModPatchTarget::main_exe;

// Works on two small areas of guest RAM, at 0x80020000 and 0x80030000, that SetUp fills with known
// bytes. The guards in the tests quote those bytes, so changing the fill means changing the guards
// too.
class MainWrites : public vtest::MachineTest {
protected:
    void SetUp() override
    {
        vtest::MachineTest::SetUp();
        mod_clear_plugins_for_tests();
        log().clear();
        poke(0x80020000, {1, 2, 3, 4, 5, 6, 7, 8});
        poke(0x80030000, {9, 9, 9, 9});
        mod_runtime_state().game_entry = kEntry & 0x1FFFFFFF;
    }
    // Copies straight into host memory at the low 21 bits of the address, for instance 0x80020000
    // becomes offset 0x20000 in the 2 MB of RAM. The caller must keep the whole range inside that
    // RAM.
    static void poke(uint32_t a, const Bytes &b) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFF), b.data(), b.size()); }
    // Returns a copy, so a result taken earlier does not change when RAM is written later.
    static Bytes peek(uint32_t a, size_t n)
    {
        const uint8_t *p = memory_get_ram_ptr() + (a & 0x1FFFFF);
        return Bytes(p, p + n);
    }
    // Installs a plan of these writes; answers what the entry dispatch printed (stdout + stderr).
    static std::string at_entry(std::vector<ModResolution::Write> writes, uint32_t target = kEntry)
    {
        ModResolution plan;
        plan.writes = std::move(writes);
        install(plan);
        // Capturing begins after install, so the result holds only what the dispatch printed. Both
        // streams must be collected before the next capture, because the test framework allows one
        // capture per stream at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_dispatch(target);
        std::string out = testing::internal::GetCapturedStdout();
        return out + testing::internal::GetCapturedStderr();
    }
    // Installs nothing: it works on the plan and flags left by the calls before it, so a test can
    // load several states in a row against one plan.
    static std::string after_load()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_savestate_loaded();
        std::string out = testing::internal::GetCapturedStdout();
        return out + testing::internal::GetCapturedStderr();
    }
};

TEST_F(MainWrites, AtTheEntryThePlanIsAppliedWholeOrNotAtAll)
{
    // Each row gives the address dispatched, the exact text printed and both RAM areas afterwards.
    // In the second row the guard {9, 9, 7} meets 9, 9, 9, so the reported address is 0x80030000 +
    // 2, and the first write leaves no trace although its own guard holds. In the sparse row the
    // fields at offsets 1 and 4 change bytes 1, 4 and 5; the 0xEE filler must never reach RAM.
    const struct {
        const char *name;
        std::vector<ModResolution::Write> writes;
        uint32_t target;
        std::string printed;
        Bytes at_20000, at_30000;
    } cases[] = {
        {"two writes whose guards hold",
         {write(kExe, 0x80020000, {1, 2}, {0xAA, 0xBB}), write(kExe, 0x80030000, {9}, {0xCC})}, kEntry,
         "vandoriel: applied mod plan f1\n", {0xAA, 0xBB, 3, 4, 5, 6, 7, 8}, {0xCC, 9, 9, 9}},
        {"the second write's guard fails at its third byte: nothing is written",
         {write(kExe, 0x80020000, {1, 2}, {0xAA, 0xBB}), write(kExe, 0x80030000, {9, 9, 7}, {0, 0, 0})}, kEntry,
         "vandoriel: mod plan f1 rejected at 0x80030002 (expected-byte guard failed; booting unmodified)\n",
         {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9}},
        {"the entry reached through another segment", {write(kExe, 0x80020000, {1}, {0xAA})}, 0xA0010000,
         "vandoriel: applied mod plan f1\n", {0xAA, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9}},
        {"sparse fields write only their bytes",
         {write(kExe, 0x80020000, {1, 2, 3, 4, 5, 6}, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
                {{1, {0xA1}}, {4, {0xA4, 0xA5}}})},
         kEntry, "vandoriel: applied mod plan f1\n", {1, 0xA1, 3, 4, 0xA4, 0xA5, 7, 8}, {9, 9, 9, 9}},
        {"a plan with only disc writes still says it was applied",
         {write(ModPatchTarget::disc_user, 16, {0}, {1})}, kEntry, "vandoriel: applied mod plan f1\n",
         {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9}},
        {"a plan without writes prints nothing", {}, kEntry, "", {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have changed RAM, so each row starts from the bytes its guards were
        // written for.
        poke(0x80020000, {1, 2, 3, 4, 5, 6, 7, 8});
        poke(0x80030000, {9, 9, 9, 9});
        EXPECT_EQ(at_entry(c.writes, c.target), c.printed);
        EXPECT_EQ(peek(0x80020000, 8), c.at_20000);
        EXPECT_EQ(peek(0x80030000, 4), c.at_30000);
        // Expected for the rejected plan and the empty one as well: here the flag tells that the
        // entry was handled, not that bytes were written.
        EXPECT_TRUE(mod_runtime_state().main_writes_applied);
        // The entry is handled once: a later dispatch there neither writes nor prints again.
        poke(0x80020000, {1, 2, 3, 4, 5, 6, 7, 8});
        testing::internal::CaptureStdout();
        // The guarded bytes are back in RAM, so a second application would pass the guard and show
        // up as 0xAA in the first and third rows.
        mod_runtime_on_dispatch(kEntry);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(peek(0x80020000, 1), Bytes{1});
    }
}

TEST_F(MainWrites, OtherDispatchesAndAnUninitialisedRuntimeDoNothing)
{
    ModResolution plan;
    plan.writes = {write(kExe, 0x80020000, {1}, {0xAA})};
    install(plan);
    // One instruction past the entry: being near it is not enough, the address has to match.
    mod_runtime_on_dispatch(0x80010004);
    EXPECT_FALSE(mod_runtime_state().main_writes_applied);
    // With the runtime marked uninitialised, both the entry and a state load must leave the
    // installed plan alone. The single RAM check at the end covers all three calls.
    mod_runtime_state().initialized = false;
    mod_runtime_on_dispatch(kEntry);
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(peek(0x80020000, 1), Bytes{1});
}

// A state saved after the plan was applied, loaded in a new run before the entry is reached: the
// bytes found are the plan's own, which the guards tolerate.
TEST_F(MainWrites, AStateLoadBeforeTheEntryAppliesThePlanOverItsOwnBytes)
{
    // The callback records the current plug-in id, which shows both that it ran and that the id
    // was set while it ran. Afterwards the id must read "-" again.
    ASSERT_TRUE(mod_register_savestate_plugin("p.one", [] { log().push_back("state:" + current_id()); }));
    ModResolution plan;
    plan.writes = {write(kExe, 0x80020000, {1, 2}, {0xAA, 0xBB})};
    plan.plugins = {plugin("p.one")};
    install(plan);
    // A mixture: the first byte is already the replacement 0xAA, the second is still the original
    // 2. The guard is judged byte by byte, and each byte may be either of its two values.
    poke(0x80020000, {0xAA, 2});
    EXPECT_EQ(after_load(), "vandoriel: reapplied mod plan f1 after savestate restore\n");
    EXPECT_EQ(peek(0x80020000, 2), Bytes({0xAA, 0xBB}));
    EXPECT_TRUE(mod_runtime_state().main_writes_applied);
    EXPECT_EQ(log(), std::vector<std::string>{"state:p.one"});
    EXPECT_EQ(current_id(), "-");

    // Once applied, later loads patch the loaded RAM whatever it holds.
    poke(0x80020000, {7, 7});
    EXPECT_EQ(after_load(), "vandoriel: reapplied mod plan f1 after savestate restore\n");
    EXPECT_EQ(peek(0x80020000, 2), Bytes({0xAA, 0xBB}));
}

TEST_F(MainWrites, AStateLoadThatFitsNeitherTheGuardNorThePlanIsRejected)
{
    ASSERT_TRUE(mod_register_savestate_plugin("p.one", [] { log().push_back("state"); }));
    ModResolution plan;
    plan.writes = {write(kExe, 0x80020000, {1, 2}, {0xAA, 0xBB})};
    plan.plugins = {plugin("p.one")};
    install(plan);
    // The second byte is 0xAA, which is the first byte's replacement but neither 2 nor 0xBB, the
    // two values allowed at offset 1. The rejection therefore names 0x80020001.
    poke(0x80020000, {1, 0xAA});
    EXPECT_EQ(after_load(),
              "vandoriel: mod plan f1 rejected after savestate restore at 0x80020001 (expected-byte guard failed)\n");
    EXPECT_EQ(peek(0x80020000, 2), Bytes({1, 0xAA}));
    EXPECT_FALSE(mod_runtime_state().main_writes_applied);
    EXPECT_TRUE(log().empty()) << "no save-state callback after a rejection";
}

// A plan rejected at the entry is not forced onto RAM by a later load: the load checks the guards
// again.
TEST_F(MainWrites, APlanRejectedAtTheEntryIsCheckedAgainAfterALoad)
{
    // 5 is neither the expected 1 nor the replacement 0xAA, so the entry and the first load both
    // have to reject it.
    poke(0x80020000, {5});
    EXPECT_EQ(at_entry({write(kExe, 0x80020000, {1}, {0xAA})}),
              "vandoriel: mod plan f1 rejected at 0x80020000 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(after_load(),
              "vandoriel: mod plan f1 rejected after savestate restore at 0x80020000 (expected-byte guard failed)\n");
    EXPECT_EQ(peek(0x80020000, 1), Bytes{5});
    poke(0x80020000, {1}); // a state of the unmodified title
    // The rejections did not discard the plan: once a loaded state holds the expected byte, the
    // same plan goes in.
    EXPECT_EQ(after_load(), "vandoriel: reapplied mod plan f1 after savestate restore\n");
    EXPECT_EQ(peek(0x80020000, 1), Bytes{0xAA});
}

TEST_F(MainWrites, TheOwnViewOnlyNeverWritesAfterALoad)
{
    ASSERT_TRUE(mod_register_savestate_plugin("p.one", [] { log().push_back("state"); }));
    ModResolution plan;
    plan.writes = {write(kExe, 0x80020000, {1}, {0xAA})};
    plan.plugins = {plugin("p.one")};
    install(plan);
    // RAM still holds the expected byte, so the guard would pass. Only this flag keeps the load
    // from writing, and it holds back the save-state callback as well.
    mod_runtime_state().own_view_only = true;
    EXPECT_EQ(after_load(), "");
    EXPECT_EQ(peek(0x80020000, 1), Bytes{1});
    EXPECT_TRUE(log().empty());
}

} // namespace
