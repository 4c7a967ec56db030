// The shadow comparison of native and interpreted runs (see shard_loader.h), and the clean-ups when
// a non-local jump leaves guest code that shard functions were running.
//
// In diff mode a call that would run a shard function natively is run by the interpreter for real
// while its memory accesses are recorded; then the shard function is replayed on a copy of the
// starting CPU state with those recorded accesses (the bus answers from the recording and checks
// the stores) and the guest clock running from the start again; the two end states are compared
// field by field. A candidate that diverges runs interpreted for the rest of the run.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/exec_phase.h"
#include "core/gte_enhance.h"
#include "core/interrupts.h"
#include "core/io_window.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/lockstep.h"
#include "overlay/shard_internal.h"
#include "overlay/shard_loader.h"

namespace shard {
int32_t s_diff_mode = 0;
uint8_t s_in_shadow = 0;
// Non-null only while the native half is running. With s_in_shadow it tells the two halves apart,
// which the escape clean-up and the thread-switch bail depend on.
OverlayCandidate *s_shadow_cand = nullptr;
} // namespace shard

using namespace shard;

namespace {

uint32_t s_diff_addr = 0;
// The setjmp epoch at the start of the run. A jump to this epoch or an earlier one abandons the
// run, while a jump to a later one lands inside it and needs no clean-up.
uint64_t s_shadow_epoch = 0;
uint8_t s_shadow_scheduler_bail = 0;
// Statics rather than locals of shadow_run, because a non-local jump skips the rest of that
// function and shadow_escape_cleanup must still restore the values. They hold one run, so runs
// must not nest.
int32_t s_shadow_saved_supp = 0, s_shadow_saved_native_exec = 1, s_shadow_saved_mmio_watch = 0,
        s_shadow_saved_exec_phase = 0, s_shadow_saved_call_bail = 0;
uint32_t s_shadow_saved_debug_func = 0, s_shadow_saved_irq_calls = 0;
uint64_t s_shadow_saved_irq_supp = 0;

uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0;
uint32_t s_shadow_escapes = 0, s_shadow_escapes_native = 0;

// Set by the first divergence and never cleared, so the register detail below stays that of the
// first one.
uint8_t s_detail_captured = 0;
uint32_t s_detail_addr = 0;
uint32_t s_detail_nat_gpr[32], s_detail_int_gpr[32];
uint32_t s_detail_nat_hi = 0, s_detail_int_hi = 0, s_detail_nat_lo = 0, s_detail_int_lo = 0;

// kind is 1 to 15 as first_difference returns it, 16 when the replay did not run or did not match
// the recording, and 18 when all fields agreed but the native half had asked for a thread switch.
struct ShadowDivergence {
    uint64_t seq;
    uint32_t addr;
    int32_t kind;
    int32_t index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};
constexpr int kDivCap = 512;
constexpr int kDivPerEntry = 16;
ShadowDivergence s_sdiv[kDivCap];
int s_sdiv_n = 0;

// The steps after which a native half is given up, and the guest-call contract's budget there.
constexpr int kNativeSteps = 8192;

const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The first difference between the native and the interpreted end state, in the order of the kinds.
// Returns 0 when they agree; *index is the register or byte index (-1 none), *a and *b the values.
int first_difference(const CPUState &n, const CPUState &i, uint64_t dn, uint64_t di, int32_t *index, uint32_t *a,
                     uint32_t *b)
{
    *index = -1;
    // The comparison uses 64 bits but the outputs keep the low 32: cycle values 0x100000005 and 5
    // differ, yet both are reported as 5.
    auto differs = [&](uint64_t x, uint64_t y) {
        *a = uint32_t(x);
        *b = uint32_t(y);
        return x != y;
    };
    if (differs(n.pc, i.pc)) return 1;
    for (int r = 0; r < 32; r++)
        if (differs(n.gpr[r], i.gpr[r])) return *index = r, 2;
    if (differs(n.hi, i.hi)) return 3;
    if (differs(n.lo, i.lo)) return 4;
    for (int r = 0; r < 32; r++)
        if (differs(n.cop0[r], i.cop0[r])) return *index = r, 5;
    for (int r = 0; r < 32; r++)
        if (differs(n.gte_data[r], i.gte_data[r])) return *index = r, 6;
    for (int r = 0; r < 32; r++)
        if (differs(n.gte_ctrl[r], i.gte_ctrl[r])) return *index = r, 7;
    if (differs(n.muldiv_ready_cycle, i.muldiv_ready_cycle)) return 8;
    if (differs(n.gte_ready_cycle, i.gte_ready_cycle)) return 9;
    for (int r = 0; r < 33; r++)
        if (differs(n.absorb[r], i.absorb[r])) return *index = r, 10;
    if (differs(n.absorb_which, i.absorb_which)) return 11;
    if (differs(n.absorb_fudge, i.absorb_fudge)) return 12;
    if (differs(n.load_which, i.load_which)) return 13;
    if (differs(n.load_absorb, i.load_absorb)) return 14;
    if (differs(dn, di)) return 15;
    return 0;
}

void restore_switches()
{
    s_suppress_irq = s_shadow_saved_supp;
    s_native_exec = s_shadow_saved_native_exec;
    s_in_shadow = 0;
}

void mark_diverged(OverlayCandidate &c)
{
    c.diff_passes = 0;
    c.device_touch = 1;
}

// Does for an abandoned run what the skipped tail of shadow_run would have done. The jump can come
// from either half, so recording and replay are both ended here, whichever was in progress.
void shadow_escape_cleanup()
{
    const bool native_half = s_shadow_cand != nullptr;
    // The native half starts only after an interpreted half that ended without an exception, so a
    // jump out of it already counts as a disagreement.
    if (native_half) mark_diverged(*s_shadow_cand);
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    s_shadow_escapes++;
    if (native_half) {
        s_shadow_escapes_native++;
        gte_precision_speculative_end();
    }
    g_shadow_mmio_watch = s_shadow_saved_mmio_watch;
    s_shadow_cand = nullptr;
    restore_switches();
    g_exec_phase = s_shadow_saved_exec_phase;
    g_psx_call_bail = s_shadow_saved_call_bail;
    g_debug_current_func_addr = s_shadow_saved_debug_func;
    s_irq_callcount = s_shadow_saved_irq_calls;
    s_irq_suppressed = s_shadow_saved_irq_supp;
}

// The interpreted half: the call from address until it returns to ret, through the dirty-RAM
// dispatcher (native execution is off, so everything it reaches is interpreted).
void run_interpreted(CPUState *ctx, uint32_t address, uint32_t ret)
{
    // t is the address to run next. The limit of 4,194,304 steps bounds a call that keeps moving
    // from address to address without reaching ret.
    uint32_t t = address;
    for (int steps = 0; steps < (1 << 22); steps++) {
        if (t == ret) {
            ctx->pc = ret;
            return;
        }
        // Cleared so that a non-zero pc afterwards can only be the next address left by the
        // dispatch.
        ctx->pc = 0;
        if (!dirty_ram_dispatch(ctx, t, ret)) {
            ctx->pc = t;
            return;
        }
        t = ctx->pc;
        if (!t || g_psx_call_bail) return;
    }
}

} // namespace

