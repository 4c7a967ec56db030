// Overlay autocapture (see autocapture.h): the gates of the host frame, the writer thread and the
// compile-request step with its futility backoff.

#include "overlay/autocapture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "cdrom/cdrom.h"
#include "core/host_thread.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/debug_server.h"
#include "overlay/capture_internal.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_loader.h"

namespace {

constexpr uint64_t kIntervalFrames = 120, kIntervalMs = 2000;
constexpr uint64_t kDispatchPressure = 128, kInsnPressure = 100000;
constexpr uint64_t kCooldownFrames = 300, kCooldownMs = 5000;
constexpr uint32_t kBackoffCap = 128;

int32_t s_autocap_enabled = 0;
std::atomic<int32_t> s_autocap_write_state{0}; // 0 idle, 1 writer runs, 2 writer finished
CaptureSnapshot *s_autocap_write_job = nullptr;
std::thread *s_autocap_write_thread = nullptr;
uint64_t s_autocap_provider_sig_pending = 0;
uint64_t s_autocap_provider_retry_frame = 0;
int32_t s_autocap_provider_attempts = 0;
uint64_t s_autocap_sig_at_req = 0;
int32_t s_autocap_reg_at_req = -1;
uint32_t s_autocap_backoff = 1;
int32_t s_autocap_futile = 0;
int32_t s_autocap_triggers = 0;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0;
uint64_t s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_insns = 0;
uint64_t s_autocap_last_delta = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
int32_t s_autocap_gate_hit = AUTOCAP_GATE_NONE;

uint64_t (*s_clock)(void) = nullptr;

uint64_t now_ms()
{
    if (s_clock) return s_clock();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void writer_main(CaptureSnapshot *job)
{
    psx_thread_background("overlay-capture-write", PsxThreadPriority::Low);
    job->signature = capture::commit(*job, "autocap");
    s_autocap_write_state.store(2);
}

bool start_writer(CaptureSnapshot *job)
{
    s_autocap_write_state.store(1);
    try {
        s_autocap_write_thread = new std::thread(writer_main, job);
    } catch (...) {
        s_autocap_write_state.store(0);
        return false;
    }
    return true;
}

void join_writer()
{
    if (!s_autocap_write_thread) return;
    s_autocap_write_thread->join();
    delete s_autocap_write_thread;
    s_autocap_write_thread = nullptr;
}

void clear_pending()
{
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
}

void push_retry(CaptureSnapshot *job, uint64_t frame)
{
    job->retries++;
    job->retry_frame = frame + std::min<uint64_t>(6ull * job->retries, 60);
}

} // namespace

extern "C" void overlay_autocapture_set_enabled(int enabled) { s_autocap_enabled = enabled ? 1 : 0; }

extern "C" int autocap_write_start(void)
{
    CaptureSnapshot *job = capture::snapshot_create(0, g_psx_ram_size, true);
    if (!job) return 0;
    job->signature = 0;
    s_autocap_write_job = job;
    if (!start_writer(job)) {
        s_autocap_write_job = nullptr;
        capture::snapshot_free(job);
        return 0;
    }
    return 1;
}

extern "C" void autocap_provider_request_try(const CodeProviderOps *provider, uint64_t frame)
{
    if (!s_autocap_provider_sig_pending || frame < s_autocap_provider_retry_frame) return;
    if (provider && provider->busy && provider->busy()) return;
    const int32_t registered = int32_t(overlay_loader_registered_count());
    // The same capture compiled before without the loader gaining candidates since is futile, unless
    // that compile failed: a capture whose run failed was never compiled, and the provider's own
    // failure backoff paces its retries.
    if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && registered == s_autocap_reg_at_req &&
        autocompile_last_run_ok() != 0) {
        s_autocap_futile++;
        if (s_autocap_backoff < kBackoffCap) s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + uint64_t(s_autocap_backoff) * kCooldownFrames;
        s_autocap_next_ok_ms = now_ms() + uint64_t(s_autocap_backoff) * kCooldownMs;
        clear_pending();
        return;
    }
    if (provider && provider->request && provider->request()) {
        s_autocap_backoff = 1;
        s_autocap_sig_at_req = s_autocap_provider_sig_pending;
        s_autocap_reg_at_req = registered;
        s_autocap_triggers++;
        clear_pending();
    } else {
        s_autocap_provider_attempts++;
        s_autocap_provider_retry_frame = frame + std::min<uint64_t>(6ull * uint64_t(s_autocap_provider_attempts), 60);
    }
}

