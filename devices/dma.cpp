// DMA controller (see dma.h).
//
// Owns the channel registers, DPCR and DICR, the transfer state of the channels that progress
// over guest time (MDEC in and out, CD-ROM, the GPU linked-list walker), the delayed completions
// of the synchronous channels, the execution context the memory bus reads while words move, the
// diagnostic rings (trace, CD-ROM history, CD-ROM DMA log, ordering-table statistics, GPU holds)
// and the state-image section.
//
// It moves words through the memory bus (psx_read_word/psx_write_word) and calls the devices'
// DMA entry points: the GPU core's GP0 port and GPUREAD, the MDEC's word pumps, the CD-ROM
// controller's sector data, the SPU's transfer port. Completions go to the interrupt controller
// (line 3). A GPU linked list charges its walk to the guest clock and runs the device service
// itself (the "hold"), so the guest CPU does not run while an ordering table is sent.
//
// Emulation thread only.

#include "devices/dma.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/crash.h"
#include "core/debug_hooks.h"
#include "core/guest_marks.h"
#include "core/interrupts.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/overlay_hooks.h"
#include "core/traps.h"
#include "devices/audio_trace.h"
#include "devices/device_clock.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_timeline.h"
#include "gpu/widescreen.h"

extern "C" {
}

namespace {

// ---- Registers and transfer state ----------------------------------------------------------

constexpr uint32_t kStepDown = 1u << 1;
constexpr uint32_t kBusy = 1u << 24;
constexpr uint32_t kTrigger = 1u << 28;
// The ordering-table channel keeps only its start, trigger and bit 30 of a CHCR write; it always
// steps down, so bit 1 reads set, and it has no direction, sync mode or chopping to keep.
constexpr uint32_t kOtcKept = kBusy | kTrigger | (1u << 30);
constexpr uint32_t kOtc = 6;
uint32_t otc_chcr(uint32_t v) { return (v & kOtcKept) | kStepDown; }
constexpr uint32_t kDicrWritable = 0x00FF807Fu; // bits 0-6, 15, 16-22, 23
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMaster = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000u;
constexpr uint32_t kNoNext = 0xFFFFFFu;       // a linked list ends at a next pointer of exactly this
constexpr uint32_t kMaxWords = 0x80000u;      // longer block transfers are a corrupted BCR
constexpr uint32_t kMdecOutCycles = 14;       // per word out of the MDEC (one in)
constexpr uint32_t kSpuWordCycles = 48;
constexpr uint16_t kAudioTraceDmaRead = 11; // audio-trace kind of SPU-to-RAM transfers
// Title memory left out of overlay capture and the CD-ROM DMA log (what lies there belongs to the
// title, not to its overlays).
constexpr uint32_t kCaptureSkipLo = 0x1C0000u, kCaptureSkipHi = 0x1FFFFFu;

enum SyncMode : uint32_t { kManual = 0, kBlock = 1, kLinkedList = 2 };

struct Channel {
    uint32_t madr, bcr, chcr;
};

struct MdecAsync {
    uint8_t active, started;
    uint32_t total, remaining, budget;
    uint32_t reserved; // carried in the state image only
};

struct CdromAsync {
    uint8_t active, reserved;
    uint32_t total, remaining, budget;
    uint32_t start; // masked RAM address of the first word
};

struct DelayedComplete {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles; // before the completion is signalled
};

Channel channels[DMA_CHANNELS];
uint32_t dpcr = 0x07654321u;
uint32_t dicr = 0;
MdecAsync mdec_async[2];
CdromAsync cdrom_async;
GpuLinkedListWalker gpu_linked_list;
DelayedComplete delayed_complete[DMA_CHANNELS];
uint32_t s_dma_ch_initiator_pc[DMA_CHANNELS];

// ---- Diagnostics -----------------------------------------------------------------------------

struct CdDmaLogRecord {
    int32_t disc_position;
    uint32_t address;
    uint32_t length;
};

DmaTraceEntry dma_trace[DMA_TRACE_RECORDS];
uint64_t dma_trace_seq = 0;
CdromDmaHistoryEntry cdrom_dma_history[DMA_CDROM_HISTORY_RECORDS];
uint64_t cdrom_dma_history_seq = 0;
CdromDmaHistoryEntry cdrom_dma_active_entry;
bool cdrom_dma_history_active = false;
CdDmaLogRecord cd_dma_log[DMA_CD_LOG_RECORDS];
uint16_t cd_dma_log_head = 0;
uint32_t cd_dma_log_total = 0;
DmaGpuOtStats gpu_ot_stats;
uint64_t s_walk_start_cycle = 0;
uint64_t s_walk_chcr_reads = 0;
DmaGpuHoldRecord s_hold_ring[DMA_GPU_HOLD_RECORDS];
uint64_t s_hold_seq = 0;
DmaGpuHoldStats s_hold_stats;

// ---- Small helpers -----------------------------------------------------------------------------

uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }
bool enabled(int n) { return (dpcr >> (4 * n + 3)) & 1u; }
bool from_ram(uint32_t chcr) { return chcr & 1u; }

bool master_flag(uint32_t d)
{
    return (d & kDicrForce) || ((d & kDicrMaster) && (d & kDicrFlags));
}

uint32_t dicr_as_read() { return dicr | (master_flag(dicr) ? 0x80000000u : 0u); }

uint32_t ram_addr(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFCu; }

// The next address of a transfer: +4, or -4 applied as + 0x7FFFFC before masking.
uint32_t step_addr(uint32_t a, uint32_t chcr) { return ram_addr(a + ((chcr & kStepDown) ? 0x7FFFFCu : 4u)); }

uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

bool outside_capture_skip(uint32_t a)
{
    const uint32_t p = a & 0x7FFFFFu;
    return p < kCaptureSkipLo || p > kCaptureSkipHi;
}

uint32_t frame32() { return uint32_t(s_frame_count); }

