// Render passes: the transaction that checkpoints the machine, runs a mod's span with guest time
// frozen and every device store guarded, lets the renderer capture the result and rolls the machine
// back (proving the restore by hashing when PSX_RENDER_PASS_VERIFY is on); the store and read
// guards of the memory bus; stereo pairs and local views; the guest-span and render-view functions
// for mods; the planning helpers of in-between images; statistics.
//
// In-between images: a mod's frame function plans the phases of the coming frame interval that the
// present schedule and the time budget allow, runs one plain pass per phase (the first opens a
// generation on the renderer), and crossfades instead while the renderer refuses plain passes; the
// rate activation sets the frontend's interpolation up for them.

#include "framegen/render_pass.h"

#include "core/clock.h"
#include "core/cycle_scale.h"
#include "core/dispatch.h"
#include "core/exec_phase.h"
#include "core/env.h"
#include "core/host_hooks.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "cdrom/cdrom.h"
#include "devices/dma.h"
#include "core/interrupts.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/interpreter.h"
#include "overlay/lockstep.h"
#include "overlay/shard_loader.h"
#include "overlay/slices.h"

#include <csetjmp>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
// Hash::value xors a word in before it multiplies by this, so the same values folded in another
// order give another hash. Both hashes of a transaction must therefore walk the state in one fixed
// order, which they do by sharing render_pass_state_hash.
constexpr uint64_t kHashPrime = 0x100000001B3ull;
// Default and upper bound of the watchdog. At the console's 33.8688 MHz, 8000000 cycles are about
// 236 ms of guest time, far more than one frame of drawing needs.
constexpr uint64_t kWatchdogCycles = 8000000;
constexpr uint32_t kSpanBudget = 1000000;

// Writes the value low byte first, as the guest stores it. Callers shorten n when a store would
// cross the end of its memory: 0x11223344 with n = 2 writes 44 33 and drops the upper half.
void put_bytes(uint8_t *dst, uint32_t value, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) dst[i] = uint8_t(value >> (8 * i));
}

// The I/O rules of a pass: -1 for the registers stores pass through to, else the dropped class.
int io_class(uint32_t p, uint32_t value, uint32_t size)
{
    if (p < 0x1F801000u || p > 0x1F803FFFu) return 5;
    // The GPU control port passes word writes of two commands, 0x04 (DMA direction) and 0x10 (GPU
    // info query). Others, such as a display start or a reset, would change what the player sees,
    // so a value of 0x05000000 comes back as class 4 while 0x04000002 goes through.
    if (p == 0x1F801814u) return size == 4 && ((value >> 24) == 0x04u || (value >> 24) == 0x10u) ? -1 : 4;
    if (p == 0x1F801810u) return size == 4 ? -1 : 4;
    // Interrupt status and mask, the DMA control registers and the GPU and ordering-table channels
    // pass, because drawing code needs them and the checkpoint puts them back. This test has to
    // stay ahead of the next one, whose range 0x1F801080 to 0x1F8010FF also covers these DMA
    // registers and would drop them as class 3.
    if ((p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F8010F0u && p <= 0x1F8010F7u) ||
        (p >= 0x1F8010A0u && p <= 0x1F8010AFu) || (p >= 0x1F8010E0u && p <= 0x1F8010EFu))
        return -1;
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return 3;
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return 0;
    if (p >= 0x1F801800u && p <= 0x1F801803u) return 1;
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return 2;
    return 5;
}

// ---- the state hash ----
struct Hash {
    uint64_t h = kHashSeed;
    void bytes(const void *data, size_t n) { h = render_pass_hash_fold(h, data, n); }
    void value(uint64_t v) { h = (h ^ v) * kHashPrime; }
    // A device's fresh snapshot, skipped when it has no size or no buffer can be had.
    void snapshot(uint32_t size, void (*write)(uint8_t *))
    {
        if (!size) return;
        auto *buf = static_cast<uint8_t *>(std::malloc(size));
        if (!buf) return;
        write(buf);
        bytes(buf, size);
        std::free(buf);
    }
};

// ---- checkpoint ----
struct Checkpoint {
    // The fields below are filled by checkpoint_save and written back by checkpoint_restore.
    // Guest-visible state that a span can change needs an entry in both, or it leaks out of the
    // pass and shows up as a verify mismatch if it is hashed.
    CPUState cpu{};
    // Grows but does not shrink, so later passes reuse the allocation. Its size can exceed the RAM
    // in use; ram_bytes holds the length that counts.
    std::vector<uint8_t> ram;
    uint32_t ram_bytes = 0;
    uint8_t scratch[1024]{};
    uint32_t icache[PSX_ICACHE_ENTRIES]{};
    uint32_t i_stat = 0, i_mask = 0, since_vblank = 0;
    uint16_t t_value[3]{}, t_target[3]{};
    uint32_t t_mode[3]{}, t_latch[3]{}, t_frac[3]{};
    uint32_t t_waits = 0;
    std::vector<uint8_t> dma;
    uint64_t stores = 0, mmio = 0;
    uint32_t last_store_pc = 0, func_addr = 0;
    int32_t dispatch_depth = 0, call_bail = 0;
    // host nesting
    uint32_t call_unit_depth = 0;
    int32_t dma_exec_depth = 0;
    int host_store_depth = 0;
    int32_t dma_cur_ch = 0;
    uint32_t dma_cur_madr = 0, dma_cur_bcr = 0, dma_initiator_pc = 0;
    int interp_active = 0;
    int32_t exec_phase = 0;
    int precise_mode = 0;
    uint32_t safe_resume_pc = 0;
    LoadDelaySlot ld{};
    int32_t shard_depth = 0;
    uint32_t shard_address = 0;
    void (*flush_hook)(void) = nullptr;
    ModEntryHookContext mod{};
    int32_t host_call_depth = 0;
    GteRenderPose pose{};
    uint32_t span_lo = 0, span_hi = 0;
    // Set by the first complete save and not cleared again. The state hash leaves the DMA snapshot
    // out until then; both hashes of a transaction come after its save, so they cover the same
    // things.
    bool ever_taken = false;
};

// There is one checkpoint for the whole process, which is why transactions cannot nest: an inner
// save would overwrite the state the outer one has to return to.
Checkpoint s_cp;
RenderPassStats s_stats{};
RenderPassAttempt s_attempt{};
StereoStats s_stereo{};
// Set when a plan yields phases and cleared by the next transaction the renderer accepts. If the
// first pass of a plan is refused before that point, the flag survives and the following pass
// opens the generation instead.
bool s_open_generation = false;
// Advances with each successful plan and each stereo pair. Passes that share a serial may share
// the renderer's backups, provided the machine has not moved in between.
uint64_t s_plan_serial = 0;
uint32_t s_plan_period = 1;
// s_nesting spans the whole transaction from after the save to after the restore, while
// s_local_scope is up just while a local view's span runs and is captured.
bool s_nesting = false, s_local_scope = false, s_device_fault = false;
CPUState *s_span_cpu = nullptr;
// True only while a span can be left through s_abort. Jumping to a buffer whose setjmp frame has
// moved on is undefined, so both users of abort_span test this flag first.
bool s_abort_armed = false;
std::jmp_buf s_abort;
CycleFreezeSnapshot s_freeze{};
const char *s_checkpoint_failure = nullptr;
bool s_netplay_allowed = false;
int s_flip_shown = 0;
bool s_pair_busy = false;
bool s_crossfade = false;
uint32_t s_over_budget = 0;
uint32_t s_verify_lines = 0, s_fault_lines = 0, s_watchdog_lines = 0, s_device_lines = 0;
// The point the last transaction returned to. The next one may reuse the renderer's backups when
// plan serial, cycle count and store count all still match, because then no guest code has
// advanced the clock or stored since.
struct Restored {
    bool backups_valid = false;
    uint64_t plan_serial = 0, cycle = 0, stores = 0;
} s_restored;

bool verify_on()
{
    static const int on = psx_env_switch_read("PSX_RENDER_PASS_VERIFY", PSX_ENV_DEFAULT_OFF);
    return on != 0;
}