namespace shard {

bool shadow_gate_selects(const OverlayCandidate &c, int32_t, uint32_t phys)
{
    if (phys < 0x10000u) return false;
    if (s_diff_addr != 0) {
        // Drops the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340,
        // the form that candidate entries use.
        const uint32_t d = s_diff_addr & 0x1FFFFFFFu;
        if (c.entry == d) return true;
        // Subtracting avoids overflow in start plus length. For a range at 0x12000 of length
        // 0x100, 0x120FF gives 0xFF and is inside, while 0x12100 gives 0x100 and is outside.
        for (int r = 0; r < c.range_count; r++)
            if (d >= c.range_start[r] && d - c.range_start[r] < c.range_len[r]) return true;
        // The address may be the entry of another candidate whose code overlaps this one; then
        // this one is chosen as well. The ranges are half-open: 0x12000 to 0x12100 and 0x12100 to
        // 0x12200 only touch and do not count.
        for (int32_t i = 0; i < s_cand_n; i++) {
            const OverlayCandidate &o = s_cand[i];
            if (o.entry != d) continue;
            for (int r = 0; r < c.range_count; r++)
                for (int q = 0; q < o.range_count; q++)
                    if (c.range_start[r] < o.range_start[q] + o.range_len[q] &&
                        o.range_start[q] < c.range_start[r] + c.range_len[r])
                        return true;
        }
        return false;
    }
    // Counts 0 to 31 select the candidate, so the thirty-second agreement ends its comparisons.
    // With a diff address set this line is not reached, and passes do not matter.
    return c.diff_passes <= 31;
}

// Returns false, with nothing changed and the call not run, while an exception is being handled.
// On true the call is done: ctx holds the interpreted end state, and the native result is only
// compared, never copied into it.
bool shadow_run(CPUState *ctx, uint32_t address, int32_t ci)
{
    if (psx_get_in_exception()) return false;
    OverlayCandidate &cand = s_cand[ci];

    // 1. Switches.
    s_in_shadow = 1;
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_shadow_saved_supp = s_suppress_irq;
    s_suppress_irq = 1;
    s_shadow_saved_native_exec = s_native_exec;
    s_native_exec = 0;
    s_shadow_saved_mmio_watch = g_shadow_mmio_watch;
    g_shadow_mmio_watch = 1;
    s_shadow_saved_exec_phase = g_exec_phase;
    s_shadow_saved_call_bail = g_psx_call_bail;
    s_shadow_saved_debug_func = g_debug_current_func_addr;
    s_shadow_saved_irq_calls = s_irq_callcount;
    s_shadow_saved_irq_supp = s_irq_suppressed;
    s_shadow_scheduler_bail = 0;

    // 2-4. The interpreted run, recorded.
    psx_cyc_batch_flush(); // the clock holds every charge from here on, so t0 is exact
    const CPUState start = *ctx;
    const uint64_t t0 = psx_get_cycle_count();
    const uint32_t ret = ctx->gpr[31];
    bool good = false;
    int saw_exception = 0;
    uint32_t trace_ops = 0;
    // The memory recording starts only if the instruction cache recording did. The call is
    // interpreted even if neither starts, because the guest needs its effects; good then stays
    // false and the run counts as skipped.
    const int icache_started = psx_icache_shadow_record_begin();
    const int ls_started = icache_started ? ls_shadow_record_begin() : 0;
    run_interpreted(ctx, address, ret);
    if (ls_started) good = ls_shadow_record_end(&trace_ops, &saw_exception) != 0;
    s_shadow_calls++;
    // Charges still batched would otherwise be missing from t1 and show up as a false cycle
    // difference.
    psx_cyc_batch_flush();
    const CPUState interp = *ctx;
    const uint64_t t1 = psx_get_cycle_count();

    // 5.
    if (!good || saw_exception) {
        s_shadow_skipped_dev++;
        psx_icache_shadow_abort();
        g_shadow_mmio_watch = s_shadow_saved_mmio_watch;
        restore_switches();
        return true;
    }

    // 6-7. The native replay.
    CPUState native = start;
    bool ran = false, replay_good = false;
    uint64_t t2 = t0;
    uint32_t replay_ops = 0, m_kind = 0, m_pc = 0, m_addr = 0, m_exp = 0, m_act = 0;
    // Each replay starts only if the one before it did. If one of them or the GTE replay is
    // refused, ran stays false and the result is kind 16.
    const int ls_replay = ls_shadow_replay_begin();
    const int ic_replay = ls_replay ? psx_icache_shadow_replay_begin() : 0;
    const int cy_replay = ic_replay ? psx_cycle_replay_begin(t0) : 0;
    if (ls_replay && ic_replay && cy_replay) {
        if (gte_replay_side_effects_begin()) {
            // The native half runs native code: the candidate, its resume points and the shard
            // functions it calls (a shadow run is in progress, so none of them is compared), all
            // against the recording. Only the interpreted half keeps native execution off.
            s_native_exec = s_shadow_saved_native_exec;
            s_shadow_cand = &cand;
            run_native_bare(&native, cand);
            const int32_t phase = g_exec_phase;
            // Native code may stop with pc at an address where it wants to go on. Each such
            // address is dispatched in turn until pc equals ret, a bail is raised or the steps run
            // out.
            for (int steps = 0; native.pc != 0 && native.pc != ret && !g_psx_call_bail && steps < kNativeSteps;
                 steps++) {
                const uint32_t from = native.pc;
                native.pc = 0;
                g_exec_phase = 3;
                psx_dispatch_call(&native, from, ret);
                if (native.pc == 0) native.pc = ret; // the nested loop's normal end: the call returned
                if (g_psx_call_bail) break;
            }
            g_exec_phase = phase;
            s_shadow_cand = nullptr;
            s_native_exec = 0;
            gte_replay_side_effects_end();
            ran = true;
        }
        // The replay clock began at t0, so t2 - t0 is the native duration and can be set against
        // t1 - t0.
        t2 = psx_cycle_replay_end();
    } else if (cy_replay) {
        t2 = psx_cycle_replay_end();
    }
    psx_icache_shadow_replay_end();
    if (ls_replay) replay_good = ls_shadow_replay_end(&replay_ops, &m_kind, &m_pc, &m_addr, &m_exp, &m_act) != 0;

    // 8.
    psx_icache_shadow_abort();
    g_debug_current_func_addr = s_shadow_saved_debug_func;
    g_psx_call_bail = s_shadow_saved_call_bail;
    s_irq_callcount = s_shadow_saved_irq_calls;
    s_irq_suppressed = s_shadow_saved_irq_supp;
    g_shadow_mmio_watch = s_shadow_saved_mmio_watch;

    // 9-10. Compare.
    int kind = 16;
    int32_t index = -1;
    uint32_t va = 0, vb = 0;
    if (ran && replay_good) {
        kind = first_difference(native, interp, t2 - t0, t1 - t0, &index, &va, &vb);
        // Equal end states do not count as a pass for a native half that asked for a thread
        // switch, because the bail cut it short.
        if (kind == 0 && s_shadow_scheduler_bail) kind = 18;
        if (kind == 0 && cand.diff_passes < 32) cand.diff_passes++;
    }
    if (kind != 0) {
        mark_diverged(cand);
        s_shadow_divs++;
        if (s_shadow_scheduler_bail && cand.state != 2) {
            blacklist(cand);
            loader_log("blacklist shadow scheduler divergence 0x%08X", cand.entry);
        }
        // If the replay never started, native is still the starting state, so the detail then
        // shows the start against the interpreted end.
        if (!s_detail_captured) {
            s_detail_captured = 1;
            s_detail_addr = cand.entry;
            std::memcpy(s_detail_nat_gpr, native.gpr, sizeof s_detail_nat_gpr);
            std::memcpy(s_detail_int_gpr, interp.gpr, sizeof s_detail_int_gpr);
            s_detail_nat_hi = native.hi;
            s_detail_int_hi = interp.hi;
            s_detail_nat_lo = native.lo;
            s_detail_int_lo = interp.lo;
        }
        int for_entry = 0;
        for (int i = 0; i < s_sdiv_n; i++) for_entry += s_sdiv[i].addr == cand.entry;
        if (s_sdiv_n < kDivCap && for_entry < kDivPerEntry) {
            ShadowDivergence &d = s_sdiv[s_sdiv_n++];
            d = ShadowDivergence{};
            d.seq = s_shadow_calls;
            d.addr = cand.entry;
            d.kind = kind;
            d.index = index;
            d.cycle_native = t2 - t0;
            d.cycle_interp = t1 - t0;
            d.trace_ops = trace_ops;
            d.replay_ops = replay_ops;
            d.trace_kind = int32_t(m_kind);
            d.trace_pc = m_pc;
            d.trace_addr = m_addr;
            d.trace_expected = m_exp;
            d.trace_actual = m_act;
            d.reg = kind == 2 ? index : -1;
            // For kinds 16 and 18 va and vb are not a differing pair: with 18 they still hold the
            // equal cycle counts compared last.
            d.reg_native = kind == 16 || kind == 18 ? 0 : va;
            d.reg_interp = kind == 16 || kind == 18 ? 0 : vb;
            d.hi = kind == 3;
            d.lo = kind == 4;
            d.ram_off = -1;
        }
    }
    // 11.
    restore_switches();
    return true;
}

void read_shadow_settings(void)
{
    if (psx_env_switch_read("PSX_OVERLAY_DIFF", PSX_ENV_DEFAULT_OFF)) {
        s_diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char *v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        // Base 0 accepts hexadecimal with 0x, octal with a leading 0, or decimal. Text that is no
        // number gives 0, which means no restriction.
        s_diff_addr = uint32_t(std::strtoul(v, nullptr, 0));
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
    }
}

} // namespace shard

