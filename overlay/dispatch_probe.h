/* Dispatch probes and miss records: diagnostics around guest dispatch for the crash report and the
 * debug server.
 *
 * - Per-frame counters of three dispatch sites of the original title (their addresses are gathered
 *   in one table in the source; harmless to other titles, whose code is elsewhere).
 * - The interpreter/compiled boundary probe ("xprobe"): native calls made from overlay shards to
 *   watched addresses, with rings of crossings and per-frame summaries, and an optional trip that
 *   stops emulation when crossings or the host stack run away.
 * - Segment misses: dispatch targets whose translation exists only under another segment's alias.
 * - The single instruction-log record and its freeze.
 *
 * C99 and C++ alike. Emulation thread only; readers on other threads take whatever is current. */
#ifndef VANDORIEL_OVERLAY_DISPATCH_PROBE_H
#define VANDORIEL_OVERLAY_DISPATCH_PROBE_H

#include <stddef.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Title dispatch-site counters --------------------------------------------------------------- */

typedef struct SiteHistory {
    uint32_t frame, count;
    uint64_t cycle;
} SiteHistory;

typedef struct SiteCounter {
    SiteHistory history[32];
    uint64_t history_seq;
    uint32_t cur_count;
    uint32_t cur_frame; /* 0xFFFFFFFF before the first dispatch */
    uint32_t max_count;
} SiteCounter;

extern SiteCounter g_site_interp, g_site_dd954, g_site_dd264;

/* Fed by the dirty-RAM dispatcher (every dispatch) and by its hand-back to compiled code. */
void dprobe_site_dispatch(uint32_t target);
void dprobe_site_interp_reentry(uint32_t target);
size_t dirty_ram_re954_json(char *buf, size_t size);

/* ---- Boundary probe ----------------------------------------------------------------------------- */

typedef struct XprobeCrossing {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src, tgt, ds, sp, ra, stk, ist, imk;
    uint16_t d;
    uint8_t op, site;
} XprobeCrossing;

typedef struct XprobeSummary {
    uint32_t frame, cr, a954;
    int32_t dmax;
    uint32_t stk;
    uint64_t cyc;
} XprobeSummary;

#define XPROBE_RING_SIZE 16384u
#define XPROBE_SUMMARY_SIZE 512u
extern XprobeCrossing g_xdet[XPROBE_RING_SIZE];
extern uint64_t g_xdet_seq;
extern XprobeSummary g_xsum[XPROBE_SUMMARY_SIZE];
extern uint64_t g_xsum_seq;
extern uint32_t g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;

int dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t calling_pc, uint32_t call_kind);
void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stack_trip_kb, uint32_t warmup);
void dirty_ram_xprobe_watch_set(const char *text);
int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t *out);
uint32_t dirty_ram_xprobe_watch_count(void);
int g_xprobe_watch(uint32_t address);
size_t dirty_ram_xprobe_json(char *buf, size_t size);

/* ---- Segment misses ----------------------------------------------------------------------------- */

typedef struct SegmentMissRecord {
    uint64_t seq;
    uint32_t target, home, ra, sp, frame, kind; /* kind 0 game, 1 bios */
} SegmentMissRecord;

typedef int (*SegmentEntryTest)(uint32_t address);

uint32_t psx_segment_miss_note(uint32_t target, SegmentEntryTest is_entry, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
void psx_segment_miss_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t target, SegmentEntryTest is_entry);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
void psx_segment_miss_get(SegmentMissRecord *out, uint32_t index);
const char *psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t *targets, uint32_t *homes, uint64_t *counts, uint32_t *kinds, uint32_t n);
void psx_segment_miss_reset(void);

/* ---- Instruction log ---------------------------------------------------------------------------- */

typedef struct DirtyRamInsnLog {
    uint64_t seq;
    uint32_t pc, word, frame;
    uint8_t code;
} DirtyRamInsnLog;
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
/* The debug server's freeze request: at the given occurrence of a candidate dispatch to the given
 * address (0: none), the instruction log and the function-entry ring freeze. */
extern uint32_t g_insn_log_freeze_addr, g_insn_log_freeze_occurrence, g_insn_log_freeze_count;
void dprobe_freeze_counter_note(uint32_t target);
void dirty_ram_log_marker(uint32_t pc, uint32_t word, uint32_t code);

#ifdef __cplusplus
}
#endif

#endif
