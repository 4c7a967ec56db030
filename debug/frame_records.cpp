// Per-frame debug state (see frame_records.h).
//
// Owns the frame-history ring (allocated only when the debug server starts), the fingerprint
// ring, the read watch with its record buffer, the FMV-quiet switch and the pad overrides.
// A recorded frame reads the bound CPU context (debug_server), I_STAT and I_MASK
// (core/interrupts), the display record (gpu/gpu), the port-1 pad and the serial-port status
// and control (devices/sio), and RAM windows through the memory bus (core/memory).
//
// A recorded frame also goes to the display ring (display_ring). The dirty break, the cycle
// watch and the PC probes are in code_watch.
//
// Everything runs on the emulation thread except the freeze watchdog's frame-history section,
// which reads the ring from its own thread without a lock: the ring pointer and the record count
// are atomics so that reader sees a consistent pair, while a record being written at that moment
// may still appear half-updated (the watchdog dumps because the emulation thread seems stuck).

#include "debug/frame_records.h"

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/display_ring.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Fingerprint values every entry starts from (nothing accumulates into them between resets).
constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;
// The values fill FrameFingerprint by position, so the seed lands in wr, pc, mmio and sp and the
// other five start at 0. Reordering the struct's fields would silently move the seeds.
constexpr FrameFingerprint kFpReset = {kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};

// Null until frame_records_history_start allocates the ring. Nothing here frees or replaces it
// afterwards, so a pointer loaded once stays usable.
std::atomic<FrameHistoryRecord *> s_frame_history{nullptr};
// One past the newest counted frame number, not a tally of stored records: record_frame copies
// s_frame_count into it, so it also covers frames that passed while FMV quiet was set.
std::atomic<uint64_t> s_history_count{0};

uint32_t s_snapshot_addrs[4] = {};
uint32_t s_snapshot_active[4] = {};

FrameFingerprint s_fp = kFpReset;
FrameFingerprintEntry s_fp_ring[FRAME_FP_RING_SIZE];
// Slot the next entry goes into. While s_fp_total is below the ring size, the slots from here on
// have not been written since the last reset.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
uint8_t s_fp_reset_on_load = 0;

// The range is half-open, so the initial 0, 0 is empty and matches no address.
uint32_t s_rwatch_lo = 0;
uint32_t s_rwatch_hi = 0;
int64_t s_rec_frame = -1;
FrameAccessRecord s_rec_buf[FRAME_READ_WATCH_MAX];
uint32_t s_rec_count = 0;
uint32_t s_rec_overflow = 0;

int32_t s_fmv_quiet = 0;

FrameInputOverrides s_input;

// PSX_DEBUG_FMV_QUIET, read once: on unless the variable is set and begins with '0'.
bool fmv_quiet_switch()
{
    static const bool enabled = [] {
        const char *v = std::getenv("PSX_DEBUG_FMV_QUIET");
        // Only the first character counts: "0" and "01" both turn the switch off, while an empty
        // value leaves it on.
        return !(v != nullptr && v[0] == '0');
    }();
    return enabled;
}

void fill_record(FrameHistoryRecord &r, uint64_t f, const CPUState &cpu)
{
    // The slot may still hold a frame recorded 36,000 frames earlier. Clearing it first makes a
    // skipped RAM window read as zeros instead of that frame's bytes.
    std::memset(&r, 0, sizeof r);
    r.frame = static_cast<uint32_t>(f);
    r.verify_pass = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
    r.hi = cpu.hi;
    r.lo = cpu.lo;
    r.sr = cpu.cop0[PSX_COP0_SR];
    r.cause = cpu.cop0[PSX_COP0_CAUSE];
    r.epc = cpu.cop0[PSX_COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;

    GpuDisplayInfo info;
    std::memset(&info, 0, sizeof info);
    gpu_get_display_info(&info);
    r.disp_x = static_cast<uint16_t>(info.x);
    r.disp_y = static_cast<uint16_t>(info.y);
    r.disp_w = static_cast<uint16_t>(info.width);
    r.disp_h = static_cast<uint16_t>(info.visible_height);
    r.disp_off = info.display_off != 0 ? 1 : 0;

    r.pad = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    // This field receives the frame number, so it is no measure of work done in the frame.
    r.total_dispatches = f;
    std::strcpy(r.last_func, "(no tracking)");

    for (int w = 0; w < 4; ++w) {
        // The address is stored even for an inactive window; its bytes then stay zero.
        r.ram_addr[w] = s_snapshot_addrs[w];
        // Address 0 counts as unset, so an active window at 0 copies nothing.
        if (s_snapshot_active[w] == 0 || s_snapshot_addrs[w] == 0) continue;
        for (uint32_t i = 0; i < 128; ++i) r.ram[w][i] = psx_read_byte(s_snapshot_addrs[w] + i);
    }
}

} // namespace

