// The mod runtime's hooks on a bare machine: activation of a plan's plug-ins into the sorted hook
// tables, the VBlank callbacks, function-entry hooks and filters with the finish request, guest
// functions, instruction hooks that check the word in RAM, the own-view preview of host_output
// plug-ins, the hook context the interrupt path saves, and the title's netplay hooks. The test
// plug-ins are registered in this binary and write what they see to a log.

#include "runtime_fixture.h"

#include "core/memory.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace runtime_test;

constexpr uint32_t kFn = 0x00011000;   // a hooked guest function (low 29 bits)
constexpr uint32_t kRa = 0x80012344;   // where it returns to
constexpr uint32_t kWord = 0x24020007; // addiu v0, zero, 7

void entry_a(CPUState *, uint32_t) { log().push_back("a:" + current_id()); }
void entry_b(CPUState *, uint32_t) { log().push_back("b:" + current_id()); }
void entry_finish(CPUState *c, uint32_t)
{
    log().push_back("finish:" + std::to_string(psx_mod_finish_function(c)));
}
int filter_0(CPUState *, uint32_t)
{
    log().push_back("f0");
    return 0;
}
int filter_1(CPUState *, uint32_t)
{
    log().push_back("f1");
    return 1;
}

class Hooks : public vtest::MachineTest {
protected:
    void SetUp() override
    {
        vtest::MachineTest::SetUp();
        mod_clear_plugins_for_tests();
        log().clear();
        cpu.gpr[31] = kRa;
        cpu.pc = 0x80011000;
    }
};

struct EntryCase {
    const char *name;
    std::vector<std::pair<std::string, ModFunctionEntryCallback>> entries; // in plan order, plug-ins a, b...
    std::vector<std::pair<std::string, ModFunctionFilterCallback>> filters;
    int result;
    std::vector<std::string> log;
};

TEST_F(Hooks, EntryHooksAndFiltersRunInPlanOrderUntilOneEndsTheFunction)
{
    const std::vector<EntryCase> cases = {
        {"an entry hook that finishes keeps the next from running",
         {{"p.one", entry_finish}, {"p.two", entry_b}}, {}, 1, {"finish:1"}},
        {"a filter answering 0 lets the next hook and then the function run",
         {{"p.two", entry_b}}, {{"p.one", filter_0}}, 0, {"f0", "b:p.two"}},
        {"a filter answering non-zero skips the function",
         {{"p.two", entry_b}}, {{"p.one", filter_1}}, 1, {"f1"}},
        {"each hook runs for its own plug-in", {{"p.one", entry_a}, {"p.two", entry_b}}, {}, 0,
         {"a:p.one", "b:p.two"}},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        mod_clear_plugins_for_tests();
        for (const auto &[id, cb] : c.entries) ASSERT_TRUE(psx_mod_register_function_entry_plugin(id.c_str(), kFn, cb));
        for (const auto &[id, cb] : c.filters) ASSERT_TRUE(psx_mod_register_function_filter_plugin(id.c_str(), kFn, cb));
        activate({plugin("p.one"), plugin("p.two")});
        log().clear();
        cpu.pc = 0x80011000;
        // The dispatched address may carry other segment bits: only the low 29 bits are compared.
        EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80000000 | kFn), c.result);
        EXPECT_EQ(cpu.pc, c.result ? kRa : 0x80011000u);
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(current_id(), "-") << "the invocation context is put back";
        EXPECT_EQ(psx_mod_function_entry_active(), 0);
    }
}

TEST_F(Hooks, RegistrationWrappersRefuseWhatTheyCannotForward)
{
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, kFn, entry_a), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("p", 0, entry_a), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("p", kFn, nullptr), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("p", 0, filter_0), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("p", kFn, nullptr), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin(nullptr, 0x1F000000, entry_a), 0);
    EXPECT_EQ(psx_mod_register_instruction_plugin(nullptr, kFn, kWord, entry_a), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("p", kFn, entry_a), 1);
    EXPECT_EQ(psx_mod_register_instruction_plugin("p", kFn, kWord, entry_a), 1);
}

TEST_F(Hooks, FinishingIsRefusedOutsideAnEntryHookOfThatCpu)
{
    EXPECT_EQ(psx_mod_finish_function(&cpu), 0) << "no callback runs";
    static CPUState *other;
    static CPUState other_cpu;
    other = &other_cpu;
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFn, [](CPUState *, uint32_t) {
        log().push_back("other:" + std::to_string(psx_mod_finish_function(other)));
        log().push_back("null:" + std::to_string(psx_mod_finish_function(nullptr)));
    }));
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", kFn, kWord, [](CPUState *c, uint32_t) {
        log().push_back("insn:" + std::to_string(psx_mod_finish_function(c)));
    }));
    activate({plugin("p.one")});
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    psx_write_word(kFn, kWord);
    psx_mod_instruction(&cpu, kFn, kWord);
    EXPECT_EQ(log(), (std::vector<std::string>{"other:0", "null:0", "insn:0"}));
}