// The word count of channel n's transfer as its registers give it: BCR bits 0-15 (0 means
// 0x10000), times bits 16-31 (0 counts as 1) in block mode; channel 3 with bits 0-15 clear takes
// the CD-ROM controller's current sector length instead.
uint32_t word_count(int n, bool *from_sector)
{
    const Channel &c = channels[n];
    *from_sector = false;
    if (n == 3 && (c.bcr & 0xFFFFu) == 0) {
        *from_sector = true;
        return cdrom_dma_sector_word_count();
    }
    const uint32_t size = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;
    if (sync_mode(c.chcr) != kBlock) return size;
    const uint32_t blocks = (c.bcr >> 16) ? (c.bcr >> 16) : 1u;
    return size * blocks;
}

// The controller's state changed outside the clock's advance (a register write, a start, a state
// load): the clock asks it for its next event again, and the CD-ROM drive too, which waits while a
// channel 3 transfer is not running.
void dma_changed()
{
    psx_clock_deadline_changed(PSX_CLOCK_DMA);
    psx_clock_deadline_changed(PSX_CLOCK_CDROM);
}

// Sets the execution context the memory bus reads for the duration of a start or an advance, and
// puts back the one it found (an advance can run inside a start, through a GPU hold).
class ExecScope {
public:
    explicit ExecScope(int ch)
        : ch_(g_dma_cur_ch), madr_(g_dma_cur_madr), bcr_(g_dma_cur_bcr)
    {
        g_dma_exec_depth++;
        select(ch);
    }
    ~ExecScope()
    {
        g_dma_exec_depth--;
        g_dma_cur_ch = ch_;
        g_dma_cur_madr = madr_;
        g_dma_cur_bcr = bcr_;
    }
    static void select(int ch)
    {
        g_dma_cur_ch = ch;
        if (ch >= 0) {
            g_dma_cur_madr = channels[ch].madr;
            g_dma_cur_bcr = channels[ch].bcr;
        }
    }
    ExecScope(const ExecScope &) = delete;
    ExecScope &operator=(const ExecScope &) = delete;

private:
    int32_t ch_;
    uint32_t madr_, bcr_;
};

// ---- Trace ---------------------------------------------------------------------------------------

DmaTraceEntry &trace_slot(uint32_t kind, int32_t ch)
{
    DmaTraceEntry &e = dma_trace[dma_trace_seq % DMA_TRACE_RECORDS];
    std::memset(&e, 0, sizeof e);
    e.seq = dma_trace_seq++;
    e.frame = frame32();
    e.kind = kind;
    e.channel = ch;
    e.dpcr = dpcr;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    if (ch >= 0) {
        e.madr = channels[ch].madr;
        e.bcr = channels[ch].bcr;
        e.chcr = channels[ch].chcr;
    }
    return e;
}

// ---- Completion and cancel -------------------------------------------------------------------------

void complete_transfer(int n)
{
    Channel &c = channels[n];
    const uint32_t dicr_before = dicr_as_read();
    const uint32_t istat_before = i_stat;
    c.chcr &= ~(kBusy | kTrigger);
    if ((dicr & (1u << (16 + n))) && (dicr & kDicrMaster)) {
        const bool was = master_flag(dicr);
        dicr |= 1u << (24 + n);
        if (!was) psx_irq_raise(3, int32_t((dicr >> 24) & 0x7Fu));
    }
    DmaTraceEntry &e = trace_slot(DMA_TRACE_COMPLETE, n);
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_as_read();
    e.istat_before = istat_before;
    e.istat_after = i_stat;
    psx_event_record_aux(EVENT_KIND_DMA_DONE, uint32_t(n), c.chcr);
    psx_event_record_aux(EVENT_KIND_DEQ, uint32_t(n + 1), c.chcr);
}

// A synchronous transfer that moved words: its completion comes `cycles` later (at once inside a
// render pass, whose guest time is not real).
void complete_after(int n, uint32_t words, uint32_t cycles)
{
    if (g_psx_render_pass_active) {
        complete_transfer(n);
        return;
    }
    delayed_complete[n] = DelayedComplete{1, words, cycles};
    psx_event_record_aux(EVENT_KIND_DMA_SCHED, uint32_t(n), channels[n].chcr);
}

void finish_async_mdec_transfer(int n, uint32_t address, uint32_t total)
{
    if (n == 0)
        mdec_debug_dma_in_end(address, total);
    else
        mdec_debug_dma_out_end(address, total);
    mdec_async[n] = MdecAsync{};
    complete_transfer(n);
}

// ---- CD-ROM history ------------------------------------------------------------------------------

void cd_history_snapshot(CdromDmaHistoryEntry &e, bool at_start)
{
    CdromDebugSnapshot s;
    std::memset(&s, 0, sizeof s);
    cdrom_debug_snapshot(&s);
    e.lba = s.last_lba;
    e.sector_size = s.slot_size > 0 ? s.slot_size : s.last_size;
    e.sector_mode = s.last_mode ? s.last_mode : s.mode;
    if (at_start) {
        e.read_pos_start = s.slot_pos;
        e.data_start = s.slot_unread != 0;
    } else {
        e.read_pos_end = s.slot_pos;
        e.data_end = s.slot_unread != 0;
    }
}

void cd_history_open(uint32_t words)
{
    CdromDmaHistoryEntry &e = cdrom_dma_active_entry;
    std::memset(&e, 0, sizeof e);
    e.seq = cdrom_dma_history_seq;
    e.frame_start = frame32();
    e.start_address = e.address = cdrom_async.start;
    e.words_requested = words;
    e.bcr = channels[3].bcr;
    e.chcr = channels[3].chcr;
    e.dpcr = dpcr;
    e.dicr_start = dicr_as_read();
    e.istat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    cd_history_snapshot(e, true);
    cdrom_dma_history_active = true;
}

void cd_history_word(uint32_t address, uint32_t word)
{
    if (!cdrom_dma_history_active) return;
    CdromDmaHistoryEntry &e = cdrom_dma_active_entry;
    if (e.first_count < 16) e.first_words[e.first_count++] = word;
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = word;
    } else {
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof e.last_words[0]);
        e.last_words[15] = word;
    }
    e.words_moved++;
    e.address = address;
}