// ---- Public interface ------------------------------------------------------------------------------

extern "C" int overlay_loader_set_diff_mode(int on)
{
    s_diff_mode = on ? 1 : 0;
    return s_diff_mode;
}

extern "C" int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }

// Acts only in the native half; in the interpreted half s_shadow_cand is null and it returns 0.
// The bail flag ends the dispatch loop in shadow_run, and s_shadow_scheduler_bail leads to the
// blacklisting there.
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void)
{
    if (!s_in_shadow || !s_shadow_cand) return 0;
    s_shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

extern "C" void overlay_loader_shadow_escape_fixup(uint64_t target_epoch)
{
    // Runs before the clean-up, which ends the cycle replay, so that pending charges of abandoned
    // native code are settled first. Clearing the pointer keeps them from being charged twice.
    if (g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = nullptr;
    }
    // With a run started at epoch 5, a jump to epoch 5 or 4 leaves it and cleans up, while one to
    // epoch 6 stays within it and the run goes on.
    if (s_in_shadow && target_epoch <= s_shadow_epoch) shadow_escape_cleanup();
}

extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void)
{
    if (g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = nullptr;
    }
    if (s_in_shadow) shadow_escape_cleanup();
    // The scheduler loop is the outermost frame: every native call it abandoned is gone.
    overlay_loader_set_native_nesting(0, 0);
}

