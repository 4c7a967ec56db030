// Native shard calls (see shard_loader.h): the runtime service table shard libraries receive, the
// call of one shard function with what is recorded and switched around it, the services of the
// table this module provides (guest calls, interrupt check points, cycle charging, bad-entry
// reports), and the switches that govern native execution (native switch, blocklist, load freeze,
// interrupt policy, unit deferral, entry probe).
//
// Emulation thread; the service table is also filled by whoever asks for it first (the BIOS module
// loader may, on the main thread), always with the same values.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/coherence.h"
#include "core/cycle_shares.h"
#include "core/cycle_scale.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/exec_phase.h"
#include "core/gte.h"
#include "core/gte_enhance.h"
#include "core/io_window.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "core/interrupts.h"
#include "gpu/widescreen.h"
#include "gpu/ws_sites.h"
#include "mods/mod_runtime.h"
#include "overlay/dispatch_probe.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_internal.h"
#include "overlay/shard_loader.h"
#include "overlay/slices.h"


namespace shard {

// Indices into s_cand of the shard functions now on the native stack, innermost last. run_native
// pushes and pops them, and resume_in_innermost reads the top one to learn which guest code is
// running.
int32_t s_active_stack[kActiveStackCap];
int32_t s_active_depth = 0;
// Entry address of the shard function now running, 0 outside native code. run_native saves and
// restores it around a call, so after a nested call it names the outer function again.
uint32_t s_native_inprogress = 0;
int32_t s_native_exec = 1;
// Raised by psx_native_bad_entry while a shard function runs; run_native clears it once the
// function is back and turns it into its return value 0.
int32_t g_native_bad_entry = 0;
int32_t s_suppress_irq = 0;
// Counts the check points seen by the rate limit alone. It stands still while s_irq_ratelimit is 0
// or suppression is off, since the test in check_point short-circuits before the increment.
uint32_t s_irq_callcount = 0;
uint64_t s_irq_suppressed = 0;
uint64_t s_would_run_native = 0;
int s_perf_diag = 0;

} // namespace shard

using namespace shard;

namespace {

// ---- The runtime service table --------------------------------------------------------------------

void *s_callbacks[OVERLAY_SERVICE_SLOTS];

// Shards receive the address of this table through one slot and not a copy, so it has to live as
// long as any library; static storage gives that.
const OverlayPgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                           psx_pgxp_cop2};

// Turning a function pointer into a void pointer is only conditionally supported by C++, but POSIX
// hosts allow it (dlsym depends on it). It lets functions and variables share one table of plain
// pointers.
template <typename F> void *slot(F *fn) { return reinterpret_cast<void *>(fn); }

// ---- Native execution state -----------------------------------------------------------------------

uint32_t s_bad_entry_owner = 0, s_bad_entry_pc = 0;
// Counts every report, while the owner and pc beside it keep only the latest one.
uint64_t s_bad_entry_count = 0;

// Has to stay a power of two: s_nring_pos runs on freely and wraps at 2^32, and the slot sequence
// stays unbroken across that wrap only if the size divides 2^32.
constexpr uint32_t kRingSize = 16384;
// One native call. seq starts at 1, so 0 marks a slot not written yet; returned stays 0 while the
// call is still on the stack, which shows in a dump where execution got stuck or left without
// returning.
struct NativeCallRecord {
    uint32_t address, crc, frame;
    uint64_t seq;
    uint32_t returned;
};
NativeCallRecord s_nring[kRingSize];
uint32_t s_nring_pos = 0;
uint64_t s_nring_seq = 0;
uint64_t s_native_calls_total = 0;

// A slot of a direct-mapped table with no chaining: an entry that hashes to a taken slot replaces
// its holder, so the counts are a sample and not exact totals. Filled only while s_perf_diag is
// set.
struct HotEntry {
    uint32_t entry;
    uint64_t count;
};
HotEntry s_native_hot[256];

// Blocked addresses are kept in physical form and searched linearly for each query, so the list is
// meant to stay short; additions beyond the cap are refused.
constexpr int kBlockCap = 64;
uint32_t s_native_block[kBlockCap];
int s_native_block_n = 0;
uint64_t s_native_block_hits = 0;

int32_t s_load_freeze = 0;