TEST_F(Hooks, InstructionHooksFireOnlyWhileTheirWordIsStillInRam)
{
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", 0x80000000 | kFn, kWord, [](CPUState *c, uint32_t pc) {
        log().push_back("insn:" + current_id() + ":" + std::to_string(pc == (0x80000000 | kFn)));
        c->gpr[0] = 5;  // r0 stays zero after the hook
        c->gpr[2] = 99; // other registers keep what the hook wrote
    }));
    activate({plugin("p.one")});
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
    psx_write_word(kFn, kWord);
    psx_mod_instruction(&cpu, 0x80000000 | kFn, kWord);
    EXPECT_EQ(log(), std::vector<std::string>{"insn:p.one:1"});
    EXPECT_EQ(cpu.gpr[0], 0u);
    EXPECT_EQ(cpu.gpr[2], 99u);

    log().clear();
    psx_mod_instruction(&cpu, kFn, kWord + 1); // another word fetched
    psx_write_word(kFn, 0);                    // the guest replaced its code
    psx_mod_instruction(&cpu, kFn, kWord);
    psx_mod_instruction(&cpu, 0xC0000000 | kFn, kWord); // outside the guest's address window
    EXPECT_TRUE(log().empty());
}

TEST_F(Hooks, AnInstructionHookFiresBeforeItsWordOnEveryPassOfAnInterpretedLoop)
{
    // At kFn: [hooked] addiu v0, zero, 7; addiu t0, t0, 1; bne t0, t3, kFn; nop; jr ra; nop
    static int fired = 0;
    fired = 0;
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", kFn, kWord, [](CPUState *c, uint32_t) {
        ++fired;
        c->gpr[4] += c->gpr[2]; // the v0 of the pass before: the hook runs ahead of its word
    }));
    activate({plugin("p.one")});
    const uint32_t code[] = {kWord, 0x25080001u, 0x150BFFFDu, 0, 0x03E00008u, 0};
    std::memcpy(memory_get_ram_ptr() + kFn, code, sizeof code);
    cpu.gpr[2] = 1;
    cpu.gpr[4] = cpu.gpr[8] = 0;
    cpu.gpr[11] = 3;
    cpu.gpr[31] = vtest::kGuestExit;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80000000u | kFn, vtest::kGuestExit), 1);
    EXPECT_EQ(cpu.pc, vtest::kGuestExit);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(cpu.gpr[4], 1u + 7u + 7u);
    EXPECT_EQ(cpu.gpr[2], 7u);
}

// The interpreter decides a jump's hooks, and its delay slot's, from the words it decoded there:
// a hook whose word is stored over them later fires from the next pass on.
TEST_F(Hooks, AnInstructionHookAtAJumpOrItsDelaySlotFiresOnceItsWordIsStoredThere)
{
    // At kFn: s0 = ra; loop: t0 += 1; jal f2 [hook: jal f]; addiu v0, v0, 2 [hook: addiu v0,
    // v0, 1]; bne t0, t3, loop; nop; jr s0; nop. f: jr ra; nop. f2: jr ra; nop.
    constexpr uint32_t kJump = kFn + 8, kSlot = kFn + 12, kF = 0x80000000u | (kFn + 0x20), kF2 = kF + 8;
    auto jal = [](uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); };
    const uint32_t jump_word = jal(kF), slot_word = 0x24420001u;
    static int fired[2];
    fired[0] = fired[1] = 0;
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", kJump, jump_word, [](CPUState *, uint32_t) { ++fired[0]; }));
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", kSlot, slot_word, [](CPUState *, uint32_t) { ++fired[1]; }));
    activate({plugin("p.one")});
    const uint32_t code[] = {0x03E08025u, 0x25080001u, jal(kF2), 0x24420002u, 0x150BFFFCu, 0,
                             0x02000008u, 0,           0x03E00008u, 0,         0x03E00008u, 0};
    for (uint32_t i = 0; i < 12; ++i) psx_write_word(0x80000000u | (kFn + 4 * i), code[i]); // as the guest would
    const struct {
        uint32_t store_at, word; // stored before the run (none: 0)
        int jump, slot;          // hooks fired in the run's three passes
        uint32_t v0;             // v0 after them
    } runs[] = {
        {0, 0, 0, 0, 6}, {0, 0, 0, 0, 6},                    // neither word there yet: decoded and run again
        {kJump, jump_word, 3, 0, 6}, {0, 0, 3, 0, 6},        // the jump's word
        {kSlot, slot_word, 3, 3, 3}, {0, 0, 3, 3, 3},        // the slot's too
    };
    for (const auto &r : runs) {
        if (r.store_at) psx_write_word(0x80000000u | r.store_at, r.word);
        fired[0] = fired[1] = 0;
        cpu.gpr[2] = cpu.gpr[8] = 0;
        cpu.gpr[11] = 3;
        cpu.gpr[31] = vtest::kGuestExit;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80000000u | kFn, vtest::kGuestExit), 1);
        EXPECT_EQ(cpu.pc, vtest::kGuestExit);
        EXPECT_EQ(fired[0], r.jump) << "stored at " << std::hex << r.store_at;
        EXPECT_EQ(fired[1], r.slot) << "stored at " << std::hex << r.store_at;
        EXPECT_EQ(cpu.gpr[2], r.v0);
    }
}

