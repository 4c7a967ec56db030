// A translated guest program checked against the interpreter. Built twice per program into test
// executables of its own (translated/translate.cmake, vandoriel_add_translated_test): with the
// program's title image translated in trace mode (RECOMP_TRACED 1: every block end calls
// vandoriel_recomp_trace_block, so every block end also writes the registers back), and as a
// title is translated, without it (RECOMP_TRACED 0).
//
// The program (RECOMP_FOLDER/RECOMP_NAME, a guest test program) runs from the same start once as
// translated code, dispatched through the title image's lookup, and once in the interpreter, which
// never hands back to compiled code. The tests compare:
//   - the end: every register, hi and lo, all of guest RAM and the guest cycle count;
//   - traced: every block end: the registers, hi, lo, the guest cycle count and the program's
//     memory (its image, bss, stack and result words) against the interpreter at the same address;
//   - traced: every block's loads and stores, recorded from the translated code and replayed in the
//     interpreter by the lock-step verifier;
//   - untraced: the loads, stores and end registers of every dispatch of translated code, recorded
//     and replayed the same way in the verifier's function window;
//   - with RECOMP_CALLEE (a leaf of the program whose result is word 62) rewritten in RAM before
//     the run: its new code runs, and the run ends as the interpreter's run of the rewritten
//     program does.
// A translated run really is translated: no word of the program's text is marked as executed by
// the interpreter, and no dispatch reached unknown code.

#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/digest.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "debug/trace_rings.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interpreter.h"
#include "overlay/lockstep.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tools/psexe/elf32.h"
#include "translated/psx_image.h"

#ifndef RECOMP_FOLDER
#error "RECOMP_FOLDER and RECOMP_NAME name the guest program"
#endif
#ifndef RECOMP_TRACED
#error "RECOMP_TRACED says whether the title image was translated in trace mode"
#endif

namespace {

struct Snapshot {
    uint32_t next;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint64_t cycles;
    uint64_t memory;
};

enum class Trace { Off, Snapshots, LockStep };
Trace g_mode = Trace::Off;
std::vector<Snapshot> g_trace;
uint64_t g_leaders = 0;

// The memory a program works in: its image and bss, its stack page and its result words.
struct Range {
    uint32_t lo, hi; // physical
};
std::vector<Range> g_ranges;

uint64_t memory_hash()
{
    XXH3_state_t *st = XXH3_createState();
    XXH3_64bits_reset(st);
    for (const Range &r : g_ranges) XXH3_64bits_update(st, memory_get_ram_ptr() + r.lo, r.hi - r.lo);
    const uint64_t h = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    return h;
}

Snapshot snapshot(const CPUState *ctx, uint32_t next)
{
    Snapshot s;
    s.next = next;
    std::memcpy(s.gpr, ctx->gpr, sizeof s.gpr);
    s.hi = ctx->hi;
    s.lo = ctx->lo;
    s.cycles = psx_get_cycle_count();
    s.memory = memory_hash();
    return s;
}

} // namespace

// Called by the translated code at every block end (trace mode), after the cycle flush.
extern "C" void vandoriel_recomp_trace_block(CPUState *ctx, uint32_t next)
{
    switch (g_mode) {
    case Trace::Snapshots: g_trace.push_back(snapshot(ctx, next)); break;
    case Trace::LockStep:
        ls_at_leader(next, ctx);
        g_leaders++;
        break;
    case Trace::Off: break;
    }
}

namespace {

class TranslatedProgram : public ::testing::Test {
public:
    void SetUp() override { boot(); }

