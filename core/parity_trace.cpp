// Parity trace (see parity_trace.h).

#include "core/guest_marks.h"
#include "core/parity_trace.h"

#include <cstring>

#include "core/clock.h"

// The reserved word brings watch_cycle to offset 104, a multiple of 8, so the compiler needs no
// padding and the fields alone add up to 200.
static_assert(sizeof(ParityTraceRecord) == 200, "a parity record is 200 bytes");

extern "C" {
int g_parity_trace_armed = 0;
}

namespace {

ParityTraceRecord s_ring[PARITY_TRACE_RECORDS];
ParityTraceRecord s_reads[PARITY_TRACE_RECORDS];
// Records written since the last clearing, not ring occupancy. Each total is also the next
// sequence number and, modulo the ring size, the next slot: record 131,072 overwrites slot 0.
uint64_t s_total = 0, s_reads_total = 0;
// Set by the trigger in parity_trace_record and cleared by parity_trace_reset alone.
int s_frozen = 0;

struct Config {
    uint32_t tcb_filter = 0, trigger = 0, offset[2] = {};
    // Address 0 marks an unused slot, which the loops below skip.
    uint32_t watch[PARITY_TRACE_WATCH] = {};
    int watch_count = 0;
} s_cfg;

// The last write to each watched word.
uint32_t s_wpc[PARITY_TRACE_WATCH], s_wframe[PARITY_TRACE_WATCH], s_wtcb[PARITY_TRACE_WATCH];
uint64_t s_wcycle[PARITY_TRACE_WATCH];
// Refreshed at each parity_trace_record call that gets past its first test, so a store is credited
// to the thread seen at the latest such call.
uint32_t s_current_thread = 0;

// Drops the top three address bits, so the cached and uncached views of a word compare equal:
// 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// Tests two half-open ranges. For a word at 0x10000, a one-byte store at 0x10003 overlaps and one
// at 0x10004 does not.
bool overlaps(uint32_t a, uint32_t n, uint32_t word)
{
    const uint32_t lo = a & kPhys, w = word & kPhys;
    return lo < w + 4 && w < lo + n;
}

void fill_last_writes(ParityTraceRecord &r)
{
    for (int i = 0; i < PARITY_TRACE_WATCH; i++) {
        r.watch_pc[i] = s_wpc[i];
        r.watch_cycle[i] = s_wcycle[i];
        r.watch_frame[i] = s_wframe[i];
        r.watch_thread[i] = s_wtcb[i];
    }
}

uint32_t copy_newest(const ParityTraceRecord *ring, uint64_t total, ParityTraceRecord *out, uint32_t n)
{
    if (!out || n == 0) return 0;
    uint64_t count = n;
    if (count > total) count = total;
    if (count > PARITY_TRACE_RECORDS) count = PARITY_TRACE_RECORDS;
    // Starts at the oldest wanted record and wraps. With total 131,075 and n 4, it copies
    // sequences 131,071 to 131,074 from slots 131,071, 0, 1 and 2.
    for (uint64_t i = 0; i < count; i++) out[i] = ring[(total - count + i) % PARITY_TRACE_RECORDS];
    return uint32_t(count);
}

} // namespace

extern "C" void parity_trace_config(uint32_t tcb_filter, uint32_t trigger, uint32_t offset0, uint32_t offset1,
                                    const uint32_t *watch, int watch_count)
{
    s_cfg.tcb_filter = tcb_filter;
    s_cfg.trigger = trigger;
    s_cfg.offset[0] = offset0;
    s_cfg.offset[1] = offset1;
    const int n = !watch ? 0 : watch_count < 0 ? 0 : watch_count > PARITY_TRACE_WATCH ? PARITY_TRACE_WATCH : watch_count;
    // Slots past n are zeroed so that no address of a longer earlier list stays behind.
    for (int i = 0; i < PARITY_TRACE_WATCH; i++) s_cfg.watch[i] = i < n ? watch[i] : 0;
    s_cfg.watch_count = n;
    // A read record marks its word only by slot number, which a new list redefines. The main ring
    // and the last-write tables are kept.
    s_reads_total = 0;
}

extern "C" void parity_trace_arm(int on) { g_parity_trace_armed = on != 0; }
extern "C" int parity_trace_is_armed(void) { return g_parity_trace_armed; }
extern "C" int parity_trace_is_frozen(void) { return s_frozen; }
extern "C" uint64_t parity_trace_total(void) { return s_total; }
extern "C" uint64_t parity_trace_reads_total(void) { return s_reads_total; }