// The rate limit has effect only while s_suppress_irq is set: 0 then holds back every check point,
// N lets each Nth through. The budget works independently of that switch, and 0 turns it off.
uint32_t s_irq_ratelimit = 0, s_irq_budget_cycles = 0;
// All bits set means that no check has been noted yet, so the first one under a budget passes
// whatever the clock reads.
uint64_t s_irq_last_check_cycle = ~0ull;
int s_irq_suppress_cdrom_only = 0, s_irq_defer_cdrom = 0, s_irq_post_dispatch_pump = 0;
// Outcomes of check_point. Each call adds to exactly one of the six, so their sum is the number of
// check points reached.
uint64_t s_ci_skip_unit = 0, s_ci_skip_supp = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0, s_ci_skip_deliv = 0,
         s_ci_enter = 0;

// -1 until overlay_unit_defer_enabled first reads the environment, then 0 or 1 for the rest of the
// run.
int s_unit_defer = -1;

// The entry probe.
uint32_t s_cps_probe_pc = 0, s_cps_probe_count = 0, s_cps_probe_found = 0, s_cps_probe_ncand_inrange = 0;
// For the candidate index, -2 means no lookup of the probed address since the probe was set and -1
// a lookup that found nothing. In the other three, -1 means not known yet or not applicable.
int32_t s_cps_probe_ci = -2, s_cps_probe_nrange = -1, s_cps_probe_matched = -1, s_cps_probe_outcome = -1;

// True when fewer than the budget's cycles passed since the last check (else the check is noted).
bool within_budget()
{
    // With a budget of 1000 and the last check at cycle 5000, a call at 5400 answers true and
    // changes nothing; one at 6000 answers false and becomes the new reference. Asking therefore
    // has a side effect: call it only when a false answer really leads to a check.
    if (!s_irq_budget_cycles) return false;
    const uint64_t now = psx_cycle_count;
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) return true;
    s_irq_last_check_cycle = now;
    return false;
}

// Tells whether execution would resume in the code now running: at the guest return address
// (register 31), or inside a range of the innermost shard function, in that function's own
// segment.
bool resume_in_innermost(CPUState *ctx, uint32_t resume)
{
    if (resume == ctx->gpr[31]) return true;
    if (s_active_depth <= 0) return false;
    // The index is clamped to the last slot of the stack, so a depth above the cap could not read
    // past the array.
    const OverlayCandidate &c = s_cand[s_active_stack[(s_active_depth > kActiveStackCap ? kActiveStackCap : s_active_depth) - 1]];
    // The top three bits are the segment and the rest the physical address: 0x80012340 splits into
    // 0x80000000 and 0x00012340. The ranges are compared in physical form, so without this test an
    // alias of the same code in another segment would match too.
    if ((resume & 0xE0000000u) != c.segment) return false;
    const uint32_t p = resume & 0x1FFFFFFFu;
    for (int r = 0; r < c.range_count; r++)
        if (p >= c.range_start[r] && p - c.range_start[r] < c.range_len[r]) return true;
    return false;
}

// The gates run from cheap to costly, and their order decides which counter a check point lands
// in. With a policy in force, for instance, it counts as suppressed even if no interrupt is
// pending. resume is used only when at is true.
inline __attribute__((always_inline)) void check_point(CPUState *ctx, bool at, uint32_t resume)
{
    // The common case first: no deferral, no policy, nothing pending (counted as the full path
    // counts it).
    if (!(g_call_unit_depth | uint32_t(s_in_shadow) | uint32_t(s_suppress_irq) | uint32_t(s_irq_suppress_cdrom_only) |
          s_irq_budget_cycles | (i_stat & i_mask))) {
        s_ci_skip_none++;
        return;
    }
    // Inside a call unit nothing is delivered, and the return comes before the policies are
    // evaluated, so neither the rate-limit count nor the budget's reference cycle moves.
    if (g_call_unit_depth > 0) {
        s_ci_skip_unit++;
        return;
    }
    // Evaluation stops at the first policy that holds. Shadow runs come first and so do not
    // advance the rate limit; within_budget comes last because it notes a check when it answers
    // false. With a rate limit of 3, calls 1 and 2 are suppressed and call 3 goes on. The value 4
    // is the CD-ROM bit, so that policy holds only when the CD-ROM is the sole source pending.
    const bool suppressed = s_in_shadow ||
                            (s_suppress_irq && (s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0)) ||
                            (s_irq_suppress_cdrom_only && (i_stat & i_mask) == 4u) || within_budget();
    if (suppressed) {
        s_irq_suppressed++;
        s_ci_skip_supp++;
        return;
    }
    // The shortcut at the top is skipped whenever a policy is set, so the pending test is needed
    // again here.
    if ((i_stat & i_mask) == 0) {
        s_ci_skip_none++;
        return;
    }
    // Bit 0 of the status register is the current interrupt enable and bit 10 (0x400) the mask bit
    // of the line the PlayStation's interrupt controller drives; both have to be set for the CPU
    // to take the interrupt.
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!(sr & 1u) || !(sr & 0x400u)) {
        s_ci_skip_sr++;
        return;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        s_ci_skip_deliv++;
        return;
    }
    s_ci_enter++;
    const bool quiet = at && resume_in_innermost(ctx, resume);
    // A counter and not a flag, so nested check points can each raise and lower it; the decrement
    // after the delivery has to pair with this increment.
    if (quiet) g_idle_note_suppress++;
    // The CD-ROM request is hidden from the delivery and put back afterwards. It stays pending for
    // a later check outside this path while the other sources are served now.
    const bool defer = s_irq_defer_cdrom && (i_stat & 4u);
    if (defer) i_stat &= ~4u;
    if (at) psx_check_interrupts_at(ctx, resume);
    else psx_check_interrupts(ctx);
    if (defer) i_stat |= 4u;
    if (quiet) g_idle_note_suppress--;
}