void cd_history_close(bool completed)
{
    if (!cdrom_dma_history_active) return;
    CdromDmaHistoryEntry &e = cdrom_dma_active_entry;
    e.frame_end = frame32();
    e.dicr_end = dicr_as_read();
    e.istat_end = i_stat;
    e.completed = completed;
    cd_history_snapshot(e, false);
    cdrom_dma_history[cdrom_dma_history_seq % DMA_CDROM_HISTORY_RECORDS] = e;
    cdrom_dma_history_seq++;
    cdrom_dma_history_active = false;
}

void cd_log_add(int32_t disc_position, uint32_t address, uint32_t length)
{
    cd_dma_log[cd_dma_log_head] = CdDmaLogRecord{disc_position, address, length};
    cd_dma_log_head = uint16_t(cd_dma_log_head + 1);
    cd_dma_log_total++;
}

// The length of a loaded range, clipped to the end of RAM.
uint32_t clip_to_ram(uint32_t address, uint64_t bytes)
{
    const uint32_t left = memory_get_ram_bytes() - address;
    return bytes < left ? uint32_t(bytes) : left;
}

void cancel_async_transfer(int n)
{
    if (n == 0 || n == 1) mdec_async[n] = MdecAsync{};
    if (n == 3) {
        cd_history_close(false);
        cdrom_async = CdromAsync{};
    }
    if (n == 2 && gpu_linked_list.active) {
        const uint64_t cycles = psx_get_cycle_count() - s_walk_start_cycle;
        DmaGpuOtCancel &r = gpu_ot_stats.cancels[gpu_ot_stats.cancel_index % 8];
        r = DmaGpuOtCancel{g_debug_last_store_pc, channels[2].chcr, gpu_linked_list.nodes_read,
                           gpu_linked_list.progress, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles),
                           uint32_t(s_walk_chcr_reads)};
        gpu_ot_stats.cancel_index++;
        gpu_ot_stats.walks_cancelled++;
        gpu_ws_end_linked_list();
        gpu_linked_list = GpuLinkedListWalker{};
    }
    // The cancelled channel's pending completion goes with it; no flag, no interrupt.
    delayed_complete[n] = DelayedComplete{};
}

// ---- GPU linked lists --------------------------------------------------------------------------

uint32_t gpu_ll_resolve_address(void *, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
uint32_t gpu_ll_read_word(void *, uint32_t a) { return psx_read_word(a); }
void gpu_ll_observe_header(void *, uint32_t a, uint32_t header) { gpu_ws_validate_linked_list_header(a, header); }

int gpu_ll_begin_node(void *, uint32_t a, uint32_t words)
{
    gpu_ws_validate_linked_list_node(a, words);
    gpu_set_gp0_linked_list_node(a, words);
    return 1;
}

void gpu_ll_emit_word(void *, uint32_t a, uint32_t word)
{
    gpu_set_gp0_source(a);
    gpu_write_gp0(word);
}

void gpu_ll_complete(void *, int aborted)
{
    const GpuLinkedListWalker &w = gpu_linked_list;
    DmaGpuOtStats &st = gpu_ot_stats;
    const uint64_t cycles = psx_get_cycle_count() - s_walk_start_cycle;
    st.walks_completed++;
    st.nodes_last = w.nodes_read;
    st.progress_last = w.progress;
    st.cycles_last = cycles;
    st.nodes_max = std::max(st.nodes_max, w.nodes_read);
    st.progress_max = std::max(st.progress_max, w.progress);
    st.cycles_max = std::max(st.cycles_max, cycles);
    gpu_timeline_note(5, w.nodes_read, w.progress);
    // A walk stopped by the node limit leaves MADR at the node it reached.
    channels[2].madr = aborted ? w.current : kNoNext;
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

const GpuLinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                     gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

bool walk_running()
{
    return gpu_linked_list.active && (channels[2].chcr & kBusy) && enabled(2);
}

uint32_t walk_cycles_to_step() { return gpu_linked_list.stall ? gpu_linked_list.stall : 1u; }

// The guest CPU waits while an ordering table is sent: the clock advances by the walk's own
// cycles and every device (this controller included, which steps the walk) is serviced. Skipped
// where the clock must not move on its own: inside a device service, a shadow replay, or a frozen
// window.
void gpu_hold()
{
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    const uint64_t start_cycle = psx_get_cycle_count();
    const auto host_start = std::chrono::steady_clock::now();
    const uint32_t progress_start = gpu_linked_list.progress;
    uint32_t iterations = 0;
    while (walk_running()) {
        const uint32_t before = gpu_linked_list.progress;
        const uint32_t c = walk_cycles_to_step();
        psx_cyc_batch_flush();
        psx_advance_cycles(c);
        psx_devices_service_to_now();
        iterations++;
        if (gpu_linked_list.active && gpu_linked_list.progress == before) break;
    }
    const uint64_t held = psx_get_cycle_count() - start_cycle;
    const uint64_t us = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - host_start).count());
    const bool in_exc = psx_get_in_exception() != 0;

    DmaGpuHoldRecord &r = s_hold_ring[s_hold_seq % DMA_GPU_HOLD_RECORDS];
    r.seq = s_hold_seq++;
    r.cycle = start_cycle;
    r.held_cycles = held > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(held);
    r.progress = gpu_linked_list.progress - progress_start;
    r.iterations = iterations;
    r.host_us = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(us);
    r.frame = frame32();
    r.store_pc = g_debug_last_store_pc;
    r.madr = channels[2].madr;
    r.in_exception = in_exc;
    r.still_active = gpu_linked_list.active;

    DmaGpuHoldStats &t = s_hold_stats;
    t.holds++;
    t.held_cycles += held;
    t.host_us += us;
    t.progress += r.progress;
    t.iterations += iterations;
    if (in_exc) {
        t.exc_holds++;
        t.exc_held_cycles += held;
        t.exc_host_us += us;
    }
}

