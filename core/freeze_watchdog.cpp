// Freeze watchdog and freeze dumps (see freeze_watchdog.h).
//
// The watchdog thread runs until freeze_heartbeat_stop (the end of the session that owns the CPU
// state it reads, or the process's exit) asks it to end and waits for it. Everything it builds is
// in static storage: a 64 KiB heartbeat text, which holds the largest heartbeat with room to
// spare, and a 64 KiB stdio buffer through which a dump is written straight into its file, piece
// by piece, so that no length of ring or section can cut it short of its closing brackets.
// Dumps are serialised by an atomic flag; a fatal dump that finds another dump in progress fails
// at once rather than wait for it.

#include "core/freeze_watchdog.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/crash.h"
#include "core/crash_trace.h"
#include "core/debug_hooks.h"
#include "core/device_hooks.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/io_window.h"
#include "core/json_text.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "core/starvation_watchdog.h"
#include "core/traps.h"

namespace {

char s_backend[32] = "psx-runtime";
pid_t s_main_tid = 0;
std::atomic<bool> s_started{false};
std::atomic<int> s_paused{0};

FreezeHeartbeatSample s_ring[64];
unsigned s_ring_head = 0, s_ring_count = 0;
uint32_t s_last_wedge_kind = FREEZE_KIND_NONE;
FreezeDumpPolicy s_dump_policy;
std::atomic<int> s_dump_in_progress{0};
uint32_t s_dump_sequence = 0;
char s_dump_buf[64 * 1024];
char s_heartbeat[64 * 1024];
std::atomic<int> s_fatal_dumped{0};

// The watchdog thread's life: s_thread is set while one runs (never destroyed, so a thread still
// running at exit is not a joinable object being destroyed); s_stop asks it to end and wakes its
// sleep.
std::mutex s_life;
std::condition_variable s_wake;
bool s_stop = false;
std::thread *s_thread = nullptr;

void real_sleep(unsigned ms)
{
    std::unique_lock<std::mutex> lock(s_life);
    s_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return s_stop; });
}
void (*s_sleep)(unsigned) = real_sleep;

bool stop_asked()
{
    std::lock_guard<std::mutex> lock(s_life);
    return s_stop;
}

// ---- What one pass reads -------------------------------------------------------------------------

// The sample plus the values the heartbeat and dump headers show beside it.
struct Values {
    FreezeHeartbeatSample s;
    uint64_t total_checks = 0, exc_entries = 0;
    int32_t dispatch_count = 0, in_exception = 0, cooldown = 0;
    int32_t sio_irq_pending = 0, sio_countdown = 0, sio_card_active = 0;
    uint32_t i_mask = 0, tx_writes = 0;
};

Values take_values()
{
    Values v{};
    FreezeHeartbeatSample &s = v.s;
    s.cyc = psx_get_cycle_count();
    s.frame = s_frame_count;
    s.cur_fn = g_debug_current_func_addr;
    s.store_pc = g_debug_last_store_pc;
    psx_get_freeze_diag(&v.total_checks, &v.dispatch_count, &v.in_exception, &v.cooldown, &v.exc_entries, &s.exc_re);
    s.exc_entries = v.exc_entries;
    s.exc_cycles = g_exc_cycles_total;
    s.in_exc = v.in_exception ? 1 : 0;
    PsxDeviceFreezeFacts d;
    psx_device_freeze_facts(&d);
    v.sio_irq_pending = d.sio_irq_pending;
    v.sio_countdown = d.sio_countdown;
    s.sio_stat = d.sio_stat;
    s.sio_ctrl = d.sio_ctrl;
    v.sio_card_active = d.sio_card_active;
    s.mc_max = uint8_t(d.sio_mc_max_state);
    v.tx_writes = d.sio_tx_writes;
    s.wall = int64_t(std::time(nullptr));
    s.dirty_insns = g_dirty_ram_insns_run;
    s.i_stat = i_stat;
    v.i_mask = i_mask;
    s.tcp_ms = psx_debug_server_tcp_stall_ms();
    s.t1_count = d.t1_count;
    s.t1_irq_fired = d.t1_irq_fired;
    return v;
}

// ---- Text building -------------------------------------------------------------------------------

