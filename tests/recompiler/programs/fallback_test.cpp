// Jumps to code no static rule finds (guest/fallback.S, translated from its PS-X EXE with only
// what control flow reaches): a JALR into the middle of a function, a JALR to a function nothing
// static reaches, and a switch through a table the analysis cannot see.
//
// Translated without seeds (test_recomp_fallback), each runs in the interpreter from its target and
// goes back to translated code at the next block start: the words of the untranslated code are in
// the interpreter's executed-word record, the block starts after them are not, and the run ends as
// the interpreter's own run of the program does.
//
// Translated with the seeds of the seeding pass (test_recomp_fallback_seeded, RECOMP_SEEDS_FILE):
// the seeds name the two called targets as entries and the cases as blocks of the switch's
// function, and nothing of the program runs in the interpreter.

#include <cstdio>
#include <fstream>
#include <set>

#include "tests/recompiler/programs/exe_program.h"

namespace {

// Worked out from guest/fallback.S.
const uint32_t kExpected[] = {2022, 1013, 41, 24, 101, 12, 14};

using Fallback = ExeProgram;

#ifndef RECOMP_SEEDS_FILE

TEST_F(Fallback, UntranslatedTargetsRunInTheInterpreterAndHandBackAtTheNextBlockStart)
{
    // What the translation holds: none of the targets, the block starts after each.
    struct Where {
        const char *name;
        bool row;
    };
    for (const Where &w : std::vector<Where>{{"mid_inside", false}, {"hidden_fn", false}, {"pick_case1", false},
                                             {"pick_case3", false}, {"mid_host", true}, {"mid_loop", true},
                                             {"after_mid", true}, {"after_hidden", true}, {"leaf", true},
                                             {"pick_join", true}})
        EXPECT_EQ(w.row, psx_game_is_function_entry(sym(w.name)) != 0) << w.name;

    const uint64_t handoffs = g_dirty_ram_native_handoffs;
    run();
    if (HasFatalFailure()) return;
    EXPECT_GT(g_dirty_ram_native_handoffs, handoffs) << "interpreted code never handed back to translated code";

    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(kExpected[i], vtest::guest_result(i)) << "result " << i;

    // Interpreted: the words from each target up to the next block start (the middle entry's one
    // instruction, the whole hidden function, the two cases taken).
    for (const char *name : {"mid_inside", "pick_case1", "pick_case3"})
        EXPECT_TRUE(interpreted(sym(name))) << name << " did not run in the interpreter";
    for (uint32_t a = sym("hidden_fn"); a < sym("pick"); a += 4) EXPECT_TRUE(interpreted(a)) << std::hex << a;
    // Translated: the block starts the interpreter came back to, and what runs only from them.
    for (const char *name : {"mid_loop", "after_mid", "after_hidden", "pick_join", "leaf", "main", "mid_host", "pick"})
        EXPECT_FALSE(interpreted(sym(name))) << name << " ran in the interpreter";
    EXPECT_FALSE(interpreted(sym("pick_case0"))) << "a case the run never took";

    expect_interpreter_end();
}
#else
TEST_F(Fallback, TheSeedingPassNamesTheTargetsAndAfterItNothingRunsInTheInterpreter)
{
    const auto hex = [](uint32_t a) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", a);
        return std::string(b);
    };
    const std::string jump = hex(sym("pick_jump"));
    std::ifstream in(RECOMP_SEEDS_FILE);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.insert(line);
    // Calls (JAL, JALR) give entries; the JR of the switch gives blocks of its function; returns
    // through ra give nothing.
    const std::set<std::string> want = {hex(sym("main")),
                                        hex(sym("mid_host")),
                                        hex(sym("mid_inside")),
                                        hex(sym("leaf")),
                                        hex(sym("hidden_fn")),
                                        hex(sym("pick")),
                                        "block " + hex(sym("pick_case1")) + " " + jump,
                                        "block " + hex(sym("pick_case3")) + " " + jump};
    EXPECT_EQ(want, lines);
    for (const char *name : {"mid_inside", "hidden_fn", "pick_case1", "pick_case3"})
        EXPECT_TRUE(psx_game_is_function_entry(sym(name))) << name << " has no row";

    const uint64_t insns = g_dirty_ram_insns_run;
    run();
    if (HasFatalFailure()) return;
    expect_nothing_interpreted(insns);
    if (HasFatalFailure()) return;
    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(kExpected[i], vtest::guest_result(i)) << "result " << i;
    expect_interpreter_end();
}
#endif

} // namespace