// Base 0 lets the prefix decide: "0x10" reads as 16, "10" as 10 and "010" as octal 8. Guest
// addresses in hexadecimal therefore need the 0x. Text without a number gives 0.
uint32_t read_number(const char *text) { return uint32_t(std::strtoul(text, nullptr, 0)); }

} // namespace

// ---- Shared with the loader and the shadow comparison ---------------------------------------------

namespace shard {

// Writes the same values each time, so it may be called repeatedly. A slot number is part of the
// contract with libraries already built: a service must keep its slot.
void fill_service_table(void)
{
    void **t = s_callbacks;
    // Shards get the wrappers of this module here and not the core functions, so that their guest
    // calls are probed and their interrupt checks pass through the policies.
    t[OVERLAY_SLOT_DISPATCH_CALL] = slot(overlay_dispatch_call_probed);
    t[OVERLAY_SLOT_CHECK_INTERRUPTS] = slot(overlay_ci_wrapper);
    t[OVERLAY_SLOT_CHECK_INTERRUPTS_AT] = slot(overlay_ci_at_wrapper);
    t[OVERLAY_SLOT_CPU_CHARGE] = slot(overlay_cpu_charge);
    t[OVERLAY_SLOT_GTE_EXECUTE] = slot(gte_execute);
    t[OVERLAY_SLOT_SYSCALL] = slot(psx_syscall);
    t[OVERLAY_SLOT_UNKNOWN_DISPATCH] = slot(psx_unknown_dispatch);
    t[OVERLAY_SLOT_RESERVED] = nullptr;
    t[OVERLAY_SLOT_RESTORE_STATE_ESCAPE] = slot(psx_restore_state_escape);
    // These slots hold addresses of variables and not functions: a shard reads and writes the
    // runtime's live state through them.
    t[OVERLAY_SLOT_CALL_BAIL] = &g_psx_call_bail;
    t[OVERLAY_SLOT_BAIL_FIRST] = &g_psx_bail_first;
    t[OVERLAY_SLOT_BAIL_RESOLVED] = &g_psx_bail_resolved;
    t[OVERLAY_SLOT_WS_BACKDROP_X] = slot(psx_ws_backdrop_x);
    t[OVERLAY_SLOT_WS_X_MARGIN] = slot(psx_ws_x_margin);
    t[OVERLAY_SLOT_WS_SPRITE_TAG] = slot(psx_ws_sprite_tag);
    t[OVERLAY_SLOT_WS_BACKDROP_VALUE] = slot(psx_ws_backdrop_value);
    t[OVERLAY_SLOT_BAD_ENTRY] = slot(psx_native_bad_entry);
    // The timed loads with the direct RAM path in front of the memory bus: the same accounting and
    // values as the bus path, which they take for everything but plain RAM.
    t[OVERLAY_SLOT_LOAD_WORD] = slot(psx_cyc_load_word);
    t[OVERLAY_SLOT_LOAD_HALF] = slot(psx_cyc_load_half);
    t[OVERLAY_SLOT_LOAD_BYTE] = slot(psx_cyc_load_byte);
    t[OVERLAY_SLOT_LWC2_READ] = slot(psx_cyc_lwc2_read);
    t[OVERLAY_SLOT_ICACHE_FETCH] = slot(psx_icache_fetch_fn);
    t[OVERLAY_SLOT_MULDIV_SET] = slot(psx_muldiv_set);
    t[OVERLAY_SLOT_MULDIV_STALL] = slot(psx_muldiv_stall);
    t[OVERLAY_SLOT_MULT_LATENCY_S] = slot(psx_mult_latency_s);
    t[OVERLAY_SLOT_MULT_LATENCY_U] = slot(psx_mult_latency_u);
    t[OVERLAY_SLOT_GTE_STALL] = slot(psx_gte_stall);
    t[OVERLAY_SLOT_GTE_READ] = slot(psx_gte_read);
    t[OVERLAY_SLOT_SLICE_BLOCK] = slot(psx_slice_block_impl);
    t[OVERLAY_SLOT_GTE_READ_DATA] = slot(gte_read_data);
    t[OVERLAY_SLOT_GTE_READ_CTRL] = slot(gte_read_ctrl);
    t[OVERLAY_SLOT_GTE_WRITE_DATA] = slot(gte_write_data);
    t[OVERLAY_SLOT_GTE_WRITE_CTRL] = slot(gte_write_ctrl);
    t[OVERLAY_SLOT_RFE_MARK_ESCAPE] = slot(psx_rfe_mark_escape);
    t[OVERLAY_SLOT_WS_PLAYER_X_BOUND] = slot(psx_ws_player_x_bound);
    t[OVERLAY_SLOT_GTE_PRECISION_STORE] = slot(gte_precision_store_word);
    t[OVERLAY_SLOT_WS_DEPTH_BOUND] = slot(psx_ws_depth_bound);
    t[OVERLAY_SLOT_WS_PLANE_NX] = slot(psx_ws_plane_nx);
    t[OVERLAY_SLOT_WS_XCLIP_BOUND] = slot(psx_ws_xclip_bound);
    t[OVERLAY_SLOT_WS_CULL_KEEP_RESULT] = slot(psx_ws_cull_keep_result);
    t[OVERLAY_SLOT_WS_ASPECT_CONE_RESULT] = slot(psx_ws_aspect_cone_result);
    t[OVERLAY_SLOT_WS_ANGLE_WIDEN] = slot(psx_ws_angle_widen);
    t[OVERLAY_SLOT_GAME_TEXT_NATIVE_OK] = slot(psx_game_text_native_ok);
    // The cast only drops const to fit the slot type; the table is constant and must not be
    // written through this pointer.
    t[OVERLAY_SLOT_PGXP_HOOKS] = const_cast<OverlayPgxpHooks *>(&pgxp_hooks_table);
    t[OVERLAY_SLOT_WS_SCREEN_X_BOUND] = slot(psx_ws_screen_x_bound);
    t[OVERLAY_SLOT_MOD_FUNCTION_ENTRY] = slot(psx_mod_function_entry);
    t[OVERLAY_SLOT_LAST_STORE_PC] = &g_debug_last_store_pc;
    t[OVERLAY_SLOT_WS_MASKED_REJECT] = slot(psx_ws_masked_reject);
    t[OVERLAY_SLOT_WS_NCLIP_BRANCH] = slot(psx_ws_nclip_branch);
    t[OVERLAY_SLOT_WS_CULL_SCALE] = slot(psx_ws_cull_scale);
    t[OVERLAY_SLOT_NCLIP_EXACT_SIGN] = slot(gte_nclip_exact_sign);
    t[OVERLAY_SLOT_MOD_INSTRUCTION] = slot(psx_mod_instruction);
}

// Calls the shard function with the cycle accounting switched over to its library, and does
// nothing of the recording run_native adds. What is saved at the top is restored at the end, so
// calls can nest through guest calls.
void run_native_bare(CPUState *ctx, const OverlayCandidate &c)
{
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    const int32_t saved_phase = g_exec_phase;
    // The caller's pending cycles have to reach the clock before the callee runs, or the callee
    // would see a clock that lags behind; this has to happen while the caller's hook is still the
    // one installed.
    if (saved_flush) saved_flush();
    // Each library holds its own pending cycles, so the hook follows the candidate's library;
    // without a valid library index there is none to flush.
    g_overlay_flush_pending_cycles = (c.dll >= 0 && c.dll < kMaxLoadedDlls) ? s_dll_flush[c.dll] : nullptr;
    g_exec_phase = 2;
    // A shard function is translated code on the native stack: the charges the services it calls
    // make (loads, instruction-cache misses) grow the batch that its block ends hand to the clock.
    g_psx_cyc_bb_defer++;
    const uint32_t runner = psx_runner_enter(PSX_RUNNER_SHARD);
    c.native(ctx);
    // The test for a positive count keeps the counter from wrapping below zero if it was reset
    // during the call. Only the outermost level, where it reaches 0, flushes the batch.
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_inline_cyc_batch_flush();
    psx_runner_leave(runner);
    // The callee's leftover cycles are flushed before the caller's hook goes back in; after the
    // restore they would stay behind in the library.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_exec_phase = saved_phase;
    g_overlay_flush_pending_cycles = saved_flush;
}

// Runs candidate ci with its call record, nesting and counters. Answers 1 when the function ran,
// and 0 when it reported a bad entry, so that the caller does not count the guest code as
// executed. ci must be a valid index into s_cand.
int run_native(CPUState *ctx, int32_t ci, uint32_t address, bool range_path)
{
    const OverlayCandidate &c = s_cand[ci];
    // On the range path the address may lie inside the function and not at its entry, so the guest
    // pc is set to tell it where to begin; otherwise pc is left alone.
    if (range_path) ctx->pc = address;
    NativeCallRecord &rec = s_nring[s_nring_pos++ % kRingSize];
    rec = {range_path ? address : c.entry, c.crc, uint32_t(s_frame_count), ++s_nring_seq, 0};
    s_native_calls_total++;
    const uint32_t saved_inprogress = s_native_inprogress;
    s_native_inprogress = c.entry;
    if (s_perf_diag) {
        // Words that lie within the same 1 KiB never share a slot, because the multiplier is odd:
        // 0x80010000 gives slot 0 and 0x80010004 slot 177.
        HotEntry &h = s_native_hot[((c.entry >> 2) * 177u) & 255u];
        if (h.entry == c.entry) {
            h.count++;
        } else {
            h = {c.entry, 1};
        }
    }
    // Calls nested deeper than the stack holds still run, just without a place on it. The result
    // is remembered so that only a call that pushed also pops.
    const bool pushed = s_active_depth < kActiveStackCap;
    if (pushed) s_active_stack[s_active_depth++] = ci;
    s_disp_native++;
    run_native_bare(ctx, c);
    // An extra check when a shard function returns, under the same budget as the check points
    // inside it. A nonzero pc is passed on as the address to resume at; with 0 there is none to
    // give.
    if (s_irq_post_dispatch_pump && !s_in_shadow) {
        if (within_budget()) {
            s_irq_suppressed++;
        } else if (ctx->pc) {
            psx_check_interrupts_at(ctx, ctx->pc);
        } else {
            psx_check_interrupts(ctx);
        }
    }
    if (pushed) s_active_depth--;
    rec.returned = 1;
    s_native_inprogress = saved_inprogress;
    // The flag is cleared here so that it cannot be charged to the next call, and the dispatch
    // counted before the call is taken back.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        s_disp_native--;
        return 0;
    }
    return 1;
}