// The text of a heartbeat or a dump. The heartbeat is built whole in its buffer, where every piece
// it holds is bounded (its worst case is far inside the 64 KiB); a dump goes straight into its
// file piece by piece through the file's stdio buffer, so nothing bounds it and no piece of its
// structure can be dropped, however long the ring or the sections.
struct Text {
    char *buf;
    size_t cap, len = 0;
    bool full = false;
    FILE *file = nullptr; // set: each piece goes to this file, buf is not used
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (full) return;
        va_list ap;
        va_start(ap, fmt);
        if (file) {
            std::vfprintf(file, fmt, ap);
            va_end(ap);
            return;
        }
        const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        if (n < 0 || len + size_t(n) >= cap) {
            buf[len] = '\0';
            full = true;
            return;
        }
        len += size_t(n);
    }
    void hex(const uint8_t *p, size_t n)
    {
        static const char digits[] = "0123456789abcdef";
        if (full) return;
        if (file) {
            for (size_t i = 0; i < n; i++) {
                std::fputc(digits[p[i] >> 4], file);
                std::fputc(digits[p[i] & 15], file);
            }
            return;
        }
        if (len + 2 * n >= cap) {
            full = true;
            return;
        }
        for (size_t i = 0; i < n; i++) {
            buf[len++] = digits[p[i] >> 4];
            buf[len++] = digits[p[i] & 15];
        }
        buf[len] = '\0';
    }
};