void start_walk()
{
    Channel &c = channels[2];
    if (gpu_linked_list.active) {
        gpu_ot_stats.starts_while_active++;
    } else {
        const uint32_t a = psx_mod_gpu_dma_resolve_address(c.madr);
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(a);
        GpuLinkedListWalker &w = gpu_linked_list;
        w = GpuLinkedListWalker{};
        w.active = 1;
        w.phase = 1;
        w.start = w.current = a;
        w.stall = 1;
        w.node_limit = DMA_GPU_LL_NODE_LIMIT;
        w.rank = 0xFFFFFFFFu;
        gpu_timeline_note(4, a, 0);
        psx_event_record_aux(EVENT_KIND_DMA_SCHED, 2, c.chcr);
        gpu_ot_stats.walks_started++;
        s_walk_start_cycle = psx_get_cycle_count();
        s_walk_chcr_reads = 0;
    }
    // Inside a render pass the list is sent at once: the pass's guest time is not real.
    while (g_psx_render_pass_active && gpu_linked_list.active)
        dma_gpu_ll_advance(&gpu_linked_list, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
    gpu_hold();
}

// ---- Channel actions -------------------------------------------------------------------------------

void start_mdec(int n, uint32_t words)
{
    MdecAsync &m = mdec_async[n];
    if (m.active) return;
    m = MdecAsync{1, 0, words, words, 0, 0};
    const uint32_t a = ram_addr(channels[n].madr);
    if (n == 0)
        mdec_debug_dma_in_start(a, words);
    else
        mdec_debug_dma_out_start(a, words);
    m.started = 1;
}

void start_gpu()
{
    Channel &c = channels[2];
    const uint32_t mode = sync_mode(c.chcr);
    if (mode == kLinkedList && from_ram(c.chcr)) {
        start_walk();
        return;
    }
    // Block mode takes BCR's two fields as stored (a count field of 0 moves nothing); GP0 also
    // takes manual mode and mode 3; GPUREAD is read in block mode only.
    uint32_t count = 0;
    if (mode == kBlock)
        count = (c.bcr >> 16) * (c.bcr & 0xFFFFu);
    else if (from_ram(c.chcr) && mode != kLinkedList)
        count = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;

    uint32_t a = ram_addr(c.madr);
    for (uint32_t i = 0; i < count; i++) {
        if (from_ram(c.chcr)) {
            const uint32_t w = psx_read_word(a);
            gpu_set_gp0_source(a);
            gpu_write_gp0(w);
        } else {
            psx_write_word(a, gpu_read_gpuread());
        }
        a = step_addr(a, c.chcr);
    }
    if (!count) {
        complete_transfer(2);
        return;
    }
    c.madr = a;
    complete_after(2, count, count);
}

void start_cdrom(uint32_t words)
{
    Channel &c = channels[3];
    if (from_ram(c.chcr)) { // towards the drive: nothing to do, and no completion
        c.chcr &= ~(kBusy | kTrigger);
        return;
    }
    if (cdrom_async.active) return;
    cdrom_async = CdromAsync{1, 0, words, words, 0, ram_addr(c.madr)};
    cd_history_open(words);
    if (!words) {
        cd_history_close(true);
        cdrom_async = CdromAsync{};
        complete_transfer(3);
    }
}

void start_spu(uint32_t words)
{
    Channel &c = channels[4];
    const uint32_t start = ram_addr(c.madr);
    uint32_t a = start;
    for (uint32_t i = 0; i < words; i++) {
        if (from_ram(c.chcr))
            spu_dma_write(psx_read_word(a));
        else
            psx_write_word(a, spu_dma_read());
        a = step_addr(a, c.chcr);
    }
    audio_trace_event(from_ram(c.chcr) ? uint16_t(AUDIO_TRACE_DMA) : kAudioTraceDmaRead, int32_t(words), start);
    c.madr = a;
    const uint64_t cycles = uint64_t(words) * kSpuWordCycles;
    complete_after(4, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles));
}

void start_pio(uint32_t words)
{
    Channel &c = channels[5];
    uint32_t a = ram_addr(c.madr);
    for (uint32_t i = 0; i < words; i++) {
        if (from_ram(c.chcr))
            (void)psx_read_word(a);
        else
            psx_write_word(a, 0);
        a = step_addr(a, c.chcr);
    }
    c.madr = a;
    complete_transfer(5);
}

// Ordering-table clear: from MADR downwards each entry links to the one below it; the last (the
// lowest address) ends the list.
void start_otc()
{
    Channel &c = channels[6];
    const uint32_t count = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u;
    uint32_t a = ram_addr(c.madr);
    for (uint32_t i = 0; i + 1 < count; i++) {
        const uint32_t below = (a - 4u) & 0xFFFFFCu;
        psx_write_word(a, below);
        a = ram_addr(below);
    }
    psx_write_word(a, kNoNext);
    complete_transfer(6);
}

[[noreturn]] void insane_length(int n, uint32_t words)
{
    char site[24];
    psx_say_stop(PSX_STOP_TRY_DISC, "started DMA channel %d%s for 0x%X words, more than the console's memory holds",
                 n, psx_stop_store_site(site, sizeof site), words);
    const Channel &c = channels[n];
    char msg[160];
    std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                  n, words, c.madr, c.bcr, c.chcr);
    psx_fatal_halt(msg);
}

void try_execute(int n)
{
    Channel &c = channels[n];
    // A start refused for a disabled channel is not retried when DPCR enables it later.
    if (!(c.chcr & kBusy) || !enabled(n)) return;
    // The ordering-table channel waits for its trigger: without bit 28 it stays armed.
    if (n == int(kOtc) && !(c.chcr & kTrigger)) return;
    c.chcr &= ~kTrigger;
    bool from_sector = false;
    const uint32_t words = word_count(n, &from_sector);

    DmaTraceEntry &e = trace_slot(DMA_TRACE_START, n);
    e.words = words;
    e.dicr_before = e.dicr_after = dicr_as_read();
    e.istat_before = e.istat_after = i_stat;
    psx_event_record_aux(EVENT_KIND_DMA_KICK, uint32_t(n), c.chcr);
    psx_event_record_aux(EVENT_KIND_ENQ, uint32_t(n + 1), words);

    const bool linked = n == 2 && sync_mode(c.chcr) == kLinkedList;
    if (!linked && (sync_mode(c.chcr) == kBlock || from_sector) && words > kMaxWords) insane_length(n, words);

    s_dma_ch_initiator_pc[n] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    ExecScope scope(n);
    dma_changed(); // before the start: a GPU hold services the devices from inside it
    switch (n) {
    case 0:
    case 1:
        start_mdec(n, words);
        break;
    case 2:
        start_gpu();
        break;
    case 3:
        start_cdrom(words);
        break;
    case 4:
        start_spu(words);
        break;
    case 5:
        start_pio(words);
        break;
    default:
        start_otc();
        break;
    }
}

