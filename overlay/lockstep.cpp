// Lock-step verifier (see lockstep.h).
//
// The log is one fixed array of 65,536 accesses shared by the three users; a user may start only
// while nobody else records or replays. Replays run the interpreter (overlay/interpreter) on a
// copy of the saved state: while g_ls_mode is 2 the memory bus answers its loads from the log and
// hands its stores here instead of performing them, and the interpreter charges no cycles and
// runs calls as plain jumps, so a replay leaves the machine as it found it. Instruction words are
// fetched with the bus's side-effect-free peek, which the log never sees.
//
// The function and block windows have no caller in the runtime; the recompiler's lock-step tests
// drive them, and the debug server reads their records.
//
// Emulation thread only; the debug server reads the records without locks.

#include "overlay/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "overlay/interpreter.h"

namespace {

// A replay that leaves the recorded path into a loop without loads or stores never meets the log
// again, so neither a mismatch nor an exhausted log would end it. The step limits do.
constexpr uint32_t kFuncStepLimit = 250000;
constexpr uint32_t kBlockStepLimit = 512;

LsTraceEntry s_ls_trace[LS_TRACE_CAPACITY];
// s_ls_trace_n counts the recorded entries and s_ls_trace_idx is the replay's cursor, the next
// entry to match. The cursor never passes the count, and the count never passes LS_TRACE_CAPACITY.
uint32_t s_ls_trace_n = 0;
uint32_t s_ls_trace_idx = 0;
int s_ls_overflow = 0;
int s_ls_unreplayable = 0;
// Set when a replay asks for one more access than the log holds. It marks a divergence, not a
// successful finish.
int s_ls_replay_done = 0;

// The first mismatch of a replay, with kinds 1 load address, 2 store address and 3 store value.
// The windows translate these into their own kind numbers.
int s_ls_mismatch = 0;
uint32_t s_ls_m_kind = 0, s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
uint32_t s_ls_cur_pc = 0;

int s_ls_shadow_owner = 0; // 0 none, 1 shadow recording, 2 shadow replay
int s_ls_shadow_saw_exception = 0;

// The record both windows keep of their first divergence.
struct Divergence {
    int found = 0;
    uint32_t kind = 0;
    uint32_t frame = 0;
    uint32_t where = 0; // block (block window) or entry (function window)
    uint32_t pc = 0, addr = 0, interp_expected = 0, compiled_actual = 0, reg = 0;
    int32_t div_idx = 0;
    uint32_t copied = 0;
    LsTraceEntry trace[LS_COPIED_ENTRIES];
};

// Block window.
uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
int s_ls_record_only = 0;
CPUState s_ls_R0;
uint32_t s_ls_block = 0;
// A block has been recorded from s_ls_R0 and waits for the next leader, which will check it.
int s_ls_prev_valid = 0;
Divergence s_ls_div;
uint64_t s_ls_blocks_checked = 0;
// Indexed by the kind numbers that check_pending_block assigns, so the order of names and numbers
// must change together. kFuncKinds has a different order and belongs to lsf_replay_and_compare.
const char *const kBlockKinds[] = {"none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr",
                                   "trace-exhausted", "compiled-extra-ops", "path-cap"};

// Function window.
uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
int s_lsf_record_only = 0;
// A call passes through two stages: ls_func_enter sets active, and the first leader after it sets
// recording. Only the leader brings the register state a replay has to start from.
int s_lsf_active = 0, s_lsf_recording = 0, s_lsf_saw_irq = 0;
uint32_t s_lsf_entry = 0, s_lsf_frame = 0;
CPUState s_lsf_R0;
Divergence s_lsf_div;
// The segment and skip counts add up over the run, while trace_ops, replay_ops and steps are
// overwritten by each replay and describe the latest one.
struct FuncCounters {
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint64_t trace_ops, replay_ops, steps;
} s_lsf;
const char *const kFuncKinds[] = {"none", "gpr", "hi", "lo", "pc", "write-val", "read-addr", "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

void note_mismatch(uint32_t kind, uint32_t addr, uint32_t expected, uint32_t actual)
{
    // The first mismatch wins. An instruction finishes after a failed access, and its delay slot
    // may access memory too, before replay() looks at the flag. Those later accesses are only
    // consequences.
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

void append(uint8_t kind, uint32_t addr, uint32_t width, uint32_t value)
{
    // A full log keeps its first 65,536 entries and drops the rest. It then lacks the end of the
    // run, so ls_shadow_record_end and ls_func_exit turn it down for replay.
    if (s_ls_trace_n >= LS_TRACE_CAPACITY) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = {kind, uint8_t(width), addr, value};
}

void clear_log()
{
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
    s_ls_unreplayable = 0;
    s_ls_replay_done = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

// Any use of the log counts, including a function call entered but not yet recording and a block
// awaiting its check. Starting a shadow recording then would clear entries still needed.
bool busy() { return s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_prev_valid; }

uint32_t frame_now() { return uint32_t(s_frame_count); }

bool in_window(uint32_t lo, uint32_t hi)
{
    const uint32_t f = frame_now();
    // Both ends are inclusive: [10, 12] admits frames 10, 11 and 12. Since hi 0 means off, a
    // window cannot cover frame 0 alone.
    return hi != 0 && f >= lo && f <= hi;
}

// Code the windows record: title and written RAM, not the kernel or the ROM.
bool recordable(uint32_t addr)
{
    // The mask drops the segment bits, so mirrors of an address are judged alike: 0x80010000
    // becomes 0x10000 and is the first address accepted there, while 0x8000FFFF is refused.
    const uint32_t p = addr & 0x1FFFFFFFu;
    return p >= 0x10000u && p < memory_get_ram_bytes();
}

// Keeps a window's first divergence with the log position and the log's first entries.
void keep(Divergence &d, uint32_t kind, uint32_t frame, uint32_t where, uint32_t pc, uint32_t addr, uint32_t expected,
          uint32_t actual, uint32_t reg)
{
    d.found = 1;
    d.kind = kind;
    d.frame = frame;
    d.where = where;
    d.pc = pc;
    d.addr = addr;
    d.interp_expected = expected;
    d.compiled_actual = actual;
    d.reg = reg;
    // The cursor rests on the disagreeing entry after an address mismatch, but one past it after a
    // value mismatch, which consumes its entry. It can exceed the 48 entries copied below.
    d.div_idx = int32_t(s_ls_trace_idx);
    d.copied = s_ls_trace_n < LS_COPIED_ENTRIES ? s_ls_trace_n : LS_COPIED_ENTRIES;
    std::memcpy(d.trace, s_ls_trace, d.copied * sizeof(LsTraceEntry));
}

// Both flags stay false when the replay reaches its stop, mismatches or exhausts the log. Callers
// tell these apart through s_ls_mismatch and s_ls_replay_done.
struct ReplayResult {
    uint32_t steps = 0;
    bool capped = false;      // the step limit ended it
    bool unsupported = false; // the interpreter met an instruction it cannot run
};

// Interprets from start on ctx in replay mode until pc reaches stop (low 29 bits) with the log
// consumed (or, when need_all is false, as soon as pc reaches stop), a mismatch, an exhausted log,
// or the step limit.
ReplayResult replay(CPUState *ctx, uint32_t start, uint32_t stop, uint32_t limit, bool need_all)
{
    ReplayResult r;
    // The replay borrows the unsupported-instruction note to learn that the interpreter gave up.
    // The caller's note is put back at the end, so a check does not disturb the dispatcher.
    const int saved_seen = g_unsupported_seen;
    const uint32_t saved_pc = g_unsupported_pc, saved_insn = g_unsupported_insn;
    const char *saved_reason = g_unsupported_reason;
    g_unsupported_seen = 0;
    s_ls_trace_idx = 0;
    s_ls_mismatch = 0;
    s_ls_replay_done = 0;
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    uint32_t pc = start;
    while (true) {
        // The step test lets a block that branches to itself run once, since there start equals
        // stop. With need_all, passing the stop address while entries remain does not end the
        // replay, as in a loop that contains that address.
        if (((pc ^ stop) & 0x1FFFFFFFu) == 0 && (!need_all || s_ls_trace_idx == s_ls_trace_n) && r.steps > 0) break;
        if (s_ls_mismatch || s_ls_replay_done) break;
        if (r.steps >= limit) {
            r.capped = true;
            break;
        }
        uint32_t word = 0;
        if (!psx_peek_word(pc, &word)) {
            r.unsupported = true;
            break;
        }
        s_ls_cur_pc = pc;
        uint32_t next = pc + 4;
        ctx->pc = 0;
        const int moved = exec_one_fetched(ctx, pc, word, &next);
        r.steps++;
        // Tested before the new pc is taken: an unsupported instruction also returns 1 but leaves
        // ctx->pc unwritten, and following it would continue at address 0.
        if (g_unsupported_seen) {
            r.unsupported = true;
            break;
        }
        pc = moved ? ctx->pc : next;
    }
    // Leaves the place where the replay ended for the caller's report. After an unsupported
    // instruction this is that instruction's own address.
    ctx->pc = pc;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_unsupported_seen = saved_seen;
    g_unsupported_pc = saved_pc;
    g_unsupported_insn = saved_insn;
    g_unsupported_reason = saved_reason;
    return r;
}

// The first register that differs between the replay and the native state: 1-31, 32 hi, 33 lo;
// 0 when all agree.
uint32_t first_register_difference(const CPUState &a, const CPUState &b)
{
    // Register 0 is skipped because it is constant zero on MIPS. The pc is not compared here; the
    // function window does that itself.
    for (uint32_t r = 1; r < 32; r++)
        if (a.gpr[r] != b.gpr[r]) return r;
    if (a.hi != b.hi) return 32;
    if (a.lo != b.lo) return 33;
    return 0;
}

// JSON writer into a caller buffer that never writes past size.
struct Json {
    char *buf;
    size_t size, len = 0;
    void put(const char *f, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!buf || len + 1 >= size) return;
        va_list ap;
        va_start(ap, f);
        const int n = std::vsnprintf(buf + len, size - len, f, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have had, so it is clamped. With size
        // 100, len 90 and n 20, len becomes 99 rather than 110.
        if (n > 0) len = len + size_t(n) < size ? len + size_t(n) : size - 1;
    }
};

void put_trace(Json &j, const Divergence &d)
{
    j.put(",\"div_idx\":%d,\"trace\":[", int(d.div_idx));
    // An entry takes about 23 characters with its comma, so stopping below 48 free bytes keeps
    // room for the closing brackets and the terminator.
    for (uint32_t i = 0; i < d.copied && j.size - j.len >= 48; i++) {
        const LsTraceEntry &e = d.trace[i];
        j.put("%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', int(e.size), e.addr, e.value);
    }
    j.put("]}");
}

} // namespace

// ---- bus hooks ----

extern "C" uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value)
{
    if (g_ls_mode == 1) {
        append(0, addr, width, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 0 && e.size == width && e.addr == addr) {
        s_ls_trace_idx++;
        return e.value;
    }
    // Expected is the interpreter's address and actual the logged one. They are equal when only
    // the width or the direction differs, for example a word load where the log has a byte load at
    // the same address.
    note_mismatch(1, addr, addr, e.addr);
    return 0;
}

extern "C" void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value)
{
    if (g_ls_mode == 1) {
        append(1, addr, width, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 1 && e.size == width && e.addr == addr) {
        // Consumed before the values are compared, because the access itself matched. If the log
        // holds 5 and the interpreter stores 6, the record says expected 6, actual 5.
        s_ls_trace_idx++;
        if (e.value != value) note_mismatch(3, addr, value, e.value);
        return;
    }
    note_mismatch(2, addr, addr, e.addr);
}

extern "C" void ls_shadow_record_unreplayable(void)
{
    // Only a shadow recording takes note of this. The flag then blocks ls_shadow_replay_begin
    // until the next recording clears the log.
    if (s_ls_shadow_owner == 1) s_ls_unreplayable = 1;
}

// A counter rather than a flag, so that begin and end pairs can nest. An end without a begin
// leaves it at 0.
extern "C" void ls_suppress_begin(void) { g_ls_suppress_record++; }

extern "C" void ls_suppress_end(void)
{
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

extern "C" void ls_note_exception_entry(void)
{
    // A replay does not reproduce an interrupt's arrival, so ls_func_exit skips such a call. The
    // shadow comparison only passes the fact to its caller, who decides.
    if (s_lsf_active) s_lsf_saw_irq = 1;
    if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

extern "C" void ls_set_current_pc(uint32_t pc) { s_ls_cur_pc = pc; }

// ---- shadow comparison ----

extern "C" int ls_shadow_record_begin(void)
{
    if (busy()) return 0;
    clear_log();
    s_ls_shadow_owner = 1;
    s_ls_shadow_saw_exception = 0;
    g_ls_mode = 1;
    return 1;
}

extern "C" int ls_shadow_record_end(uint32_t *entries, int *saw_exception)
{
    if (s_ls_shadow_owner != 1) return 0;
    g_ls_mode = 0;
    s_ls_shadow_owner = 0;
    if (entries) *entries = s_ls_trace_n;
    if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
    // Nonzero means the log is complete and can be replayed. An exception does not affect this
    // answer. Without a shadow recording the outputs stay untouched.
    return !s_ls_overflow && !s_ls_unreplayable;
}

extern "C" int ls_shadow_replay_begin(void)
{
    // Replays whatever the last recording left in the log, so it must follow ls_shadow_record_end
    // before a window starts recording and clears the entries.
    if (busy() || s_ls_overflow || s_ls_unreplayable) return 0;
    s_ls_trace_idx = 0;
    s_ls_replay_done = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
    s_ls_shadow_owner = 2;
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    return 1;
}

extern "C" int ls_shadow_replay_end(uint32_t *consumed, uint32_t *kind, uint32_t *pc, uint32_t *addr,
                                    uint32_t *expected, uint32_t *actual)
{
    if (s_ls_shadow_owner != 2) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (consumed) *consumed = s_ls_trace_idx;
    if (kind) *kind = s_ls_mismatch ? s_ls_m_kind : 0;
    if (pc) *pc = s_ls_m_pc;
    if (addr) *addr = s_ls_m_addr;
    if (expected) *expected = s_ls_m_exp;
    if (actual) *actual = s_ls_m_act;
    // All three conditions are needed. If 9 of 10 entries were consumed, or an eleventh was asked
    // for, the answer is 0 while kind is also 0: the sequences agreed but their lengths differ.
    return s_ls_trace_idx == s_ls_trace_n && !s_ls_replay_done && !s_ls_mismatch;
}

// Ends a shadow recording or replay at any stage without a verdict. The log's contents remain
// until the next recording clears them.
extern "C" void ls_shadow_abort(void)
{
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
}

// ---- windows ----

extern "C" void ls_set_window(uint32_t first, uint32_t last)
{
    // Takes effect at the next leader. A divergence already found is not cleared, so a new range
    // does not reopen the window.
    s_ls_frame_lo = first;
    s_ls_frame_hi = last;
}

extern "C" void ls_set_record_only(int on) { s_ls_record_only = on != 0; }

extern "C" void ls_func_set_window(uint32_t first, uint32_t last)
{
    // Consulted only when a call is entered. A call already active is still recorded and checked
    // after the range changes.
    s_lsf_frame_lo = first;
    s_lsf_frame_hi = last;
}

extern "C" void ls_func_set_record_only(int on) { s_lsf_record_only = on != 0; }

namespace {

void end_block_recording()
{
    // Recording mode is dropped only if this window switched it on, so another user's recording
    // goes on.
    if (s_ls_prev_valid && g_ls_mode == 1) g_ls_mode = 0;
    s_ls_prev_valid = 0;
}

// Replays the pending block up to the new leader and keeps the first divergence.
void check_pending_block(uint32_t leader, const CPUState *state)
{
    g_ls_mode = 0;
    s_ls_prev_valid = 0;
    s_ls_blocks_checked++;
    if (s_ls_record_only) return;
    CPUState r = s_ls_R0;
    // Stops at the first arrival at the new leader, even with log entries left, because the native
    // block ended there too. Leftover entries then show up as kind 8.
    const ReplayResult rr = replay(&r, s_ls_block, leader, kBlockStepLimit, false);
    uint32_t kind = 0, addr = 0, expected = 0, actual = 0, reg = 0;
    // Registers are compared only after the memory checks pass, because a failed load gave the
    // interpreter 0 and everything computed from it would differ as well.
    if (s_ls_mismatch) {
        kind = s_ls_m_kind == 1 ? 5 : s_ls_m_kind == 2 ? 6 : 4;
        addr = s_ls_m_addr;
        expected = s_ls_m_exp;
        actual = s_ls_m_act;
    } else if (s_ls_replay_done) {
        kind = 7;
    } else if (rr.capped || rr.unsupported) {
        kind = 9;
    } else if (s_ls_trace_idx != s_ls_trace_n) {
        kind = 8;
    } else if ((reg = first_register_difference(r, *state)) != 0) {
        kind = reg == 32 ? 2 : reg == 33 ? 3 : 1;
        expected = reg == 32 ? r.hi : reg == 33 ? r.lo : r.gpr[reg];
        actual = reg == 32 ? state->hi : reg == 33 ? state->lo : state->gpr[reg];
    }
    // Kinds 4 to 6 name the instruction whose access disagreed. For the others no single
    // instruction is known, and pc is where the replay stopped.
    if (kind) keep(s_ls_div, kind, frame_now(), s_ls_block, kind >= 4 && kind <= 6 ? s_ls_m_pc : r.pc, addr, expected, actual, 0);
}

} // namespace

extern "C" void ls_at_leader(uint32_t block, const CPUState *state)
{
    // An active function call takes precedence: leaders inside it neither check nor start blocks,
    // and only the first one matters, as the start of the recording.
    if (s_lsf_active) {
        // A function window records from its first leader on.
        if (!s_lsf_recording && !g_ls_mode && !s_ls_shadow_owner) {
            s_lsf_R0 = *state;
            clear_log();
            g_ls_mode = 1;
            s_lsf_recording = 1;
        }
        return;
    }
    // Recording mode without a pending block of this window means that someone else is filling the
    // log.
    if (s_ls_shadow_owner || g_ls_replay_active || (g_ls_mode && !s_ls_prev_valid)) return;
    if (!in_window(s_ls_frame_lo, s_ls_frame_hi) || s_ls_div.found) {
        // Leaving the range discards the pending block unchecked.
        end_block_recording();
        return;
    }
    // The check must come first, since it reads the log and the saved state that the lines below
    // overwrite. A leader outside recordable code still closes the block before it.
    if (s_ls_prev_valid) check_pending_block(block, state);
    if (s_ls_div.found || !recordable(block)) return;
    s_ls_R0 = *state;
    s_ls_block = block;
    clear_log();
    g_ls_mode = 1;
    s_ls_prev_valid = 1;
}

extern "C" void ls_func_enter(uint32_t entry, int flag)
{
    (void)flag;
    if (s_lsf_div.found || s_lsf_frame_hi == 0) return;
    // A call made inside the recorded one also ends up here. It counts as a conflict, but its
    // accesses still go into the outer call's log.
    if (g_ls_replay_active || g_ls_mode || s_lsf_active || s_ls_shadow_owner) {
        s_lsf.skipped_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        s_lsf.skipped_irq++;
        return;
    }
    if (!in_window(s_lsf_frame_lo, s_lsf_frame_hi)) {
        s_lsf.skipped_disabled++;
        return;
    }
    if (!recordable(entry)) return;
    s_lsf_active = 1;
    s_lsf_entry = entry;
    s_lsf_frame = frame_now();
    s_lsf_saw_irq = 0;
    s_lsf_recording = 0;
}

extern "C" void ls_func_exit(uint32_t entry, const CPUState *state, int ran)
{
    if (!s_lsf_active) return;
    // The exit of a nested call with another entry leaves the window open. With recursion, the
    // first return from the same entry closes it.
    if (entry != s_lsf_entry) {
        s_lsf.skipped_conflict++;
        return;
    }
    const int recorded = s_lsf_recording;
    s_lsf_active = 0;
    s_lsf_recording = 0;
    if (recorded && g_ls_mode == 1) g_ls_mode = 0;
    // Only one reason is counted per call, in this order. A call that met no leader has no
    // starting state and counts as unhandled.
    if (!recorded || !ran) {
        s_lsf.skipped_unhandled++;
    } else if (s_lsf_saw_irq) {
        s_lsf.skipped_irq++;
    } else if (s_ls_overflow) {
        s_lsf.skipped_overflow++;
    } else if (s_lsf_record_only) {
        s_lsf.segments_checked++;
    } else {
        lsf_replay_and_compare(state, s_lsf_frame, entry);
    }
}

extern "C" void lsf_replay_and_compare(const CPUState *state, uint32_t frame, uint32_t entry)
{
    CPUState r = s_lsf_R0;
    // The native return pc is the stop address, and the whole log must be consumed as well, so
    // passing that address early does not end the comparison.
    const ReplayResult rr = replay(&r, entry, state->pc, kFuncStepLimit, true);
    s_lsf.segments_checked++;
    s_lsf.trace_ops = s_ls_trace_n;
    s_lsf.replay_ops = s_ls_trace_idx;
    s_lsf.steps = rr.steps;
    if (s_lsf_div.found) return;
    uint32_t kind = 0, expected = 0, actual = 0, reg = 0, addr = 0;
    if (rr.unsupported) {
        kind = 11;
    } else if (s_ls_mismatch) {
        kind = s_ls_m_kind == 1 ? 6 : s_ls_m_kind == 2 ? 7 : 5;
        addr = s_ls_m_addr;
        expected = s_ls_m_exp;
        actual = s_ls_m_act;
    } else if (s_ls_replay_done) {
        kind = 8;
    } else if (rr.capped) {
        kind = 10;
    } else if (s_ls_trace_idx != s_ls_trace_n) {
        kind = 9;
    } else if (((r.pc ^ state->pc) & 0x1FFFFFFFu) != 0) {
        kind = 4;
        expected = r.pc;
        actual = state->pc;
    } else if ((reg = first_register_difference(r, *state)) != 0) {
        kind = reg == 32 ? 2 : reg == 33 ? 3 : 1;
        expected = reg == 32 ? r.hi : reg == 33 ? r.lo : r.gpr[reg];
        actual = reg == 32 ? state->hi : reg == 33 ? state->lo : state->gpr[reg];
        // hi and lo are told by the kind alone, so the recorded register number is 1 to 31 for a
        // gpr difference and 0 otherwise.
        if (kind != 1) reg = 0;
    }
    if (kind) keep(s_lsf_div, kind, frame, entry, kind >= 5 && kind <= 7 ? s_ls_m_pc : r.pc, addr, expected, actual, reg);
}

// ---- reports ----

extern "C" size_t ls_get_diverge_json(char *buf, size_t size)
{
    if (!buf || size == 0) return 0;
    Json j{buf, size};
    const Divergence &d = s_ls_div;
    // Before a divergence is found the record is all zeros, which reads as kind "none" with an
    // empty trace. The object opened here is closed by put_trace.
    const char *kind = d.kind < sizeof kBlockKinds / sizeof *kBlockKinds ? kBlockKinds[d.kind] : kBlockKinds[0];
    j.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u]",
          d.found, kind, d.frame, d.where, d.pc, d.addr, d.interp_expected, d.compiled_actual,
          (unsigned long long)s_ls_blocks_checked, s_ls_frame_lo, s_ls_frame_hi);
    put_trace(j, d);
    return j.len;
}

extern "C" size_t ls_get_func_json(char *buf, size_t size)
{
    if (!buf || size == 0) return 0;
    Json j{buf, size};
    const Divergence &d = s_lsf_div;
    const char *kind = d.kind < sizeof kFuncKinds / sizeof *kFuncKinds ? kFuncKinds[d.kind] : kFuncKinds[0];
    j.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,",
          d.found, kind, d.frame, d.where, d.pc, d.addr, d.interp_expected, d.compiled_actual, d.reg);
    j.put("\"segments_checked\":%llu,\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,"
          "\"skipped_conflict\":%llu,\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%llu,"
          "\"replay_ops\":%llu,\"steps\":%llu",
          (unsigned long long)s_lsf.segments_checked, (unsigned long long)s_lsf.skipped_irq,
          (unsigned long long)s_lsf.skipped_overflow, (unsigned long long)s_lsf.skipped_unhandled,
          (unsigned long long)s_lsf.skipped_conflict, (unsigned long long)s_lsf.skipped_disabled, s_lsf_frame_lo,
          s_lsf_frame_hi, (unsigned long long)s_lsf.trace_ops, (unsigned long long)s_lsf.replay_ops,
          (unsigned long long)s_lsf.steps);
    put_trace(j, d);
    // The length actually written, at most size - 1, even when the buffer was too small for the
    // whole text.
    return j.len;
}