    // A fresh machine with the program loaded, its text registered as the reference the title
    // image's intact test compares against.
    void boot()
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, RECOMP_FOLDER, RECOMP_NAME, &err)) << err;
        entry = cpu.pc;
        const PsxTitleImageRecord *img = psx_title_image();
        ASSERT_NE(nullptr, img);
        // The title image's code ranges span the text; keep a reference copy of it.
        text_lo = img->code_ranges[0].start & 0x1FFFFFFFu;
        text_hi = text_lo;
        for (uint32_t i = 0; i < img->code_range_count; i++) {
            const GameCodeRange &r = img->code_ranges[i];
            text_lo = std::min(text_lo, r.start & 0x1FFFFFFFu);
            text_hi = std::max(text_hi, (r.start & 0x1FFFFFFFu) + r.length);
        }
        reference.assign(memory_get_ram_ptr() + text_lo, memory_get_ram_ptr() + text_hi);
        dirty_ram_register_text_image(text_lo, reference.data(), uint32_t(reference.size()));
        g_ranges = {{img->text_page_lo, img->text_page_lo + img->text_page_span},
                    {0x1FF000u, 0x200000u},
                    {vtest::kGuestResults & 0x1FFFFFu, (vtest::kGuestResults & 0x1FFFFFu) + 0x100u}};
    }

    // Dispatches translated code from the entry until the program returns; unless the run is
    // replayed, no word of the text may have run in the interpreter.
    // With rewritten set, a dispatch the title image declines (its text no longer intact) runs
    // in the interpreter through the dirty-RAM dispatcher, as the core's dispatch loop does.
    void run_translated(bool replayed = false, bool windows = false, bool rewritten = false)
    {
        const uint64_t unknown = crash_trace_unknown_seq_get();
        uint32_t pc = entry;
        for (int i = 0; i < 10000000 && pc != vtest::kGuestExit; i++) {
            cpu.pc = 0;
            if (windows) {
                // One function window a dispatch: recorded from its start, replayed at its end.
                ls_func_enter(pc, 0);
                ls_at_leader(pc, &cpu);
            }
            if (rewritten && !psx_dispatch_game_compiled(&cpu, pc)) {
                cpu.pc = 0;
                ASSERT_EQ(1, dirty_ram_dispatch(&cpu, pc, vtest::kGuestExit)) << std::hex << pc;
                declined++;
            } else if (!rewritten) {
                ASSERT_EQ(1, psx_dispatch_game_compiled(&cpu, pc)) << "no translation runs at " << std::hex << pc;
            }
            if (windows) {
                ls_func_exit(pc, &cpu, 1);
                dispatches++;
            }
            pc = cpu.pc;
            ASSERT_NE(0u, pc) << "the translated code left nothing to run";
        }
        ASSERT_EQ(vtest::kGuestExit, pc);
        ASSERT_EQ(unknown, crash_trace_unknown_seq_get()) << "a dispatch reached no code";
        if (replayed) return;
        for (uint32_t p = text_lo; p < text_hi; p += 4)
            ASSERT_FALSE(g_dirty_ram_exec_pc_bitmap[p >> 5] & (1u << ((p >> 2) & 7u)))
                << "the interpreter ran the translated word at " << std::hex << p;
    }

    // Steps the interpreter from the entry (calls are plain jumps: nothing runs natively),
    // calling at(pc) after every instruction, branches with their delay slot.
    template <class F> void run_interpreted(F at)
    {
        psx_title_image_install(nullptr);
        g_precise_mode = 1;
        uint32_t pc = entry;
        for (uint64_t n = 0; n < 100000000 && pc != vtest::kGuestExit; n++) {
            uint32_t word = 0;
            ASSERT_TRUE(psx_peek_word(pc, &word)) << std::hex << pc;
            uint32_t next = pc + 4;
            cpu.pc = 0;
            const int moved = exec_one_fetched(&cpu, pc, word, &next);
            ASSERT_FALSE(g_unsupported_seen) << "the interpreter cannot run " << std::hex << word << " at " << pc;
            pc = moved ? cpu.pc : next;
            at(pc);
        }
        ASSERT_EQ(vtest::kGuestExit, pc);
    }

    CPUState cpu{};
    uint32_t entry = 0, text_lo = 0, text_hi = 0;
    uint64_t dispatches = 0, declined = 0;
    std::vector<uint8_t> reference;
};