// Not a pure query: each match also adds to the blocklist's hit counter.
bool native_blocked(uint32_t address) { return overlay_native_blocked(address) != 0; }

// Records the result of a lookup for the probed address; phys must be physical, as the probe
// address is. It also counts the candidates whose ranges hold the address, each once however many
// of its ranges match, leaving out those in state 2. This shows whether others covered the address
// when the lookup gave none.
void probe_note(uint32_t phys, int32_t ci)
{
    if (s_cps_probe_pc == 0 || phys != s_cps_probe_pc) return;
    s_cps_probe_count++;
    s_cps_probe_ci = ci;
    s_cps_probe_found = ci >= 0 ? s_cand[ci].entry : 0;
    s_cps_probe_nrange = ci >= 0 ? s_cand[ci].range_count : -1;
    s_cps_probe_matched = -1;
    s_cps_probe_outcome = ci >= 0 ? -1 : 0;
    uint32_t n = 0;
    for (int32_t i = 0; i < s_cand_n; i++) {
        const OverlayCandidate &c = s_cand[i];
        if (c.state == 2) continue;
        for (int r = 0; r < c.range_count; r++)
            if (phys >= c.range_start[r] && phys - c.range_start[r] < c.range_len[r]) {
                n++;
                break;
            }
    }
    s_cps_probe_ncand_inrange = n;
}