extern "C" void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value)
{
    if (phys < s_rwatch_lo || phys >= s_rwatch_hi) return;
    // The sign test has to come first: -1 converted to unsigned would become the largest 64-bit
    // value instead of meaning "no frame".
    if (s_rec_frame < 0 || static_cast<uint64_t>(s_rec_frame) != s_frame_count) return;
    // A full buffer keeps the earliest reads of the frame, and later ones are only counted.
    if (s_rec_count >= FRAME_READ_WATCH_MAX) {
        ++s_rec_overflow;
        return;
    }
    // Kind 4 is "ramr". The two zeros are pc and ra, which this hook does not receive.
    s_rec_buf[s_rec_count++] = FrameAccessRecord{4, phys, value, 0, 0, psx_get_cycle_count()};
}

extern "C" uint32_t debug_server_record_frame(void)
{
    // The frame number still advances, but the slot keeps its older record. Readers notice this
    // because the record's frame field does not match the number they asked for.
    if (s_fmv_quiet != 0) {
        ++s_frame_count;
        s_history_count.store(s_frame_count, std::memory_order_release);
        return s_fp_head;
    }
    FrameHistoryRecord *ring = s_frame_history.load(std::memory_order_acquire);
    // This return comes before the increment, so without a ring or a CPU context the frame number
    // does not move.
    if (ring == nullptr || debug_cpu_ptr == nullptr) return s_fp_head;

    const uint64_t f = s_frame_count;
    // Frame 36005 goes to slot 5 and replaces frame 5. The record is filled before the count is
    // published below, so a reader that acquires the new count also sees the finished record.
    fill_record(ring[f % FRAME_HISTORY_SIZE], f, *debug_cpu_ptr);
    display_ring_capture(f);

    ++s_frame_count;
    s_history_count.store(s_frame_count, std::memory_order_release);

    // The counter has already advanced here, so the entry for history frame 99 is tagged 100.
    s_fp_ring[s_fp_head] = FrameFingerprintEntry{static_cast<uint32_t>(s_frame_count), s_fp,
                                                 psx_get_cycle_count()};
    s_fp_head = (s_fp_head + 1) % FRAME_FP_RING_SIZE;
    ++s_fp_total;
    return s_fp_head;
}

extern "C" void debug_server_freeze_dump_frame_history_json(FILE *f, uint32_t limit)
{
    if (f == nullptr) return;
    const FrameHistoryRecord *ring = s_frame_history.load(std::memory_order_acquire);
    const uint64_t count = s_history_count.load(std::memory_order_acquire);
    if (ring == nullptr || limit == 0 || count == 0) {
        std::fputs("[]", f);
        return;
    }
    // With count 50000, a limit of 100 starts at 49900. A limit of 40000 would start at 10000,
    // which the next test raises to 14000, the oldest frame the ring can hold.
    uint64_t first = count > limit ? count - limit : 0;
    if (count > FRAME_HISTORY_SIZE && first < count - FRAME_HISTORY_SIZE)
        first = count - FRAME_HISTORY_SIZE;

    std::fputs("[", f);
    // Commas depend on what was printed, not on the index, because the first frames of the range
    // may be skipped.
    bool any = false;
    for (uint64_t i = first; i < count; ++i) {
        const FrameHistoryRecord &r = ring[i % FRAME_HISTORY_SIZE];
        // Frames that were not recorded (FMV quiet) leave older records in their slots.
        if (r.frame != static_cast<uint32_t>(i)) continue;
        // last_func is printed without JSON escaping, so text stored there must contain no quotes,
        // backslashes or control characters.
        std::fprintf(f,
                     "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
                     "\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                     "\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                     "\"dispatch_count\":%u,\"total_dispatches\":%" PRIu64 ","
                     "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},"
                     "\"last_func\":\"%s\"}",
                     any ? "," : "", r.frame, r.verify_pass, r.sr, r.cause, r.epc, r.i_stat,
                     r.i_mask, r.pad, r.sio_stat, r.sio_ctrl, r.dispatch_count, r.total_dispatches,
                     r.disp_x, r.disp_y, r.disp_w, r.disp_h, r.disp_off, r.last_func);
        any = true;
    }
    std::fputs("]", f);
}