// The end of the run just made (registers, RAM, guest cycles) against the interpreter's run of the
// same program from a fresh machine, prepared by prepare.
template <class F> void expect_interpreter_end(TranslatedProgram &t, CPUState &cpu, F prepare)
{
    const CPUState translated = cpu;
    const uint64_t cycles = psx_get_cycle_count();
    const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());

    t.boot();
    prepare();
    // The interpreter the way the dirty-RAM dispatcher drives it, with no title image to hand
    // back to.
    psx_title_image_install(nullptr);
    uint32_t stopped = 0;
    ASSERT_TRUE(vtest::run_guest(&cpu, 10000000, &stopped)) << std::hex << stopped;
    for (int r = 0; r < 32; r++) EXPECT_EQ(cpu.gpr[r], translated.gpr[r]) << "r" << r;
    EXPECT_EQ(cpu.hi, translated.hi);
    EXPECT_EQ(cpu.lo, translated.lo);
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    EXPECT_EQ(0, std::memcmp(ram.data(), memory_get_ram_ptr(), ram.size())) << "guest RAM differs";
}

TEST_F(TranslatedProgram, EndsWithTheRegistersRamAndCyclesOfTheInterpreter)
{
    run_translated();
    if (HasFatalFailure()) return;
    expect_interpreter_end(*this, cpu, [] {});
}

// With PGXP on every block runs its general version from its start (the registers in the CPU state,
// the unit's helpers, the PGXP hooks, whose store records show that it ran): the run ends as the
// interpreter's does, cycles included.
TEST_F(TranslatedProgram, WithPgxpOnEveryBlockRunsItsGeneralVersionAndEndsAsTheInterpreterDoes)
{
    const PgxpStoreRecord *ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t stores = pgxp_store_ring(&ring, &capacity);
    pgxp_set_enabled(1);
    ASSERT_EQ(1, g_pgxp_active);
    run_translated();
    pgxp_set_enabled(0);
    if (HasFatalFailure()) return;
    EXPECT_GT(pgxp_store_ring(&ring, &capacity), stores) << "no store went through a general version's PGXP hook";
    expect_interpreter_end(*this, cpu, [] {});
}

#ifdef RECOMP_CALLEE
TEST_F(TranslatedProgram, ACalleeRewrittenInRamRunsItsNewCode)
{
    guest_elf::Elf elf("test");
    uint32_t callee = 0;
    ASSERT_TRUE(elf.load(VANDORIEL_GUEST_DIR "/" RECOMP_FOLDER "_" RECOMP_NAME ".elf") && elf.symbol(RECOMP_CALLEE, callee));
    // Guest stores of jr ra; addiu v0, a0, 2 over the callee's return of its argument plus one.
    const auto rewrite = [callee] {
        psx_write_word(callee, 0x03E00008u);
        psx_write_word(callee + 4, 0x24820002u);
    };
    rewrite();
    run_translated(true, false, true);
    if (HasFatalFailure()) return;
    EXPECT_GT(declined, 0u) << "the title image ran the rewritten callee's translation";
    EXPECT_EQ(vtest::guest_result(0) + 2u, vtest::guest_result(62)) << "the callee's translation ran";
    expect_interpreter_end(*this, cpu, rewrite);
}
#endif

#if RECOMP_TRACED
// The translated run's snapshot at every block end against the interpreter's at the same address.
void expect_every_block_end_agrees(TranslatedProgram &t, CPUState &cpu, bool pgxp)
{
    g_mode = Trace::Snapshots;
    g_trace.clear();
    pgxp_set_enabled(pgxp ? 1 : 0);
    t.run_translated();
    pgxp_set_enabled(0);
    if (::testing::Test::HasFatalFailure()) return;
    g_mode = Trace::Off;
    ASSERT_FALSE(g_trace.empty());

    t.boot();
    size_t i = 0;
    t.run_interpreted([&](uint32_t pc) {
        if (i >= g_trace.size() || pc != g_trace[i].next) return;
        const Snapshot s = snapshot(&cpu, pc), &tr = g_trace[i];
        for (int r = 0; r < 32; r++)
            ASSERT_EQ(s.gpr[r], tr.gpr[r]) << "r" << r << " at block end " << i << " (next 0x" << std::hex << pc << ")";
        ASSERT_EQ(s.hi, tr.hi) << "block end " << i;
        ASSERT_EQ(s.lo, tr.lo) << "block end " << i;
        ASSERT_EQ(s.cycles, tr.cycles) << "guest cycles at block end " << i << " (next 0x" << std::hex << pc << ")";
        ASSERT_EQ(s.memory, tr.memory) << "program memory at block end " << i << " (next 0x" << std::hex << pc << ")";
        i++;
    });
    EXPECT_EQ(g_trace.size(), i) << "the interpreter never reached the translated code's block ends from " << i;
}

