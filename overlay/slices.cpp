// Precise slices and guest spans (see overlay/slices.h). Both run the interpreter's inline step;
// the span runner goes through the dirty-RAM dispatcher, which keeps every target inside the span
// in the interpreter. Emulation thread only.

#include "overlay/slices.h"

#include <cstdlib>

#include "core/coherence.h"
#include "core/cycle_shares.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/exec_phase.h"
#include "core/interrupts.h"
#include "core/psx_inline.h"
#include "devices/video_timing.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interp_exec.h"

extern "C" {
// Running totals: the first counts blocks handed to the interpreter, the second goes up once per
// interrupt taken, which is at most once in a slice.
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
// The first three are written by take_interrupt alone, so after a slice that took no interrupt
// they still describe an earlier one. The same goes for the committed address.
uint32_t g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0, g_slice_last_committed = 0;
uint32_t g_slice_exit_reason = 0, g_slice_exit_iter = 0, g_slice_exit_pc = 0, g_slice_exit_want = 0;
uint32_t g_slice_exit_dispatchable = 0, g_slice_exit_dirty = 0, g_slice_exit_in_text = 0;
}

namespace {

// A negative value means the environment has not been read yet. precise_margin stores only values
// of zero or more, so its variable is parsed once.
int s_always = -1;
int s_margin = -1;
SpanFailure s_span_failure = {};

int precise_margin()
{
    // Missing, empty, non-numeric and negative text all give 0, and larger numbers are capped to
    // fit an int: "64" gives 64, "-5" gives 0.
    if (s_margin < 0) {
        const char *v = std::getenv("PSX_PRECISE_MARGIN");
        const long m = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        s_margin = m > 0 ? (m > 0x7FFFFFFF ? 0x7FFFFFFF : (int)m) : 0;
    }
    return s_margin;
}

bool deliverable(const CPUState *ctx)
{
    // A hardware request needs an unmasked i_stat bit plus SR bits 0 and 10; a software request
    // needs a CAUSE bit 8 or 9 that SR also enables, plus SR bit 0. With i_stat and i_mask both 1,
    // SR 0x401 delivers and SR 0x001 does not.
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const bool soft = (ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) != 0;
    const bool hard = (i_stat & i_mask) != 0;
    return (hard || soft) && (sr & 1u) && !psx_get_in_exception() && ((sr & 0x400u) || soft);
}

// Where a slice may hand back to the dispatcher: outside the title's text, on a written page, or
// at the entry of a translated function.
bool dispatchable(uint32_t a, bool *dirty, bool *in_text)
{
    *in_text = psx_game_address_in_text(a) != 0;
    *dirty = dirty_ram_is_dirty(a & 0x1FFFFFFFu) != 0;
    return !*in_text || *dirty || psx_game_is_function_entry(a);
}

// Takes a deliverable interrupt at address a; returns where execution continues.
uint32_t take_interrupt(CPUState *ctx, uint32_t a)
{
    // Recorded before psx_check_interrupts runs, since entering the handler can change SR and the
    // program counter.
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    g_slice_last_committed = a;
    const int prev_site = g_cosim_dirty_pump_site;
    ctx->pc = a;
    g_dirty_safe_resume_pc = a;
    g_cosim_dirty_pump_site = 7;
    // A load still in its delay slot must reach its register first, or the handler would save and
    // restore the old value.
    dirty_ram_ld_delay_flush(ctx->gpr);
    psx_check_interrupts(ctx);
    // A zero pc after the check is taken as no redirection, so execution goes on at a.
    if (ctx->pc == 0) ctx->pc = a;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = prev_site;
    g_slice_irq_taken++;
    return ctx->pc;
}

} // namespace

extern "C" void psx_precise_slice_init_from_env(void)
{
    g_psx_precise_slice = psx_env_switch_read("PSX_PRECISE_SLICE", PSX_ENV_ONLY_ONE);
}