// Completes what probe_note recorded for the same address. Outcome 1 is the one that means the
// candidate did not match; every other value sets matched to 1.
void probe_outcome(uint32_t phys, int32_t outcome)
{
    if (s_cps_probe_pc == 0 || phys != s_cps_probe_pc) return;
    s_cps_probe_matched = outcome == 1 ? 0 : 1;
    s_cps_probe_outcome = outcome;
}

void read_native_settings(void)
{
    if (const char *v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
        // strtok writes into its text, and the string from getenv must not be changed, so the list
        // is split in a copy of up to 1023 characters.
        char buf[1024];
        std::snprintf(buf, sizeof buf, "%s", v);
        int added = 0;
        for (char *tok = std::strtok(buf, " \t,"); tok; tok = std::strtok(nullptr, " \t,")) {
            const uint32_t a = read_number(tok);
            if (a == 0) continue;
            // Adding an address already listed succeeds without growing the list; the difference
            // in length keeps such duplicates out of the number logged.
            const int before = s_native_block_n;
            if (overlay_loader_native_block_add(a) < 0) break;
            added += s_native_block_n - before;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (psx_env_switch_read("PSX_OVERLAY_NATIVE_OFF", PSX_ENV_DEFAULT_OFF)) {
        s_native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Full suppression wins over a rate limit: when this switch is on, PSX_OVERLAY_IRQ_RATELIMIT
    // is not even read.
    if (psx_env_switch_read("PSX_OVERLAY_IRQ_SUPPRESS", PSX_ENV_DEFAULT_OFF)) {
        s_suppress_irq = 1;
        s_irq_ratelimit = 0;
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *r = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); r && *r) {
        s_suppress_irq = 1;
        s_irq_ratelimit = read_number(r);
        // A limit of 0 would mean suppress everything, so it is raised to 1, with which every
        // check passes (any count modulo 1 is 0).
        if (s_irq_ratelimit == 0) s_irq_ratelimit = 1;
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq_ratelimit);
    }
    if (const char *b = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); b && *b) {
        s_irq_budget_cycles = read_number(b);
        s_irq_last_check_cycle = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_irq_budget_cycles);
    }
    if (psx_env_switch_read("PSX_OVERLAY_IRQ_NO_CDROM", PSX_ENV_DEFAULT_OFF)) {
        s_irq_suppress_cdrom_only = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (psx_env_switch_read("PSX_OVERLAY_IRQ_DEFER_CDROM", PSX_ENV_DEFAULT_OFF)) {
        s_irq_defer_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (psx_env_switch_read("PSX_OVERLAY_IRQ_POST_PUMP", PSX_ENV_DEFAULT_OFF)) {
        s_irq_post_dispatch_pump = 1;
        s_irq_last_check_cycle = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

} // namespace shard

// ---- Public interface ------------------------------------------------------------------------------

extern "C" void *const *overlay_loader_callbacks(void)
{
    fill_service_table();
    return s_callbacks;
}

extern "C" const char *overlay_loader_arch_abi(void) { return OVERLAY_ARCH_ABI; }

// The probe is told before and after the dispatch, and the result is that of the second note. The
// execution phase is 3 during the guest call and goes back to the caller's value, so the shard
// continues in its own phase.
extern "C" int overlay_dispatch_call_probed(CPUState *ctx, uint32_t target, uint32_t return_address)
{
    dirty_ram_xprobe_call_note(ctx, target, return_address, 0);
    const int32_t saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, return_address);
    g_exec_phase = saved;
    return dirty_ram_xprobe_call_note(ctx, target, return_address, 1);
}

extern "C" void overlay_ci_wrapper(CPUState *ctx) { check_point(ctx, false, 0); }
extern "C" void overlay_ci_at_wrapper(CPUState *ctx, uint32_t resume) { check_point(ctx, true, resume); }

// Charges shard cycles: scaled by the guest cycle scale (the fraction kept), with the cycles batched
// by translated code folded in (also when the shard has none of its own to add), through the slow
// path under one-cycle stepping or replay, servicing the devices when due.
extern "C" void overlay_cpu_charge(uint32_t cycles)
{
    // Unscaled, no replay, no one-cycle stepping: the batch and the cycles to the clock in one.
    if (__builtin_expect(g_psx_gcs_recip_q16 == 0x10000u && !(g_ls_replay_active | g_event_step_conservative), 1)) {
        // Adds in 64 bits, so the sum of two large 32-bit counts cannot wrap. The batch and its
        // limit are cleared together, before the devices are serviced, so its cycles are not
        // charged twice.
        psx_cycle_count += uint64_t(cycles) + g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_inline_service_if_due();
        return;
    }
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        cycles = psx_inline_scale_cycles(cycles);
        // A charge that scales to nothing returns here and leaves the batch in place for a later
        // charge.
        if (!cycles) return;
    }
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        // Detects wrap-around of the 32-bit sum: 0xFFFFFFF0 + 0x20 gives 0x10, less than either
        // part of it. The batch then goes to the clock by itself and the shard's cycles follow
        // below.
        if (uint32_t(cycles + b) < cycles) {
            psx_cycle_count += b;
            psx_inline_service_if_due();
        } else {
            cycles += b;
        }
    }
    if (!cycles) return;
    psx_inline_clock_add(cycles);
}