void sample_json(Text &t, const FreezeHeartbeatSample &s, bool last)
{
    t.add("    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
          "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,"
          "\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
          (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cyc, (unsigned long long)s.exc_re,
          (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat, unsigned(s.sio_stat), unsigned(s.sio_ctrl),
          unsigned(s.in_exc), unsigned(s.mc_max), unsigned(s.t1_count), (unsigned long long)s.t1_irq_fired,
          (unsigned long long)s.tcp_ms, last ? "" : ",");
}

// The ring oldest first (from slot 0 while it is not yet full, else from the head); false when a
// sample no longer fits.
bool ring_json(Text &t)
{
    const unsigned n = s_ring_count;
    const unsigned first = n < 64 ? 0 : s_ring_head;
    for (unsigned i = 0; i < n; i++) {
        sample_json(t, s_ring[(first + i) % 64], i + 1 == n);
        if (t.full) return false;
    }
    return true;
}

void present_diag(uint32_t *slow, int32_t *vsync_disabled)
{
    *slow = 0;
    *vsync_disabled = 0;
    if (g_psx_host_hooks.present_diag) g_psx_host_hooks.present_diag(slow, vsync_disabled);
}

// The header members the heartbeat and the dump share, up to the dirty-RAM counters.
void common_header(Text &t, const Values &v)
{
    const FreezeHeartbeatSample &s = v.s;
    t.add("{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
          "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
          "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n",
          s_backend, (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cyc, s.cur_fn, s.store_pc,
          (unsigned long long)v.total_checks, unsigned(v.dispatch_count), v.in_exception);
}

void dirty_counters(Text &t)
{
    t.add("  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
          "  \"dirty_pump_count\":%llu,\n",
          (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
          (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_pump_count);
}

void bail_counters(Text &t)
{
    t.add("  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n",
          (unsigned long long)g_psx_bail_first, (unsigned long long)g_psx_bail_resolved,
          (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly);
}

// ---- Native stack samples ------------------------------------------------------------------------

constexpr int kMaxFrames = 128;

// One capture, filled by the signal handler on the emulation thread. State: 0 idle, 1 asked,
// 2 done, 3 being written by the handler.
struct Capture {
    std::atomic<int> state{0};
    void *frames[kMaxFrames];
    int count = 0;
};
Capture s_capture;
sem_t s_capture_done;
int s_sample_signal = 0;

void sample_handler(int, siginfo_t *, void *ucv)
{
    const int saved_errno = errno;
    int expected = 1;
    if (s_capture.state.compare_exchange_strong(expected, 3)) {
        void *raw[kMaxFrames + 8];
        const int n = backtrace(raw, kMaxFrames + 8);
        uintptr_t rip = 0;
#if defined(__x86_64__)
        rip = uintptr_t(static_cast<ucontext_t *>(ucv)->uc_mcontext.gregs[REG_RIP]);
#else
        (void)ucv;
#endif
        // The first frames are this handler and the signal trampoline; the interrupted code
        // starts at the interrupted instruction.
        int from = n;
        for (int i = 0; i < n; i++)
            if (uintptr_t(raw[i]) == rip) {
                from = i;
                break;
            }
        int out = 0;
        if (from == n) {
            if (rip) s_capture.frames[out++] = reinterpret_cast<void *>(rip);
            from = n > 2 ? 2 : n;
        }
        for (int i = from; i < n && out < kMaxFrames; i++) s_capture.frames[out++] = raw[i];
        s_capture.count = out;
        s_capture.state.store(2);
        sem_post(&s_capture_done);
    }
    errno = saved_errno;
}

void install_sampler()
{
    if (s_sample_signal) return;
    sem_init(&s_capture_done, 0, 0);
    void *warm[4];
    backtrace(warm, 4); // loads the unwinder now: the handler must not be the first to need it
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = sample_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    const int sig = SIGRTMIN + 4;
    if (sigaction(sig, &sa, nullptr) == 0) s_sample_signal = sig;
}

// Captures the emulation thread's frames; the count (0 when it could not be sampled).
int capture_main_stack(void **frames)
{
    if (!s_main_tid || !s_sample_signal || pid_t(syscall(SYS_gettid)) == s_main_tid) return 0;
    while (sem_trywait(&s_capture_done) == 0) {
    }
    s_capture.state.store(1);
    if (syscall(SYS_tgkill, getpid(), s_main_tid, s_sample_signal) != 0) {
        s_capture.state.store(0);
        return 0;
    }
    starvation_watchdog_heartbeat();
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 250 * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&s_capture_done, &deadline) != 0 && errno == EINTR) {
    }
    int expected = 1;
    if (s_capture.state.compare_exchange_strong(expected, 0)) return 0; // never answered
    while (s_capture.state.load() != 2) sched_yield();                  // the handler is finishing
    const int n = s_capture.count;
    std::memcpy(frames, s_capture.frames, sizeof(void *) * size_t(n));
    s_capture.state.store(0);
    return n;
}

// A symbol or module name as a JSON string body: control characters, quotes and backslashes as
// underscores, cut at 510 bytes (never inside a character).
void symbol_text(char *out, size_t cap, const char *name)
{
    psx_json_string_body(out, cap < 511 ? cap : 511, name, PSX_JSON_NAME);
}

} // namespace

// ---- Public: policy, names, classification -----------------------------------------------------------

namespace {
bool hard_class(unsigned kind) { return kind == FREEZE_KIND_HARD; }
void end_episode(FreezeDumpPolicy *p)
{
    p->healthy_streak = 0;
    p->episode_kind = 0;
    p->episode_active = 0;
}
} // namespace

extern "C" int freeze_dump_policy_observe(FreezeDumpPolicy *p, unsigned kind, int fatal_recorded)
{
    if (!p || fatal_recorded) return 0;
    if (kind == FREEZE_KIND_NONE) {
        if (p->episode_active && ++p->healthy_streak >= 20) end_episode(p);
        return 0;
    }
    if (kind != FREEZE_KIND_HARD && kind != FREEZE_KIND_REENTRY_STORM && kind != FREEZE_KIND_SLOW_FRAMES &&
        kind != FREEZE_KIND_SPIN)
        return 0;
    p->healthy_streak = 0;
    if (p->episode_active) {
        if (!(kind == FREEZE_KIND_HARD && p->episode_kind != FREEZE_KIND_HARD)) return 0;
        p->episode_kind = FREEZE_KIND_HARD; // the episode became a hard freeze
    } else {
        p->episode_active = 1;
        p->episode_kind = kind;
    }
    if (hard_class(kind) ? p->hard_exhausted : p->other_exhausted) {
        p->events_suppressed++;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

extern "C" void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok)
{
    if (!p || !p->pending_kind) return;
    const bool hard = hard_class(p->pending_kind);
    if (ok) {
        (hard ? p->hard_exhausted : p->other_exhausted) = 1;
        p->dumps_written++;
    } else {
        p->dumps_failed++;
        uint32_t &failures = hard ? p->hard_failures : p->other_failures;
        if (++failures >= 3) (hard ? p->hard_exhausted : p->other_exhausted) = 1;
        end_episode(p);
    }
    p->pending_kind = 0;
}

extern "C" int freeze_dump_format_path(char *buf, size_t size, const char *backend, int64_t epoch, uint32_t sequence)
{
    if (!buf || !size || !backend) return 0;
    const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, (long long)epoch, sequence);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

extern "C" const char *freeze_kind_name(unsigned kind)
{
    static const char *const names[] = {"none", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze"};
    return kind < 6 ? names[kind] : "unknown";
}

extern "C" unsigned freeze_classify(const FreezeHeartbeatSample *now, const FreezeHeartbeatSample *then,
                                    int (*movie)(uint32_t))
{
    if (now->frame <= then->frame) return FREEZE_KIND_HARD;
    const uint64_t frames = now->frame - then->frame;
    const uint64_t exc = now->exc_re > then->exc_re ? now->exc_re - then->exc_re : 0;
    if (exc / frames > 20000) return FREEZE_KIND_REENTRY_STORM;
    // Interrupts served count only while the guest's own code runs between them, most of the
    // window outside its handler (a wait for the next VBlank); a guest that goes round its
    // interrupt handler while its own code stands still is spinning.
    const uint64_t cycles = now->cyc > then->cyc ? now->cyc - then->cyc : 0;
    const uint64_t in_handler = now->exc_cycles > then->exc_cycles ? now->exc_cycles - then->exc_cycles : 0;
    const bool served = now->exc_entries != then->exc_entries && in_handler * 2 < cycles;
    const bool progress = now->cur_fn != then->cur_fn || now->store_pc != then->store_pc ||
                          now->dirty_insns != then->dirty_insns || served;
    if (frames < 10) return FREEZE_KIND_SLOW_FRAMES;
    if (progress) return FREEZE_KIND_NONE;
    const uint32_t n = frames + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(frames + 1);
    return movie && movie(n) ? FREEZE_KIND_NONE : FREEZE_KIND_SPIN;
}

// ---- CPU block --------------------------------------------------------------------------------------

namespace {
void peek_json(Text &t, const char *name, uint32_t addr, uint32_t len)
{
    const uint8_t *bytes = nullptr;
    const size_t n = addr || len ? psx_crash_guest_peek(addr, len, &bytes) : 0;
    t.add("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", name[0] == 'r' && name[1] == 'a' ? "" : ",", name, addr,
          int(n));
    if (n) t.hex(bytes, n);
    t.add("\"}");
}

// The CPU block shared by the heartbeat and the dumps. Every member has a fixed width but two
// flags and four peek lengths, so the block is always about 4 KiB.
void cpu_block(Text &t)
{
    const CPUState *c = debug_cpu_ptr;
    const uint32_t sr = c ? c->cop0[PSX_COP0_SR] : 0;
    t.add("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
          "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
          c ? c->pc : 0, c ? c->hi : 0, c ? c->lo : 0, sr, c ? c->cop0[PSX_COP0_CAUSE] : 0,
          c ? c->cop0[PSX_COP0_EPC] : 0, sr & 1u, (sr >> 10) & 1u);
    for (int r = 0; r < 32; r++) t.add("%s\"0x%08X\"", r ? "," : "", c ? c->gpr[r] : 0);
    t.add("]},\n  \"scratchpad\":\"");
    uint8_t zero[1024] = {};
    const uint8_t *sp = memory_get_scratchpad_ptr();
    t.hex(sp ? sp : zero, 1024);
    t.add("\",\n  \"ram_peeks\":{");
    PsxCrashPeeks p;
    psx_crash_peek_addresses(c, &p);
    peek_json(t, "ra", p.ra, 64);
    peek_json(t, "s0", p.s0, 48);
    peek_json(t, "jal_target", p.jal_target, p.has_jal_target ? 64 : 0);
    peek_json(t, "overlay_80165000", p.overlay, 64);
    t.add("}");
}
} // namespace

// ---- Stack sample -------------------------------------------------------------------------------------

extern "C" void freeze_dump_main_stack_json(FILE *f)
{
    if (!f) return;
    void *frames[kMaxFrames];
    const int n = capture_main_stack(frames);
    std::fputc('[', f);
    for (int i = 0; i < n; i++) {
        const uintptr_t a = uintptr_t(frames[i]);
        std::fprintf(f, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", unsigned(i), (unsigned long long)a);
        Dl_info di{};
        if (dladdr(frames[i], &di)) {
            if (di.dli_sname && di.dli_saddr) {
                char name[512];
                symbol_text(name, sizeof name, di.dli_sname);
                std::fprintf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", name,
                             (unsigned long long)(a - uintptr_t(di.dli_saddr)));
            }
            if (di.dli_fname && di.dli_fname[0]) {
                char module[512];
                const char *slash = std::strrchr(di.dli_fname, '/');
                symbol_text(module, sizeof module, slash ? slash + 1 : di.dli_fname);
                std::fprintf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", module,
                             (unsigned long long)(a - uintptr_t(di.dli_fbase)));
            }
        }
        std::fputc('}', f);
    }
    std::fputc(']', f);
}

// ---- Dump --------------------------------------------------------------------------------------------

namespace {
int write_dump(const Values &v)
{
    int expected = 0;
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    const unsigned kind = s_last_wedge_kind;
    char path[128];
    const uint32_t seq = s_dump_sequence++;
    FILE *f = nullptr;
    if (freeze_dump_format_path(path, sizeof path, s_backend, v.s.wall, seq)) f = std::fopen(path, "wb");
    if (!f) {
        s_dump_in_progress.exchange(0);
        return 0;
    }
    std::setvbuf(f, s_dump_buf, _IOFBF, sizeof s_dump_buf);

    Text t{nullptr, 0};
    t.file = f;
    const FreezeHeartbeatSample &s = v.s;
    common_header(t, v);
    t.add("  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
          "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
          "  \"mc_max_state\":%u,\n  \"tx_writes\":%d,\n",
          (unsigned long long)v.exc_entries, (unsigned long long)s.exc_re, unsigned(s.sio_stat), unsigned(s.sio_ctrl),
          v.sio_card_active, s.i_stat, v.i_mask, unsigned(s.mc_max), int(v.tx_writes));
    dirty_counters(t);
    t.add("  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n", (unsigned long long)s.tcp_ms,
          unsigned(psx_debug_server_tcp_drops()));
    bail_counters(t);
    uint32_t slow = 0;
    int32_t vsync_off = 0;
    present_diag(&slow, &vsync_off);
    t.add("  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
          "  \"wedge_kind_name\":\"%s\",\n",
          slow, int(vsync_off), kind, freeze_kind_name(kind));
    t.add("  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,"
          "\"fn_entry\":%u,\"dirty_block\":%u},\n",
          262144u, 65536u, 3600u, 65536u, 65536u, 65536u, 65536u, 262144u);
    t.add("  \"heartbeat_ring\":[\n");
    ring_json(t);
    t.add("  ],\n");

    struct Section {
        const char *head;
        void (*write)(FILE *, uint32_t);
        uint32_t limit;
    };
    static const Section sections[] = {
        {"  \"wtrace_all\":", debug_server_freeze_dump_wtrace_all_json, 262144},
        {"  \"wtrace\":", debug_server_freeze_dump_wtrace_json, 65536},
        {"  \"frame_history\":", psx_debug_freeze_frame_history_json, 3600},
        {"  \"sio_pc_trace\":", debug_server_freeze_dump_sio_pc_json, 65536},
        {"  \"thread_trace\":", debug_server_freeze_dump_thread_trace_json, 65536},
        {"  \"restore_trace\":", debug_server_freeze_dump_restore_trace_json, 65536},
        {"  \"fn_entry\":", debug_server_freeze_dump_fn_entry_json, 65536},
        {"  \"dirty_block\":", psx_debug_freeze_dirty_block_json, 262144},
    };
    for (const Section &sec : sections) {
        std::fputs(sec.head, f);
        sec.write(f, sec.limit);
        std::fputs(",\n", f);
    }

    std::fputs("  \"main_stack\":", f);
    if (kind == FREEZE_KIND_HARD) {
        freeze_dump_main_stack_json(f);
        std::fputs(",\n  \"main_stack_samples\":[]", f);
    } else {
        std::fputs("[],\n  \"main_stack_samples\":", f);
        const bool several = (kind == FREEZE_KIND_REENTRY_STORM || kind == FREEZE_KIND_SLOW_FRAMES ||
                              kind == FREEZE_KIND_SPIN) &&
                             s_main_tid && pid_t(syscall(SYS_gettid)) != s_main_tid;
        if (several) {
            std::fputc('[', f);
            for (int i = 0; i < 8; i++) {
                if (i) std::fputc(',', f);
                freeze_dump_main_stack_json(f);
                s_sleep(2);
            }
            std::fputc(']', f);
        } else {
            std::fputs("[]", f);
        }
    }
    std::fputs("\n", f);
    std::fputs(",\n", f);
    cpu_block(t);
    std::fputs("\n}\n", f);

    const bool failed = std::ferror(f) != 0;
    const bool closed = std::fclose(f) == 0;
    if (failed || !closed) std::remove(path);
    s_dump_in_progress.exchange(0);
    return failed || !closed ? 0 : 1;
}

// ---- Heartbeat ---------------------------------------------------------------------------------------

void write_heartbeat(const Values &v)
{
    Text t{s_heartbeat, sizeof s_heartbeat};
    const FreezeHeartbeatSample &s = v.s;
    common_header(t, v);
    PsxDeviceFreezeFacts d;
    psx_device_freeze_facts(&d);
    const uint16_t t1_count = d.t1_count, t1_target = d.t1_target;
    const uint32_t t1_mode = d.t1_mode;
    t.add("  \"post_exception_cooldown\":%d,\n  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n"
          "  \"sio_irq_pending\":%d,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
          "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%u,\n"
          "  \"tx_writes\":%d,\n",
          v.cooldown, (unsigned long long)v.exc_entries, (unsigned long long)s.exc_re, v.sio_irq_pending,
          v.sio_countdown, unsigned(s.sio_stat), unsigned(s.sio_ctrl), v.sio_card_active, s.i_stat, v.i_mask,
          unsigned(s.mc_max), int(v.tx_writes));
    dirty_counters(t);
    t.add("  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n"
          "  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
          unsigned(t1_count), unsigned(t1_target), t1_mode & 0xFFFFu, (t1_mode >> 8) & 3u, (t1_mode >> 4) & 1u,
          (unsigned long long)d.t1_irq_fired);
    uint32_t top_ra = 0, top_wild = 0, top_sp = 0, top_gsp = 0, unique = 0;
    uint64_t top_count = 0;
    psx_bail_ledger_top(&top_ra, &top_wild, &top_sp, &top_gsp, &top_count, &unique);
    t.add("  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n"
          "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n"
          "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n"
          "  \"bail_first_in_exc\":%u,\n",
          top_ra, top_wild, top_sp, top_gsp, (unsigned long long)top_count, unique, g_bail_first_site_ra,
          g_bail_first_wild_pc, g_bail_first_frame, g_bail_first_in_exc);
    t.add("  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n"
          "  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
          g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp);
    t.add("  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
          "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n",
          (unsigned long long)d.vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
          (unsigned long long)g_vblank_ack_count, (unsigned long long)g_irq_deliver_count,
          (unsigned long long)s.tcp_ms, unsigned(psx_debug_server_tcp_drops()));
    bail_counters(t);
    t.add("  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n"
          "  \"automatic_freeze_dump_limit\":%u,\n",
          s_dump_policy.dumps_written, s_dump_policy.dumps_failed, s_dump_policy.events_suppressed, 2u);
    const char *fatal = g_psx_fatal_reason;
    if (fatal) {
        char esc[384];
        psx_json_string_body(esc, sizeof esc, fatal, PSX_JSON_CONTROLS_AS_SPACES);
        t.add("  \"fatal\":\"%s\"\n}\n", esc);
    } else {
        t.add("  \"fatal\":null\n}\n");
    }
    if (t.full) return;
    // The ring and the CPU block go in place of the closing brace.
    t.len -= 3;
    t.buf[t.len] = '\0';
    t.add(",\n  \"ring\":[\n");
    const size_t before_ring = t.len;
    if (!ring_json(t)) {
        // A sample that no longer fits ends the ring early: drop back to the last whole line.
        t.full = false;
        size_t cut = t.len;
        while (cut > before_ring && t.buf[cut - 1] != '\n') cut--;
        if (cut > before_ring && t.buf[cut - 2] == ',') {
            t.buf[cut - 2] = '\n';
            cut--;
        }
        t.len = cut;
        t.buf[t.len] = '\0';
    }
    t.add("  ],\n");
    cpu_block(t);
    t.add("\n}\n");
    if (t.full) return;

    FILE *f = std::fopen("psx_freeze_heartbeat.json.tmp", "wb");
    if (!f) return;
    const bool ok = std::fwrite(t.buf, 1, t.len, f) == t.len && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0 || !ok) {
        std::remove("psx_freeze_heartbeat.json.tmp");
        return;
    }
    std::rename("psx_freeze_heartbeat.json.tmp", "psx_freeze_heartbeat.json");
}

void watchdog_thread()
{
    for (;;) {
        freeze_watchdog_pass();
        s_sleep(100);
        if (stop_asked()) return;
    }
}

void stop_at_exit() { freeze_heartbeat_stop(); }

void attach(const char *backend)
{
    // The name stands in the files' JSON and in the dumps' file names: quotes, backslashes and
    // control characters become underscores.
    if (backend && backend[0]) psx_json_string_body(s_backend, sizeof s_backend, backend, PSX_JSON_NAME);
    s_main_tid = pid_t(syscall(SYS_gettid));
    install_sampler();
}

} // namespace

extern "C" int freeze_dump_write(const FreezeHeartbeatSample *sample)
{
    if (!sample) return 0;
    Values v = take_values();
    v.s = *sample;
    return write_dump(v);
}

extern "C" void freeze_watchdog_pass(void)
{
    const Values v = take_values();
    s_ring[s_ring_head] = v.s;
    const unsigned now_slot = s_ring_head;
    s_ring_head = (s_ring_head + 1) % 64;
    const unsigned before = s_ring_count;
    if (s_ring_count < 64) s_ring_count++;
    unsigned kind = FREEZE_KIND_NONE;
    const bool paused = s_paused.load() != 0;
    if (paused) {
        s_ring_count = 0;
        s_last_wedge_kind = FREEZE_KIND_NONE;
    } else if (before >= 19) {
        kind = freeze_classify(&s_ring[now_slot], &s_ring[(now_slot + 64 - 19) % 64], psx_device_mdec_recently_active);
    }
    if (!paused && freeze_dump_policy_observe(&s_dump_policy, kind, g_psx_fatal_reason != nullptr)) {
        s_last_wedge_kind = kind;
        freeze_dump_policy_record_result(&s_dump_policy, write_dump(v));
    }
    write_heartbeat(v);
}

extern "C" void freeze_heartbeat_start(const char *backend)
{
    bool expected = false;
    if (!s_started.compare_exchange_strong(expected, true)) return;
    attach(backend);
    // A watchdog started again after a stop begins a new ring: samples of an earlier session would
    // compare frames across the two.
    s_ring_count = 0;
    s_last_wedge_kind = FREEZE_KIND_NONE;
    static bool exit_hooked = false;
    std::lock_guard<std::mutex> lock(s_life);
    s_stop = false;
    try {
        s_thread = new std::thread(watchdog_thread);
    } catch (...) {
        s_thread = nullptr;
        s_started.store(false);
        return;
    }
    // The process's exit ends it too, before the static data it reads is destroyed.
    if (!exit_hooked) exit_hooked = std::atexit(stop_at_exit) == 0;
}

extern "C" void freeze_heartbeat_stop(void)
{
    std::thread *t;
    {
        std::lock_guard<std::mutex> lock(s_life);
        t = s_thread;
        s_thread = nullptr;
        if (!t) return;
        s_stop = true;
    }
    s_wake.notify_all();
    if (t->get_id() == std::this_thread::get_id()) {
        t->detach(); // asked from the watchdog's own pass (an exit there): it ends after this pass
    } else {
        t->join();
    }
    delete t;
    s_started.store(false);
}

extern "C" void freeze_heartbeat_attach(const char *backend) { attach(backend); }

extern "C" void freeze_heartbeat_set_paused(int paused)
{
    s_paused.store(paused != 0);
}

extern "C" int freeze_heartbeat_paused(void) { return s_paused.load(); }

extern "C" void freeze_heartbeat_fatal_dump(const char *)
{
    int expected = 0;
    if (!s_fatal_dumped.compare_exchange_strong(expected, 1)) return;
    s_last_wedge_kind = FREEZE_KIND_FATAL;
    write_dump(take_values());
}

extern "C" void freeze_watchdog_set_sleep(void (*sleep_ms)(unsigned))
{
    s_sleep = sleep_ms ? sleep_ms : real_sleep;
}

extern "C" const FreezeDumpPolicy *freeze_watchdog_policy(void) { return &s_dump_policy; }
