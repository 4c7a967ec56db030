// The frame cadence (see frame_cadence.h).

#include "app/frontend/frame_cadence.h"

#include "app/netplay/netplay.h"
#include "app/startup/startup_settings.h"
#include "devices/video_timing.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Works out the period of a frame and whether driver vsync or the wall-clock pacer keeps it. Guest
// timing changes and display probes write the shared globals, and the predicates work the answer
// out again from them on each call, so no cached decision can go stale. A caller asks whether a
// probe is due before handing over its result, and that result replaces the period a guest change
// has set.
uint8_t g_gl_active = 0, g_vk_active = 0;
uint8_t g_netplay_vsync_forced_off = 0;
int32_t g_present_vsync_disabled = 0;

double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
double g_host_refresh_hz = 0;
double g_host_refresh_max_hz = 0;
sdl3::DisplayID g_host_refresh_display_idx = 0;
uint64_t g_host_refresh_last_probe_ms = 0;
// Starts at -1 so that a first generation of 0 already counts as a change.
int32_t g_video_timing_generation_seen = -1;

FrameSkipCounters g_frame_skip;

namespace {

constexpr double kNtscPeriodMs = 1000.0 / 59.94;

FramePacer s_frame_pacer{0};

} // namespace

FramePacer &frame_cadence_pacer() { return s_frame_pacer; }

void frame_cadence_reset()
{
    s_frame_pacer.next_deadline = 0;
    g_frame_skip = FrameSkipCounters{};
}

bool driver_vsync_owns_cadence()
{
    if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation) return false;
    if (!(g_frame_period_ms > 0) || g_video_vsync == 0 || g_video_vsync == 2 || g_present_vsync_disabled) return false;
    if (!(g_host_refresh_hz > 0) || !(g_guest_frame_period_ms > 0)) return false;
    const double g = 1000.0 / g_guest_frame_period_ms;
    // The tolerance at 59.94 Hz is about 1.2 Hz, so a 60 Hz panel qualifies and a 120 Hz panel
    // does not.
    return std::fabs(g_host_refresh_hz - g) <= 0.02 * g;
}

int present_effective_swap_interval() { return driver_vsync_owns_cadence() ? g_video_vsync : 0; }

bool present_should_wall_pace()
{
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return false;
    // Driver vsync does not end wall pacing; the pacer stays on as a cap beside it.
    return g_frame_period_ms > 0;
}

void log_present_cadence()
{
    const double r = g_host_refresh_hz;
    if (driver_vsync_owns_cadence()) {
        std::printf("vandoriel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n", r,
                    g_frame_period_ms);
    } else if (!(g_frame_period_ms > 0)) {
        std::printf("vandoriel: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
        std::printf("vandoriel: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    } else if (r > 0) {
        std::printf("vandoriel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, r);
    } else {
        std::printf("vandoriel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    g_frame_period_ms);
    }
}

bool frame_cadence_follow_video_standard(bool hold)
{
    const int32_t generation = int32_t(psx_video_timing_generation());
    if (generation == g_video_timing_generation_seen) return false;
    // Noted before the hold test, so a change seen under hold is not taken up later when the hold
    // ends.
    g_video_timing_generation_seen = generation;
    if (hold) return false;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? 20.0 : kNtscPeriodMs;
    if (period == g_guest_frame_period_ms) return false;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    std::printf("vandoriel: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    return true;
}

bool frame_cadence_probe_due(sdl3::DisplayID display, uint64_t t, int force_probe)
{
    // With the last probe at 5000, a call at 5400 is refused and one at 6000 is due; a time before
    // the last probe is due too.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        t >= g_host_refresh_last_probe_ms && t - g_host_refresh_last_probe_ms < 1000)
        return false;
    // Zero means never probed, so a probe at time 0 is stored as 1.
    g_host_refresh_last_probe_ms = t == 0 ? 1 : t;
    return true;
}

bool frame_cadence_take_host_refresh(sdl3::DisplayID display, double p, double m, int force)
{
    g_host_refresh_max_hz = std::max(p, m);
    // A move from 59.97 to 60.00 Hz on the same display is within the tolerance and leaves the
    // pacing alone.
    if (!force && display == g_host_refresh_display_idx && std::fabs(p - g_host_refresh_hz) <= 0.05) return false;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = p;
    // Set first, so a panel that no longer matches does not leave its old period behind.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double g = g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0;
    if (p > 0 && g_guest_frame_period_ms > 0 && std::fabs(p - g) <= 0.02 * g) {
        // A 60 Hz panel gives 16.6667 ms in place of the guest's 16.6834 ms.
        g_frame_period_ms = 1000.0 / p;
        std::printf("vandoriel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", p, 1000.0 / p);
    } else if (p > 0) {
        std::printf("vandoriel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", p, g);
    } else {
        std::printf("vandoriel: host refresh unknown; keeping %.2f Hz pacing\n", g);
    }
    return true;
}
