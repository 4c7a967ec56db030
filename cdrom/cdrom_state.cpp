// The CD-ROM controller's machine-state section, the multi-disc roster and the diagnostic rings
// and statistics (see cdrom.h).
//
// The state section is 4,935 bytes, little-endian, packed, no header: one emitter walks the fields
// in order both to measure and to write, and the reader walks the same order. A section whose FIFO
// counts or sector sizes are out of range is refused before anything is restored: such bytes are
// not a state this controller wrote, and restoring them would leave counts that index past the
// 16-byte FIFOs or a 2,340-byte slot.

#include "cdrom/cdrom_internal.h"

#include "cdrom/disc_id.h"
#include "core/clock.h"
#include "core/guest_marks.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "devices/cd_audio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace cdrom_detail;

namespace {

// Sizes of the diagnostic rings. A record's slot is its sequence number modulo the ring size, so
// new records overwrite the oldest, and the totals below count everything written since the last
// clear, not what is still held.
constexpr uint32_t kTraceRing = 65536;
constexpr uint32_t kHistoryRing = 8192;

CdromTraceEntry s_trace[kTraceRing];
uint64_t s_trace_total = 0;
CdromCommandRecord s_commands[kHistoryRing];
uint64_t s_command_total = 0;
CdromSectorRecord s_sectors[kHistoryRing];
uint64_t s_sector_total = 0;

// Timing records are found again by sequence number, since one sector's record is filled in at
// several moments: when it is handled, when its INT1 is set and when that INT1 is presented.
CdromTimingRecord s_cd_timing[kTimingRing];
uint64_t s_cd_timing_total = 0;
// Start of the statistics window. A reset moves these marks and leaves the records and the running
// total alone, so the sequence numbers held below still name the same sectors.
uint64_t s_cd_timing_reset_seq = 0;
uint64_t s_cd_timing_reset_cycle = 0;
// Sequence numbers of the record whose INT1 is waiting, the one whose INT1 was set last, and the
// one opened last. -1 means none, which timing_rec answers with null.
int64_t s_cd_timing_pending_seq = -1;
int64_t s_cd_timing_irq_seq = -1;
int64_t s_cd_timing_open_seq = -1;

// Paths are kept packed from index 0, while disc numbers are 1-based: disc n is entry n - 1, and a
// selected value of 0 means no disc of the roster is selected.
char s_disc_roster[8][1024];
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;
std::string s_disc_select_error;

// On for a non-empty value that does not begin with '0': "1" and "yes" turn it on, while "0", "01"
// and an unset variable leave it off.
bool env_flag(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Turns an absolute due cycle into the cycles left from now. A due of 0 (nothing scheduled) and
// one already reached both give 0, and a longer wait is capped at the largest int32. At cycle
// 1000, a due of 1500 gives 500.
int32_t delay_to(uint64_t due)
{
    const uint64_t t = psx_cycle_count;
    if (due == 0 || due <= t) return 0;
    return int32_t(std::min<uint64_t>(due - t, 0x7FFFFFFF));
}

// Looks up a record that may have been overwritten since its number was stored. With 5000 records
// written, 904 is the oldest still held (5000 - 904 = 4096) and 903 gives null. Callers must
// therefore expect null even for a number that was once valid.
CdromTimingRecord *timing_rec(int64_t seq)
{
    if (seq < 0 || uint64_t(seq) >= s_cd_timing_total || s_cd_timing_total - uint64_t(seq) > kTimingRing) return nullptr;
    CdromTimingRecord &r = s_cd_timing[uint64_t(seq) % kTimingRing];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

// Field emitter of the state section: measures when `out` is null.
struct Emitter {
    uint8_t *out;
    uint32_t cap;
    uint32_t pos = 0;
    bool stopped = false;
    // Once a field does not fit, everything after it is dropped too, even a field short enough to
    // fit, so the output is a clean prefix of whole writes and not a section with a hole. While
    // measuring, the capacity is ignored.
    void bytes(const void *p, uint32_t n)
    {
        if (stopped) return;
        if (out) {
            if (pos + n > cap) {
                stopped = true;
                return;
            }
            std::memcpy(out + pos, p, n);
        }
        pos += n;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u32(uint32_t v)
    {
        // Split by shifts and not copied from memory, so the section is little-endian whatever the
        // host's byte order.
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
};

// The field order is the format. cdrom_snapshot_read must take the same fields in the same order
// and width, and section_in_range reads six of them at fixed offsets, so a field added, removed or
// resized here has to be followed in both places. Due cycles are written as delays, since the
// cycle counter at restore time need not match the one at save time.
void cdrom_snap_emit(Emitter &e)
{
    // Of the eight ring slots, the one at the read position is saved; sectors queued behind it are
    // not part of the section.
    const SectorSlot &slot = s_sector_ring[s_ring_read];
    e.u8(g.index_reg);
    e.u8(g.stat_reg);
    e.u8(g.request_reg);
    e.u8(g.irq_enable);
    e.u8(g.irq_flag);
    e.i32(g.intc_latched);
    e.u32(g.irq_generation);
    e.u32(g.intc_latched_generation);
    e.i32(delay_to(g.irq_present_due));
    e.bytes(g.param_fifo, 16);
    e.i32(g.param_count);
    e.bytes(g.response_fifo, 16);
    e.i32(g.response_read);
    e.i32(g.response_count);
    e.bytes(slot.data, 2340);
    e.i32(slot.pos);
    e.i32(slot_unread(slot) ? 1 : 0);
    e.i32(slot.size);
    e.bytes(g.last_sector_buffer, 2340);
    e.i32(g.last_sector_lba);
    e.i32(g.last_sector_size);
    // Sixteen zero bytes that the reader skips. They hold their place in the layout: without them
    // queued.count would no longer sit at offset 4925 and the section length would change, so
    // saved sections would be refused.
    const uint8_t reserved[16] = {};
    e.bytes(reserved, 16);
    e.u32(0); // last-sector host frame: not meaningful in another session
    e.u8(g.last_sector_mode);
    e.u8(g.last_sector_have_raw);
    e.u8(g.last_sector_raw_mode);
    e.u8(g.last_sector_xa_file);
    e.u8(g.last_sector_xa_channel);
    e.u8(g.last_sector_xa_submode);
    e.u8(g.last_sector_xa_coding);
    e.u8(g.seek_min);
    e.u8(g.seek_sec);
    e.u8(g.seek_sect);
    e.i32(g.setloc_lba);
    e.i32(g.setloc_seek_far);
    e.i32(g.reading);
    e.i32(g.read_min);
    e.i32(g.read_sec);
    e.i32(g.read_sect);
    e.u8(g.mode_reg);
    e.u8(g.read_cmd);
    e.i32(g.read_delay);
    e.u8(g.filter_file);
    e.u8(g.filter_channel);
    e.u8(g.cd_muted);
    e.i32(g.cdda_playing);
    e.i32(g.cdda_track);
    e.i32(g.cdda_lba);
    e.i32(g.cdda_delay);
    e.i32(g.cdda_data_end_pending);
    e.i32(g.xa_data_end_pending);
    e.u64(g.cdda_sectors_played);
    e.i32(g.xa_hist_l[0]);
    e.i32(g.xa_hist_l[1]);
    e.i32(g.xa_hist_r[0]);
    e.i32(g.xa_hist_r[1]);
    e.u8(g.xa_stream_file);
    e.u8(g.xa_stream_channel);
    e.u8(g.xa_stream_coding);
    e.i32(g.xa_stream_active);
    e.i32(g.disc_speed_divisor);
    e.i32(g_game_divisor);
    e.i32(g_instant_max_per_frame);
    e.u8(g.pending.cmd);
    e.i32(g.pending.active);
    // An idle command writes 0, so a due cycle left over from an earlier command does not get into
    // the section.
    e.i32(g.pending.active ? delay_to(g.pending.due) : 0);
    e.i32(g.pending.phase);
    e.u8(g.queued.cmd);
    e.bytes(g.queued.params, 16);
    e.i32(g.queued.count);
    e.i32(g.queued.valid);
    e.u8(g.pending_dataready);
    e.u8(g.pending_dataready_stat);
}

// Walks the section without any bounds check. It relies on cdrom_snapshot_validate having matched
// the length against the emitter's, and on the reads adding up to exactly that length.
struct Reader {
    const uint8_t *p;
    uint8_t u8() { return *p++; }
    uint32_t u32()
    {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64()
    {
        // The low half is read in its own statement because C++ does not fix which operand of | is
        // evaluated first, and each u32 call advances the pointer.
        const uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
    void bytes(void *out, size_t n)
    {
        std::memcpy(out, p, n);
        p += n;
    }
    void skip(size_t n) { p += n; }
};

int32_t le_i32_at(const uint8_t *d, size_t off)
{
    return int32_t(uint32_t(d[off]) | uint32_t(d[off + 1]) << 8 | uint32_t(d[off + 2]) << 16 | uint32_t(d[off + 3]) << 24);
}

// The counts and sizes that index fixed buffers must lie in range, or the section is not ours.
bool section_in_range(const uint8_t *d)
{
    const auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // Offsets are counted along cdrom_snap_emit. For example, 5 one-byte registers, 4 four-byte
    // values and the 16-byte parameter FIFO come before param_count, which gives 5 + 16 + 16 = 37.
    const int32_t param_count = le_i32_at(d, 37), response_read = le_i32_at(d, 57), response_count = le_i32_at(d, 61);
    const int32_t slot_size = le_i32_at(d, 2413), last_size = le_i32_at(d, 4761), queued_count = le_i32_at(d, 4925);
    // response_read is bounded by response_count and not by 16, so a restored read position cannot
    // lie past the bytes the response holds. The slot's read position is not checked here; the
    // restore corrects it instead.
    return in(param_count, 0, 16) && in(response_count, 0, 16) && in(response_read, 0, response_count) &&
           in(slot_size, 0, 2340) && in(last_size, 0, 2340) && in(queued_count, 0, 16);
}

} // namespace

// --- diagnostics helpers used by the controller ------------------------------------------------------

namespace cdrom_detail {

// Records one event together with the register, FIFO, slot and command state at that moment. The
// state is read from the globals, so whether an entry shows the state before or after a change
// depends on where the caller places the call.
void trace(uint8_t kind, uint32_t addr, uint32_t value, uint8_t extra, uint64_t behind)
{
    CdromTraceEntry &e = s_trace[s_trace_total % kTraceRing];
    // The ring is far larger than the caches: the line of a record some records on is asked for
    // now, so that its store does not wait for it.
    __builtin_prefetch(&s_trace[(s_trace_total + 16) % kTraceRing], 1, 3);
    const SectorSlot &slot = s_sector_ring[s_ring_read];
    e.seq = s_trace_total++;
    e.addr = addr;
    e.value = value;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = uint32_t(s_frame_count);
    e.istat = i_stat;
    e.kind = kind;
    e.extra = extra;
    e.index = g.index_reg;
    e.stat = g.stat_reg;
    e.enable = g.irq_enable;
    e.flag = g.irq_flag;
    e.param_count = uint8_t(g.param_count);
    e.response_read = uint8_t(g.response_read);
    e.response_count = uint8_t(g.response_count);
    e.slot_unread = slot_unread(slot) ? 1 : 0;
    e.request = g.request_reg;
    e.mode = g.mode_reg;
    e.pending_cmd = g.pending.cmd;
    e.pending_active = uint8_t(g.pending.active);
    e.reading = uint8_t(g.reading);
    e.read_cmd = g.read_cmd;
    e.slot_pos = slot.pos;
    e.slot_size = slot.size;
    e.pending_delay = g.pending.active ? delay_to(g.pending.due) : 0;
    // A drive that stands behind the clock has not counted those cycles off its read delay yet.
    // With 1000 left and 40 behind, the entry shows 960, the delay as the clock sees it.
    e.read_delay = g.read_delay - int32_t(behind);
}

// The detail bytes have two layouts, told apart by param_count: above 0 they are the parameters,
// at most 16 of them; at 0 they are a summary of the controller. With a count of 0, params is not
// touched and may be null.
void command_history(uint8_t kind, uint8_t cmd, const uint8_t *params, int count)
{
    CdromCommandRecord &r = s_commands[s_command_total % kHistoryRing];
    // The slot may hold an older record, and the parameter layout fills as few as one detail byte,
    // so the record is cleared first to keep old bytes from showing through.
    r = CdromCommandRecord{};
    r.seq = s_command_total++;
    r.cycle = psx_cycle_count;
    r.frame = uint32_t(s_frame_count);
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.istat = i_stat;
    r.kind = kind;
    r.cmd = cmd;
    r.param_count = uint8_t(std::min(count, 16));
    if (count > 0) {
        std::memcpy(r.detail, params, r.param_count);
        return;
    }
    // Eighteen state bytes followed by the whole 16-byte response FIFO, 34 in all. The last of the
    // eighteen is the response count, which tells how much of the FIFO that follows is meaningful.
    const uint8_t summary[18] = {g.stat_reg, g.request_reg, g.irq_enable, g.irq_flag, g.mode_reg,
                                 g.seek_min, g.seek_sec, g.seek_sect, uint8_t(g.read_min), uint8_t(g.read_sec),
                                 uint8_t(g.read_sect), g.read_cmd, uint8_t(g.reading), g.pending.cmd,
                                 uint8_t(g.pending.active), g.queued.cmd, uint8_t(g.queued.valid),
                                 uint8_t(std::min(g.response_count, 16))};
    std::memcpy(r.detail, summary, sizeof summary);
    std::memcpy(r.detail + sizeof summary, g.response_fifo, 16);
}

void sector_history(int32_t lba, int32_t bytes, bool delivered, bool decoded, bool withheld, const uint8_t *data)
{
    CdromSectorRecord &r = s_sectors[s_sector_total % kHistoryRing];
    r.seq = s_sector_total++;
    r.lba = lba;
    r.bytes = bytes;
    r.frame = uint32_t(s_frame_count);
    r.mode = g.last_sector_mode;
    r.have_raw = g.last_sector_have_raw;
    r.raw_mode = g.last_sector_raw_mode;
    r.file = g.last_sector_xa_file;
    r.channel = g.last_sector_xa_channel;
    r.submode = g.last_sector_xa_submode;
    r.coding = g.last_sector_xa_coding;
    r.delivered = delivered;
    r.decoded_xa = decoded;
    r.withheld = withheld;
    // A record keeps the first 128 bytes of the sector while `bytes` holds its full size. The copy
    // has a fixed length, so the caller's data must have at least 128 readable bytes even when
    // fewer were delivered.
    r.kept = 128;
    std::memcpy(r.data, data, 128);
}

void debug_reset_rings()
{
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
}

// Opens the record that timing_flag and the INT1 notes fill in later, so it has to run before them
// for each sector. It must also run while cd_timing_next_due still holds this sector's due cycle.
void timing_open_record()
{
    CdromTimingRecord &r = s_cd_timing[s_cd_timing_total % kTimingRing];
    r = CdromTimingRecord{};
    r.seq = s_cd_timing_total;
    // With no due cycle known, the current one stands in. Due and fire are then equal and the
    // statistics count the sector as exactly on time.
    r.due_cycle = g.cd_timing_next_due ? g.cd_timing_next_due : psx_cycle_count;
    r.fire_cycle = psx_cycle_count;
    r.host_frame = uint32_t(s_frame_count);
    r.lba = read_lba();
    s_cd_timing_open_seq = int64_t(s_cd_timing_total++);
}

void timing_flag(uint8_t flag)
{
    // Does nothing when no record has been opened yet or the open one has left the ring.
    if (CdromTimingRecord *r = timing_rec(s_cd_timing_open_seq)) r->flags |= flag;
}

void timing_note_irq_set()
{
    // The INT1 belongs to the waiting record when one waits, else to the sector just handled.
    const int64_t seq = s_cd_timing_pending_seq >= 0 ? s_cd_timing_pending_seq : s_cd_timing_open_seq;
    // Cleared even when the record has left the ring, so the next INT1 is not credited to it as
    // well.
    s_cd_timing_pending_seq = -1;
    if (CdromTimingRecord *r = timing_rec(seq)) {
        r->irq_cycle = psx_cycle_count;
        // Flag 0x10 marks irq_cycle as filled. The sequence number is kept because the
        // presentation comes later, when newer sectors may already have opened their own records.
        r->flags |= 0x10;
        s_cd_timing_irq_seq = seq;
    }
}

void timing_note_presented()
{
    // Interrupt value 1 is INT1, data ready. Presentations of other responses say nothing about a
    // sector and are left out.
    if (g.irq_flag != 1) return;
    if (CdromTimingRecord *r = timing_rec(s_cd_timing_irq_seq)) {
        // The first presentation counts: flag 0x20 keeps a later one for the same INT1 from
        // overwriting the cycle.
        if (!(r->flags & 0x20)) {
            r->present_cycle = psx_cycle_count;
            r->flags |= 0x20;
        }
    }
}

// The newest sector's INT1 has to wait, so its record becomes the waiting one. This overwrites the
// previous waiting number, and a sector being displaced must be flagged through
// timing_mark_pending_replaced before this call.
void timing_mark_pending()
{
    timing_flag(0x04);
    s_cd_timing_pending_seq = s_cd_timing_open_seq;
}

void timing_mark_pending_replaced()
{
    // Flag 0x08 is what the statistics report as lost. The waiting number itself stays as it is.
    if (CdromTimingRecord *r = timing_rec(s_cd_timing_pending_seq)) r->flags |= 0x08;
}

bool env_rb_cd_bisect()
{
    // Read from the environment once, at the first call; changing the variable later has no
    // effect. env_post_load_probe below differs: it looks at the variable at each call and needs a
    // value starting with '1'.
    static const bool on = env_flag("PSX_RB_CD_BISECT");
    return on;
}

bool env_cd_dma_trace()
{
    static const bool on = env_flag("PSX_CD_DMA_TRACE");
    return on;
}

bool env_post_load_probe()
{
    const char *v = std::getenv("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

} // namespace cdrom_detail

// --- public interface -------------------------------------------------------------------------------

extern "C" {

uint32_t cdrom_snapshot_bytes(void)
{
    // With no output buffer the emitter just counts, so the size follows from the same field walk
    // that writes and cannot drift from it.
    Emitter e{nullptr, 0};
    cdrom_snap_emit(e);
    return e.pos;
}

void cdrom_snapshot_write(uint8_t *out)
{
    if (!out) return;
    // The capacity is the measured size, not the size of the caller's buffer, which is not known
    // here. The caller must provide at least cdrom_snapshot_bytes() bytes.
    Emitter e{out, cdrom_snapshot_bytes()};
    cdrom_snap_emit(e);
}

int cdrom_snapshot_validate(const uint8_t *data, uint32_t length)
{
    // The length test must stand before section_in_range, which reads up to byte 4928 without
    // knowing where the data ends.
    return data && length != 0 && length == cdrom_snapshot_bytes() && section_in_range(data);
}

// Restores the section in the emitter's order, then rebuilds what the section does not hold:
// absolute due cycles, lid state and the waiting data-ready slot. A refused section returns 0
// before any field is read. The mounted disc is not part of the section; the restored state
// applies to whatever is mounted now.
int cdrom_snapshot_read(const uint8_t *data, uint32_t length)
{
    drive_changed();
    if (!cdrom_snapshot_validate(data, length)) return 0;
    const uint64_t t = psx_cycle_count;
    Reader r{data};
    g.index_reg = r.u8();
    g.stat_reg = r.u8();
    g.request_reg = r.u8();
    g.irq_enable = r.u8();
    g.irq_flag = r.u8();
    g.intc_latched = r.i32();
    g.irq_generation = r.u32();
    g.intc_latched_generation = r.u32();
    const int32_t present_delay = r.i32();
    r.bytes(g.param_fifo, 16);
    g.param_count = r.i32();
    r.bytes(g.response_fifo, 16);
    g.response_read = r.i32();
    g.response_count = r.i32();
    // The section carries one sector, so the ring is emptied first and that sector goes into slot
    // 0. pending_dataready_slot is set to 0 further down for the same reason.
    empty_ring();
    SectorSlot &slot = s_sector_ring[0];
    r.bytes(slot.data, 2340);
    slot.pos = r.i32();
    r.i32(); // unread flag: follows from pos and size
    slot.size = r.i32();
    // Repaired and not refused: a position outside the valid bytes restarts the sector at its
    // beginning. With a size of 2048, 3000 becomes 0, while 2048 itself stays and means fully
    // read.
    if (slot.pos < 0 || slot.pos > slot.size) slot.pos = 0;
    r.bytes(g.last_sector_buffer, 2340);
    g.last_sector_lba = r.i32();
    g.last_sector_size = r.i32();
    r.skip(16);
    g.last_sector_frame = r.u32();
    g.last_sector_mode = r.u8();
    g.last_sector_have_raw = r.u8();
    g.last_sector_raw_mode = r.u8();
    g.last_sector_xa_file = r.u8();
    g.last_sector_xa_channel = r.u8();
    g.last_sector_xa_submode = r.u8();
    g.last_sector_xa_coding = r.u8();
    g.seek_min = r.u8();
    g.seek_sec = r.u8();
    g.seek_sect = r.u8();
    g.setloc_lba = r.i32();
    g.setloc_seek_far = r.i32();
    g.reading = r.i32();
    g.read_min = r.i32();
    g.read_sec = r.i32();
    g.read_sect = r.i32();
    g.mode_reg = r.u8();
    g.read_cmd = r.u8();
    g.read_delay = r.i32();
    g.filter_file = r.u8();
    g.filter_channel = r.u8();
    g.cd_muted = r.u8();
    g.cdda_playing = r.i32();
    g.cdda_track = r.i32();
    g.cdda_lba = r.i32();
    g.cdda_delay = r.i32();
    g.cdda_data_end_pending = r.i32();
    g.xa_data_end_pending = r.i32();
    g.cdda_sectors_played = r.u64();
    g.xa_hist_l[0] = r.i32();
    g.xa_hist_l[1] = r.i32();
    g.xa_hist_r[0] = r.i32();
    g.xa_hist_r[1] = r.i32();
    g.xa_stream_file = r.u8();
    g.xa_stream_channel = r.u8();
    g.xa_stream_coding = r.u8();
    g.xa_stream_active = r.i32();
    g.disc_speed_divisor = r.i32();
    g_game_divisor = r.i32();
    // Forced into 1 to 4096, so a section with zero or a negative value still gives a usable
    // limit.
    g_instant_max_per_frame = std::clamp(r.i32(), 1, 4096);
    g.pending.cmd = r.u8();
    g.pending.active = r.i32();
    const int32_t pending_delay = r.i32();
    g.pending.phase = r.i32();
    g.queued.cmd = r.u8();
    r.bytes(g.queued.params, 16);
    g.queued.count = r.i32();
    g.queued.valid = r.i32();
    g.pending_dataready = r.u8();
    g.pending_dataready_stat = r.u8();
    g.pending_dataready_slot = 0;
    g.pending_present_due = 0;

    g.setloc_pending = 0;
    // The saved delays become due cycles again, counted from the current cycle. A delay of 500
    // restored at cycle 9000 is due at 9500. Here 0 means nothing is scheduled; for the pending
    // command below, the active flag says that, and a delay of 0 means due at once.
    g.irq_present_due = present_delay > 0 ? t + uint64_t(present_delay) : 0;
    g.pending.due = g.pending.active ? t + uint64_t(std::max(pending_delay, 0)) : 0;
    // Not in the section but derived from the read delay, so it must come after g.reading and
    // g.read_delay are restored. The timing records take their due cycle from it.
    g.cd_timing_next_due = (g.reading && g.read_delay > 0) ? t + uint64_t(g.read_delay) : 0;

    g.lid = Lid{};
    g.lid_irq_pending = 0;
    // The section does not hold the lid, so it is inferred from the status byte, where 0x10 is the
    // shell-open bit and 0x01 the error bit. Both set means the lid is still open, and it gets the
    // full two seconds again. Shell-open alone means a closed lid whose latch has not been
    // cleared.
    if (g.iso_handle && (g.stat_reg & 0x11) == 0x11) {
        g.lid.open = 1;
        g.lid.close_at = t + kLidOpenCycles;
        g.lid.shell_open_latch = 1;
    } else if (g.iso_handle && (g.stat_reg & 0x10)) {
        g.lid.shell_open_latch = 1;
    }
    return 1;
}

void cdrom_disc_roster_set(const char *const *paths, int count, int selected)
{
    drive_changed();
    std::memset(s_disc_roster, 0, sizeof s_disc_roster);
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    for (int i = 0; paths && i < std::min(count, 8); ++i) {
        // A null path, or one that leaves no room for its terminator in 1024 bytes, is skipped and
        // the later ones close up. From {a, null, b}, b becomes disc 2, and `selected` is compared
        // with the kept paths.
        if (!paths[i] || std::strlen(paths[i]) >= 1024) continue;
        std::strcpy(s_disc_roster[s_disc_roster_count++], paths[i]);
    }
    if (selected >= 1 && selected <= s_disc_roster_count) s_disc_selected = selected;
}

int cdrom_disc_roster_count(void) { return s_disc_roster_count; }
int cdrom_disc_selected(void) { return s_disc_selected; }

const char *cdrom_disc_roster_path(int disc)
{
    if (disc < 1 || disc > s_disc_roster_count) return nullptr;
    return s_disc_roster[disc - 1];
}

int cdrom_disc_select(int disc)
{
    drive_changed();
    // An unusable number returns before the lid opens: the mounted disc stays in place and the
    // error text of the previous selection is left unchanged.
    if (disc < 1 || disc > s_disc_roster_count || s_disc_roster[disc - 1][0] == 0) return 0;
    open_lid();
    // The old image is closed before the new one is opened, so there is no way back to it when
    // opening fails. g.iso_handle names a closed image from here until swap_in_disc replaces it,
    // and nothing in between may use it.
    if (g.iso_handle) iso_close(g.iso_handle);
    const char *path = s_disc_roster[disc - 1];
    iso_handle_t h = iso_open(path);
    s_disc_select_error = h ? "" : iso_last_open_error();
    if (h) {
        // The disc is identified as start-up identifies one before it mounts it: an image whose
        // sectors identification reads cannot be given is refused for good, not played with zeros.
        const VandorielV4::DiscIdentity id = VandorielV4::identify_disc(path, "", 0, false, false, nullptr);
        if (id.image_unreadable || id.image_too_large) {
            s_disc_select_error = id.error;
            iso_close(h);
            h = nullptr;
        }
    }
    // Runs with a null handle as well, so after a failure the drive no longer refers to the closed
    // image and is left without a disc.
    swap_in_disc(h);
    if (!h) {
        std::fprintf(stderr, "cdrom: %s\n", s_disc_select_error.c_str());
        s_disc_selected = 0;
        return 0;
    }
    empty_ring();
    // The cached sector, the seek target and the armed or active route are all positions on the
    // previous disc. They are dropped so that they are not matched against the new one.
    g.last_sector_lba = -1;
    g.last_sector_size = 0;
    g.setloc_lba = -1;
    g.route.armed = 0;
    g.route.armed_lba = -1;
    g.route.active = 0;
    g.route.active_index = -1;
    s_disc_selected = disc;
    // The hook gets the disc number when the roster holds several discs, and 0 when there is just
    // one.
    if (g_psx_host_hooks.disc_scope) g_psx_host_hooks.disc_scope(s_disc_roster_count > 1 ? disc : 0);
    trace('M', uint32_t(disc), 1, 0);
    return 1;
}

// The pointer belongs to the string and is valid until the next selection changes the text.
const char *cdrom_disc_select_error(void) { return s_disc_select_error.c_str(); }

uint32_t cdrom_mounted_sector_count(void) { return g.iso_handle ? iso_sector_count(g.iso_handle) : 0; }
int cdrom_mounted_track_count(void) { return g.iso_handle ? iso_track_count(g.iso_handle) : 0; }

// Hands out the live ring, not a copy, with the count of entries written since the last clear.
// Entry n is at n % 65536: with a total of 70000, the oldest still held is 70000 - 65536 = 4464.
// The two history getters below work the same way with rings of 8192.
uint64_t cdrom_debug_get_trace(const CdromTraceEntry **base)
{
    if (base) *base = s_trace;
    return s_trace_total;
}

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **base)
{
    if (base) *base = s_commands;
    return s_command_total;
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **base)
{
    if (base) *base = s_sectors;
    return s_sector_total;
}

// Setting the total back to 0 also restarts the sequence numbers, so entries from before and after
// a clear cannot be ordered by them.
void cdrom_debug_clear_trace(void)
{
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_total = 0;
}

void cdrom_debug_clear_command_history(void)
{
    std::memset(s_commands, 0, sizeof s_commands);
    s_command_total = 0;
}

void cdrom_debug_clear_sector_history(void)
{
    std::memset(s_sectors, 0, sizeof s_sectors);
    s_sector_total = 0;
}

void cdrom_debug_snapshot(CdromDebugSnapshot *out)
{
    if (!out) return;
    *out = CdromDebugSnapshot{};
    const SectorSlot &slot = s_sector_ring[s_ring_read];
    out->trace_total = s_trace_total;
    out->index = g.index_reg;
    out->stat = g.stat_reg;
    out->request = g.request_reg;
    out->enable = g.irq_enable;
    out->flag = g.irq_flag;
    out->mode = g.mode_reg;
    out->seek_min = g.seek_min;
    out->seek_sec = g.seek_sec;
    out->seek_sect = g.seek_sect;
    out->pending_cmd = g.pending.cmd;
    out->queued_cmd = g.queued.cmd;
    out->queued_valid = uint8_t(g.queued.valid);
    out->queued_count = uint8_t(g.queued.count);
    out->disc_ready = disc_ready() ? 1 : 0;
    out->param_count = g.param_count;
    out->response_read = g.response_read;
    out->response_count = g.response_count;
    out->slot_pos = slot.pos;
    out->slot_unread = slot_unread(slot) ? 1 : 0;
    out->slot_size = slot.size;
    out->reading = g.reading;
    out->read_min = g.read_min;
    out->read_sec = g.read_sec;
    out->read_sect = g.read_sect;
    out->read_cmd = g.read_cmd;
    out->filter_file = g.filter_file;
    out->filter_channel = g.filter_channel;
    out->muted = g.cd_muted;
    // The raw delay, without the correction for a drive behind the clock that trace entries get,
    // so the two can differ at the same moment.
    out->read_delay = g.read_delay;
    out->present_delay = delay_to(g.irq_present_due);
    out->pending_active = g.pending.active;
    out->pending_delay = g.pending.active ? delay_to(g.pending.due) : 0;
    out->pending_phase = g.pending.phase;
    out->divisor = g.disc_speed_divisor;
    out->istat = i_stat;
    out->last_lba = g.last_sector_lba;
    out->last_size = g.last_sector_size;
    out->last_frame = g.last_sector_frame;
    out->last_mode = g.last_sector_mode;
    out->last_have_raw = g.last_sector_have_raw;
    out->int1_pended = g.int1_pended;
    out->int1_lost = g.int1_lost;
    out->ring_starved = g.ring_starved;
    out->ring_dropped = g.ring_dropped;
    out->accel_waits = g.accel_consumer_waits;
    out->accel_wait_cycles = g.accel_consumer_wait_cycles;
    out->int1_waiting = g.pending_dataready;
}

int cdrom_debug_copy_last_sector(int offset, int max, uint8_t *out, CdromLastSectorInfo *info)
{
    // Filled before the range checks, so a caller can pass a null `out` to get the description
    // alone, even though the call then returns 0.
    if (info) {
        const SectorSlot &slot = s_sector_ring[s_ring_read];
        info->slot_unread = slot_unread(slot) ? 1 : 0;
        info->slot_pos = slot.pos;
        info->slot_size = slot.size;
        info->lba = g.last_sector_lba;
        info->size = g.last_sector_size;
        info->frame = g.last_sector_frame;
        info->mode = g.last_sector_mode;
        info->have_raw = g.last_sector_have_raw;
    }
    if (!out || offset < 0 || offset >= g.last_sector_size || max <= 0) return 0;
    // Subtracting from the size avoids the overflow that offset + max could have with a large max.
    // With 2048 valid bytes, offset 2000 and max 100, 48 bytes are copied.
    const int n = std::min(max, g.last_sector_size - offset);
    std::memcpy(out, g.last_sector_buffer + offset, size_t(n));
    return n;
}

// Starts a new window for cdrom_timing_stats_json. Records are not erased, so cdrom_timing_record
// can still fetch those from before the reset.
void cdrom_timing_reset(void)
{
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_reset_cycle = psx_cycle_count;
    g.timing_stream_starts = 0;
    for (int i = 0; i < 5; ++i) g.probe_count[i] = g.probe_cycles[i] = 0;
}

uint64_t cdrom_timing_total(void) { return s_cd_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord *out)
{
    // Numbers too large for int64 turn negative in the cast and are refused by timing_rec like any
    // unknown record.
    const CdromTimingRecord *r = timing_rec(int64_t(seq));
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

// Writes JSON members without the enclosing braces, so the caller puts them into an object of its
// own. Figures about sectors cover records since the last reset that are still in the ring and
// carry flag 0x01; the rest come from running counters.
int cdrom_timing_stats_json(char *out, int size)
{
    if (!out || size <= 0) return 0;
    const uint64_t records = s_cd_timing_total - s_cd_timing_reset_seq;
    // Records of this window that were already overwritten. Of 5000 since the reset, 904 are gone,
    // and the loop starts after them.
    const uint64_t dropped = records > kTimingRing ? records - kTimingRing : 0;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, first_due = UINT64_MAX, last_fire = 0;
    for (uint64_t s = s_cd_timing_reset_seq + dropped; s < s_cd_timing_total; ++s) {
        const CdromTimingRecord *r = timing_rec(int64_t(s));
        if (!r || !(r->flags & 0x01)) continue;
        ++data;
        first_due = std::min(first_due, r->due_cycle);
        last_fire = std::max(last_fire, r->fire_cycle);
        if (r->fire_cycle == r->due_cycle) {
            ++exact;
            ++bins[0];
        } else if (r->fire_cycle < r->due_cycle) {
            // An early sector is counted but gets no lateness bin, so the bins add up to the exact
            // and late sectors alone.
            ++early;
        } else {
            const uint64_t l = r->fire_cycle - r->due_cycle;
            ++late;
            late_sum += l;
            late_max = std::max(late_max, l);
            // Bin 0 holds exact sectors; the others end at 64, 1024 and 5000 cycles, with the last
            // one open. A sector 500 cycles late goes into bin 2.
            ++bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
        }
        // irq_cycle and present_cycle are filled in after the record is opened, so each is used
        // only when its flag says it was; otherwise the subtraction would work on an unset cycle.
        if (r->flags & 0x10) {
            ++armed;
            const uint64_t d = r->irq_cycle - r->fire_cycle;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r->flags & 0x20) {
            ++exposed;
            const uint64_t d = r->present_cycle - r->fire_cycle;
            exp_sum += d;
            exp_max = std::max(exp_max, d);
            // 451584 cycles is one sector at single speed: 33868800 cycles a second divided by 75
            // sectors.
            if (d > 451584) ++over;
        }
        pended += (r->flags & 0x04) ? 1 : 0;
        lost += (r->flags & 0x08) ? 1 : 0;
        refills += (r->flags & 0x02) ? 1 : 0;
    }
    // The average is 0 when nothing was counted, which avoids a division by zero. The casts are
    // needed because %llu expects unsigned long long, and uint64_t is a different type on some
    // platforms.
    const auto avg = [](uint64_t sum, uint64_t n) { return (unsigned long long)(n ? sum / n : 0); };
    const auto ull = [](uint64_t v) { return (unsigned long long)v; };
    uint64_t latency = 0;
    for (int i = 0; i < 5; ++i) latency += g.probe_cycles[i];
    const int n = std::snprintf(
        out, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(g.timing_stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
        avg(late_sum, late), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]), ull(bins[4]),
        ull(armed), avg(arm_sum, armed), ull(arm_max), ull(exposed), avg(exp_sum, exposed), ull(exp_max), ull(over),
        ull(pended), ull(lost), ull(refills), ull(data && last_fire >= first_due ? last_fire - first_due : 0),
        ull(psx_cycle_count - s_cd_timing_reset_cycle), ull(g.probe_count[0]), ull(g.probe_cycles[0]),
        ull(g.probe_count[1]), ull(g.probe_cycles[1]), ull(g.probe_count[2]), ull(g.probe_cycles[2]),
        ull(g.probe_count[3]), ull(g.probe_cycles[3]), ull(g.probe_count[4]), ull(g.probe_cycles[4]), ull(latency));
    // snprintf returns the length the full text needs, which may exceed the buffer. Capping it
    // gives the characters really stored; a result of size - 1 can therefore mean that the text
    // was cut off.
    return n < 0 ? 0 : std::min(n, size - 1);
}

int cdrom_warm_route_stats_json(char *out, int size)
{
    if (!out || size <= 0) return 0;
    const auto &r = g.route;
    // The route whose details are shown: the active one, or the first one when none is active.
    // active_route itself then reports -1, and with no routes at all the details become -1, 0 and
    // 0 so that an unused entry is not shown as real.
    const int shown = r.active && r.active_index >= 0 ? r.active_index : 0;
    const bool any = r.count > 0;
    const int n = std::snprintf(
        out, size_t(size),
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"rate\":%d,\"next_entry\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        r.configured, r.enabled, r.armed, r.active, r.count, r.active ? r.active_index : -1,
        any ? r.routes[shown].arm_lba : -1, any ? r.routes[shown].count : 0, any ? r.routes[shown].rate : 0, r.next,
        (unsigned long long)r.matches, (unsigned long long)r.mismatches, (unsigned long long)r.sectors,
        (unsigned long long)r.consumer_waits, (unsigned long long)r.consumer_wait_cycles);
    return n < 0 ? 0 : std::min(n, size - 1);
}

} // extern "C"