extern "C" int psx_slice_block_impl(CPUState *ctx, uint32_t block, uint32_t insn_count, int force)
{
    // g_precise_mode is set for the length of a slice, so a block reached from inside one cannot
    // start another. Nothing in ctx has changed yet, and the compiled block can run as usual.
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    const int always = psx_env_switch(&s_always, "PSX_PRECISE_ALWAYS", PSX_ENV_ONLY_ONE);
    const uint32_t margin = (uint32_t)precise_margin();
    const uint32_t to_event = cycles_to_next_event();
    const bool irq = deliverable(ctx);
    // The compiled block is kept only if it ends strictly before the next event. With 20
    // instructions and margin 0, an event 21 cycles away returns 0, but one 20 cycles away starts
    // a slice.
    if (!always && !irq && !force) {
        uint32_t need = insn_count + margin;
        // A wrapped sum would look tiny and skip the slice; the saturated value cannot be below
        // to_event, so the slice runs.
        if (need < insn_count) need = 0xFFFFFFFFu;
        if (need < to_event) return 0;
    }

    g_slice_fired++;
    g_slice_entry_deliverable = irq ? 1u : 0u;
    g_slice_last_block = block;
    ctx->pc = block;
    const int saved_phase = g_exec_phase, saved_active = g_dirty_interp_active, saved_precise = g_precise_mode;
    g_exec_phase = 1;
    g_dirty_interp_active = 1;
    g_precise_mode = 1;
    const uint32_t runner = psx_runner_enter(PSX_RUNNER_INTERPRETER);
    g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_pc = g_slice_exit_want = 0;

    uint32_t a = block;
    bool taken = false;
    // Reason 4 is what remains when the loop uses up its limit without a break.
    uint32_t reason = 4, iter = 0;
    bool dirty = false, in_text = false;
    interp::refresh_run_flags();

    if (irq) {
        // If the handler's address is already dispatchable, the slice ends with no instruction
        // interpreted and iter 0.
        taken = true;
        a = take_interrupt(ctx, a);
        if (dispatchable(a, &dirty, &in_text)) reason = 1;
    }
    if (reason != 1) {
        for (iter = 0; iter < PSX_SLICE_MAX_INSNS; ++iter) {
            const uint32_t w = interp::fetch(a);
            if (iter == 0) {
                g_slice_last_first_pc = a;
                g_slice_last_first_insn = w;
            }
            // Cleared before each step so that the test below speaks of this instruction alone.
            g_unsupported_seen = 0;
            uint32_t next;
            const int r = interp::exec<false>(ctx, a, w, &next);
            g_dirty_ram_insns_run++;
            if (g_unsupported_seen) {
                reason = 2;
                a = r ? (ctx->pc ? ctx->pc : next) : next;
                break;
            }
            // A nonzero r means the step set ctx->pc itself, as a transfer does; otherwise next
            // holds the following address.
            a = r ? ctx->pc : next;
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
            // Only a transfer or an interrupt can end the slice at a dispatchable address.
            // Straight-line code runs on even across a function entry, because control did not
            // arrive there by a jump.
            bool transfer = r != 0;
            if (!taken && deliverable(ctx)) {
                taken = true;
                transfer = true;
                a = take_interrupt(ctx, a);
            }
            if (transfer && (a == 0 || dispatchable(a, &dirty, &in_text))) {
                reason = 1;
                break;
            }
        }
    }

    ctx->pc = a;
    // Worked out again because reasons 2, 3 and 4, and a zero address, leave the loop without
    // testing the final address.
    const bool disp = dispatchable(a, &dirty, &in_text);
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_pc = a;
    g_slice_exit_want = a;
    g_slice_exit_dispatchable = disp;
    g_slice_exit_dirty = dirty;
    g_slice_exit_in_text = in_text;
    psx_runner_leave(runner);
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_active;
    g_precise_mode = saved_precise;
    return 1;
}

// ---- Spans ----------------------------------------------------------------------------------------