extern "C" void overlay_autocapture_tick(void)
{
    const CodeProviderOps *provider = code_provider_active();
    const uint64_t frame = s_frame_count;

    if (s_autocap_write_state.load() == 2) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_JOIN;
        join_writer();
        s_autocap_write_state.store(0);
        CaptureSnapshot *job = s_autocap_write_job;
        if (job && job->signature) {
            s_autocap_write_job = nullptr;
            s_autocap_provider_sig_pending = job->signature;
            s_autocap_provider_retry_frame = frame;
            s_autocap_provider_attempts = 0;
            autocap_provider_request_try(provider, frame);
            capture::snapshot_free(job);
        } else if (job) {
            push_retry(job, frame);
        }
        return;
    }
    if (s_autocap_write_job) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_RETRY;
        if (s_autocap_write_state.load() != 0 || frame < s_autocap_write_job->retry_frame) return;
        s_autocap_write_job->signature = 0;
        if (!start_writer(s_autocap_write_job)) push_retry(s_autocap_write_job, frame);
        return;
    }
    if (s_autocap_provider_sig_pending) {
        s_autocap_gate_hit = AUTOCAP_GATE_PROVIDER_PENDING;
        autocap_provider_request_try(provider, frame);
        return;
    }
    // A title that loads nothing from its disc after it starts can still run code in the overlay
    // window: code it copied there from its own executable.
    const bool active = overlay_capture_active() || (g_dirty_window_dispatches && overlay_capture_activate_for_copied_code());
    if (!s_autocap_enabled || !active) {
        s_autocap_gate_hit = AUTOCAP_GATE_DISABLED;
        return;
    }
    if (s_autocap_write_state.load() != 0) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_BUSY;
        return;
    }
    const uint64_t ms = now_ms();
    if (frame - s_autocap_last_check < kIntervalFrames && ms - s_autocap_last_check_ms < kIntervalMs) {
        s_autocap_gate_hit = AUTOCAP_GATE_INTERVAL;
        return;
    }
    s_autocap_gate_hit = AUTOCAP_GATE_NONE;
    s_autocap_last_check = frame;
    s_autocap_last_check_ms = ms;
    s_autocap_last_sample_ms = ms;
    s_autocap_last_delta = g_dirty_window_dispatches - s_autocap_last_disp;
    s_autocap_last_insns_delta = g_dirty_ram_insns_run - s_autocap_last_insns;
    s_autocap_last_disp = g_dirty_window_dispatches;
    s_autocap_last_insns = g_dirty_ram_insns_run;
    if (s_autocap_last_delta < kDispatchPressure && s_autocap_last_insns_delta < kInsnPressure) return;
    if (cdrom_load_in_progress()) return;
    if (provider && provider->busy && provider->busy()) return;
    if (frame < s_autocap_next_ok && ms < s_autocap_next_ok_ms) return;
    s_autocap_next_ok = frame + kCooldownFrames;
    s_autocap_next_ok_ms = ms + kCooldownMs;
    if (autocap_write_start()) capture::clear_all_evidence();
}

extern "C" void overlay_autocapture_shutdown(void)
{
    if (s_autocap_write_state.load() == 0) return;
    join_writer();
    capture::snapshot_free(s_autocap_write_job);
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
}

CaptureSnapshot *autocapture_take_held_snapshot()
{
    if (!s_autocap_write_job) return nullptr;
    join_writer();
    CaptureSnapshot *job = s_autocap_write_job;
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
    return job;
}

// ---- Diagnostics ---------------------------------------------------------------------------------------

extern "C" void overlay_autocapture_get_status(int *enabled, int *triggers, uint64_t *last_dispatch_delta)
{
    if (enabled) *enabled = s_autocap_enabled;
    if (triggers) *triggers = s_autocap_triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_autocap_last_delta;
}

extern "C" uint64_t overlay_autocapture_last_insns_delta(void) { return s_autocap_last_insns_delta; }

extern "C" void overlay_autocapture_get_futility(uint32_t *backoff, int *futile)
{
    if (backoff) *backoff = s_autocap_backoff;
    if (futile) *futile = s_autocap_futile;
}

extern "C" const char *overlay_autocapture_gate_name_of(int gate)
{
    switch (gate) {
    case AUTOCAP_GATE_WRITE_JOIN: return "write-join";
    case AUTOCAP_GATE_WRITE_RETRY: return "write-retry";
    case AUTOCAP_GATE_PROVIDER_PENDING: return "provider-pending";
    case AUTOCAP_GATE_DISABLED: return "disabled";
    case AUTOCAP_GATE_WRITE_BUSY: return "write-busy";
    case AUTOCAP_GATE_INTERVAL: return "interval";
    default: return "none";
    }
}

extern "C" const char *overlay_autocapture_gate_name(void) { return overlay_autocapture_gate_name_of(s_autocap_gate_hit); }

extern "C" uint64_t overlay_autocapture_ms_since_sample(void)
{
    const uint64_t ms = now_ms();
    if (s_autocap_last_sample_ms == 0 || ms < s_autocap_last_sample_ms) return 0;
    return ms - s_autocap_last_sample_ms;
}

extern "C" void overlay_autocapture_get_gates(int *capture_active, int *write_state, int *job_held, uint32_t *job_retries,
                                              int *signature_pending, int *provider_attempts)
{
    if (capture_active) *capture_active = overlay_capture_active();
    if (write_state) *write_state = s_autocap_write_state.load();
    if (job_held) *job_held = s_autocap_write_job ? 1 : 0;
    if (job_retries) *job_retries = s_autocap_write_job ? s_autocap_write_job->retries : 0;
    if (signature_pending) *signature_pending = s_autocap_provider_sig_pending ? 1 : 0;
    if (provider_attempts) *provider_attempts = s_autocap_provider_attempts;
}

extern "C" void overlay_autocapture_set_clock_for_tests(uint64_t (*now)(void)) { s_clock = now; }
