// Window and internal-resolution set-up (see host_window.h).

#include "app/frontend/host_window.h"

#include "app/frontend/frame_cadence.h"
#include "config/runtime_options.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_launch.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns the player's requests for line count, window size and window mode into numbers and SDL
// calls. A line request is picked by internal_resolution_request and made an integer by
// psx_resolve_internal_scale_ss; apply_internal_resolution stores the result in g_video_scale. The
// window part keeps the windowed geometry in a PsxWindowFullscreen, taken when mode 0 is left and
// put back later. dynres_setup reads the same request to find the governor's lowest level, so the
// video settings must be loaded and the OpenGL renderer active before it runs.
const PsxIrPreset k_psx_ir_presets[8] = {
    {"native", "Native", 1},  {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},       {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

SDL_Window *sdl_window = nullptr;
PsxWindowFullscreen s_window_fullscreen;


FrontendDynres g_dynres;

namespace {

// The internal-resolution request in force: the environment's, else a mod's, else the setting.
int internal_resolution_request()
{
    if (g_video_internal_res_env != 0) return g_video_internal_res_env;
    if (const int mod = psx_mod_internal_resolution_request()) return mod;
    return g_video_internal_res;
}

void remember_windowed(SDL_Window *window, PsxWindowFullscreen *st)
{
    const uint32_t flags = sdl3::GetWindowFlags(window);
    st->was_maximized = (flags & sdl3::WINDOW_MAXIMIZED) != 0;
    st->was_bordered = (flags & sdl3::WINDOW_BORDERLESS) == 0;
    st->was_resizable = (flags & sdl3::WINDOW_RESIZABLE) != 0;
    // A maximised window is restored before its position and size are read, or the maximised
    // rectangle would be kept as the windowed one. SDL may carry out window changes later, so
    // SyncWindow waits for this one.
    if (st->was_maximized) {
        sdl3::RestoreWindow(window);
        sdl3::SyncWindow(window);
    }
    sdl3::GetWindowPosition(window, &st->saved_x, &st->saved_y);
    sdl3::GetWindowSize(window, &st->saved_w, &st->saved_h);
    st->cursor_was_visible = sdl3::CursorVisible();
}

} // namespace

int psx_ir_parse(const char *text, int *out)
{
    // One rule for the title profile's reader and the frontend: the configuration's parser.
    int32_t v = 0;
    if (!VandorielV4::psx_ir_parse(text, &v)) return 0;
    if (out) *out = v;
    return 1;
}

const char *psx_ir_label_for(int lines)
{
    for (const PsxIrPreset &p : k_psx_ir_presets)
        if (p.lines == lines) return p.label;
    return nullptr;
}

int psx_ss_parse_milli(const char *text)
{
    if (!text || *text < '0' || *text > '9') return 0;
    const char *p = text;
    int integer = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        integer = integer * 10 + (*p - '0');
        if (integer > 100) return 0;
    }
    int frac = 0, digits = 0;
    if (*p == '.') {
        // Digits past the third are read but dropped, and missing ones are filled with zeros:
        // "1.5x" gives 1 * 1000 + 500 = 1500, "1.2345" gives 1234.
        for (++p; *p >= '0' && *p <= '9'; ++p)
            if (digits < 3) frac = frac * 10 + (*p - '0'), ++digits;
    }
    while (digits < 3) frac *= 10, ++digits;
    if (*p == 'x' || *p == 'X') ++p;
    if (*p) return 0;
    const int v = integer * 1000 + frac;
    return (v >= 1000 && v <= 4000) ? v : 0;
}

int psx_resolve_internal_scale_ss(int request, int ref_lines, int display_lines, int cap, int ss_milli)
{
    int64_t target;
    // Above 1000 the factor multiplies the line count, rounded up: 1080 lines at 1500 give 1620. A
    // request of 1 (native) is not multiplied and an unknown display height of 0 stays 0, so both
    // end at scale 1.
    if (ss_milli > 1000) {
        const int64_t s = std::min(ss_milli, 4000);
        if (request == -1) {
            target = display_lines > 0 ? (int64_t(display_lines) * s + 999) / 1000 : display_lines;
        } else if (request >= 2) {
            target = int64_t(request) * s > 34560000 ? 34560 : (int64_t(request) * s + 999) / 1000;
        } else {
            target = request;
        }
    } else {
        target = request == -1 ? display_lines : request;
    }
    const int64_t ref = ref_lines > 0 ? ref_lines : 240;
    if (target <= ref) return 1;
    // Rounds up so the picture has at least the lines asked for, as far as cap allows: 1080 over
    // 240 is (1080 + 239) / 240 = 5, which a cap of 4 cuts to 4.
    const int64_t scale = std::min<int64_t>((target + ref - 1) / ref, cap);
    return scale < 2 ? 1 : int(scale);
}

void apply_internal_resolution(int display_lines)
{
    const int r = internal_resolution_request();
    if (r == 0) return;
    const int cap = g_video_renderer == 1 ? 32 : 4;
    g_video_scale = psx_resolve_internal_scale_ss(r, g_video_ref_lines, display_lines, cap, g_video_ss_milli);
}

int psx_sdl_display_pixel_height(SDL_Window *window)
{
    sdl3::DisplayID d = window ? sdl3::GetDisplayForWindow(window) : 0;
    if (d == 0) d = sdl3::GetPrimaryDisplay();
    sdl3::DisplayMode m;
    if (d == 0 || !sdl3::GetCurrentDisplayMode(d, &m) || m.h <= 0) return 0;
    // SDL gives the mode's height in window units, and the pixel density turns it into pixels:
    // 1440 at a density of 1.5 is 2160.
    const double density = m.pixel_density > 0 ? m.pixel_density : 1.0;
    return int(std::lround(m.h * density));
}

void window_size_for_bounds(int *width, int *height, int num, int den, bool usable_known, int usable_w, int usable_h)
{
    const int w_req = width ? *width : 0;
    int w = 0;
    if (usable_known && usable_w > 0) {
        bool done = false;
        if (w_req > 0) {
            w = std::max(w_req, 640);
            done = usable_h <= 0;
        } else if (usable_h <= 0) {
            w = std::max(num * 480 / den, 640);
            done = true;
        } else {
            // The automatic height is the largest multiple of 240 lines within two thirds of the
            // usable height, but at least 2 * 240 before the fit below: usable_h 1400 gives k = 3,
            // so 720 lines and, at 4:3, a width of 960.
            int k = usable_h / 360;
            if (k < 3) k = 2;
            w = std::max(k * 240 * num / den, 640);
        }
        if (!done) {
            // The fit comes after the 640 minimum and can go below it. With 1600 wanted at 4:3 in
            // 1920x1040, the height would be 1200, so the width drops to 4 * 1040 / 3 = 1386 and
            // the height to 1039.
            w = std::min(w, usable_w);
            if (den * w / num > usable_h) w = num * usable_h / den;
        }
    } else {
        w = w_req > 0 ? std::max(w_req, 640) : std::max(num * 480 / den, 640);
    }
    if (width) *width = w;
    if (height) *height = den * w / num;
}

void clamp_window_aspect(int *width, int *height, int num, int den)
{
    if (num <= 0 || den <= 0) num = 4, den = 3;
    sdl3::Rect r;
    const bool known = sdl3::GetDisplayUsableBounds(sdl3::GetPrimaryDisplay(), &r);
    window_size_for_bounds(width, height, num, den, known, r.w, r.h);
}

int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *st, int mode)
{
    if (!window || !st || mode < 0 || mode > 2) return -1;
    if (mode == st->mode) return 0;
    // Geometry is recorded only on the way out of mode 0; going from 1 to 2 would otherwise save
    // the fullscreen rectangle as the windowed one.
    if (st->mode == 0) remember_windowed(window, st);
    const sdl3::DisplayID display = sdl3::GetDisplayForWindow(window);
    sdl3::Rect bounds;
    sdl3::DisplayMode chosen;
    if (mode == 1) {
        if (display == 0 || !sdl3::GetDisplayBounds(display, &bounds)) return -1;
    } else if (mode == 2) {
        sdl3::DisplayMode desktop;
        if (display == 0 || !sdl3::GetDesktopDisplayMode(display, &desktop)) return -1;
        if (!sdl3::GetClosestFullscreenDisplayMode(display, desktop.w, desktop.h, desktop.refresh_rate, true, &chosen))
            return -1;
        const char *req = std::getenv("PS1_CORVANE_REFRESH_HZ");
        const int n = req ? std::atoi(req) : 0;
        if (n > 0) {
            sdl3::DisplayMode at;
            // SDL returns the closest mode, which can be far from the wish, so it counts only
            // within 0.6 Hz: asking for 60 takes 59.94, but asking for 120 where 60 is the closest
            // keeps the desktop's rate.
            if (sdl3::GetClosestFullscreenDisplayMode(display, desktop.w, desktop.h, float(n), true, &at) &&
                std::fabs(at.refresh_rate - float(n)) <= 0.6f) {
                chosen = at;
                std::printf("Tarrowby: requested refresh %d Hz accepted at %dx%d\n", n, at.w, at.h);
            } else {
                std::printf("Tarrowby: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", n, desktop.w,
                            desktop.h, double(desktop.refresh_rate));
            }
        }
    }
    // Each switch first leaves SDL's fullscreen state, so that the border, size and position calls
    // below act on an ordinary window whichever mode came before.
    sdl3::SetWindowFullscreen(window, false);
    if (!sdl3::SetWindowFullscreenMode(window, mode == 2 ? &chosen : nullptr)) return -1;
    sdl3::RestoreWindow(window);
    sdl3::SyncWindow(window);
    if (mode == 1) { // a plain borderless window covering the display
        sdl3::SetWindowBordered(window, false);
        sdl3::SetWindowResizable(window, false);
        sdl3::SetWindowPosition(window, bounds.x, bounds.y);
        sdl3::SetWindowSize(window, bounds.w, bounds.h);
        sdl3::SyncWindow(window);
        st->mode = 1;
        sdl3::HideCursor();
        return 0;
    }
    sdl3::SetWindowBordered(window, st->was_bordered);
    sdl3::SetWindowResizable(window, st->was_resizable);
    if (st->saved_w > 0 && st->saved_h > 0) sdl3::SetWindowSize(window, st->saved_w, st->saved_h);
    sdl3::SetWindowPosition(window, st->saved_x, st->saved_y);
    if (mode == 2) {
        if (!sdl3::SetWindowFullscreen(window, true)) return -1;
    } else if (st->was_maximized) {
        sdl3::MaximizeWindow(window);
    }
    st->mode = mode;
    if (mode == 0 && st->cursor_was_visible) sdl3::ShowCursor();
    else sdl3::HideCursor();
    return 0;
}