uint64_t watchdog_cycles()
{
    // Read once, on the first pass, so later changes of the variable have no effect. It can only
    // lower the limit: 1000 to 7999999 is accepted, and anything else, text without leading digits
    // included, keeps the default.
    static const uint64_t budget = [] {
        const char *v = std::getenv("PSX_RENDER_PASS_WATCHDOG");
        if (!v || !*v) return kWatchdogCycles;
        char *end = nullptr;
        const unsigned long long n = std::strtoull(v, &end, 10);
        if (end == v || n < 1000 || n >= kWatchdogCycles) return kWatchdogCycles;
        std::printf("vandoriel: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n", n);
        return uint64_t(n);
    }();
    return budget;
}

// Running average with a weight of one tenth for the new sample; an old value of 0 means no
// history, so the first sample is taken whole. From 10 ms, a 20 ms sample gives 11 ms.
double ema(double old, double sample) { return old > 0 ? 0.9 * old + 0.1 * sample : sample; }

double ms_per_tick() { return 1000.0 / double(gl_renderer_perf_frequency()); }

// Keeps the refusal where render_pass_get_stats can report it, since s_attempt itself is
// overwritten by the next attempt.
void copy_attempt() { s_stats.last_refused = s_attempt; }

[[noreturn]] void abort_span()
{
    // Disarmed before the jump, so that a second overrun or device read during the cleanup is
    // merely counted and cannot jump into the same handler again.
    s_abort_armed = false;
    std::longjmp(s_abort, 1);
}

void watchdog_overrun(uint64_t)
{
    // Called by the frozen clock when the span has used up its cycles. watchdog_fired stays set
    // through the rollback so that render_transaction can name the cause afterwards, and is
    // cleared there.
    ++s_stats.watchdog_overruns;
    s_stats.watchdog_fired = 1;
    if (s_span_cpu && s_watchdog_lines < 4) {
        ++s_watchdog_lines;
        std::printf("vandoriel: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                    s_span_cpu->pc, g_debug_current_func_addr, s_span_cpu->gpr[31], g_debug_last_store_pc);
    }
    if (s_abort_armed) abort_span();
}

// Copies the machine into s_cp before a span runs. On failure it returns false with a reason, and
// the caller must end the renderer's pass without calling checkpoint_restore, as the copy may be
// incomplete.
bool checkpoint_save(CPUState *cpu)
{
    Checkpoint &c = s_cp;
    s_checkpoint_failure = nullptr;
    c.cpu = *cpu;
    const uint32_t bytes = memory_get_ram_bytes();
    try {
        if (c.ram.size() < bytes) c.ram.resize(bytes);
        if (c.dma.size() != dma_snapshot_bytes()) c.dma.resize(dma_snapshot_bytes());
    } catch (const std::exception &) {
        // A failed resize leaves the vector as it was, so a RAM buffer that is still too short
        // shows that the RAM allocation threw; otherwise it was the DMA one.
        s_checkpoint_failure = c.ram.size() < bytes ? "checkpoint_ram" : "checkpoint_dma";
        return false;
    }
    c.ram_bytes = bytes;
    // Copied straight from host memory and not through the bus, so the save itself adds nothing to
    // the store and access counters recorded further down.
    std::memcpy(c.ram.data(), memory_get_ram_ptr(), bytes);
    std::memcpy(c.scratch, memory_get_scratchpad_ptr(), sizeof c.scratch);
    std::memcpy(c.icache, g_psx_icache_tv, sizeof c.icache);
    c.i_stat = i_stat, c.i_mask = i_mask;
    c.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(c.t_value, c.t_mode, c.t_target, c.t_latch, c.t_frac);
    c.t_waits = timers_get_sync_waits();
    dma_snapshot_write(c.dma.data());
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return false;
    }
    c.stores = g_guest_store_count, c.mmio = g_mmio_access_count;
    c.last_store_pc = g_debug_last_store_pc, c.func_addr = g_debug_current_func_addr;
    c.dispatch_depth = g_psx_dispatch_depth, c.call_bail = g_psx_call_bail;
    c.call_unit_depth = g_call_unit_depth, c.dma_exec_depth = g_dma_exec_depth;
    c.host_store_depth = g_host_store_depth, c.dma_cur_ch = g_dma_cur_ch;
    c.dma_cur_madr = g_dma_cur_madr, c.dma_cur_bcr = g_dma_cur_bcr, c.dma_initiator_pc = g_dma_initiator_pc;
    c.interp_active = g_dirty_interp_active, c.exec_phase = g_exec_phase, c.precise_mode = g_precise_mode;
    c.safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&c.ld);
    overlay_loader_native_nesting(&c.shard_depth, &c.shard_address);
    c.flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&c.mod);
    c.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&c.pose);
    dirty_ram_span_get(&c.span_lo, &c.span_hi);
    c.ever_taken = true;
    // Left to the end, after the steps that can fail: a failed save returns earlier, and its
    // caller would not run the rollback that pairs with this.
    gte_precision_checkpoint_begin();
    return true;
}