extern "C" void dirty_ram_span_get(uint32_t *lo, uint32_t *hi)
{
    if (lo) *lo = interp::g_span_lo;
    if (hi) *hi = interp::g_span_hi;
}

extern "C" void dirty_ram_span_set(uint32_t lo, uint32_t hi)
{
    // Stored as given, without masking: the bounds are physical addresses, and a high bound of 0
    // means that no span is active.
    interp::g_span_lo = lo;
    interp::g_span_hi = hi;
}

extern "C" void dirty_ram_span_last_failure(SpanFailure *out)
{
    // A successful run does not clear the record, so it is meaningful only after
    // dirty_ram_run_span has returned 0.
    if (out) *out = s_span_failure;
}

extern "C" int dirty_ram_run_span(CPUState *ctx, uint32_t start, uint32_t end, uint32_t budget)
{
    const uint64_t insns0 = g_dirty_ram_insns_run;
    auto fail = [&](uint32_t code, uint32_t pc, uint32_t stray) {
        s_span_failure = {code, pc, start, end, ctx ? ctx->gpr[31] : 0u, stray, g_dirty_ram_insns_run - insns0};
        interp::g_span_lo = interp::g_span_hi = 0;
        if (ctx) dirty_ram_ld_delay_flush(ctx->gpr);
        return 0;
    };
    const uint32_t plo = start & 0x1FFFFFFFu, phi = end & 0x1FFFFFFFu;
    // Both ends must be word-aligned, in the same 512 MB segment, and in rising order; an empty
    // span is refused. 0x80010000 to 0x80010040 becomes the half-open physical range 0x10000 to
    // 0x10040.
    if (!ctx || interp::g_span_hi != 0 || (start >> 29) != (end >> 29) || (start & 3u) || (end & 3u) || plo >= phi)
        return fail(6, start, 0);

    interp::g_span_lo = plo;
    interp::g_span_hi = phi;
    ctx->pc = start;
    auto inside = [&](uint32_t a) {
        const uint32_t p = a & 0x1FFFFFFFu;
        return p >= plo && p < phi;
    };
    // The end is compared as a full address, and before the range test, since end itself lies
    // outside the half-open range.
    while (ctx->pc != end) {
        const uint32_t a = ctx->pc;
        if (a == 0) return fail(1, a, 0);
        if (g_psx_call_bail) return fail(3, a, 0);
        if (inside(a)) {
            // Checked between dispatches, so one dispatch can run past the budget before it is
            // noticed. Exactly budget instructions is still allowed.
            if (g_dirty_ram_insns_run - insns0 > budget) return fail(4, a, 0);
            if (!dirty_ram_dispatch(ctx, a, end)) return fail(5, a, 0);
            continue;
        }
        // Outside the span: only as a call made from inside it, which runs in a nested loop.
        const uint32_t ra = ctx->gpr[31];
        // A call at 0x80010020 leaves 0x80010028 in register 31, eight bytes on, past the delay
        // slot. The return address may equal end, which happens when the call is the second-last
        // word of the span.
        if (!inside(ra - 8u) || !(ra == end || inside(ra))) return fail(2, a, 0);
        const uint32_t call = interp::fetch(ra - 8u);
        // Opcode 3 is JAL; opcode 0 with function 9 is JALR.
        const bool is_call = (call >> 26) == 0x03 || ((call >> 26) == 0 && (call & 63u) == 0x09);
        if (!is_call) return fail(2, a, 0);
        // Zeroed so that the value left afterwards tells the outcome: 0 or ra is a normal return,
        // and other values are reported as stray.
        ctx->pc = 0;
        psx_dispatch_call(ctx, a, ra);
        if (g_psx_call_bail) return fail(3, a, 0);
        if (ctx->pc != 0 && ctx->pc != ra) return fail(7, a, ctx->pc);
        ctx->pc = ra;
    }
    interp::g_span_lo = interp::g_span_hi = 0;
    dirty_ram_ld_delay_flush(ctx->gpr);
    return 1;
}