extern "C" void debug_server_note_savestate_loaded(void)
{
    // The request is used up by one load; later loads leave the ring alone until it is armed
    // again. The reset rewinds head and total but does not erase the old entries.
    if (s_fp_reset_on_load != 1) return;
    s_fp_reset_on_load = 0;
    s_fp = kFpReset;
    s_fp_head = 0;
    s_fp_total = 0;
}

extern "C" int debug_server_set_fmv_quiet(int flag)
{
    // Clearing always works. A request to set is refused when the environment switch is off, and
    // the returned 0 tells the caller so.
    s_fmv_quiet = (flag != 0 && fmv_quiet_switch()) ? 1 : 0;
    return s_fmv_quiet;
}

extern "C" int debug_server_fmv_quiet(void)
{
    return s_fmv_quiet;
}

extern "C" int debug_server_check_watchpoints(void)
{
    return s_fmv_quiet;
}

// Each call uses up one frame of the running step or timed override, so a second call within the
// same frame would shorten it.
extern "C" int32_t debug_server_get_input_override(void)
{
    FrameInputOverrides &in = s_input;
    // Until the start frame is reached, the plain override below answers instead.
    if (in.route_active && in.route_index < in.route_count && s_frame_count >= in.route_start_frame) {
        // Read before the step can advance, so a step of 2 frames answers its own buttons on both
        // calls and the next step begins on the third.
        const int32_t buttons = in.route[in.route_index].buttons;
        // A step whose frames are 0 holds until the route is stopped.
        if (in.route_remaining != 0 && --in.route_remaining == 0) {
            // The remaining count is loaded here only for later steps. Whoever starts a route must
            // load the first step's frames, since a remaining count of 0 means hold.
            if (++in.route_index < in.route_count)
                in.route_remaining = in.route[in.route_index].frames;
            else
                in.route_active = 0;
        }
        return buttons;
    }
    const int32_t answer = in.input_override;
    // With input_frames at 3, three calls answer the value and the fourth answers -1. At 0 the
    // countdown never starts and the override stays.
    if (in.input_override >= 0 && in.input_frames > 0 && --in.input_frames == 0)
        in.input_override = -1; // this call still answers the old value
    return answer;
}

extern "C" void frame_records_input_route_stop(void)
{
    // The plain override is left as it is, so port 1 falls back to it on the next call.
    s_input.route_active = 0;
    s_input.route_remaining = 0;
}

extern "C" int32_t debug_server_get_input_override_port2(void)
{
    FrameInputOverrides &in = s_input;
    const int32_t answer = in.input_override_p2;
    if (in.input_override_p2 >= 0 && in.input_frames_p2 > 0 && --in.input_frames_p2 == 0)
        in.input_override_p2 = -1;
    return answer;
}

extern "C" int debug_server_get_axis_override(uint32_t *sticks)
{
    // On 0 the output is left untouched, so the caller must check the result before using it.
    if (s_input.axis_override == 0) return 0;
    if (sticks != nullptr) *sticks = s_input.axis_st;
    return 1;
}

extern "C" int debug_server_get_host_pad(uint16_t *buttons, uint32_t *axes, uint8_t *lt,
                                         uint8_t *rt)
{
    // Only the value 1 enables this layer, whereas the stick and trigger overrides accept any
    // nonzero value.
    if (s_input.host_layer != 1) return 0;
    if (buttons != nullptr) *buttons = s_input.host_buttons;
    if (axes != nullptr) *axes = s_input.host_axes;
    if (lt != nullptr) *lt = s_input.host_lt;
    if (rt != nullptr) *rt = s_input.host_rt;
    return 1;
}

extern "C" int32_t debug_server_get_pad_type_override(void)
{
    return s_input.pad_type_override;
}

extern "C" int debug_server_get_trigger_override(uint32_t *lt, uint32_t *rt)
{
    if (s_input.trigger_override == 0) return 0;
    if (lt != nullptr) *lt = s_input.trigger_lt;
    if (rt != nullptr) *rt = s_input.trigger_rt;
    return 1;
}

extern "C" int debug_server_turbo_enabled(void)
{
    return s_input.turbo_enabled != 0 ? 1 : 0;
}