void dynres_setup()
{
    // A repeated call closes the old trace first, since the reset on the next line drops its
    // handle.
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres = FrontendDynres{};
    if (!g_gl_active) return;
    const int ceiling = gl_renderer_dynamic_resolution_ceiling();
    const bool wanted = g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0;
    if (ceiling <= 1) {
        if (wanted)
            std::printf("vandoriel: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    // The floor: the lowest request in lines (the internal-resolution request when it asks for the
    // display), as a scale of the reference picture height.
    const int rf = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    const int r = internal_resolution_request();
    // A lowest request of -1 means the display, but an internal-resolution request takes its place
    // when there is one; if that is -1 too, the display's height is measured.
    int target = rf != -1 ? rf : (r != 0 ? r : -1);
    if (target == -1) target = psx_sdl_display_pixel_height(nullptr);
    const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    int floor = 1;
    // The lowest level rounds up like the render scale: 720 lines over 240 give 3, held to the
    // ceiling. A target within the reference height leaves level 1.
    if (target >= 2 && target > ref) floor = std::max(2, std::min((target + ref - 1) / ref, ceiling));
    dynres_default_params(&g_dynres.params);
    dynrt_default_params(&g_dynres.rt_params);
    g_dynres.min_level = floor;
    g_dynres.max_level = ceiling;
    dynres_init(&g_dynres.gov, &g_dynres.params, floor, ceiling, ceiling);
    g_dynres.enabled = floor < ceiling;
    if (const char *f = std::getenv("PSX_DYNRES_FORCE")) {
        const int n = std::atoi(f);
        if (n > 0) {
            // A positive PSX_DYNRES_FORCE switches the feature on even when floor equals ceiling,
            // and the level that dynres_force returns is applied at once.
            g_dynres.enabled = true;
            g_dynres.forced = g_dynres.rt_forced = dynres_force(&g_dynres.gov, n);
            gl_renderer_step_internal_scale_now(g_dynres.forced);
        }
    }
    if (const char *t = std::getenv("PSX_DYNRES_TRACE"); t && *t) {
        g_dynres.trace = std::fopen(t, "w");
        if (g_dynres.trace) std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
    }
    g_dynres.start_s = double(sdl3::GetPerformanceCounter()) / double(sdl3::GetPerformanceFrequency());
    std::printf("vandoriel: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                floor < ceiling ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_video_ref_lines,
                ceiling * g_video_ref_lines);
}