TEST_F(Hooks, AnInstructionHookThatMovesPcEndsTheProcess)
{
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.one", kFn, kWord, [](CPUState *c, uint32_t) { c->pc += 4; }));
    activate({plugin("p.one")});
    psx_write_word(kFn, kWord);
    EXPECT_DEATH(psx_mod_instruction(&cpu, kFn, kWord), "changed pc");
}

TEST_F(Hooks, GuestFunctionsRunNativelyAndReturnToRa)
{
    ASSERT_TRUE(psx_mod_register_guest_function_plugin("p.one", 0x0F000100, [](CPUState *c, uint32_t address) {
        c->gpr[2] = c->gpr[4] * 3; // v0 = a0 * 3
        log().push_back("guest:" + current_id() + ":" + std::to_string(address == 0x8F000100));
    }));
    activate({plugin("p.one")});
    EXPECT_EQ(g_psx_mod_guest_functions, 1u);
    cpu.gpr[4] = 14;
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000100), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.pc, kRa);
    EXPECT_EQ(log(), std::vector<std::string>{"guest:p.one:1"});
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x0F000104), 0) << "no guest function there";
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0xCF000100), 0) << "outside the guest's address window";
    EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, 0x0F000100), 0);
}

// While only the local player's view runs mods, a host_output plug-in's entry hook sees a copy of
// the CPU whose writes are dropped and whose reads are peeks; other hooks do not run.
TEST_F(Hooks, InTheOwnViewOnlyHostOutputEntryHooksRunAndChangeNothing)
{
    psx_write_word(0x100, 0x11223344);
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.view", kFn, [](CPUState *c, uint32_t) {
        c->write_word(0x100, 0xDEADBEEF);
        c->write_byte(0x101, 0);
        c->gpr[2] = 77;
        log().push_back("view:" + std::to_string(c->read_word(0x100) == 0x11223344) +
                        std::to_string(c->read_byte(0x101) == 0x33) + std::to_string(c->read_half(0x102) == 0x1122) +
                        ":finish " + std::to_string(psx_mod_finish_function(c)));
    }));
    ASSERT_TRUE(psx_mod_register_function_filter_plugin("p.filter", kFn, filter_1));
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.sim", kFn, entry_b));
    ASSERT_TRUE(psx_mod_register_guest_function_plugin("p.sim", 0x0F000100, entry_b));
    ASSERT_TRUE(psx_mod_register_instruction_plugin("p.sim", kFn, kWord, entry_b));
    ASSERT_TRUE(mod_register_vblank_plugin("p.sim", [] { log().push_back("vblank"); }));
    activate({plugin("p.view", "pkg", true), plugin("p.filter", "pkg", true), plugin("p.sim")});
    mod_runtime_state().own_view_only = true;
    psx_write_word(kFn, kWord);

    const uint64_t vblanks = g_mod_vblanks;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x0F000100), 0);
    psx_mod_instruction(&cpu, kFn, kWord);
    mod_runtime_on_vblank();
    EXPECT_EQ(log(), std::vector<std::string>{"view:111:finish 0"});
    EXPECT_EQ(psx_read_word(0x100), 0x11223344u);
    EXPECT_EQ(cpu.gpr[2], 0u) << "the hook saw a copy";
    EXPECT_EQ(g_mod_vblanks, vblanks + 1) << "VBlanks are counted all the same";
}

TEST_F(Hooks, TheHookContextIsSavedAndRestoredAroundGuestCode)
{
    static ModEntryHookContext inside{};
    static int saved_finish = -1;
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFn, [](CPUState *c, uint32_t) {
        psx_mod_finish_function(c);
        saved_finish = mod_runtime_function_entry_context_save(&inside);
        // An interrupt handler escapes back to the scheduler, which restores an all-zero record...
        const ModEntryHookContext empty{};
        mod_runtime_function_entry_context_restore(&empty);
        log().push_back("escaped:" + current_id() + std::to_string(psx_mod_function_entry_active()));
        // ...and the interrupt path puts the hook's context back.
        mod_runtime_function_entry_context_restore(&inside);
        log().push_back("back:" + current_id() + std::to_string(psx_mod_function_entry_active()));
    }));
    activate({plugin("p.one")});
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1) << "the finish request survived the restore";
    EXPECT_EQ(saved_finish, 1);
    EXPECT_EQ(inside.depth, 1);
    EXPECT_EQ(inside.cpu, &cpu);
    EXPECT_EQ(inside.finish_requested, 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"escaped:-0", "back:p.one1"}));
}

