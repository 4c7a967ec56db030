/* Per-frame debug state: the frame history, the frame fingerprints, the RAM read watch, the
 * FMV-quiet switch and the pad overrides.
 *
 * The frame history and the fingerprint ring answer questions about past frames; the freeze
 * watchdog's dump lists the newest history records. The read watch is consulted by the memory
 * bus on 32-bit RAM reads while g_ram_read_watch_active is set. The pad overrides are what the
 * input commands arm: the host frame applies each port's button override and port 1's stick
 * override to the pads once a frame; the host-layer, pad-type, trigger and turbo getters have no
 * reader. In a normal run the
 * debug server is never started, so the history ring is never allocated, the read watch stays
 * off and no override is set: every hook answers "nothing".
 *
 * The C part of this header is C99 and C++ alike (the memory bus reads the watch flag). */
#ifndef VANDORIEL_DEBUG_FRAME_RECORDS_H
#define VANDORIEL_DEBUG_FRAME_RECORDS_H

#include <stdint.h>
#include <stdio.h>

#include "core/debug_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRAME_HISTORY_SIZE 36000u
#define FRAME_FP_RING_SIZE 32768u
#define FRAME_READ_WATCH_MAX 400000u
#define FRAME_INPUT_ROUTE_MAX 4096u

/* One recorded frame. Valid when frame equals the low 32 bits of its frame number. */
typedef struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify_pass; /* -1: no verification ran */
    uint32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h; /* low halves of the display record */
    uint8_t disp_off;
    uint16_t pad; /* port-1 buttons */
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t ram_addr[4];
    uint8_t ram[4][128];
} FrameHistoryRecord;

/* The nine running fingerprint values, in this order. */
typedef struct FrameFingerprint {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
} FrameFingerprint;

typedef struct FrameFingerprintEntry {
    uint32_t frame;
    FrameFingerprint fp;
    uint64_t cycle;
} FrameFingerprintEntry;

/* Access kinds of the read-watch records: 0 "ramw", 1 "spw", 2 "mmiow", 3 "mmior", 4 "ramr". */
typedef struct FrameAccessRecord {
    uint8_t kind;
    uint32_t addr;
    uint32_t val;
    uint32_t pc;
    uint32_t ra;
    uint64_t cyc;
} FrameAccessRecord;

/* --- Hooks other subsystems call ----------------------------------------------------------- */

/* The read watch's armed flag (g_ram_read_watch_active) is the machine's (core/debug_hooks.h). */
/* Records a guest RAM word read at a physical address inside the watched range, during the frame
 * chosen for recording. */
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value);

/* Writes the newest min(limit, 36,000) frame-history records as a JSON array ("[]" without a
 * history); nothing when f is null. Called by the freeze watchdog from its own thread. */
void debug_server_freeze_dump_frame_history_json(FILE *f, uint32_t limit);

/* After a save-state load: resets the fingerprint ring when a reset was armed. */
void debug_server_note_savestate_loaded(void);

/* Records the current frame (when a history ring and a CPU context exist) and advances
 * s_frame_count; returns the fingerprint ring's next entry. With FMV quiet set it only advances
 * the counter. The host frame advances s_frame_count itself and does not call this. */
uint32_t debug_server_record_frame(void);

/* FMV quiet = flag AND the PSX_DEBUG_FMV_QUIET switch (on unless set and beginning with '0');
 * returns the stored value. The two readers return it (0 or 1). */
int debug_server_set_fmv_quiet(int flag);
int debug_server_fmv_quiet(void);
int debug_server_check_watchpoints(void);

/* Pad overrides. Port 1 answers a running input route first; -1 means "no override". */
int32_t debug_server_get_input_override(void);
int32_t debug_server_get_input_override_port2(void);
/* Stops the input route where it is, its steps kept (input_route_stop, and a fatal halt, after
 * which no frame comes to play the rest). */
void frame_records_input_route_stop(void);
/* 1 and the four stick bytes when the stick override is set, else 0. */
int debug_server_get_axis_override(uint32_t *sticks);
/* 1 and the host-layer pad when it is set, else 0; each pointer may be null. */
int debug_server_get_host_pad(uint16_t *buttons, uint32_t *axes, uint8_t *lt, uint8_t *rt);
/* The pad type to report, -1 for none. */
int32_t debug_server_get_pad_type_override(void);
/* 1 and the two trigger values when the trigger override is set, else 0. */
int debug_server_get_trigger_override(uint32_t *lt, uint32_t *rt);
int debug_server_turbo_enabled(void);

/* --- What the server start and the debug commands use -------------------------------------- */

/* Allocates the zeroed frame-history ring unless it exists, and restarts its count; 0 when the
 * allocation fails (the ring then stays absent). */
int frame_records_history_start(void);
/* The frame counter after the newest recorded frame. */
uint64_t frame_records_history_count(void);
/* Copies the record of frame f when it is still held; 0 otherwise. */
int frame_records_history_get(uint64_t f, FrameHistoryRecord *out);

/* The ring slot that frame f would occupy (its frame number not compared), or null without a
 * ring. */
const FrameHistoryRecord *frame_records_history_slot(uint64_t f);

/* RAM windows copied into each recorded frame (index 0..3): set one, read one back. */
void frame_records_set_snapshot_window(uint32_t index, uint32_t addr, int active);
void frame_records_get_snapshot_window(uint32_t index, uint32_t *addr, int *active);

/* Read watch: bounds [lo, hi) on physical addresses, active only when hi > lo; and the frame to
 * record (-1 = none), which also empties the record buffer. */
void frame_records_read_watch_set(uint32_t lo, uint32_t hi);
void frame_records_read_watch_record_frame(int64_t frame);
uint32_t frame_records_read_watch_count(void);
/* The frame armed for recording, -1 for none. */
int64_t frame_records_read_watch_frame(void);
uint32_t frame_records_read_watch_overflow(void);
const FrameAccessRecord *frame_records_read_watch_records(void);

/* Fingerprint ring: arm the reset on the next save-state load; totals and entries. */
void frame_records_fp_arm_reset_on_load(void);
uint64_t frame_records_fp_total(void);
uint32_t frame_records_fp_head(void);
int frame_records_fp_get(uint32_t slot, FrameFingerprintEntry *out);

#ifdef __cplusplus
}

/* The override state the input commands write (C++ only). */
struct FrameInputStep {
    uint32_t frames;
    uint16_t buttons;
};

struct FrameInputOverrides {
    int32_t input_override = -1; // port-1 button word to force, -1 = none
    int32_t input_frames = 0;    // frames it lasts, 0 = until cleared
    int32_t input_override_p2 = -1;
    int32_t input_frames_p2 = 0;
    FrameInputStep route[FRAME_INPUT_ROUTE_MAX] = {};
    uint32_t route_count = 0;
    uint32_t route_index = 0;
    uint32_t route_remaining = 0;
    uint64_t route_start_frame = 0;
    int32_t route_active = 0;
    int32_t axis_override = 0;
    uint32_t axis_st = 0x80808080u;
    int32_t host_layer = 0;
    uint16_t host_buttons = 0xFFFF;
    uint32_t host_axes = 0x80808080u;
    uint8_t host_lt = 0;
    uint8_t host_rt = 0;
    int32_t pad_type_override = -1;
    int32_t trigger_override = 0;
    uint32_t trigger_lt = 0;
    uint32_t trigger_rt = 0;
    int32_t turbo_enabled = 0;
};

FrameInputOverrides &frame_records_input(void);
#endif

#endif