// Called by a shard function entered at a pc it has no code for. It only leaves a note; the
// function still has to return, after which run_native acts on the flag.
extern "C" void psx_native_bad_entry(CPUState *, uint32_t owner_entry, uint32_t pc)
{
    g_native_bad_entry = 1;
    s_bad_entry_owner = owner_entry;
    s_bad_entry_pc = pc;
    s_bad_entry_count++;
}

extern "C" int overlay_loader_set_native_exec(int on)
{
    s_native_exec = on ? 1 : 0;
    return s_native_exec;
}
extern "C" int overlay_loader_get_native_exec(void) { return s_native_exec; }
extern "C" uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }
extern "C" uint32_t overlay_loader_get_inprogress(void) { return s_native_inprogress; }

// Returns the length of the list, or -1 when it is full. The segment bits are dropped, so
// 0x80012340 and 0xA0012340 are one entry. Duplicates are looked for before the room is checked,
// so a listed address succeeds even with a full list.
extern "C" int overlay_loader_native_block_add(uint32_t address)
{
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_native_block_n; i++)
        if (s_native_block[i] == p) return s_native_block_n;
    if (s_native_block_n >= kBlockCap) return -1;
    s_native_block[s_native_block_n++] = p;
    return s_native_block_n;
}

extern "C" void overlay_loader_native_block_clear(void)
{
    s_native_block_n = 0;
    s_native_block_hits = 0;
}