extern "C" void parity_trace_reset(void)
{
    // The configuration and the armed flag are not touched, so an armed trace goes on recording
    // with the same filter and watch list.
    s_total = s_reads_total = 0;
    s_frozen = 0;
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_reads, 0, sizeof s_reads);
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    s_current_thread = 0;
}

extern "C" void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t code,
                                    ParityReadFn read, void *ctx)
{
    if (!read || !g_parity_trace_armed || s_frozen) return;
    // The kernel keeps its process table's address at 0x108; its first word is the running
    // thread's control block.
    const uint32_t table = read(ctx, 0x108u);
    // A null table gives thread 0, which no non-zero filter matches.
    const uint32_t thread = table ? read(ctx, table) : 0;
    // Must come before the filter test, so that writes by threads whose records are filtered out
    // are still credited correctly.
    s_current_thread = thread;
    if (s_cfg.tcb_filter && s_cfg.tcb_filter != thread) return;

    ParityTraceRecord &r = s_ring[s_total % PARITY_TRACE_RECORDS];
    // Clears what the slot's previous record left, since unwatched slots and the filter words are
    // not always written below.
    r = ParityTraceRecord{};
    r.seq = s_total;
    r.frame = uint32_t(s_frame_count);
    r.kind = kind;
    r.cycle = psx_get_cycle_count();
    r.thread = thread;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    if (s_cfg.tcb_filter) {
        r.tcb_word[0] = read(ctx, s_cfg.tcb_filter + s_cfg.offset[0]);
        r.tcb_word[1] = read(ctx, s_cfg.tcb_filter + s_cfg.offset[1]);
    }
    r.code = code;
    for (int i = 0; i < s_cfg.watch_count; i++)
        if (s_cfg.watch[i]) r.watch_value[i] = read(ctx, s_cfg.watch[i]);
    fill_last_writes(r);
    s_total++;
    // The trigger's own record is kept and counted, with its kind replaced by 6, and stays the
    // newest one in the ring because everything after it is refused.
    if (s_cfg.trigger && code == s_cfg.trigger) {
        r.kind = 6;
        s_frozen = 1;
    }
}

extern "C" void parity_trace_note_write(uint32_t addr, uint32_t size, uint32_t writer_pc)
{
    if (!g_parity_trace_armed || s_frozen) return;
    const uint32_t n = size ? size : 1;
    for (int i = 0; i < s_cfg.watch_count; i++) {
        // The loop goes on after a match, as one store can touch several watched words.
        if (!s_cfg.watch[i] || !overlaps(addr, n, s_cfg.watch[i])) continue;
        s_wpc[i] = writer_pc;
        s_wcycle[i] = psx_get_cycle_count();
        s_wframe[i] = uint32_t(s_frame_count);
        s_wtcb[i] = s_current_thread;
    }
}

extern "C" void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc)
{
    if (!g_parity_trace_armed || s_frozen) return;
    for (int i = 0; i < s_cfg.watch_count; i++) {
        // Every read is tested as four bytes wide, whatever the access was. The first matching
        // slot takes the record and ends the call, so one read never adds two.
        if (!s_cfg.watch[i] || !overlaps(addr, 4, s_cfg.watch[i])) continue;
        ParityTraceRecord &r = s_reads[s_reads_total % PARITY_TRACE_RECORDS];
        r = ParityTraceRecord{};
        r.seq = s_reads_total;
        r.frame = uint32_t(s_frame_count);
        r.cycle = psx_get_cycle_count();
        r.pc = pc;
        // The reads ring uses this field for the address read and code for the value; kind,
        // thread, ra and sp stay 0.
        r.tcb_word[0] = addr;
        r.code = value;
        r.watch_value[i] = value;
        r.watch_pc[i] = s_wpc[i];
        r.watch_cycle[i] = s_wcycle[i];
        r.watch_frame[i] = s_wframe[i];
        r.watch_thread[i] = s_wtcb[i];
        s_reads_total++;
        return;
    }
}

extern "C" uint32_t parity_trace_get(ParityTraceRecord *out, uint32_t n) { return copy_newest(s_ring, s_total, out, n); }

extern "C" uint32_t parity_trace_reads_get(ParityTraceRecord *out, uint32_t n)
{
    return copy_newest(s_reads, s_reads_total, out, n);
}

extern "C" const char *parity_kind_str(uint32_t kind)
{
    static const char *const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    // The bound must match the length of names, or a kind could index past its end.
    return kind < 7 ? names[kind] : "?";
}