// ---- Advance ---------------------------------------------------------------------------------------

void advance_mdec(int n, uint32_t cycles)
{
    MdecAsync &m = mdec_async[n];
    Channel &c = channels[n];
    if (!m.active || !(c.chcr & kBusy) || !enabled(n)) return;
    ExecScope::select(n);
    const bool wrong_way = n == 0 ? !from_ram(c.chcr) : from_ram(c.chcr);
    if (wrong_way) {
        finish_async_mdec_transfer(n, ram_addr(c.madr), m.total);
        return;
    }
    if (!(n == 0 ? mdec_dma_write_ready() : mdec_dma_read_ready())) return;
    m.budget = sat_add(m.budget, cycles);
    const uint32_t cost = n == 0 ? 1u : kMdecOutCycles;
    const uint32_t allowed = m.budget / cost;
    uint32_t moved = 0;
    uint32_t a = ram_addr(c.madr);
    if (n == 0 && !(c.chcr & kStepDown)) {
        // Runs straight from guest RAM, each ending at the words left, the words the budget
        // allows, or the end of RAM.
        const uint32_t ram_words = memory_get_ram_bytes() / 4;
        const uint32_t *ram = reinterpret_cast<const uint32_t *>(memory_get_ram_ptr());
        while (moved < allowed && m.remaining && mdec_dma_write_ready()) {
            const uint32_t run = std::min({m.remaining, allowed - moved, ram_words - a / 4});
            const uint32_t taken = mdec_dma_write_words(ram + a / 4, run);
            moved += taken;
            m.remaining -= taken;
            a = ram_addr(a + 4u * taken);
            if (!taken) break;
        }
    } else if (n == 0) {
        while (moved < allowed && m.remaining && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(a));
            a = step_addr(a, c.chcr);
            moved++;
            m.remaining--;
        }
    } else {
        while (moved < allowed && m.remaining && mdec_dma_read_ready()) {
            psx_write_word(a, mdec_dma_read_word());
            a = step_addr(a, c.chcr);
            moved++;
            m.remaining--;
        }
    }
    if (moved) {
        m.budget -= moved * cost;
        c.madr = a;
    }
    if (!m.remaining) finish_async_mdec_transfer(n, a, m.total);
}

void finish_cdrom()
{
    CdromAsync &t = cdrom_async;
    if (t.total && !(channels[3].chcr & kStepDown) && outside_capture_skip(t.start)) {
        const uint32_t len = clip_to_ram(t.start, uint64_t(t.total) * 4);
        const int32_t lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_log_add(lba, t.start, len);
        psx_overlay_capture_on_dma(t.start, len, memory_get_ram_ptr() + t.start);
    }
    cd_history_close(true);
    cdrom_async = CdromAsync{};
    delayed_complete[3] = DelayedComplete{};
    complete_transfer(3);
}

void advance_cdrom(uint32_t cycles)
{
    CdromAsync &t = cdrom_async;
    Channel &c = channels[3];
    if (!t.active || !(c.chcr & kBusy) || from_ram(c.chcr) || !enabled(3) || !cdrom_dma_ready()) return;
    ExecScope::select(3);
    t.budget = sat_add(t.budget, cycles);
    uint32_t a = ram_addr(c.madr);
    if (t.remaining && t.remaining == t.total && t.budget && outside_capture_skip(t.start))
        psx_overlay_capture_before_dma(t.start, clip_to_ram(t.start, uint64_t(t.remaining) * 4));
    uint32_t moved = 0;
    while (t.remaining && moved < t.budget && cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        psx_write_word(a, w);
        dirty_ram_mark_executable_range(a, 4);
        cd_history_word(a, w);
        a = step_addr(a, c.chcr);
        moved++;
        t.remaining--;
    }
    if (moved) {
        t.budget -= moved;
        c.madr = a;
    }
    if (!t.remaining) finish_cdrom();
}

// ---- State-image section helpers -----------------------------------------------------------------

// The section's fields in their order, visited by the writer and the reader alike, so the two
// cannot drift apart: f is called with each uint8_t and uint32_t field, little-endian packed.
struct DmaState {
    Channel channels[DMA_CHANNELS];
    uint32_t dpcr, dicr;
    MdecAsync mdec[2];
    CdromAsync cdrom;
    GpuLinkedListWalker walker;
    DelayedComplete delayed[DMA_CHANNELS];
};

template <class F> void visit_state(DmaState &s, F &&f)
{
    for (Channel &c : s.channels) {
        f(c.madr);
        f(c.bcr);
        f(c.chcr);
    }
    f(s.dpcr);
    f(s.dicr);
    for (MdecAsync &m : s.mdec) {
        f(m.active);
        f(m.started);
        f(m.total);
        f(m.remaining);
        f(m.budget);
        f(m.reserved);
    }
    f(s.cdrom.active);
    f(s.cdrom.reserved);
    f(s.cdrom.total);
    f(s.cdrom.remaining);
    f(s.cdrom.budget);
    f(s.cdrom.start);
    GpuLinkedListWalker &k = s.walker;
    f(k.active);
    f(k.phase);
    f(k.send);
    f(k.aborted);
    for (uint32_t *v : {&k.start, &k.current, &k.next, &k.words, &k.words_sent, &k.stall, &k.nodes_read,
                        &k.node_limit, &k.progress, &k.rank})
        f(*v);
    for (DelayedComplete &d : s.delayed) {
        f(d.pending);
        f(d.words);
        f(d.cycles);
    }
}