extern "C" int frame_records_history_start(void)
{
    if (s_frame_history.load(std::memory_order_acquire) == nullptr) {
        auto *ring = static_cast<FrameHistoryRecord *>(
            std::calloc(FRAME_HISTORY_SIZE, sizeof(FrameHistoryRecord)));
        if (ring == nullptr) return 0;
        // The release store makes the zeroed memory visible to a thread that acquires the pointer.
        s_frame_history.store(ring, std::memory_order_release);
    }
    // A restart hides old records without clearing them. The next recorded frame publishes
    // s_frame_count again, and matching records still within the ring's span can then be found.
    s_history_count.store(0, std::memory_order_release);
    return 1;
}

extern "C" uint64_t frame_records_history_count(void)
{
    return s_history_count.load(std::memory_order_acquire);
}

extern "C" int frame_records_history_get(uint64_t f, FrameHistoryRecord *out)
{
    const FrameHistoryRecord *ring = s_frame_history.load(std::memory_order_acquire);
    const uint64_t count = s_history_count.load(std::memory_order_acquire);
    // f >= count is tested first so that the subtraction cannot wrap. With count 36010, frame 10
    // is still held and frame 9 is not.
    if (ring == nullptr || f >= count || count - f > FRAME_HISTORY_SIZE) return 0;
    const FrameHistoryRecord &r = ring[f % FRAME_HISTORY_SIZE];
    if (r.frame != static_cast<uint32_t>(f)) return 0;
    if (out != nullptr) *out = r;
    return 1;
}

extern "C" const FrameHistoryRecord *frame_records_history_slot(uint64_t f)
{
    const FrameHistoryRecord *ring = s_frame_history.load(std::memory_order_acquire);
    // This points into the live ring, so the contents change when a later frame reuses the slot.
    return ring != nullptr ? &ring[f % FRAME_HISTORY_SIZE] : nullptr;
}

extern "C" void frame_records_get_snapshot_window(uint32_t index, uint32_t *addr, int *active)
{
    if (index >= 4) return;
    if (addr != nullptr) *addr = s_snapshot_addrs[index];
    if (active != nullptr) *active = s_snapshot_active[index] != 0 ? 1 : 0;
}

extern "C" void frame_records_set_snapshot_window(uint32_t index, uint32_t addr, int active)
{
    if (index >= 4) return;
    // Nothing is read from RAM now; the window is first copied when the next frame is recorded.
    s_snapshot_addrs[index] = addr;
    s_snapshot_active[index] = active != 0 ? 1 : 0;
}

extern "C" void frame_records_read_watch_set(uint32_t lo, uint32_t hi)
{
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    g_ram_read_watch_active = hi > lo ? 1 : 0;
}

extern "C" int64_t frame_records_read_watch_frame(void)
{
    return s_rec_frame;
}

extern "C" void frame_records_read_watch_record_frame(int64_t frame)
{
    s_rec_frame = frame;
    // Old entries stay in the buffer, so only the first s_rec_count records are valid.
    s_rec_count = 0;
    s_rec_overflow = 0;
}

extern "C" uint32_t frame_records_read_watch_count(void)
{
    return s_rec_count;
}

extern "C" uint32_t frame_records_read_watch_overflow(void)
{
    return s_rec_overflow;
}

extern "C" const FrameAccessRecord *frame_records_read_watch_records(void)
{
    return s_rec_buf;
}

extern "C" void frame_records_fp_arm_reset_on_load(void)
{
    s_fp_reset_on_load = 1;
}

extern "C" uint64_t frame_records_fp_total(void)
{
    return s_fp_total;
}

extern "C" uint32_t frame_records_fp_head(void)
{
    // Once the ring has filled, this slot also holds the oldest entry, the next to be overwritten.
    return s_fp_head;
}

extern "C" int frame_records_fp_get(uint32_t slot, FrameFingerprintEntry *out)
{
    // The slot is a raw ring index. An unwritten or outdated slot still returns 1, so callers must
    // judge it by the total and head: after 10 entries, only slots 0 to 9 count.
    if (slot >= FRAME_FP_RING_SIZE) return 0;
    if (out != nullptr) *out = s_fp_ring[slot];
    return 1;
}

FrameInputOverrides &frame_records_input(void)
{
    // Callers change the live state directly and without a lock, so the getters see a change on
    // their next call.
    return s_input;
}