// Undoes the span after both a normal return and an abort. It expects a complete checkpoint_save
// before it and runs while the clock is still frozen; psx_cycle_freeze_end follows it and deals
// with the cycle count.
void checkpoint_restore(CPUState *cpu)
{
    const Checkpoint &c = s_cp;
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(c.dma.data(), uint32_t(c.dma.size()));
    timers_set_snapshot(c.t_value, c.t_mode, c.t_target, c.t_latch, c.t_frac);
    timers_set_sync_waits(c.t_waits);
    interrupts_set_cycles_since_vblank(c.since_vblank);
    i_stat = c.i_stat, i_mask = c.i_mask;
    std::memcpy(memory_get_ram_ptr(), c.ram.data(), c.ram_bytes);
    std::memcpy(memory_get_scratchpad_ptr(), c.scratch, sizeof c.scratch);
    std::memcpy(g_psx_icache_tv, c.icache, sizeof c.icache);
    // The tags have just been replaced in bulk, so the generation moves on to make anything
    // remembered about the span's tags stale.
    g_psx_icache_tag_gen++;
    *cpu = c.cpu;
    // The interrupt bit in the CPU's Cause register is derived from I_STAT and I_MASK. It is
    // worked out again here because it needs the restored masks and the restored CPU copy
    // together, so it must follow both.
    psx_irq_refresh_cause_ip2();
    // Put back after the memory copies, so the count reads as though the span had stored nothing.
    // The backup reuse test and the stereo pair's check between the eyes both compare this number.
    g_guest_store_count = c.stores, g_mmio_access_count = c.mmio;
    g_debug_last_store_pc = c.last_store_pc, g_debug_current_func_addr = c.func_addr;
    g_psx_dispatch_depth = c.dispatch_depth, g_psx_call_bail = c.call_bail;
    g_call_unit_depth = c.call_unit_depth, g_dma_exec_depth = c.dma_exec_depth;
    g_host_store_depth = c.host_store_depth, g_dma_cur_ch = c.dma_cur_ch;
    g_dma_cur_madr = c.dma_cur_madr, g_dma_cur_bcr = c.dma_cur_bcr, g_dma_initiator_pc = c.dma_initiator_pc;
    g_dirty_interp_active = c.interp_active, g_exec_phase = c.exec_phase, g_precise_mode = c.precise_mode;
    g_dirty_safe_resume_pc = c.safe_resume_pc;
    dirty_ram_ld_delay_restore(&c.ld);
    overlay_loader_set_native_nesting(c.shard_depth, c.shard_address);
    g_overlay_flush_pending_cycles = c.flush_hook;
    mod_runtime_function_entry_context_restore(&c.mod);
    psx_snapshot_host_call_restore(c.host_call_depth);
    gte_render_pose_set(&c.pose);
    dirty_ram_span_set(c.span_lo, c.span_hi);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// The host nesting now against the checkpoint.
struct Nesting {
    uint32_t call_unit;
    int32_t dma_depth;
    int host_store;
    int interp;
    int32_t phase;
    int precise;
    int32_t shard_depth;
    uint32_t shard_address;
    void (*flush)(void);
    uint32_t span_lo, span_hi;
    ModEntryHookContext mod;
    int32_t host_call;
    LoadDelaySlot ld;
};

// Reads the live values through the same calls checkpoint_save uses, so the two sides can be
// compared field by field.
Nesting nesting_now()
{
    Nesting n{};
    n.call_unit = g_call_unit_depth, n.dma_depth = g_dma_exec_depth, n.host_store = g_host_store_depth;
    n.interp = g_dirty_interp_active, n.phase = g_exec_phase, n.precise = g_precise_mode;
    overlay_loader_native_nesting(&n.shard_depth, &n.shard_address);
    n.flush = g_overlay_flush_pending_cycles;
    dirty_ram_span_get(&n.span_lo, &n.span_hi);
    mod_runtime_function_entry_context_save(&n.mod);
    n.host_call = psx_snapshot_host_call_depth();
    dirty_ram_ld_delay_save(&n.ld);
    return n;
}

// Compared member by member because padding bytes in the structure could differ between two equal
// contexts and would upset a memcmp.
bool mod_equal(const ModEntryHookContext &a, const ModEntryHookContext &b)
{
    return a.depth == b.depth && a.plugin == b.plugin && a.cpu == b.cpu && a.finish_requested == b.finish_requested;
}

// True when a span that returned normally left the host's nesting where it found it. A pending
// load is not part of the test; nesting_describe reports one for aborted spans.
bool nesting_balanced()
{
    const Nesting n = nesting_now();
    const Checkpoint &c = s_cp;
    return n.call_unit == c.call_unit_depth && n.dma_depth == c.dma_exec_depth && n.host_store == c.host_store_depth &&
           n.interp == c.interp_active && n.phase == c.exec_phase && n.precise == c.precise_mode &&
           n.shard_depth == c.shard_depth && n.flush == c.flush_hook && n.span_lo == c.span_lo &&
           n.span_hi == c.span_hi && mod_equal(n.mod, c.mod) && n.host_call == c.host_call_depth;
}

// Builds the text note_fault prints after an abort, such as "call unit +2, pending load", and
// returns how many items differ. It must run before checkpoint_restore, which makes the two sides
// equal.
int nesting_describe(int32_t defer_at_freeze)
{
    char *out = s_stats.abort_detail;
    const size_t cap = sizeof s_stats.abort_detail;
    out[0] = '\0';
    int items = 0;
    auto add = [&](const char *fmt, ...) {
        const size_t len = std::strlen(out);
        // With the buffer full, an item is still counted although its text is lost, so the result
        // does not depend on the length of the text.
        if (len + 1 >= cap) {
            ++items;
            return;
        }
        char item[96];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(item, sizeof item, fmt, ap);
        va_end(ap);
        // snprintf cuts the item at the space left and still terminates the text, so a long list
        // ends early but stays a valid string.
        std::snprintf(out + len, cap - len, "%s%s", items ? ", " : "", item);
        ++items;
    };
    const Nesting n = nesting_now();
    const Checkpoint &c = s_cp;
    // The deferred cycle count is compared with its value at the freeze and not with the
    // checkpoint, which holds no copy of it.
    if (g_psx_cyc_bb_defer != defer_at_freeze) add("cycle deferral %+d", int(g_psx_cyc_bb_defer - defer_at_freeze));
    if (n.call_unit != c.call_unit_depth) add("call unit %+d", int(n.call_unit - c.call_unit_depth));
    if (n.shard_depth != c.shard_depth) add("shard stack %+d", int(n.shard_depth - c.shard_depth));
    if (n.flush != c.flush_hook) add("shard cycle hook");
    if (n.dma_depth != c.dma_exec_depth) add("DMA depth %+d", int(n.dma_depth - c.dma_exec_depth));
    if (n.host_store != c.host_store_depth) add("host store depth %+d", n.host_store - c.host_store_depth);
    if (n.interp != c.interp_active) add("interpreter flag");
    if (n.precise != c.precise_mode) add("precise flag");
    if (n.phase != c.exec_phase) add("exec phase %d->%d", int(n.phase), int(c.exec_phase));
    if (n.ld.armed != c.ld.armed) add("pending load");
    if (n.mod.depth != c.mod.depth) add("mod entries %+d", int(n.mod.depth - c.mod.depth));
    if (n.mod.plugin != c.mod.plugin) add("mod owner");
    if (n.mod.cpu != c.mod.cpu) add("mod completion context");
    if (n.host_call != c.host_call_depth)
        add("host adapter depth %u->%u", unsigned(c.host_call_depth), unsigned(n.host_call));
    if (n.span_hi != c.span_hi) add("guest span");
    return items;
}

// Counts a rolled-back pass and prints the first four. It consumes abort_detail, so the text of
// one abort cannot turn up with a later fault.
void note_fault(const char *reason)
{
    ++s_stats.faults;
    if (s_fault_lines < 4) {
        ++s_fault_lines;
        const bool detail = s_stats.abort_detail[0] != '\0';
        std::printf("vandoriel: render pass rolled back (%s%s%s)\n", reason, detail ? "; restored skipped exits: " : "",
                    detail ? s_stats.abort_detail : "");
    }
    s_stats.abort_detail[0] = '\0';
    // The sum adds single events and not passes: one span with eight leaked VRAM writes reaches
    // the limit at once. From then on the status is 3 until render_pass_reset_session zeroes the
    // statistics.
    const uint64_t sum = s_stats.vram_leaks + s_stats.watchdog_overruns + s_stats.device_read_faults;
    if (sum >= 8 && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::printf("vandoriel: render passes disabled for this session after %u faults\n", 8u);
    }
}

// Ends the renderer's side by kind: 0 and 1 are the eyes of a pair, -2 a local view, -1 a plain
// pass. The plain pass has no result to hand on and counts as ended; the others can still fail
// here and lose the picture.
int transaction_end(int kind, uint32_t phase, int keep)
{
    if (kind == 0 || kind == 1) return gl_renderer_stereo_end(kind, keep);
    if (kind == -2) return gl_renderer_local_view_end(keep);
    gl_renderer_pass_end(phase, keep);
    return 1;
}

// Maps the kind to the class render_pass_transaction_status expects: plain pass 0, stereo eye 1,
// local view 2.
int status_class(int kind) { return kind == -1 ? 0 : kind == -2 ? 2 : 1; }

// A hook the host has not installed reads as 0, meaning the condition it reports does not hold.
int host(int (*query)(void)) { return query ? query() : 0; }

// Overlay code can hold back cycles it has already run. They have to be in psx_cycle_count before
// it is read, compared or frozen, or they would be charged to the wrong side of the pass.
void flush_overlay_cycles()
{
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

void mismatch_line(uint64_t before, uint64_t after)
{
    if (s_verify_lines < 8) {
        ++s_verify_lines;
        std::printf("vandoriel: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n", (unsigned long long)before,
                    (unsigned long long)after);
    }
}

// The eye callback of a stereo pair, run as the span of each eye's transaction.
struct StereoEye {
    RenderPassSpan callback;
    void *user;
    int eye;
};

int stereo_eye_draw(CPUState *cpu, void *user, uint32_t)
{
    // The transaction passes the request's argument, which is 0 for both eyes, so the eye number
    // travels in the StereoEye on the caller's stack instead.
    auto *e = static_cast<StereoEye *>(user);
    return e->callback(cpu, e->user, uint32_t(e->eye));
}

// The frontend's interpolation setters, which it installs in the mod runtime's table; without a
// frontend nothing takes the request.
int frontend_interpolation(unsigned fps)
{
    const ModFrontendSetters &fe = g_mod_frontend_setters;
    return fe.set_frame_interpolation ? fe.set_frame_interpolation(fps) : 0;
}

int frontend_interpolation_source(unsigned source)
{
    const ModFrontendSetters &fe = g_mod_frontend_setters;
    return fe.set_frame_interpolation_source ? fe.set_frame_interpolation_source(source) : 0;
}

int frontend_interpolation_blend(unsigned blend)
{
    const ModFrontendSetters &fe = g_mod_frontend_setters;
    return fe.set_frame_interpolation_blend ? fe.set_frame_interpolation_blend(blend) : 0;
}

} // namespace

extern "C" {

// ---- guards ----

int render_pass_store_to(const RenderPassStoreTarget *t, uint32_t a, uint32_t value, uint32_t size)
{
    if (a > 0xBFFFFFFFu) return 5;
    // With the cache isolated, a store does not reach memory on this CPU. It counts as handled, so
    // RAM stays untouched and nothing is added to the dropped writes.
    if (t->cache_isolated) return -1;
    uint32_t p = a & 0x1FFFFFFFu;
    // Folds the RAM mirrors below 8 MB onto the real RAM, which requires ram_size to be a power of
    // two. With 2 MB, address 0x80200010 becomes 0x200010 and then 0x10.
    if (p < 0x800000u && t->ram_size) p &= t->ram_size - 1;
    if (p < t->ram_size) {
        uint32_t n = size;
        // A store that crosses the end of RAM is cut there: a word at the last two bytes writes
        // two bytes and does not run past the host buffer.
        if (p + n > t->ram_size) n = t->ram_size - p;
        put_bytes(t->ram + p, value, n);
        return -1;
    }
    if (p < 0x1F800000u) return 5;
    if (p < 0x1F800000u + t->scratchpad_size) {
        const uint32_t off = p - 0x1F800000u;
        uint32_t n = size;
        if (off + n > t->scratchpad_size) n = t->scratchpad_size - off; // stop at its end
        put_bytes(t->scratchpad + off, value, n);
        return -1;
    }
    const int cls = io_class(p, value, size);
    if (cls >= 0) return cls;
    if (t->mmio_write) t->mmio_write(p, value, size);
    return -1;
}

int render_pass_mmio_class(uint32_t a, uint32_t value, uint32_t size)
{
    // Gives the class of an I/O store without performing it. Addresses outside the I/O window, RAM
    // included, also come back as 5, so it is meant for addresses already known to be device
    // registers.
    if (a > 0xBFFFFFFFu) return 5;
    return io_class(a & 0x1FFFFFFFu, value, size);
}

const uint8_t *render_pass_committed_ram(uint32_t *bytes)
{
    // The transaction is open from its checkpoint to its restore, and for good after a fatal halt
    // inside its span (no span runs then, but RAM still holds the span's stores).
    if (!s_nesting || s_cp.ram_bytes == 0 || s_cp.ram.size() < s_cp.ram_bytes) return nullptr;
    if (bytes) *bytes = s_cp.ram_bytes;
    return s_cp.ram.data();
}

void render_pass_halted(void)
{
    if (!s_nesting) return;
    // The halt never returns to the span, and nothing will end the transaction, restore its
    // checkpoint or unfreeze the clock. Its cut-off jump must be out of reach: a device read or an
    // overrun after the halt (a post-mortem debug request's, one made while the process ends)
    // would otherwise unwind the halt and resume the run from the pass's abort path. The clock's
    // end of the span puts it there: with g_psx_render_pass_active clear the device-read guard
    // lets every read through before it would jump, and with the overrun callback gone the
    // watchdog has no way to it; no pass can open again to set either while this transaction
    // stays open, so the armed flag is never looked at again. No span runs from here on, so the
    // guards stand aside: the machine is what the halt left, RAM with the span's stores, and the
    // devices the span could not touch as they stood.
    s_span_cpu = nullptr;
    psx_cycle_freeze_halted();
}

// Guards device reads during a span. The refused ranges are the serial ports, the CD-ROM, the MDEC
// and the SPU: a read there can itself advance the device, and the checkpoint has no copy to undo
// that.
int render_pass_mmio_read_allowed(uint32_t a, uint32_t size)
{
    if (!g_psx_render_pass_active) return 1;
    const bool refused = (a >= 0x1F801040u && a <= 0x1F80105Fu) || (a >= 0x1F801800u && a <= 0x1F801803u) ||
                         (a >= 0x1F801820u && a <= 0x1F801827u) || (a >= 0x1F801C00u && a <= 0x1F801FFFu);
    if (!refused) return 1;
    s_device_fault = true;
    ++s_stats.device_read_faults;
    s_stats.last_device_address = a;
    s_stats.last_device_size = size;
    if (s_span_cpu && s_device_lines < 4) {
        ++s_device_lines;
        std::printf("vandoriel: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                    a, s_span_cpu->pc, g_debug_current_func_addr, s_span_cpu->gpr[31], g_debug_last_store_pc);
    }
    s_attempt.reason = "device_read";
    copy_attempt();
    // While the span can be left, this does not return to the reading code; the pass ends through
    // the abort path. The 0 below is for a read made when no jump is armed.
    if (s_abort_armed) abort_span();
    return 0;
}

// ---- transactions ----

int render_pass_transaction_status(int cls)
{
    if (s_stats.disabled) return 3;
    const int netplay = psx_host_netplay_active();
    // Local views exist for netplay and are refused without it. Plain passes and stereo are the
    // reverse: they are refused during netplay unless a mod has allowed them through
    // psx_mod_set_render_pass_netplay.
    if (cls == 2 ? !netplay : (netplay && !s_netplay_allowed)) return 4;
    if (psx_host_netplay_resimulating() || host(g_psx_host_hooks.selfcheck_resimulating) ||
        host(g_psx_host_hooks.rewind_open) || g_ls_mode || g_ls_replay_active)
        return 4;
    if (host(g_psx_host_hooks.fast_forward)) return 5;
    int gl = 0;
    if (cls == 2) {
        if (host(g_psx_host_hooks.netplay_local_view_shed)) return 5;
        gl = gl_renderer_local_view_unavailable();
    } else {
        gl = cls == 1 ? gl_renderer_stereo_unavailable() : gl_renderer_pass_unavailable();
    }
    if (gl) return gl;
    // A span needs a settled machine: no other transaction or time freeze, no exception handler
    // halfway through, and no GPU list transfer that the rollback would cut in two.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
    return 0;
}

// Folds the machine state into one number, taken before and after a pass to prove the restore. It
// changes nothing a pass depends on, but hashing RAM and several device snapshots is slow, so it
// runs just with verification on.
uint64_t render_pass_state_hash(const CPUState *cpu)
{
    Hash h;
    h.bytes(cpu->gpr, sizeof cpu->gpr);
    h.bytes(&cpu->hi, 4);
    h.bytes(&cpu->lo, 4);
    // COP0, GTE data and GTE control registers are packed at word offsets 0, 32 and 64, so each
    // set must fill exactly 32 words for the whole array to be initialised.
    uint32_t regs[96];
    std::memcpy(regs, cpu->cop0, sizeof cpu->cop0);
    std::memcpy(regs + 32, cpu->gte_data, sizeof cpu->gte_data);
    std::memcpy(regs + 64, cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    h.bytes(regs, sizeof regs);
    h.bytes(memory_get_ram_ptr(), memory_get_ram_bytes());
    h.bytes(memory_get_scratchpad_ptr(), 1024);
    h.value(render_pass_mod_arenas_hash());
    h.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    const uint32_t since = interrupts_get_cycles_since_vblank();
    h.bytes(&i_stat, 4);
    h.bytes(&i_mask, 4);
    h.bytes(&since, 4);
    // The cycle count is part of the state, so the second hash has to be taken after
    // psx_cycle_freeze_end, not just after the checkpoint is restored.
    h.value(psx_cycle_count);
    uint8_t scale[12];
    psx_guest_cycle_scale_snapshot(scale);
    h.bytes(scale, sizeof scale);
    uint16_t value[3], target[3];
    uint32_t mode[3], latch[3], frac[3];
    timers_get_snapshot(value, mode, target, latch, frac);
    h.bytes(value, sizeof value);
    h.bytes(mode, sizeof mode);
    h.bytes(target, sizeof target);
    h.bytes(latch, sizeof latch);
    h.bytes(frac, sizeof frac);
    const uint32_t waits = timers_get_sync_waits();
    h.bytes(&waits, sizeof waits);
    if (s_cp.ever_taken) h.snapshot(dma_snapshot_bytes(), dma_snapshot_write);
    h.value(gpu_pass_state_hash());
    // The checkpoint does not save the CD-ROM, SPU, serial and MDEC devices. Hashing them shows
    // that the store and read guards kept the span away from them.
    h.snapshot(cdrom_snapshot_bytes(), cdrom_snapshot_write);
    h.snapshot(spu_snapshot_bytes(), spu_snapshot_write);
    h.snapshot(sio_snapshot_bytes(), sio_snapshot_write);
    h.snapshot(mdec_snapshot_bytes(), mdec_snapshot_write);
    return h.h;
}

// Runs one span in order: check, begin on the renderer, save, freeze, run, capture, restore,
// unfreeze. It returns 1 when the picture was kept. Whatever the result, once the save has
// succeeded the guest goes on from the state it had before the call.
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan span, void *user, int kind)
{
    const int cls = status_class(kind);
    s_attempt = RenderPassAttempt{};
    s_attempt.serial = ++s_stats.attempts;
    s_attempt.plan_serial = s_plan_serial;
    s_attempt.cycle = psx_cycle_count;
    if (request) {
        s_attempt.size = request->size;
        // The remaining fields are read only when the caller's size says they are there; a shorter
        // request is refused below with the zeros of the fresh attempt.
        if (request->size >= 16) {
            s_attempt.argument = request->argument;
            s_attempt.x = request->x, s_attempt.y = request->y, s_attempt.w = request->w, s_attempt.h = request->h;
        }
    }
    if (!cpu || !span || !request || request->size < 16 || !request->w || !request->h ||
        (kind == -1 && (request->argument < 1 || request->argument > 65535))) {
        ++s_stats.refused_arguments;
        s_attempt.status = render_pass_transaction_status(cls);
        s_attempt.reason = "arguments";
        copy_attempt();
        return 0;
    }
    const int status = render_pass_transaction_status(cls);
    if (status) {
        ++s_stats.refused_status;
        s_attempt.reason = "status";
        s_attempt.status = status;
        copy_attempt();
        return 0;
    }
    flush_overlay_cycles();
    // Read again because the flush may have moved the clock since the attempt was opened.
    s_attempt.cycle = psx_cycle_count;
    const uint64_t t0 = gl_renderer_perf_ticks();

    const bool open = kind == -1 && s_open_generation;
    // The renderer's backups can be kept when the last transaction of the same plan returned to
    // exactly this state. In a plan with three phases the first pass opens the generation and
    // backs up, and the other two can reuse that. Local views do not take part.
    const bool reuse = !open && kind != -2 && s_restored.backups_valid && s_restored.plan_serial == s_plan_serial &&
                       s_restored.cycle == psx_cycle_count && s_restored.stores == g_guest_store_count;
    const int x = request->x, y = request->y, w = request->w, h = request->h;
    int began;
    if (kind >= 0) began = gl_renderer_stereo_begin(x, y, w, h, reuse);
    else if (kind == -2) began = gl_renderer_local_view_begin(x, y, w, h);
    else began = gl_renderer_pass_begin(x, y, w, h, open, int(s_plan_period), reuse);
    // Nothing has been saved or frozen at this point, so a refusal needs no cleanup. The
    // renderer's diagnosis is recorded as the reason.
    if (!began) {
        gl_renderer_pass_begin_diag(&s_attempt.gl);
        ++s_stats.gl_begin_failures;
        s_attempt.reason = s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin";
        s_attempt.status = s_attempt.gl.unavailable;
        copy_attempt();
        return 0;
    }
    s_open_generation = false;
    // The renderer's leak count keeps running from pass to pass, so this pass is judged by the
    // difference.
    const uint64_t leaks0 = gl_renderer_pass_leaks();

    if (!checkpoint_save(cpu)) {
        // The renderer has already begun, so it must be ended with keep at 0. Its diagnosis and
        // the status are read first, while they still describe the failed attempt.
        gl_renderer_pass_begin_diag(&s_attempt.gl);
        ++s_stats.checkpoint_failures;
        s_attempt.status = render_pass_transaction_status(cls);
        transaction_end(kind, 0, 0);
        s_attempt.reason = s_checkpoint_failure ? s_checkpoint_failure : "checkpoint";
        copy_attempt();
        return 0;
    }
    const bool verify = verify_on();
    // Hashed before the clock is frozen, to match the second hash, which is taken after it has
    // been unfrozen.
    const uint64_t hash0 = verify ? render_pass_state_hash(cpu) : 0;
    const uint64_t t_prepare = gl_renderer_perf_ticks();
    s_nesting = true;
    s_device_fault = false;
    const uint64_t cycle0 = psx_cycle_count;
    if (kind >= 0) {
        s_stereo.eye_cycle[kind] = cycle0;
        s_stereo.eye_hash[kind] = hash0;
    }
    psx_cycle_freeze_begin(&s_freeze, watchdog_cycles(), watchdog_overrun);
    if (kind == -2) {
        s_local_scope = true;
        gpu_ws_set_local_view_scope(1);
    }

    // Volatile because it changes between setjmp and a possible longjmp; an ordinary local would
    // have an indeterminate value after the jump.
    volatile int span_ok = 0;
    // The first return of setjmp is 0 and runs the span. A watchdog overrun or refused device read
    // comes back here with 1 and takes the other branch, with the host nesting still as the span
    // left it.
    if (setjmp(s_abort) == 0) {
        s_span_cpu = cpu;
        s_abort_armed = true;
        span_ok = span(cpu, user, request->argument) != 0;
        s_abort_armed = false;
        if (!span_ok) ++s_stats.spans_zero;
        if (verify && !nesting_balanced()) {
            ++s_stats.verify_mismatches;
            if (s_verify_lines < 8) {
                ++s_verify_lines;
                std::printf("vandoriel: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            }
            // An eye with unbalanced nesting is discarded, as a pair is shown only when both eyes
            // are sound. For other kinds the mismatch is counted and the picture stays.
            if (kind >= 0) span_ok = 0;
        }
    } else {
        // Runs before the hook pointer is restored, so that cycles the aborted code still held
        // back are included in span_cycles.
        flush_overlay_cycles();
        if (nesting_describe(s_freeze.bb_defer) > 0) ++s_stats.aborts_nested;
        span_ok = 0;
    }
    s_stats.span_cycles = psx_cycle_count - cycle0;
    if (kind >= 0) {
        GteRenderView v{};
        gte_render_view_get(&v);
        // Taken before the restore, while the view that drew this eye is still in place; the
        // published pair hands it to the renderer.
        s_stereo.eye_view[kind] = v;
    }
    const uint64_t t_run = gl_renderer_perf_ticks();
    s_span_cpu = nullptr;
    const uint64_t leaks = gl_renderer_pass_leaks() - leaks0;

    int keep = 0;
    // A VRAM write outside the rectangle spoils the pass even if the span succeeded. Otherwise the
    // picture is kept when the span returned nonzero and no device read was refused.
    if (leaks) s_stats.vram_leaks += leaks;
    else if (!s_device_fault && span_ok) keep = 1;
    // The renderer ends its pass before the machine is rolled back, while the GPU state is still
    // the one the span drew with.
    const int ended = transaction_end(kind, request->argument, keep);
    const int result = keep && ended ? 1 : 0;
    if (kind >= 0 && keep && !ended) s_stereo.reason = "eye_capture";
    const uint64_t t_end = gl_renderer_perf_ticks();

    s_local_scope = false;
    gpu_ws_set_local_view_scope(0);
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_freeze);
    // Cleared only once RAM is back and the clock runs again, so render_pass_committed_ram does
    // not send a reader to live RAM that still holds the span's stores.
    s_nesting = false;
    // A local view that was kept leaves the backups unusable, so the next pass has to take its
    // own.
    s_restored.backups_valid = !(kind == -2 && result);
    s_restored.plan_serial = s_plan_serial;
    s_restored.cycle = psx_cycle_count;
    s_restored.stores = g_guest_store_count;
    const uint64_t t_restore = gl_renderer_perf_ticks();
    const double tick_ms = ms_per_tick();
    s_stats.avg_prepare_ms = ema(s_stats.avg_prepare_ms, double(t_prepare - t0) * tick_ms);
    s_stats.avg_run_ms = ema(s_stats.avg_run_ms, double(t_run - t_prepare) * tick_ms);
    s_stats.avg_end_ms = ema(s_stats.avg_end_ms, double(t_end - t_run) * tick_ms);
    s_stats.avg_restore_ms = ema(s_stats.avg_restore_ms, double(t_restore - t_end) * tick_ms);

    int final_result = result;
    if (verify) {
        const uint64_t hash1 = render_pass_state_hash(cpu);
        ++s_stats.verifications;
        // A mismatch in a plain pass or local view is reported but the picture stands. For an eye
        // it also fails the pair, because the second eye would start from a state that differs
        // from the first.
        if (hash1 != hash0 || !gl_renderer_pass_verify_vram()) {
            ++s_stats.verify_mismatches;
            if (kind >= 0) {
                final_result = 0;
                s_stereo.reason = "restore_verify";
            }
            mismatch_line(hash0, hash1);
        }
    }
    // This covers the time spent on verification as well, so with it switched on the cost noted
    // for planning, and with it the number of passes that fit, is affected.
    const uint64_t total = gl_renderer_perf_ticks() - t0;
    s_stats.last_ms = double(total) * 1000.0 / double(gl_renderer_perf_frequency());
    s_stats.avg_ms = ema(s_stats.avg_ms, s_stats.last_ms);
    if (kind == -1) gl_renderer_pass_note_cost(total);

    if (kind == -2 && final_result) {
        ++s_stats.local_views;
        if (g_psx_host_hooks.netplay_local_view_clear) g_psx_host_hooks.netplay_local_view_clear();
        s_stats.watchdog_fired = 0;
        return 1;
    }
    // Causes are tested from leak to watchdog to device read, and one fault is noted per pass. A
    // span that merely returned 0, or a capture the renderer declined, rolls back without counting
    // as a fault.
    if (final_result) {
        ++s_stats.transactions;
    } else if (leaks) {
        note_fault("VRAM write outside the pass rect");
    } else if (s_stats.watchdog_fired) {
        note_fault("guest-cycle watchdog");
    } else if (s_device_fault) {
        note_fault("read from an uncheckpointed device");
    }
    s_stats.watchdog_fired = 0;
    if (kind == -1) gl_renderer_pass_service_presents();
    return final_result;
}

void render_pass_get_stats(RenderPassStats *out)
{
    if (!out) return;
    // The bus guard counts dropped stores per class in its own array; they are copied in at the
    // moment of the query, so s_stats.dropped is out of date between calls.
    std::memcpy(s_stats.dropped, g_render_pass_dropped_writes, sizeof s_stats.dropped);
    *out = s_stats;
}

void render_stereo_get_stats(StereoStats *out)
{
    if (out) *out = s_stereo;
}

void render_pass_reset_session(void)
{
    // Clearing the statistics also lifts the disabled state. The plan serial runs on, so it cannot
    // repeat a value from before the reset.
    s_stats = RenderPassStats{};
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    s_open_generation = false;
    s_device_fault = false;
    s_restored = Restored{};
    s_attempt = RenderPassAttempt{};
    s_stereo = StereoStats{};
    // -1 stands for no eye in progress, since 0 is the first eye.
    s_stereo.eye = -1;
    s_over_budget = 0;
    s_netplay_allowed = false;
    gl_renderer_pass_set_netplay(0);
    gl_renderer_stereo_reset();
    s_flip_shown = 0;
    gl_renderer_pass_set_flip_shown(0);
}

// ---- mod functions ----

int psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan span, void *user)
{
    return render_transaction(cpu, request, span, user, -1);
}

int psx_mod_render_pass_status(void) { return render_pass_transaction_status(0); }
int psx_mod_render_local_view_status(void) { return render_pass_transaction_status(2); }

int psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan span, void *user)
{
    ++s_stats.local_view_requests;
    // The rectangle must lie inside the 1024 by 512 VRAM: x = 960 with w = 64 ends exactly at 1024
    // and is accepted, w = 65 is not. Empty rectangles are left to render_transaction.
    if (!request || request->size < 16 || request->x + request->w > 1024 || request->y + request->h > 512) {
        ++s_stats.refused_arguments;
        s_attempt = RenderPassAttempt{};
        s_attempt.status = render_pass_transaction_status(2);
        s_attempt.reason = "arguments";
        copy_attempt();
        return 0;
    }
    RenderPassRequest local = *request;
    // A local view has no phase, so whatever the caller put in the argument is cleared before the
    // span sees it.
    local.argument = 0;
    return render_transaction(cpu, &local, span, user, -2);
}

// Between the two eyes no transaction is open and s_nesting is false, so the pair's own flag is
// needed to show that one is under way.
int psx_mod_render_stereo_status(void) { return s_pair_busy ? 6 : render_pass_transaction_status(1); }

int psx_mod_set_stereo_presentation(int mode)
{
    if (mode < 0 || mode > 1) return 0;
    return gl_renderer_stereo_set_presentation(mode);
}

// Draws both eyes from the same machine state, one transaction each, and publishes them together
// or not at all. The request's argument is the number of vertical blanks a pair may last, 1 to 8.
int psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *request, RenderPassSpan eye_callback, void *user)
{
    if (s_pair_busy) return 0;
    ++s_stereo.requested;
    s_stereo.eye = -1;
    if (!cpu || !request || !eye_callback || request->size < 16 || !request->w || !request->h ||
        request->argument < 1 || request->argument > 8 || request->x + request->w > 1024 ||
        request->y + request->h > 512) {
        ++s_stereo.refused;
        s_stereo.reason = "arguments";
        return 0;
    }
    if (render_pass_transaction_status(1)) {
        ++s_stereo.refused;
        s_stereo.reason = "status";
        return 0;
    }
    // The limit is 80 percent of the time the pair covers; 33868.8 is guest cycles per
    // millisecond. With 564480 cycles per vertical blank and an argument of 2, that is 33.3 ms and
    // a limit of 26.7 ms.
    const double limit_ms = double(g_psx_vblank_cycles) * request->argument / 33868.8 * 0.8;
    if (s_stereo.avg_ms > limit_ms) {
        // The average moves only when a pair is drawn, so skipping for good would freeze it above
        // the limit. After 29 skipped requests the 30th is drawn to measure again.
        if (++s_over_budget <= 29) {
            ++s_stereo.skipped;
            return 0;
        }
    }
    s_over_budget = 0;

    flush_overlay_cycles();
    const uint64_t cycle = psx_cycle_count, stores = g_guest_store_count;
    const uint64_t mismatches = s_stats.verify_mismatches, faults = s_stats.faults;
    s_stereo.reason = nullptr;
    s_stereo.eye_cycle[0] = s_stereo.eye_cycle[1] = 0;
    s_stereo.eye_hash[0] = s_stereo.eye_hash[1] = 0;
    gl_renderer_stereo_stage_reset();
    RenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
    s_pair_busy = true;
    // A new serial keeps the first eye from reusing backups of an earlier plan, while the second
    // eye may reuse those of the first.
    ++s_plan_serial;
    const uint64_t t0 = gl_renderer_perf_ticks();
    bool ok = true;
    for (int eye = 0; eye < 2 && ok; ++eye) {
        s_stereo.eye = eye;
        // Both eyes must show the same instant. A moved clock or a new store between them means
        // guest state has changed, and the pair is given up.
        if (psx_cycle_count != cycle || g_guest_store_count != stores) {
            s_stereo.reason = "checkpoint_changed";
            ok = false;
            break;
        }
        StereoEye e{eye_callback, user, eye};
        if (!render_transaction(cpu, &eye_request, stereo_eye_draw, &e, eye)) {
            // A reason set inside the transaction, such as eye_capture, is more exact and is kept;
            // this fills in the rest, using the fault count to tell an abort from a refusal.
            if (!s_stereo.reason)
                s_stereo.reason = s_stats.faults != faults ? "eye_abort" : "eye_refused_or_discarded";
            ok = false;
        }
    }
    // Two eyes that both succeeded are still rejected if they started at different cycles or a
    // verification failed. Their hashes are compared only with verification on, as both are 0
    // otherwise.
    if (ok && !s_stereo.reason &&
        (s_stats.verify_mismatches != mismatches || s_stereo.eye_cycle[0] != s_stereo.eye_cycle[1] ||
         (verify_on() && s_stereo.eye_hash[0] != s_stereo.eye_hash[1]))) {
        s_stereo.reason = "eye_checkpoint_mismatch";
        ok = false;
    }
    s_stereo.last_ms = double(gl_renderer_perf_ticks() - t0) * ms_per_tick();
    s_stereo.avg_ms = ema(s_stereo.avg_ms, s_stereo.last_ms);
    if (ok) {
        if (gl_renderer_stereo_publish(s_stereo.requested, cycle, s_stereo.eye_view)) {
            ++s_stereo.published;
            s_stereo.last_pair = s_stereo.requested;
            s_stereo.last_cycle = cycle;
            s_stereo.eye = -1;
            s_pair_busy = false;
            return 1;
        }
        s_stereo.reason = "pair_publish";
    }
    ++s_stereo.failed;
    s_stereo.failed_pair = s_stereo.requested;
    // The failure is recorded beside the last published pair, which remains as it was. The
    // renderer's stage is then reset, so one finished eye cannot be combined with an eye of a
    // later pair.
    s_stereo.failed_last_published = s_stereo.last_pair;
    s_stereo.failed_eye = s_stereo.eye;
    s_stereo.failed_reason = s_stereo.reason;
    gl_renderer_stereo_stage_reset();
    s_stereo.eye = -1;
    s_pair_busy = false;
    return 0;
}

int psx_mod_run_guest_span(CPUState *cpu, uint32_t start, uint32_t end)
{
    if (!cpu || !g_psx_render_pass_active) {
        ++s_stats.spans_refused;
        return 0;
    }
    // Limited by kSpanBudget, so a start and end that do not meet cannot run without bound. A
    // refusal by the runner is counted together with calls made outside a pass.
    const int ran = dirty_ram_run_span(cpu, start, end, kSpanBudget);
    ++(ran ? s_stats.spans_run : s_stats.spans_refused);
    return ran;
}

// Sets the GTE's render pose for the rest of the span; the checkpoint brings the former pose back.
// A bad value is refused before anything is written, so the old pose stays whole.
int psx_mod_render_view(const GteRenderPose *pose)
{
    if (!g_psx_render_pass_active || !pose || pose->size < 76 || pose->projection_mode < 0 ||
        pose->projection_mode > 1 || pose->projection_ref_h > 65535)
        return 0;
    // Rotation entries are fixed point with 4096 for 1.0, so this limits them to -1.0 to 1.0. It
    // checks each entry alone and does not test whether the nine form a proper rotation.
    for (int i = 0; i < 9; ++i)
        if (pose->rotation[i] < -4096 || pose->rotation[i] > 4096) return 0;
    for (int32_t t : {pose->view_x, pose->view_y, pose->view_z})
        if (t < -65536 || t > 65536) return 0;
    if (pose->projection_mode == 1 && (pose->focal_x <= 0 || pose->focal_y <= 0)) return 0;
    gte_render_pose_set(pose);
    return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, uint32_t)
{
    if (!g_psx_render_pass_active) return 0;
    GteRenderView v{};
    // Reads the whole view first, so that writing it back changes the two offsets and leaves the
    // other fields as they were.
    gte_render_view_get(&v);
    v.x = x, v.y = y;
    gte_render_view_set(&v);
    return 1;
}

int psx_mod_local_view_scope(void) { return s_local_scope ? 1 : 0; }

int psx_mod_set_render_pass_netplay(int allow)
{
    s_netplay_allowed = allow != 0;
    gl_renderer_pass_set_netplay(allow);
    return 1;
}

int render_pass_netplay_enabled(void) { return s_netplay_allowed ? 1 : 0; }

int psx_mod_set_render_pass_flip(int flip)
{
    if (flip < 0 || flip > 1) return 0;
    s_flip_shown = gl_renderer_pass_set_flip_shown(flip);
    return 1;
}

int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip)
{
    char value[16] = {0};
    const uint32_t rate = psx_mod_option_value(package, feature, option, value, sizeof value) > 0
                              ? render_pass_rate_option(value)
                              : 0;
    // Matches the blend value 2 requested below. psx_mod_render_pass_frame sends a new blend only
    // on a change, so the flag and the frontend have to agree from the start.
    s_crossfade = false;
    // The rate goes last, so interpolation is not switched on with a wrong source or blend. A step
    // that is refused ends the activation, and with no frontend installed this first one already
    // does.
    if (!frontend_interpolation_source(1)) return 0;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!frontend_interpolation_blend(2)) return 0;
    return frontend_interpolation(rate);
}