struct SectionWriter {
    uint8_t *p;
    void operator()(uint8_t &v) { *p++ = v; }
    void operator()(uint32_t &v)
    {
        for (int i = 0; i < 4; i++) *p++ = uint8_t(v >> (8 * i));
    }
};

struct SectionReader {
    const uint8_t *p;
    void operator()(uint8_t &v) { v = *p++; }
    void operator()(uint32_t &v)
    {
        v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(*p++) << (8 * i);
    }
};

} // namespace

// ---- Walker --------------------------------------------------------------------------------------

extern "C" void dma_gpu_ll_advance(GpuLinkedListWalker *w, uint32_t budget, const GpuLinkedListOps *ops,
                                   void *ctx)
{
    if (!w || !ops || !ops->read_word || !budget || !w->active) return;
    if (budget < w->stall) {
        w->stall -= budget;
        return;
    }
    auto resolve = [&](uint32_t a) { return ops->resolve_address ? ops->resolve_address(ctx, a) : a; };
    auto finish = [&]() {
        w->active = 0;
        w->phase = 0;
        w->stall = 0;
        if (ops->complete) ops->complete(ctx, w->aborted);
    };
    uint32_t left = budget;
    // A step runs once the budget covers the stall before it; a stall of 0 (after a header with
    // words) lets the next step run in the same cycle even with nothing left.
    while (w->active && left >= w->stall) {
        left -= w->stall;
        w->stall = 0;
        switch (w->phase) {
        case 1: {
            if (w->nodes_read >= w->node_limit) {
                w->aborted = 1;
                finish();
                return;
            }
            const uint32_t a = resolve(w->current);
            w->current = a;
            const uint32_t header = ops->read_word(ctx, a);
            if (ops->observe_header) ops->observe_header(ctx, a, header);
            w->words = header >> 24;
            w->next = header & kNoNext;
            w->words_sent = 0;
            w->nodes_read++;
            w->progress++;
            if (w->words) {
                w->phase = 2;
                w->send = 1;
                w->stall = 0;
            } else {
                w->rank++;
                w->send = ops->begin_node ? ops->begin_node(ctx, a, 0) != 0 : 1;
                w->stall = 1;
                if (w->next == kNoNext)
                    finish();
                else
                    w->current = resolve(w->next);
            }
            break;
        }
        case 2:
            w->send = ops->begin_node ? ops->begin_node(ctx, w->current, w->words) != 0 : 1;
            w->phase = 3;
            w->stall = 1;
            break;
        case 3: {
            const uint32_t a = resolve(w->current + 4u * (w->words_sent + 1));
            if (w->send) {
                const uint32_t word = ops->read_word(ctx, a);
                if (ops->emit_word) ops->emit_word(ctx, a, word);
            }
            w->words_sent++;
            w->progress++;
            w->stall = 1;
            if (w->words_sent >= w->words) {
                if (w->next == kNoNext) {
                    finish();
                } else {
                    w->phase = 1;
                    w->current = resolve(w->next);
                }
            }
            break;
        }
        default: // not a phase a walk can be in: end it rather than spin
            finish();
            return;
        }
    }
}

// ---- Controller ----------------------------------------------------------------------------------

extern "C" void dma_init(void)
{
    dma_changed();
    for (int n = 0; n < DMA_CHANNELS; n++) {
        channels[n] = Channel{0, 0, n == int(kOtc) ? otc_chcr(0) : 0};
        delayed_complete[n] = DelayedComplete{};
        s_dma_ch_initiator_pc[n] = 0;
    }
    dpcr = 0x07654321u;
    dicr = 0;
    mdec_async[0] = mdec_async[1] = MdecAsync{};
    cdrom_async = CdromAsync{};
    gpu_linked_list = GpuLinkedListWalker{};
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = g_dma_initiator_pc = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    cd_dma_log_head = 0;
    cd_dma_log_total = 0;
    gpu_ot_stats = DmaGpuOtStats{};
    s_walk_start_cycle = s_walk_chcr_reads = 0;
    s_hold_seq = 0;
    s_hold_stats = DmaGpuHoldStats{};
}

extern "C" uint32_t dma_read(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F801080u && p < 0x1F8010F0u && !(p & 3u)) {
        const int n = int((p - 0x1F801080u) >> 4);
        switch (p & 0xFu) {
        case 0x0:
            return channels[n].madr;
        case 0x4:
            return channels[n].bcr;
        case 0x8:
            if (n == 2) {
                gpu_ot_stats.chcr_reads++;
                if (gpu_linked_list.active) {
                    gpu_ot_stats.chcr_reads_in_walk++;
                    s_walk_chcr_reads++;
                }
            }
            return n == int(kOtc) ? otc_chcr(channels[n].chcr) : channels[n].chcr;
        default:
            return 0;
        }
    }
    if (p == 0x1F8010F0u) return dpcr;
    if (p == 0x1F8010F4u) return dicr_as_read();
    g_io_openbus_reads++;
    return 0;
}

extern "C" void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