// Returns the whole length even when fewer were copied, so a call with a null out tells how much
// room is needed.
extern "C" int overlay_loader_native_block_list(uint32_t *out, int capacity)
{
    for (int i = 0; out && i < capacity && i < s_native_block_n; i++) out[i] = s_native_block[i];
    return s_native_block_n;
}

extern "C" uint64_t overlay_loader_native_block_hits(void) { return s_native_block_hits; }

extern "C" int overlay_native_blocked(uint32_t address)
{
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_native_block_n; i++) {
        if (s_native_block[i] == p) {
            s_native_block_hits++;
            return 1;
        }
    }
    return 0;
}

extern "C" void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count)
{
    if (owner) *owner = s_bad_entry_owner;
    if (pc) *pc = s_bad_entry_pc;
    if (count) *count = s_bad_entry_count;
}

// Sets the flag only; the code that loads libraries has to ask overlay_loader_load_frozen, as the
// commit of a publication does.
extern "C" int overlay_loader_set_load_freeze(int frozen)
{
    s_load_freeze = frozen ? 1 : 0;
    return s_load_freeze;
}
extern "C" int overlay_loader_load_frozen(void) { return s_load_freeze; }

// Restarts the count, so with a limit of N the next N-1 checks are held back first. Here a limit
// of 0 is taken as it is and, with on set, suppresses every check.
extern "C" int overlay_loader_set_irq_suppress(int on, uint32_t rate_limit)
{
    s_suppress_irq = on ? 1 : 0;
    s_irq_ratelimit = rate_limit;
    s_irq_callcount = 0;
    s_irq_suppressed = 0;
    return s_suppress_irq;
}

extern "C" void overlay_loader_get_irq_suppress(int *on, uint32_t *rate_limit, uint64_t *suppressed)
{
    if (on) *on = s_suppress_irq;
    if (rate_limit) *rate_limit = s_irq_ratelimit;
    if (suppressed) *suppressed = s_irq_suppressed;
}

