// State and helpers shared by the CD-ROM controller's two sources: cdrom.cpp (ports, commands,
// timing, data path, speed) and cdrom_state.cpp (state section, roster, diagnostics). Not for
// other modules: they use cdrom.h.
#pragma once

#include "cdrom/cdrom.h"
#include "cdrom/iso.h"

#include <cstdint>

namespace cdrom_detail {

constexpr uint64_t kLidOpenCycles = 67737600; // two seconds of guest time
constexpr int kMaxRoutes = 16;
constexpr uint32_t kBursts = 128;
constexpr uint32_t kTimingRing = 4096;

struct SectorSlot {
    uint8_t data[2340];
    int32_t size;  // bytes valid, 0 = empty
    int32_t pos;   // next byte to read
};

struct Route {
    int32_t arm_lba = 0;
    int32_t entries[64] = {};
    int32_t count = 0;
    int32_t rate = 32;
};

struct Routes {
    Route routes[kMaxRoutes];
    int32_t count = 0;
    uint8_t configured = 0;
    int32_t enabled = 0;
    uint8_t armed = 0;
    int32_t armed_lba = -1;
    uint8_t active = 0;
    int32_t active_index = -1;
    int32_t next = 0;
    int32_t last_lba = -1;
    uint64_t matches = 0, mismatches = 0, sectors = 0, consumer_waits = 0, consumer_wait_cycles = 0;
};

struct Lid {
    uint64_t close_at = 0;
    uint8_t open = 0;
    uint8_t shell_open_latch = 0;
};

struct Pending {
    uint8_t cmd = 0;
    int32_t active = 0;
    int32_t phase = 0;
    uint64_t due = 0;
};

struct Queued {
    uint8_t cmd = 0;
    uint8_t params[16] = {};
    int32_t count = 0;
    int32_t valid = 0;
};

struct Controller {
    // register file
    uint8_t index_reg = 0, request_reg = 0, irq_enable = 0x1F, irq_flag = 0;
    uint8_t param_fifo[16] = {};
    int32_t param_count = 0;
    uint8_t response_fifo[16] = {};
    int32_t response_read = 0, response_count = 0;
    uint8_t stat_reg = 0, mode_reg = 0;
    // command and interrupt bookkeeping
    Queued queued;
    Pending pending;
    uint64_t irq_present_due = 0;
    int32_t intc_latched = 0;
    uint32_t irq_generation = 0, intc_latched_generation = 0;
    uint8_t pending_dataready = 0, pending_dataready_stat = 0;
    int32_t pending_dataready_slot = 0;
    uint64_t pending_present_due = 0;
    // position and read state
    uint8_t seek_min = 0, seek_sec = 0, seek_sect = 0;
    int32_t setloc_lba = -1;
    uint8_t setloc_pending = 0;
    int32_t setloc_seek_far = 0;
    int32_t read_min = 0, read_sec = 0, read_sect = 0;
    int32_t reading = 0;
    uint8_t read_cmd = 0;
    int32_t read_delay = 0;
    uint64_t cd_timing_next_due = 0;
    iso_handle_t iso_handle = nullptr;
    char region_letter = 'A';
    Lid lid;
    uint8_t lid_irq_pending = 0;
    // counters
    uint64_t int1_pended = 0, int1_lost = 0, ring_starved = 0, ring_dropped = 0, dataready_fires = 0;
    // last sector
    int32_t last_sector_lba = -1;
    uint8_t last_sector_buffer[2340] = {};
    int32_t last_sector_size = 0;
    uint32_t last_sector_frame = 0;
    uint8_t last_sector_mode = 0, last_sector_have_raw = 0, last_sector_raw_mode = 0;
    uint8_t last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0, last_sector_xa_coding = 0;
    // XA and CD-DA
    uint8_t filter_file = 0, filter_channel = 0, cd_muted = 0;
    int32_t xa_hist_l[2] = {}, xa_hist_r[2] = {};
    uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
    int32_t xa_stream_active = 0, xa_data_end_pending = 0;
    int32_t cdda_playing = 0, cdda_track = 0, cdda_lba = 0, cdda_delay = 0, cdda_data_end_pending = 0;
    uint64_t cdda_sectors_played = 0;
    // speed and acceleration
    int32_t disc_speed_divisor = 1;
    int32_t accel_block_accum = 0;
    uint64_t accel_consumer_waits = 0, accel_consumer_wait_cycles = 0;
    int32_t savestate_boost_vblanks = 0;
    Routes route;
    CdromBurst bursts[kBursts] = {};
    uint32_t burst_count = 0;
    // timing statistics
    uint64_t timing_stream_starts = 0;
    uint64_t probe_count[5] = {}, probe_cycles[5] = {}; // read start, pause, seek, motor-on, stop
};

extern Controller g;
extern SectorSlot s_sector_ring[8];
extern uint32_t s_ring_write, s_ring_read;
// Kept across controller resets: start-up sets them right after cdrom_init.
extern int32_t g_game_divisor;
extern int32_t g_instant_max_per_frame;

// cdrom.cpp
bool disc_ready();
// The drive's state changed outside the clock's advance: the clock asks the drive (and DMA, whose
// channel 3 waits on the drive's data) for their next events again.
void drive_changed();
int32_t msf_to_lba(int m, int s, int f);
int32_t read_lba();
bool slot_unread(const SectorSlot &s);
void set_irq(uint8_t n);
void respond(const uint8_t *bytes, int n, uint8_t irq);
void present_irq();
void stop_read();
void stop_cdda();
void xa_reset();
void empty_ring();
void open_lid();
int read_sector_at(int m, int s, int f);
char region_letter_of(iso_handle_t h);
void swap_in_disc(iso_handle_t h);

// cdrom_state.cpp
// `behind`: cycles the drive stands behind the clock (a port read that left it there), counted
// off the read delay it records.
void trace(uint8_t kind, uint32_t addr, uint32_t value, uint8_t extra, uint64_t behind = 0);
void command_history(uint8_t kind, uint8_t cmd, const uint8_t *params, int count);
// Records the sector whose last-sector fields were just written.
void sector_history(int32_t lba, int32_t bytes, bool delivered, bool decoded, bool withheld, const uint8_t *data);
void debug_reset_rings();
void timing_open_record();
void timing_flag(uint8_t flag);
void timing_note_irq_set();
void timing_note_presented();
void timing_mark_pending();
void timing_mark_pending_replaced();
bool env_rb_cd_bisect();
bool env_cd_dma_trace();
bool env_post_load_probe();

} // namespace cdrom_detail