extern "C" void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask)
{
    dma_changed();
    const uint32_t p = addr & 0x1FFFFFFFu;
    const uint32_t v = value & mask;
    if (p >= 0x1F801080u && p < 0x1F8010F0u && !(p & 3u)) {
        const int n = int((p - 0x1F801080u) >> 4);
        Channel &c = channels[n];
        switch (p & 0xFu) {
        case 0x0:
            c.madr = (c.madr & ~mask) | v;
            break;
        case 0x4:
            c.bcr = (c.bcr & ~mask) | v;
            break;
        case 0x8:
            c.chcr = (c.chcr & ~mask) | v;
            if (n == int(kOtc)) c.chcr = otc_chcr(c.chcr);
            if (!(mask & kBusy)) break;
            if (!(v & kBusy)) {
                cancel_async_transfer(n);
                break;
            }
            // Attempted on every write with bit 24 set, also while the channel is busy.
            try_execute(n);
            break;
        default:
            break;
        }
        return;
    }
    if (p == 0x1F8010F0u) {
        dpcr = (dpcr & ~mask) | v;
        return;
    }
    if (p == 0x1F8010F4u) {
        const uint32_t before = dicr_as_read();
        const uint32_t istat_before = i_stat;
        const bool was = master_flag(dicr);
        const uint32_t m = mask & kDicrWritable;
        dicr = (dicr & ~m) | (value & m);
        dicr &= ~(v & kDicrFlags); // writing 1 to a flag acknowledges it
        if (!was && master_flag(dicr)) psx_irq_raise(3, int32_t((dicr >> 24) & 0x7Fu));
        DmaTraceEntry &e = trace_slot(DMA_TRACE_DICR_WRITE, -1);
        e.reg_address = p;
        e.value = value;
        e.mask = mask;
        e.dicr_before = before;
        e.dicr_after = dicr_as_read();
        e.istat_before = istat_before;
        e.istat_after = i_stat;
        return;
    }
    g_io_openbus_writes++;
}

extern "C" void dma_advance(uint32_t cycles)
{
    if (!cycles) return;
    ExecScope scope(-1);
    advance_mdec(0, cycles);
    advance_mdec(1, cycles);
    if (walk_running()) {
        ExecScope::select(2);
        dma_gpu_ll_advance(&gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
    }
    advance_cdrom(cycles);
    for (int n = 0; n < DMA_CHANNELS; n++) {
        DelayedComplete &d = delayed_complete[n];
        if (!d.pending) continue;
        if (d.cycles > cycles) {
            d.cycles -= cycles;
        } else {
            d = DelayedComplete{};
            complete_transfer(n);
        }
    }
}

namespace {

// Cycles until each source's next event that can raise line 3, the channel's DICR enables
// required when `deliverable` is set.
uint32_t irq_horizon(uint32_t i_mask, bool deliverable)
{
    if (!(i_mask & 8u)) return 0xFFFFFFFFu;
    auto counts = [&](int n) {
        return !deliverable || ((dicr & kDicrMaster) && (dicr & (1u << (16 + n))));
    };
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) { best = std::min(best, v); };
    for (int n = 0; n < 2; n++) {
        const MdecAsync &m = mdec_async[n];
        if (m.active && m.remaining && counts(n)) take(m.remaining > m.budget ? m.remaining - m.budget : 0);
    }
    if (cdrom_async.active && cdrom_async.remaining && counts(3))
        take(cdrom_async.remaining > cdrom_async.budget ? cdrom_async.remaining - cdrom_async.budget : 0);
    if (gpu_linked_list.active && counts(2)) take(walk_cycles_to_step());
    for (int n = 0; n < DMA_CHANNELS; n++)
        if (delayed_complete[n].pending && counts(n)) take(delayed_complete[n].cycles);
    return best;
}

} // namespace

extern "C" uint32_t dma_cycles_to_irq(uint32_t i_mask) { return irq_horizon(i_mask, false); }
extern "C" uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask) { return irq_horizon(i_mask, true); }

extern "C" uint32_t dma_cycles_to_internal_event(void)
{
    uint32_t best = 0xFFFFFFFFu;
    auto running = [](int n, uint8_t active, uint32_t remaining) {
        return active && remaining && (channels[n].chcr & kBusy) && enabled(n);
    };
    if (running(0, mdec_async[0].active, mdec_async[0].remaining)) {
        if (!from_ram(channels[0].chcr) || mdec_dma_write_ready()) best = 1;
    }
    if (running(1, mdec_async[1].active, mdec_async[1].remaining)) {
        const uint32_t b = mdec_async[1].budget;
        if (from_ram(channels[1].chcr))
            best = 1;
        else if (mdec_dma_read_ready())
            best = std::min(best, b >= kMdecOutCycles ? 1u : kMdecOutCycles - b);
    }
    if (running(3, cdrom_async.active, cdrom_async.remaining)) {
        if (from_ram(channels[3].chcr) || cdrom_dma_ready()) best = 1;
    }
    if (walk_running()) best = std::min(best, walk_cycles_to_step());
    for (const DelayedComplete &d : delayed_complete)
        if (d.pending) best = std::min(best, d.cycles);
    return best;
}

// Nothing started, walking or waiting to complete: dma_advance would change nothing until a
// register write (or a host write) starts a transfer.
extern "C" PsxClockEvent dma_clock_event(void)
{
    bool idle = !mdec_async[0].active && !mdec_async[1].active && !cdrom_async.active && !gpu_linked_list.active;
    for (const DelayedComplete &d : delayed_complete) idle = idle && !d.pending;
    if (idle) return PsxClockEvent{0xFFFFFFFFu, PSX_CLOCK_IDLE, 0};
    return PsxClockEvent{dma_cycles_to_internal_event(), PSX_CLOCK_BUSY, 0};
}

extern "C" uint32_t dma_get_dpcr(void) { return dpcr; }
extern "C" uint32_t dma_get_dicr(void) { return dicr_as_read(); }
extern "C" int dma_gpu_linked_list_active(void) { return gpu_linked_list.active; }

extern "C" int dma_cdrom_transfer_active(void)
{
    const uint32_t chcr = channels[3].chcr;
    return cdrom_async.active && (chcr & kBusy) && !from_ram(chcr) && enabled(3);
}