int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t *phases, uint32_t capacity)
{
    // Cleared before the checks, so a refused or empty plan cannot leave the next pass opening a
    // generation on behalf of an older plan.
    s_open_generation = false;
    if (offset > 8 || period < 1 || period > 8 || !phases || !capacity || render_pass_transaction_status(0)) return 0;
    uint32_t candidates = 0;
    const int n = gl_renderer_pass_plan(period, offset, phases, capacity, &candidates);
    s_stats.candidates += candidates;
    if (n > 0) {
        ++s_stats.plans;
        s_stats.phases_planned += uint64_t(n);
        ++s_plan_serial;
        s_open_generation = true;
        s_plan_period = period;
    } else if (candidates) {
        ++s_stats.plans_none;
    }
    return n > 0 ? n : 0;
}

int psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *request, RenderPassSpan span, void *user)
{
    // While the renderer refuses plain passes in its mode (or they are disabled), the blend
    // crossfades real pictures instead of holding them for images that will not come.
    const int status = render_pass_transaction_status(0);
    // The status function itself does not return 2, so that value comes from the renderer. Passing
    // states such as fast forward do not switch the blend.
    const bool crossfade = status == 2 || status == 3;
    if (crossfade != s_crossfade) {
        s_crossfade = crossfade;
        frontend_interpolation_blend(crossfade ? 1 : 2);
    }
    if (!request || request->size < 20 || !request->period || !request->w || !request->h) return 0;
    // Sixteen matches the most phases render_pass_plan_phases writes.
    uint32_t phases[16];
    const int n = psx_mod_render_pass_plan(request->period, request->offset, phases, 16);
    int done = 0;
    for (int i = 0; i < n; ++i) {
        const RenderPassRequest r{16, phases[i], request->x, request->y, request->w, request->h};
        // A pass that fails does not stop the others, so the result is the number of images kept
        // and can be lower than the number planned.
        done += psx_mod_render_pass(cpu, &r, span, user);
    }
    return done;
}

