/* The CD-ROM controller: the console's disc drive as the guest sees it.
 *
 * Four byte-wide ports at 0x1F801800-0x1F801803, banked by an index register, take commands and
 * parameters and give responses, sector data and interrupt flags. Every answer is paced in guest
 * cycles of the one guest clock: the device scheduler asks `cdrom_cycles_to_irq` how far the next
 * event lies and brings the drive up to the present with `cdrom_advance`; interrupts go to line 2.
 * Data sectors land in an eight-slot ring read through the data port or DMA channel 3; XA-ADPCM
 * and CD-DA audio go to the SPU's CD-audio ring. The disc is the image mounted through the iso_
 * interface; GetID answers as a licensed disc of the region its boot serial names.
 *
 * Also here: disc speed and load acceleration (divisor, instant rate, fast-load routes, post-load
 * boost), the machine-state section, the multi-disc roster and the diagnostic rings.
 *
 * Emulation thread only, no locks. C99 and C++ alike. */
#ifndef VANDORIEL_CDROM_CDROM_H
#define VANDORIEL_CDROM_CDROM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- controller --------------------------------------------------------------------------------- */
void cdrom_init(const char *image_path);
uint8_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
void cdrom_advance(uint32_t elapsed);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
/* cdrom_advance(33868): one millisecond of guest time, for a caller that moved the clock by it. */
void cdrom_tick(void);
int cdrom_has_disc(void);
/* Sector reads the mounted images could not give since cdrom_init mounted one (each reached the
 * guest as zeros, or silence for CD audio; the first of each image is named on standard error). A
 * read in the lead-out past the end of a whole disc is none of them. */
uint64_t cdrom_failed_reads(void);
void debug_force_cd_reinsert(void);
int32_t cdrom_get_setloc_lba(void);
int32_t cdrom_get_delivered_lba(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_data_read_active(void);
void cdrom_resync_deadlines_after_restore(void);

/* --- data path ---------------------------------------------------------------------------------- */
uint32_t cdrom_dma_read(void);
int cdrom_dma_ready(void);
uint32_t cdrom_dma_sector_word_count(void);

/* --- disc speed and load acceleration ----------------------------------------------------------- */
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
void cdrom_set_speed(int divisor);
int cdrom_get_speed(void);
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate(void);
void cdrom_register_warm_route(int32_t arm_lba, const int32_t *entries, int count, int rate);
int cdrom_warm_route_set_enabled(int enabled);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
int cdrom_load_in_progress(void);

typedef struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due_cycle;
    uint64_t fire_cycle;
    uint64_t irq_cycle;
    uint64_t present_cycle;
    uint32_t host_frame;
    int32_t lba;
    uint8_t flags; /* 0x01 delivered, 0x02 DMA refill, 0x04 INT1 waited, 0x08 waiting INT1 replaced,
                      0x10 interrupt set, 0x20 interrupt presented */
} CdromTimingRecord;

typedef struct CdromBurst {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t first_tick_ms;
    uint64_t last_tick_ms;
    uint32_t sectors;
    int32_t rate;
    int32_t divisor;
} CdromBurst;

int cdrom_warm_route_stats_json(char *out, int size);
int cdrom_timing_stats_json(char *out, int size);
void cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord *out);
int cdrom_get_bursts(CdromBurst *out, int max);
uint32_t cdrom_get_burst_total(void);
uint64_t cdrom_get_dataready_fires(void);

/* --- state section, roster, diagnostics --------------------------------------------------------- */
#define CDROM_SNAPSHOT_BYTES 4935u
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t *out);
int cdrom_snapshot_read(const uint8_t *data, uint32_t length);
/* The checks cdrom_snapshot_read makes, without restoring anything: 1 when it would accept data. */
int cdrom_snapshot_validate(const uint8_t *data, uint32_t length);

void cdrom_disc_roster_set(const char *const *paths, int count, int selected);
int cdrom_disc_roster_count(void);
int cdrom_disc_selected(void);
const char *cdrom_disc_roster_path(int disc);
int cdrom_disc_select(int disc);
/* Why the last cdrom_disc_select of a roster disc did not mount it (the disc reader's reason, or
 * identification's for an image whose sectors it cannot read, naming the file); "" after one that
 * did. */
const char *cdrom_disc_select_error(void);
uint32_t cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);

typedef struct CdromTraceEntry {
    uint64_t seq;
    uint32_t addr;
    uint32_t value;
    uint32_t func;
    uint32_t store_pc;
    uint32_t frame;
    uint32_t istat;
    uint8_t kind;
    uint8_t extra;
    uint8_t index, stat, enable, flag, param_count, response_read, response_count, slot_unread;
    uint8_t request, mode, pending_cmd, pending_active, reading, read_cmd;
    int32_t slot_pos, slot_size, pending_delay, read_delay;
} CdromTraceEntry;

typedef struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, store_pc, istat;
    uint8_t kind; /* 'C' executed, 'Q' queued */
    uint8_t cmd;
    uint8_t param_count;
    uint8_t detail[53]; /* the parameters, or the controller summary and first response */
} CdromCommandRecord;

typedef struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t bytes;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, file, channel, submode, coding, delivered, decoded_xa, withheld;
    uint16_t kept;
    uint8_t data[128];
} CdromSectorRecord;

typedef struct CdromDebugSnapshot {
    uint64_t trace_total;
    uint8_t index, stat, request, enable, flag, mode, seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd,
        queued_valid, queued_count;
    uint32_t disc_ready;
    int32_t param_count, response_read, response_count;
    int32_t slot_pos, slot_unread, slot_size;
    int32_t reading, read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay, present_delay, pending_active, pending_delay, pending_phase, divisor;
    uint32_t istat;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint64_t reserved_hold_cycles, reserved_hold_events;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_waits, accel_wait_cycles;
    uint8_t int1_waiting;
} CdromDebugSnapshot;

typedef struct CdromLastSectorInfo {
    uint32_t slot_unread;
    int32_t slot_pos, slot_size;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode, have_raw;
} CdromLastSectorInfo;

uint64_t cdrom_debug_get_trace(const CdromTraceEntry **base);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **base);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **base);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
void cdrom_debug_snapshot(CdromDebugSnapshot *out);
int cdrom_debug_copy_last_sector(int offset, int max, uint8_t *out, CdromLastSectorInfo *info);

#ifdef __cplusplus
}
#endif

#endif