extern "C" int dma_host_cdrom_write(uint32_t address, const void *bytes, uint32_t length, int32_t disc_position)
{
    if ((address & 3u) || (length & 3u) || (!bytes && length)) return 0;
    const uint32_t target = ram_addr(address);
    const uint32_t ram_bytes = memory_get_ram_bytes();
    if (target >= ram_bytes || uint64_t(target) + length > ram_bytes) return 0;
    if (!length) return 1;

    // The execution context of a channel 3 transfer, put back afterwards.
    const int32_t ch = g_dma_cur_ch;
    const uint32_t madr = g_dma_cur_madr, bcr = g_dma_cur_bcr;
    g_dma_exec_depth++;
    g_dma_cur_ch = 3;
    g_dma_cur_madr = target;
    g_dma_cur_bcr = length / 4;
    const bool logged = outside_capture_skip(target);
    if (logged) psx_overlay_capture_before_dma(target, length);
    const uint8_t *src = static_cast<const uint8_t *>(bytes);
    for (uint32_t off = 0; off < length; off += 4) {
        uint32_t w;
        std::memcpy(&w, src + off, 4);
        psx_write_word(target + off, w);
    }
    dirty_ram_mark_executable_range(target, length);
    if (logged) {
        if (disc_position >= 0) cd_log_add(disc_position, target, length);
        psx_overlay_capture_on_dma(target, length, memory_get_ram_ptr() + target);
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = ch;
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = bcr;
    return 1;
}

extern "C" uint32_t cd_dma_log_get_total(void) { return cd_dma_log_total; }

extern "C" uint32_t cd_dma_log_get_entry(uint32_t index, int32_t *disc_position, uint32_t *address,
                                         uint32_t *length)
{
    const uint32_t oldest = cd_dma_log_total > DMA_CD_LOG_RECORDS ? cd_dma_log_total - DMA_CD_LOG_RECORDS : 0;
    if (index >= cd_dma_log_total || index < oldest) {
        if (disc_position) *disc_position = -1;
        return oldest;
    }
    const CdDmaLogRecord &r = cd_dma_log[index % DMA_CD_LOG_RECORDS];
    if (disc_position) *disc_position = r.disc_position;
    if (address) *address = r.address;
    if (length) *length = r.length;
    return r.length;
}

// ---- State-image section ---------------------------------------------------------------------------

extern "C" uint32_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

extern "C" void dma_snapshot_write(uint8_t *buffer)
{
    if (!buffer) return;
    DmaState s;
    std::memcpy(s.channels, channels, sizeof channels);
    s.dpcr = dpcr;
    s.dicr = dicr;
    s.mdec[0] = mdec_async[0];
    s.mdec[1] = mdec_async[1];
    s.cdrom = cdrom_async;
    s.walker = gpu_linked_list;
    std::memcpy(s.delayed, delayed_complete, sizeof delayed_complete);
    visit_state(s, SectionWriter{buffer});
}

extern "C" int32_t dma_snapshot_validate(const uint8_t *buffer, uint32_t size)
{
    if (!buffer || size != DMA_SNAPSHOT_BYTES) return 0;
    DmaState s;
    visit_state(s, SectionReader{buffer});
    return s.walker.words >= s.walker.words_sent && s.walker.phase < 4;
}

extern "C" int32_t dma_snapshot_read(const uint8_t *buffer, uint32_t size)
{
    dma_changed();
    // Checked before anything is put in force: a refused section leaves the controller whole.
    if (!dma_snapshot_validate(buffer, size)) return 0;
    DmaState s;
    visit_state(s, SectionReader{buffer});

    const bool walk_was_active = gpu_linked_list.active;
    std::memcpy(channels, s.channels, sizeof channels);
    dpcr = s.dpcr;
    dicr = s.dicr & (kDicrWritable | kDicrFlags); // bit 31 is computed, bits 7-14 read 0
    mdec_async[0] = s.mdec[0];
    mdec_async[1] = s.mdec[1];
    cdrom_async = s.cdrom;
    gpu_linked_list = s.walker;
    std::memcpy(delayed_complete, s.delayed, sizeof delayed_complete);

    // The widescreen runtime follows the walk in progress.
    if (walk_was_active) gpu_ws_end_linked_list();
    if (gpu_linked_list.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(gpu_linked_list.start);
        gpu_ws_restore_linked_list_rank(uint16_t(gpu_linked_list.rank));
    }
    return 1;
}

// ---- Diagnostics -------------------------------------------------------------------------------------

extern "C" uint64_t dma_debug_get_trace(const DmaTraceEntry **ring)
{
    if (ring) *ring = dma_trace;
    return dma_trace_seq;
}

extern "C" uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry **ring)
{
    if (ring) *ring = cdrom_dma_history;
    return cdrom_dma_history_seq;
}

extern "C" void dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out)
{
    if (!out) return;
    *out = gpu_ot_stats;
    out->walk_active = gpu_linked_list.active;
    out->initiator_pc = s_dma_ch_initiator_pc[2];
}

extern "C" void dma_debug_get_gpu_hold(DmaGpuHoldStats *totals, const DmaGpuHoldRecord **ring)
{
    if (totals) *totals = s_hold_stats;
    if (ring) *ring = s_hold_ring;
}

extern "C" void dma_debug_get_state(DmaDebugState *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->dpcr = dpcr;
    out->dicr = dicr_as_read();
    for (int n = 0; n < DMA_CHANNELS; n++) {
        DmaDebugChannel &d = out->channels[n];
        d.madr = channels[n].madr;
        d.bcr = channels[n].bcr;
        d.chcr = channels[n].chcr;
        if ((n == 0 || n == 1) && mdec_async[n].active) {
            d = DmaDebugChannel{d.madr, d.bcr, d.chcr, 1, mdec_async[n].remaining, mdec_async[n].budget};
        } else if (n == 3 && cdrom_async.active) {
            d = DmaDebugChannel{d.madr, d.bcr, d.chcr, 1, cdrom_async.remaining, cdrom_async.budget};
        } else if (n == 2 && gpu_linked_list.active) {
            const GpuLinkedListWalker &w = gpu_linked_list;
            d = DmaDebugChannel{d.madr, d.bcr, d.chcr, 1, w.words - w.words_sent, w.stall};
        } else {
            const DelayedComplete &c = delayed_complete[n];
            d = DmaDebugChannel{d.madr, d.bcr, d.chcr, c.pending, c.words, c.cycles};
        }
    }
}

extern "C" void dma_debug_clear_trace(void)
{
    std::memset(dma_trace, 0, sizeof dma_trace);
    dma_trace_seq = 0;
}

extern "C" void dma_debug_clear_cdrom_history(void)
{
    std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);
    cdrom_dma_history_seq = 0;
    cdrom_dma_history_active = false;
}