// ---- planning helpers ----

uint32_t render_pass_texture_limit(int32_t width, int32_t height)
{
    const double bytes = double(width) * double(height) * 4.0 * 3.0;
    if (!(bytes > 0) || width <= 0 || height <= 0) return 17;
    const double limit = std::floor(double(1u << 28) / bytes);
    if (limit < 2) return 0;
    return limit > 17 ? 17 : uint32_t(limit);
}

uint32_t render_pass_budget_percent(const char *value)
{
    if (!value || !*value) return 80;
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // Values outside 5 to 100 fall back to 80 and are not clamped: "150" gives 80, not 100. Text
    // after the digits is ignored, so "50%" gives 50.
    if (end == value || n < 5 || n > 100) return 80;
    return uint32_t(n);
}

uint32_t render_pass_rate_option(const char *value)
{
    if (!value || !*value || std::strcmp(value, "display") == 0) return 0;
    uint64_t n = 0;
    for (const char *p = value; *p; ++p) {
        // One character that is not a digit makes the whole option 0, the same as "display", so
        // "60Hz" does not count as 60.
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + uint64_t(*p - '0');
        if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull; // far out of range: the setter refuses it
    }
    return uint32_t(n);
}

uint32_t render_pass_plan_phases(const RenderPassPlanInput *in, uint32_t *out, uint32_t *candidates)
{
    if (candidates) *candidates = 0;
    // The comparisons are written as !(x > 0) so that NaN is refused too, which x <= 0 would let
    // through.
    if (!in || !out || !in->max_phases || !(in->frame_interval > 0) || !std::isfinite(in->frame_interval) ||
        !(in->present_step > 0) || !std::isfinite(in->present_step) || !std::isfinite(in->next_present) ||
        !std::isfinite(in->frame_start))
        return 0;
    double t = in->next_present;
    // Moves to the first present strictly after the frame start. With next_present 90, frame_start
    // 100 and a step of 8 it adds floor(10 / 8) + 1 = 2 steps and lands on 106; a present exactly
    // on the start moves one step on.
    if (t <= in->frame_start) t += (std::floor((in->frame_start - t) / in->present_step) + 1) * in->present_step;
    double found[64];
    uint32_t n = 0;
    for (; t < in->frame_start + in->frame_interval && n < 64; t += in->present_step) {
        const double phase = (t - in->frame_start) / in->frame_interval;
        // A present this close to the frame start would show almost the same image as the real
        // picture, so no pass is spent on it.
        if (phase < 1.0 / 64.0) continue;
        if (phase >= 1.0) break;
        found[n++] = phase;
    }
    if (!n) return 0;
    if (candidates) *candidates = n;
    uint32_t m = std::min<uint32_t>(std::min<uint32_t>(n, in->max_phases), 16);
    if (in->budget >= 0) {
        // A cost of 0 means there is no estimate yet; one pass is then allowed if there is any
        // budget, which gives the estimate its samples. A negative budget skips this limit
        // altogether.
        double k = in->cost > 0 ? std::floor(in->budget / in->cost) : (in->budget > 0 ? 1 : 0);
        if (k < 0) k = 0;
        if (k < m) m = uint32_t(k);
    }
    if (!m) return 0;
    uint32_t written = 0;
    int previous = -1;
    for (uint32_t j = 0; j < m; ++j) {
        // Spreads the affordable passes over the interval instead of taking the earliest. With
        // phases 0.1875, 0.4375, 0.6875 and 0.9375, a budget of 10 and a cost of 4, m is 2 and the
        // indices are 1 and 3, giving 28672 and 61440.
        int index = m == n ? int(j) : int(std::floor((j + 0.5) * n / m));
        if (index > int(n) - 1) index = int(n) - 1;
        if (index == previous) continue;
        previous = index;
        double v = std::floor(found[index] * 65536.0 + 0.5);
        // Keeps the rounded phase within 1 to 65535, the range render_transaction accepts for a
        // plain pass.
        v = v < 1 ? 1 : v > 65535 ? 65535 : v;
        out[written++] = uint32_t(v);
    }
    return written;
}