TEST_F(TranslatedProgram, AgreesWithTheInterpreterAtEveryBlockEnd)
{
    expect_every_block_end_agrees(*this, cpu, false);
}

// The same with every block in its general version.
TEST_F(TranslatedProgram, AgreesWithTheInterpreterAtEveryBlockEndWithPgxpOn)
{
    expect_every_block_end_agrees(*this, cpu, true);
}

TEST_F(TranslatedProgram, LockStepReplayOfEveryBlockAgrees)
{
    ls_set_window(0, 0xFFFFFFFFu);
    g_mode = Trace::LockStep;
    // The first block starts at the entry; every block end replays the block it ends (the last
    // one ends at the exit address) and records the next.
    ls_at_leader(entry, &cpu);
    run_translated(true);
    if (HasFatalFailure()) return;
    g_mode = Trace::Off;
    char buf[8192];
    const std::string report(buf, ls_get_diverge_json(buf, sizeof buf));
    EXPECT_NE(std::string::npos, report.find("\"found\":0")) << report;
    EXPECT_NE(std::string::npos, report.find("\"blocks_checked\":" + std::to_string(g_leaders) + ",")) << report;
    EXPECT_GT(g_leaders, 1u);
}
#else
TEST_F(TranslatedProgram, LockStepReplayOfEveryDispatchAgrees)
{
    ls_func_set_window(0, 0xFFFFFFFFu);
    run_translated(true, true);
    if (HasFatalFailure()) return;
    ls_func_set_window(0, 0);
    char buf[8192];
    const std::string report(buf, ls_get_func_json(buf, sizeof buf));
    EXPECT_NE(std::string::npos, report.find("\"found\":0")) << report;
    EXPECT_NE(std::string::npos, report.find("\"segments_checked\":" + std::to_string(dispatches) + ",")) << report;
    EXPECT_GT(dispatches, 1u);
}
#endif

// The image is translated from the program's ELF; the PS-X EXE the guest toolchain makes from the
// same ELF is what a disc would carry. Its body, registered as start-up registers a disc's boot
// executable, must be recognised as the image's source: same load address, the translated bytes
// first, nothing but the EXE's zero padding after them.
TEST(TranslatedProgramImage, RecognisesThePsxExeMadeFromTheSameProgramAsItsSource)
{
    const std::string path = std::string(VANDORIEL_GUEST_DIR) + "/" RECOMP_FOLDER "_" RECOMP_NAME ".exe";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 2048u) << path;
    const auto le32 = [&](size_t off) {
        return uint32_t(exe[off]) | uint32_t(exe[off + 1]) << 8 | uint32_t(exe[off + 2]) << 16 | uint32_t(exe[off + 3]) << 24;
    };
    const uint32_t load = le32(0x18) & 0x1FFFFFFFu;
    const std::vector<uint8_t> body(exe.begin() + 2048, exe.end());

    const PsxTitleImageRecord *img = psx_title_image();
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(img->source_lo, load);
    ASSERT_GT(img->source_size, 0u);
    ASSERT_LE(img->source_size, body.size());
    EXPECT_TRUE(std::all_of(body.begin() + img->source_size, body.end(), [](uint8_t b) { return b == 0; }));
    uint8_t sha[32];
    psx_sha256_compute(body.data(), img->source_size, sha);
    EXPECT_EQ(0, std::memcmp(sha, img->source_sha256, sizeof sha));
    EXPECT_EQ(1, psx_title_image_source_matches(load, body.data(), uint32_t(body.size())));
}

} // namespace