extern "C" void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *captured_address)
{
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_shadow_divs;
    if (captured_address) *captured_address = s_detail_captured ? s_detail_addr : 0;
}

namespace {
// Appends formatted text and, like snprintf, keeps counting past the end of the buffer, so a final
// len of size or more means that the text was cut.
struct Out {
    char *buf;
    size_t size;
    size_t len;
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        // With size 100 and len 90, a piece of 30 characters writes 9 and the terminator and
        // raises len to 120; the next piece gets room 0 and is only measured.
        const size_t room = len < size ? size - len : 0;
        const int n = std::vsnprintf(room ? buf + len : nullptr, room, fmt, ap);
        va_end(ap);
        if (n > 0) len += size_t(n);
    }
};
} // namespace

extern "C" size_t overlay_loader_dump_shadow(char *buf, size_t size)
{
    Out o{buf, size, 0};
    if (buf && size) buf[0] = '\0';
    o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          s_diff_mode, (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
          (unsigned long long)s_shadow_skipped_dev, (unsigned long long)s_diffgate_interp, s_in_shadow, s_native_exec,
          s_shadow_escapes, s_shadow_escapes_native);
    for (int i = 0; i < s_sdiv_n && o.len + 200 < size; i++) {
        const ShadowDivergence &d = s_sdiv[i];
        o.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\",\"ram_interp\":"
              "\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":"
              "%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":"
              "\"0x%08X\"}",
              i ? "," : "", (unsigned long long)d.seq, d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp, d.hi,
              d.lo, (long long)d.ram_off, d.ram_native, d.ram_interp, (unsigned long long)d.cycle_native,
              (unsigned long long)d.cycle_interp, d.trace_ops, d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr,
              d.trace_expected, d.trace_actual);
    }
    o.put("]}");
    return o.len;
}

// Lists only the registers that differ, while hi and lo are printed in any case. Before a capture
// both arrays are zero, so the list is empty.
extern "C" size_t overlay_loader_dump_shadow_detail(char *buf, size_t size)
{
    Out o{buf, size, 0};
    if (buf && size) buf[0] = '\0';
    o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_addr);
    bool first = true;
    for (int r = 0; r < 32; r++) {
        if (s_detail_nat_gpr[r] == s_detail_int_gpr[r]) continue;
        o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], s_detail_nat_gpr[r], s_detail_int_gpr[r]);
        first = false;
    }
    o.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          s_detail_nat_hi, s_detail_int_hi, s_detail_nat_lo, s_detail_int_lo);
    return o.len;
}