double render_pass_budget(double available, double last_pass, double frame_interval, double fraction)
{
    if (!(frame_interval > 0) || !(fraction > 0)) return 0;
    // The time of the last passes is added to what was left over before the share is taken: 4
    // available, 6 used and a fraction of 0.8 give 8. The result does not exceed one frame
    // interval.
    const double b = (std::max(last_pass, 0.0) + std::max(available, 0.0)) * std::min(fraction, 1.0);
    return std::min(b, frame_interval);
}

// Feeds one measured pass into the estimate. Up to eight samples in a row may be skipped as
// untypical; the ninth is used anyway, so a steady run of skips cannot starve the estimate.
void render_pass_cost_add(RenderPassCost *m, double ticks, int skip)
{
    if (!m || !(ticks >= 0) || std::isinf(ticks)) return;
    if (skip && m->skips < 8) {
        ++m->skips;
        return;
    }
    m->skips = 0;
    m->plans = 0;
    if (m->samples > 2) {
        m->estimate = m->estimate > 0 ? 0.75 * m->estimate + 0.25 * ticks : ticks;
    } else {
        m->warm[m->samples] = ticks;
        if (++m->samples == 3) {
            double a = m->warm[0], b = m->warm[1], c = m->warm[2];
            // The median of the first three samples, so one slow pass does not set the estimate:
            // 9, 4 and 5 give max(4, min(9, 5)) = 5. Later samples are blended in with a weight of
            // one quarter.
            m->estimate = std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
    }
    if (m->samples > 2 && m->estimate_before_rewarm > 0) {
        // Runs once after a fresh warm-up. If the cost fell by at least a quarter, the wait
        // returns to the default; otherwise it grows from 60 through 120, 240 and 480 to 960 plans
        // and stays there, so futile retries become rare.
        if (m->estimate <= 0.75 * m->estimate_before_rewarm) m->rewarm_interval = 0;
        else m->rewarm_interval = m->rewarm_interval == 0 ? 60 : std::min<uint32_t>(m->rewarm_interval, 480) * 2;
        m->estimate_before_rewarm = 0;
    }
}

double render_pass_cost_estimate(const RenderPassCost *m) { return m && m->samples > 2 ? m->estimate : 0; }

// Counts plans since the last accepted sample, as render_pass_cost_add sets the count back. After
// 30, or the longer wait, the samples are dropped; the estimate then reads 0 and the planner tries
// a pass again, so a high estimate cannot block passes for good.
int render_pass_cost_note_plan(RenderPassCost *m)
{
    if (!m || m->samples <= 2) return 0;
    const uint32_t interval = m->rewarm_interval ? m->rewarm_interval : 30;
    if (++m->plans < interval) return 0;
    m->estimate_before_rewarm = m->estimate;
    m->samples = 0;
    m->plans = 0;
    return 1;
}

double render_pass_ema(double old, double sample)
{
    // A negative, NaN or infinite sample leaves the average alone, since one such value would
    // otherwise stay in it.
    if (!(sample >= 0) || std::isinf(sample)) return old;
    return old > 0 ? 0.75 * old + 0.25 * sample : sample;
}

// Picks the slot for a new generation: the first that is neither current nor held, or, with none
// free, the held one with the lowest order. The current slot is not taken, so with a single slot
// that is current the result is -1. The mask limits slots to 32.
int render_pass_generation_write(int current, uint32_t held_mask, const uint64_t *orders, int slots)
{
    for (int i = 0; i < slots; ++i)
        if (i != current && !(held_mask >> i & 1u)) return i;
    int best = -1;
    for (int i = 0; i < slots; ++i)
        if (i != current && (best < 0 || orders[i] < orders[best])) best = i;
    return best;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t *orders, int slots)
{
    int best = -1;
    // The strict comparison keeps the lower index when two orders are equal; an empty mask gives
    // -1.
    for (int i = 0; i < slots; ++i)
        if ((mask >> i & 1u) && (best < 0 || orders[i] < orders[best])) best = i;
    return best;
}

int render_pass_gen_flip_matches(int flip_shown, int cap_x, int cap_y, int shown_x, int shown_y, int wide,
                                 int shown_wide, int cap_w, int cap_h, int shown_w, int shown_h)
{
    if (wide != shown_wide || cap_w != shown_w || cap_h != shown_h) return 0;
    const bool same_origin = cap_x == shown_x && cap_y == shown_y;
    // With flip_shown clear the origins must be equal, with it set they must differ. A capture at
    // (0, 240) while (0, 0) is shown therefore matches only with the flag set.
    return same_origin != (flip_shown != 0) ? 1 : 0;
}

// Finds the captured phases on either side of x and the blend weight between them; the phases must
// be in ascending order. For 16384 and 49152 with x = 0.5 it returns both with a weight of 0.5.
// Outside the captured range it returns the end phase alone, without extrapolating.
int render_pass_select(const uint32_t *phases, uint32_t n, double x, uint32_t *lower, uint32_t *upper, double *weight)
{
    if (!phases || !n) return 0;
    uint32_t lo = 0, hi = 0;
    double w = 0;
    const double X = x * 65536.0;
    if (!(X > phases[0])) {
        lo = hi = 0;
    } else if (X >= phases[n - 1]) {
        lo = hi = n - 1;
    } else {
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (X >= phases[i] && X < phases[i + 1]) {
                lo = i, hi = i + 1;
                w = (X - phases[i]) / double(phases[i + 1] - phases[i]);
                break;
            }
        // A weight within 1/256 of either end snaps to that single image, so no blend is made for
        // a difference too small to see in eight-bit colour.
        if (w <= 1.0 / 256.0) hi = lo, w = 0;
        else if (w >= 255.0 / 256.0) lo = hi, w = 0;
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    if (weight) *weight = w;
    return 1;
}

int render_pass_gen_select_mode(const uint32_t *phases, uint32_t n, double x, int nearest, uint32_t *lower,
                                uint32_t *upper, double *weight)
{
    // NaN is stopped here because render_pass_select would take it for a value before the first
    // phase and report success.
    if (std::isnan(x) || x > 4) return 0;
    if (!render_pass_select(phases, n, x, lower, upper, weight)) return 0;
    // Reduces the pair to its lower phase with no blend, whatever the weight was. An upper index
    // snapped to by render_pass_select is already in lower at this point.
    if (nearest) {
        if (upper && lower) *upper = *lower;
        if (weight) *weight = 0;
    }
    return 1;
}

int render_pass_gen_select(const uint32_t *phases, uint32_t n, double x, uint32_t *lower, uint32_t *upper,
                           double *weight)
{
    return render_pass_gen_select_mode(phases, n, x, 0, lower, upper, weight);
}

} // extern "C"

extern "C" void render_pass_install_hooks(void)
{
    g_psx_pass_guard_hooks.store_to = render_pass_store_to;
    g_psx_pass_guard_hooks.mmio_read_allowed = render_pass_mmio_read_allowed;
    g_psx_pass_guard_hooks.committed_ram = render_pass_committed_ram;
    g_psx_pass_guard_hooks.halted = render_pass_halted;
}

namespace {
// The initialiser installs the guards during static initialisation, so they are in place before
// main opens the first pass and no start-up code has to call for them.
[[maybe_unused]] const bool s_hooks_installed = (render_pass_install_hooks(), true);
} // namespace