TEST_F(Hooks, ActivationRunsThePlansPlugInsAndTablesTheirHooks)
{
    ASSERT_TRUE(mod_register_activation_plugin("p.two", [] {
        log().push_back("activate:" + current_id());
        // A hook registered while activating takes effect in the same session.
        psx_mod_register_instruction_plugin("p.two", kFn, kWord, entry_b);
    }));
    ASSERT_TRUE(mod_register_vblank_plugin("p.one", [] { log().push_back("vblank:" + current_id()); }));
    ASSERT_TRUE(mod_register_vblank_plugin("p.two", [] { log().push_back("vblank:" + current_id()); }));
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.two", kFn, entry_b));
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFn, entry_a));
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.unlisted", kFn, entry_a));
    ModResolution plan;
    plan.plugins = {plugin("p.one", "one"), plugin("p.two", "two")};
    install(plan);
    uint64_t before = 0;
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    mod_runtime_activate_plugins();

    uint64_t after = 0;
    LaunchTimingRecord r[3];
    ASSERT_EQ(host_launch_timing_snapshot(r, 3, &after, nullptr), 3u);
    ASSERT_EQ(after, before + 3);
    EXPECT_EQ(std::string(host_launch_timing_stage_name(r[0].stage)) + " " + r[0].package, "plugin_callback one")
        << "a plug-in without an activation callback is timed too";
    EXPECT_EQ(std::string(host_launch_timing_stage_name(r[1].stage)) + " " + r[1].package, "plugin_callback two");
    EXPECT_EQ(std::string(host_launch_timing_stage_name(r[2].stage)), "plugin_activation");
    EXPECT_EQ(r[2].ok, 1u);

    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2) << "the unlisted plug-in stays inert";
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);
    psx_write_word(kFn, kWord);
    psx_mod_function_entry(&cpu, kFn);
    psx_mod_instruction(&cpu, kFn, kWord);
    mod_runtime_on_vblank();
    EXPECT_EQ(log(), (std::vector<std::string>{"activate:p.two", "a:p.one", "b:p.two", "b:p.two", "vblank:p.one",
                                               "vblank:p.two"}));
}

TEST_F(Hooks, ActivationWithoutACommittedPlanLeavesEveryTableEmpty)
{
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.one", kFn, entry_a));
    mod_runtime_activate_plugins();
    LaunchTimingRecord r;
    ASSERT_EQ(host_launch_timing_snapshot(&r, 1, nullptr, nullptr), 1u);
    EXPECT_EQ(std::string(host_launch_timing_stage_name(r.stage)), "plugin_activation");
    EXPECT_EQ(r.ok, 1u);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(g_psx_mod_guest_functions, 0u);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
}

TEST_F(Hooks, TheTitlesNetplayHooksRunOnlyInANetplaySessionOrTheOfflineProbe)
{
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, entry_a), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(kFn, nullptr), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFn, nullptr), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(kFn, entry_a), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80000000 | kFn, entry_a), 1) << "already there";
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFn, filter_1), 1);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
    // There is no netplay session here, so the title's hooks stay quiet.
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    EXPECT_TRUE(log().empty());
}

TEST_F(Hooks, TheOfflineProbeRunsTheTitlesNetplayHooksOutsideASession)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    ASSERT_EQ(psx_game_register_netplay_function_entry(kFn, entry_a), 1);
    ASSERT_EQ(psx_game_register_netplay_function_filter(kFn, filter_1), 1);
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1);
    EXPECT_EQ(cpu.pc, kRa);
    EXPECT_EQ(log(), (std::vector<std::string>{"a:-", "f1"})) << "no invocation frame for the title's hooks";
}

TEST(InternalResolution, AcceptsZeroOrLineCountsFrom120To8192AndKeepsTheOldValueOtherwise)
{
    const struct {
        unsigned lines;
        int accepted;
    } cases[] = {{120, 1}, {119, 0}, {8192, 1}, {8193, 0}, {0, 1}, {480, 1}, {~0u, 0}};
    int expect = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.accepted) << c.lines;
        if (c.accepted) expect = int(c.lines);
        EXPECT_EQ(psx_mod_internal_resolution_request(), expect) << c.lines;
    }
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}

} // namespace