extern "C" void overlay_loader_get_ci_skip_diag(uint64_t *unit, uint64_t *policy, uint64_t *none, uint64_t *sr,
                                                uint64_t *delivery, uint64_t *entered)
{
    if (unit) *unit = s_ci_skip_unit;
    if (policy) *policy = s_ci_skip_supp;
    if (none) *none = s_ci_skip_none;
    if (sr) *sr = s_ci_skip_sr;
    if (delivery) *delivery = s_ci_skip_deliv;
    if (entered) *entered = s_ci_enter;
}

extern "C" int32_t overlay_loader_call_unit_depth(void) { return int32_t(g_call_unit_depth); }

// On unless the variable begins with 0, n or N; only the first character counts. The answer is
// kept, so changing the environment later has no effect.
extern "C" int overlay_unit_defer_enabled(void)
{
    if (s_unit_defer < 0) {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return s_unit_defer;
}

extern "C" void overlay_loader_native_nesting(int32_t *depth, uint32_t *inprogress)
{
    if (depth) *depth = s_active_depth;
    if (inprogress) *inprogress = s_native_inprogress;
}

// Counterpart of overlay_loader_native_nesting, to put back a state read there. A depth outside
// the stack's bounds is ignored, while the in-progress address is set in either case.
extern "C" void overlay_loader_set_native_nesting(int32_t depth, uint32_t inprogress)
{
    if (depth >= 0 && depth <= kActiveStackCap) s_active_depth = depth;
    s_native_inprogress = inprogress;
}

// Starts a fresh probe with all results reset; address 0 turns the probe off, since the recording
// functions return at once for it.
extern "C" void overlay_loader_cps_probe_set(uint32_t address)
{
    s_cps_probe_pc = address & 0x1FFFFFFFu;
    s_cps_probe_count = 0;
    s_cps_probe_found = 0;
    s_cps_probe_ci = -2;
    s_cps_probe_nrange = -1;
    s_cps_probe_matched = -1;
    s_cps_probe_outcome = -1;
    s_cps_probe_ncand_inrange = 0;
}

extern "C" void overlay_loader_cps_probe_get(uint32_t *address, uint32_t *count, uint32_t *found, int32_t *index,
                                             int32_t *range_count, int32_t *matched, int32_t *outcome,
                                             uint32_t *in_range)
{
    if (address) *address = s_cps_probe_pc;
    if (count) *count = s_cps_probe_count;
    if (found) *found = s_cps_probe_found;
    if (index) *index = s_cps_probe_ci;
    if (range_count) *range_count = s_cps_probe_nrange;
    if (matched) *matched = s_cps_probe_matched;
    if (outcome) *outcome = s_cps_probe_outcome;
    if (in_range) *in_range = s_cps_probe_ncand_inrange;
}

// ---- Status readers ---------------------------------------------------------------------------------

extern "C" uint64_t overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count)
{
    uint32_t best_entry = 0;
    uint64_t best = 0;
    if (s_perf_diag) {
        for (HotEntry &h : s_native_hot)
            if (h.count > best) {
                best = h.count;
                best_entry = h.entry;
            }
        for (HotEntry &h : s_native_hot) h.count = 0;
    }
    if (entry) *entry = best_entry;
    if (count) *count = best;
    return best;
}

extern "C" size_t overlay_loader_dump_native_ring(char *buf, size_t size)
{
    std::string out;
    char item[192];
    std::snprintf(item, sizeof item, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
                  s_native_exec, static_cast<unsigned long long>(s_native_calls_total),
                  static_cast<unsigned long long>(s_would_run_native), s_native_inprogress);
    out = item;
    // The margin of 140 bytes leaves room for one more record and the closing brackets, so the
    // list ends early instead of being cut in the middle of a record.
    for (uint32_t i = 0; i < kRingSize && out.size() + 140 < size; i++) {
        // Goes from the newest record backwards. The unsigned index wraps as the ring does: at
        // position 3, steps 0 to 2 read slots 2, 1 and 0, and step 3 reads slot 16383, whose seq
        // is 0 until the ring has filled once.
        const NativeCallRecord &r = s_nring[(s_nring_pos - 1 - i) % kRingSize];
        if (r.seq == 0) break;
        std::snprintf(item, sizeof item, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                      i ? "," : "", r.address, r.crc, r.frame, static_cast<unsigned long long>(r.seq), int(r.returned));
        out += item;
    }
    out += "]}";
    // The copy is cut to the buffer and always terminated, while the return value is the full
    // length, as with snprintf; a result of size or more means the text was cut.
    if (buf && size) {
        const size_t n = out.size() < size - 1 ? out.size() : size - 1;
        std::memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return out.size();
}
