// Host window and presentation set-up at start-up (see host_setup.h).

#include "app/frontend/host_setup.h"
#include "core/host_file.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/gamepad_map.h"
#include "app/frontend/host_frame.h"
#include "app/startup/host_paths.h"
#include "app/frontend/host_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/player_pads.h"
#include "app/startup/startup_settings.h"
#include "content/hd_textures.h"
#include "core/gte_enhance.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_launch.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "render_gl/gl_renderer.h"

#include <sstream>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// Brings up the host side of a run: sound, the input configuration, the window, a renderer and the
// buffers that frames are built in, then connects the guest's VBlank to the frame presenter. One
// of three paths runs: plain headless with no window, headless with a hidden OpenGL window, or a
// normal window. The normal path degrades step by step, from an OpenGL window to a plain one and
// from the OpenGL renderer to software presentation, while the hidden path fails rather than fall
// back. Results travel through shared globals: g_gl_active, g_video_scale and the netplay flags
// are settled first, and the later sizing steps read them, so the order of steps matters. The
// window icon and the report on an invisible run stand beside this.
SDL_Window *s_headless_gl_window = nullptr;

namespace {

namespace fs = std::filesystem;

// A failed read gives an empty vector, the same as an empty file, so callers test empty() and need
// no separate error path.
std::vector<uint8_t> read_whole(const fs::path &p)
{
    std::vector<uint8_t> bytes;
    if (!VandorielV4::host_read_file(p, 64u << 20, bytes)) return {};
    return bytes;
}

// Gives the directory that holds p, made absolute against the working directory: "bin/app" run
// from /opt/g gives /opt/g/bin. The error_code overload keeps a failure from throwing; it returns
// an empty path, which callers take as "try the next source".
fs::path absolute_parent(const char *p)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs.parent_path();
}

// True when any netplay flag pins the guest picture to its native size. Callers then leave
// g_video_scale alone and size buffers at 1x. The flags can change during window set-up, so the
// answer has to be asked for again after the renderer is settled, not kept from earlier.
bool netplay_lock() { return s_netplay_sw_gpu_locked || s_netplay_sim_native_scale || s_netplay_gl_present; }

// Why the video driver SDL_VIDEODRIVER names does not run ("SDL_VIDEODRIVER=x11 cannot be used (x11
// not available)"), or empty when it runs or none is named.
std::string s_named_driver_refused;

// SDL with the given subsystems. When the video driver SDL_VIDEODRIVER names cannot start (x11
// without a display), SDL picks its driver itself, as without the variable: a run without a display
// goes on without a window either way.
bool init_sdl(uint32_t flags)
{
    if (sdl3::Init(flags)) return true;
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    if (!asked || !*asked) return false;
    // Copied before the retry, because the next SDL call may replace the error text. The message
    // built below must give the reason the named driver failed.
    const std::string why = sdl3::GetError();
    // Override priority is needed because an ordinary hint does not win over the environment
    // variable of the same name.
    sdl3::SetHintWithPriority("SDL_VIDEODRIVER", "", true);
    // If the retry fails too, s_named_driver_refused stays empty and sdl3::GetError() describes
    // the second attempt, which is what the callers print.
    if (!sdl3::Init(flags)) return false;
    s_named_driver_refused = std::string("SDL_VIDEODRIVER=") + asked + " cannot be used (" + why + ")";
    return true;
}

// Why the video driver SDL runs shows no window at all, or empty when it shows one. Without a
// display SDL takes its offscreen driver: windows and OpenGL contexts that work but that no one
// sees (Mesa draws them through EGL).
std::string no_window_reason()
{
    const char *driver = sdl3::GetCurrentVideoDriver();
    // A null driver name means video is not running; it is answered like a driver that shows
    // windows, with an empty reason.
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) return {};
    const std::string runs = std::string("SDL runs its ") + driver + " video driver";
    // Must come before the test of the variable below. After a refused driver SDL_VIDEODRIVER is
    // still set in the environment, so the next case would claim that the running driver is the
    // one asked for.
    if (!s_named_driver_refused.empty()) return s_named_driver_refused + ", so " + runs;
    if (const char *asked = std::getenv("SDL_VIDEODRIVER"); asked && *asked)
        return runs + " as SDL_VIDEODRIVER=" + asked + " asks";
    const char *x = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wayland || !*wayland))
        return "no display is named (DISPLAY and WAYLAND_DISPLAY are unset), so " + runs;
    // Reached with at least one of the two variables set; DISPLAY is named first when both are.
    // With DISPLAY=:0 and the offscreen driver the text is "the display :0 cannot be opened, so
    // SDL runs its offscreen video driver".
    return std::string("the display ") + (x && *x ? x : wayland) + " cannot be opened, so " + runs;
}

// The video driver SDL took in place of the one SDL_VIDEODRIVER names, when that driver shows windows
// (where it shows none, the no-window line says so).
void report_named_driver_refused()
{
    if (!s_named_driver_refused.empty() && no_window_reason().empty())
        std::fprintf(stderr, "vandoriel: %s; SDL runs its %s video driver\n", s_named_driver_refused.c_str(),
                     sdl3::GetCurrentVideoDriver());
}

// Makes an OpenGL context on a window that stays hidden, and returns 0 only when that very set-up
// is in force. Anything less is undone and returns 1, so a validation run cannot quietly continue
// on the software renderer.
int hidden_opengl(const HostSetupOptions &)
{
    if (!init_sdl(sdl3::INIT_VIDEO)) {
        std::fprintf(stderr, "vandoriel: hidden OpenGL SDL init failed: %s\n", sdl3::GetError());
        return 1;
    }
    report_named_driver_refused();
    // SDL reads the OpenGL attributes when it creates the window, so they have to be set before
    // it.
    configure_core_gl_context_attributes();
    s_headless_gl_window = sdl3::CreateWindow("vandoriel hidden OpenGL validation", 640, 480,
                                              sdl3::WINDOW_OPENGL | sdl3::WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        std::fprintf(stderr, "vandoriel: hidden OpenGL window failed: %s\n", sdl3::GetError());
        sdl3::Quit();
        return 1;
    }
    host_gl_install();
    gl_renderer_set_swap_interval(0);
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader.c_str());
    g_gl_active = gl_renderer_init_context(s_headless_gl_window) ? 1 : 0;
    // A context alone is not enough: the OpenGL backend must be the selected one and the window
    // must still be hidden, or the run is refused.
    if (g_gl_active && gr_backend() == 1 && (sdl3::GetWindowFlags(s_headless_gl_window) & sdl3::WINDOW_HIDDEN)) {
        if (!netplay_lock()) g_video_scale = gr_scale();
        // Interpolation and the swap interval are off here, so no display refresh sets the pace of
        // a hidden run.
        gl_renderer_set_interpolation(0, 0, 0, 59.94, 0);
        latency_ring_set_backend("opengl");
        latency_ring_set_present_mode(0);
        std::printf("vandoriel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        return 0;
    }
    std::fprintf(stderr, "vandoriel: hidden OpenGL validation unavailable; refusing fallback\n");
    // The teardown runs in reverse order: the renderer lets go of its context while the window
    // still exists, then the window goes, then SDL. Clearing the pointer makes
    // host_report_no_window treat the run as having no hidden window.
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = 0;
    sdl3::DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    sdl3::Quit();
    return 1;
}

// A negative option means "not given". Each player's own value wins over the common one, and 0 is
// a real value. With controller_deadzone -1 and player values 40000 and -1, player 0 gets 32767
// (the cap) and player 1 gets the default 3277. The global controller_deadzone follows player 0.
void apply_dead_zones(const HostSetupOptions &o)
{
    const int base = o.controller_deadzone >= 0 ? std::min(o.controller_deadzone, 32767) : 3277;
    for (int p = 0; p < 2; ++p) {
        const int own = o.player_deadzone[p];
        g_players[p].deadzone = own >= 0 ? std::min(own, 32767) : base;
    }
    controller_deadzone = g_players[0].deadzone;
}

// Loads the optional border picture for the OpenGL renderer. It tests g_gl_active, so it has to
// run after the context attempt; earlier it would return without loading. A missing or undecodable
// picture is reported and start-up goes on.
void load_bezel()
{
    if (g_bezel_path.empty() || !g_gl_active) return;
    std::error_code ec;
    fs::path path;
    try {
        path = VandorielV4::host_resolve(exe_dir_from_argv(nullptr), g_bezel_path);
    } catch (const fs::filesystem_error &) {
        // When the path cannot be resolved against the program's directory, the configured text is
        // used as it stands, relative to the working directory.
        path = g_bezel_path;
    }
    const std::vector<uint8_t> bytes = read_whole(path);
    int w = 0, h = 0, n = 0;
    // The last argument makes stb_image deliver four channels whatever the file holds; n receives
    // the file's own count and is not used. An empty read skips the decoder.
    stbi_uc *pixels = bytes.empty() ? nullptr
                                    : stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!pixels) {
        std::printf("vandoriel: bezel artwork not loaded: %s\n", path.string().c_str());
        return;
    }
    gl_renderer_set_bezel(pixels, w, h);
    stbi_image_free(pixels);
    std::printf("vandoriel: bezel artwork %dx%d from %s\n", w, h, path.string().c_str());
}

// The order carries the logic: the window flags depend on the requested renderer and scale, the
// display probe needs the window, the renderer settings need the probe, and the buffer sizes need
// the renderer that finally came up. Returns 1 when SDL, a window, the software renderer or a
// buffer cannot be had; a missing OpenGL context, fullscreen mode, border or texture set does not
// stop it.
int windowed(const HostSetupOptions &o)
{
    sdl3::SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    sdl3::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    sdl3::SetHint("SDL_JOYSTICK_HIDAPI", "1");
    sdl3::SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    sdl3::SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", true);
    sdl3::SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    if (!sdl3::WasInit(sdl3::INIT_VIDEO | sdl3::INIT_GAMEPAD) && !init_sdl(sdl3::INIT_VIDEO | sdl3::INIT_GAMEPAD)) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", sdl3::GetError());
        return 1;
    }
    report_named_driver_refused();
    if (o.input_ini.empty()) load_input_config(o.argv0);
    else load_input_config_file(o.input_ini, o.argv0);
    // Runs after the input configuration is loaded and writes both players' values
    // unconditionally, so whatever the load left in them is replaced.
    apply_dead_zones(o);
    corvane_apply_players();

    audio_out_start(false);

    uint32_t flags = sdl3::WINDOW_RESIZABLE;
    if (g_video_renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= sdl3::WINDOW_OPENGL;
        // The internal resolution has three sources, the later one winning: the setting, a mod's
        // request, the environment. Zero means "no request" for the last two. With setting 2, mod
        // 4 and environment -1 the request is -1, which stands for matching the display.
        int request = g_video_internal_res;
        if (const int mod = psx_mod_internal_resolution_request()) request = mod;
        if (g_video_internal_res_env != 0) request = g_video_internal_res_env;
        // High pixel density is a creation flag, so this is decided before the window exists. It
        // is asked for only where scaling applies and the picture is drawn at 2x or more, or is to
        // match the display's real pixels.
        g_video_hidpi_window = g_video_scale_applies && (g_video_requested_scale >= 2 || request == -1);
        if (g_video_hidpi_window) flags |= sdl3::WINDOW_HIGH_PIXEL_DENSITY;
    } else {
        g_video_hidpi_window = 0;
    }
    bool fullscreen_allowed = true;
    // A hidden window must not be put into fullscreen, so the shared setting is cleared as well as
    // the local permission.
    if (o.hidden_window) {
        flags |= sdl3::WINDOW_HIDDEN;
        g_fullscreen = 0;
        fullscreen_allowed = false;
    }
    int width = o.window_width, height = 0;
    // height starts at 0, so this call has to supply it from the width and the aspect ratio.
    clamp_window_aspect(&width, &height, g_video_aspect_num, g_video_aspect_den);
    const char *ew = std::getenv("PS1_CORVANE_WINDOW_WIDTH");
    const char *eh = std::getenv("PS1_CORVANE_WINDOW_HEIGHT");
    // Both variables must be set and both values in range, or both are ignored: 800 by 400 changes
    // nothing, since 400 is below 480. Text that is not a number reads as 0 and fails the same
    // test. An accepted size is taken as given, without another aspect clamp.
    if (ew && eh) {
        const int w = std::atoi(ew), h = std::atoi(eh);
        if (w >= 640 && w <= 7680 && h >= 480 && h <= 4320) {
            width = w;
            height = h;
        }
    }
    sdl_window = sdl3::CreateWindow(o.window_title.c_str(), width, height, flags);
    // A video driver without OpenGL (SDL_VIDEODRIVER=dummy) makes no OpenGL window; the window is
    // made without it and the software rasteriser draws, as when no OpenGL context can be had.
    bool opengl_window = (flags & sdl3::WINDOW_OPENGL) != 0;
    if (!sdl_window && opengl_window) {
        // Saved before the second attempt, which may replace SDL's error text.
        const std::string why = sdl3::GetError();
        // Kept in step with the flags below, which drop high pixel density together with OpenGL.
        g_video_hidpi_window = 0;
        sdl_window = sdl3::CreateWindow(o.window_title.c_str(), width, height,
                                        flags & ~(sdl3::WINDOW_OPENGL | sdl3::WINDOW_HIGH_PIXEL_DENSITY));
        // Keeps the renderer set-up further down from trying to make a context on a window that
        // was not created for one.
        opengl_window = false;
        if (sdl_window)
            std::printf("vandoriel: no OpenGL window can be made (%s); the software rasteriser draws instead\n",
                        why.c_str());
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", sdl3::GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, o.argv0);
    s_window_fullscreen = PsxWindowFullscreen{};
    // Called for windowed mode too, with g_fullscreen 0. A failure is reported and the run
    // continues in the window it has.
    if (fullscreen_allowed && psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, g_fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", sdl3::GetError());
    // Forced, so the cadence is worked out even if nothing seems to have changed. It needs the
    // window, whose display it probes, and it must precede the uses of the swap interval and
    // refresh rate below.
    refresh_host_display_cadence(1, 1);

    if (g_video_renderer == 1) {
        int request = g_video_internal_res;
        if (const int mod = psx_mod_internal_resolution_request()) request = mod;
        if (g_video_internal_res_env != 0) request = g_video_internal_res_env;
        // The display height in pixels can be measured only now that the window exists, so a -1
        // request is turned into a real scale here. The result replaces g_video_requested_scale,
        // and later code sees a number rather than the -1.
        if (request == -1 && g_video_scale_applies) {
            const int h = psx_sdl_display_pixel_height(sdl_window);
            const int scale = psx_resolve_internal_scale_ss(-1, g_video_ref_lines, h, 32, g_video_ss_milli);
            gr_set_scale(scale);
            g_video_requested_scale = scale;
            std::printf("vandoriel: internal resolution Match display: %d px -> %dx requested\n", h, scale);
        }
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        // A negative environment value means "not given". Zero counts as given and turns dynamic
        // resolution off even when the setting has it on.
        const int dynres = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
        gl_renderer_set_dynamic_resolution(dynres && g_video_scale_applies);
        gl_renderer_set_post_aa(g_video_post_aa);
        gl_renderer_set_bloom(g_video_bloom);
        gl_renderer_set_post_shader(g_video_post_shader.c_str());
        host_gl_install();
        // The window test comes first, so a window made without OpenGL goes straight to the
        // software branch.
        g_gl_active = opengl_window && gl_renderer_init_context(sdl_window) ? 1 : 0;
        if (opengl_window && !g_gl_active)
            std::printf("vandoriel: the window has no OpenGL context the renderer can use; the software rasteriser "
                        "draws instead\n");
        dynres_setup();
        load_bezel();
        if (g_gl_active) {
            // Setting both flags makes netplay_lock() true from here on, so g_video_scale is not
            // raised and the later buffer sizes stay at 1x. If the lock is held by another flag
            // alone, neither branch runs and the scale is also left as it was.
            if (o.netplay || s_netplay_gl_present) {
                gl_renderer_set_cpu_auth_dual(1);
                g_gl_fbo_present = 0;
                s_netplay_gl_present = 1;
                s_netplay_sim_native_scale = 1;
            } else if (!netplay_lock()) {
                g_video_scale = gr_scale();
            }
        } else { // the OpenGL renderer is not available: software presentation
            // Undoes the OpenGL choices for software drawing. s_netplay_gl_present is cleared
            // before netplay_lock() is asked again, so this flag alone no longer holds the scale.
            // For netplay the scale goes to 1 and the native-scale flag takes over the lock.
            gr_set_backend(0);
            gl_renderer_set_cpu_auth_dual(0);
            g_gl_fbo_present = 1;
            s_netplay_gl_present = 0;
            if (o.netplay) {
                gr_set_scale(1);
                s_netplay_sim_native_scale = 1;
            }
            // Read after the backend change, because the logical size, staging buffer and texture
            // below are all sized from g_video_scale.
            if (!netplay_lock()) g_video_scale = gr_scale();
        }
        if (g_gl_active) { // temporal blending is the OpenGL renderer's; software frames are not blended
            // The guest's rate comes from its frame period: 20 ms gives 1000 / 20 = 50 frames per
            // second. A period of zero or less is not usable and gives 59.94, which also avoids a
            // division by zero.
            gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                          g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94,
                                          g_frame_interpolation_blend);
            gl_renderer_set_interpolation_source(g_frame_interpolation_source);
        }
    }
    latency_ring_set_backend(g_vk_active ? "vulkan" : (g_gl_active ? "opengl" : "software"));
    latency_ring_set_present_mode(present_effective_swap_interval());

    if (!g_gl_active) {
        sdl3::SetHint("SDL_RENDER_DRIVER", "opengl");
        sdl_renderer = psx_sdl_create_renderer(sdl_window, present_effective_swap_interval() ? 3 : 1, 0);
        if (!sdl_renderer) sdl_renderer = sdl3::CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", sdl3::GetError());
            return 1;
        }
        const int lh = netplay_lock() ? 480 : 480 * g_video_scale;
        // Multiplies before dividing to keep whole-number precision. At 16:9 and 480 lines this is
        // 7680 / 9 = 853, while 16 / 9 first would give 1 and a width of 480. At 4:3 and scale 2
        // the logical size is 1280 by 960.
        g_logical_w = g_video_aspect_num * lh / g_video_aspect_den;
        sdl3::SetRenderLogicalPresentation(sdl_renderer, g_logical_w, lh);
    }

    if (g_video_renderer == 1) {
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        std::printf("CORVANE_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d "
                    "max_scale=%d clamp_reason=%d\n",
                    info.requested, info.effective, info.window_w, info.window_h, info.ceiling, info.clamp_reasons);
    } else {
        std::printf("CORVANE_DISPLAY renderer=%d requested_scale=%d\n", g_video_renderer, g_video_scale);
    }
    std::fflush(stdout);

    // Texture replacement is set up here only when a root directory is named. Replacing and
    // dumping are separate switches, each on when its value begins with "1". A failure is printed
    // and the run goes on.
    if (const char *root = std::getenv("PS1_CORVANE_HD_TEXTURE_ROOT")) {
        const char *rep = std::getenv("PS1_CORVANE_HD_REPLACEMENTS");
        const char *dump = std::getenv("PS1_CORVANE_HD_DUMP");
        char err[512] = "";
        if (!gpu_hd_textures_configure(root, rep && rep[0] == '1', dump && dump[0] == '1', err, sizeof err))
            std::fprintf(stderr, "CORVANE_TEXTURES failed: %s\n", err);
    }
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    std::printf("CORVANE_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
                "replacements=%d dump=%d replacement_count=%zu\n",
                gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), g_video_pgxp_cpu_mode,
                g_video_pgxp_color_correction, g_video_texture_lod, g_video_aniso, diag.active, diag.replacements,
                diag.dump, size_t(diag.replacement_count));
    std::fflush(stdout);

    // The first staging buffer is limited to scale 4, which is 16 * 640 * 576 = 5,898,240 pixels;
    // the buffer can grow later. The 64-bit cast on the first factor makes the whole product
    // 64-bit.
    const int s = netplay_lock() ? 1 : std::min(g_video_scale, 4);
    if (!ensure_sdl_pixel_buf_capacity(uint64_t(s) * s * 640 * 576)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return 1;
    }
    // The streaming texture belongs to the SDL renderer, which exists only on the software path,
    // so the OpenGL path skips it.
    if (!g_gl_active && !g_vk_active) {
        const int t = netplay_lock() ? 1 : g_video_scale;
        if (ensure_sdl_present_texture(640 * t, 576 * t) != 0) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", sdl3::GetError());
            return 1;
        }
    }
    log_present_cadence();
    return 0;
}

} // namespace

// Chooses the path and returns its code, 0 for success. A plain headless run only sets the flag
// and starts the sound side with true, with no SDL window. The VBlank callback is installed last,
// so a host frame cannot run before the window and buffers exist.
int host_setup_at_startup(const HostSetupOptions &o)
{
    g_headless = o.headless ? 1 : 0;
    int rc = 0;
    if (o.headless) {
        audio_out_start(true);
        if (!o.headless_opengl) std::printf("vandoriel: headless frontend enabled\n");
        else rc = hidden_opengl(o);
    } else {
        rc = windowed(o);
    }
    // Leaving here on failure also leaves the VBlank callback uninstalled.
    if (rc != 0) return rc;
    // A Vulkan request is answered by the renderer that draws in its place, known only now that the
    // OpenGL context was made or not (a plain headless run draws in software): this build has no
    // Vulkan renderer, and a title may not offer it to settings.toml.
    if (o.vulkan_requested || o.vulkan_not_offered) {
        // The OpenGL test comes first, so a headless run with a hidden context is reported as
        // OpenGL and not as software.
        const char *draws = g_gl_active  ? "OpenGL"
                            : o.headless ? "the software renderer (a headless run)"
                                         : "the software renderer";
        if (o.vulkan_requested)
            std::printf("vandoriel: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using %s "
                        "instead.\n",
                        draws);
        else
            std::printf("vandoriel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using %s.\n",
                        draws);
    }
    // No title netplay profile can require OpenGL texture banks in this build, so nothing refuses
    // here; from now on every guest VBlank runs one host frame.
    gpu_set_vblank_callback(sdl_vblank_present);
    return 0;
}

// Meant for after a successful set-up, while SDL's video driver still runs, since the reason is
// read from that driver. It prints nothing when the driver can show windows, even if this run's
// own window is hidden.
void host_report_no_window()
{
    if (!sdl_window && !s_headless_gl_window) return; // headless without a window on purpose
    const std::string why = no_window_reason();
    if (why.empty()) return;
    if (s_headless_gl_window)
        std::fprintf(stderr, "vandoriel: the hidden OpenGL context has no window on a display: %s\n", why.c_str());
    else
        std::fprintf(stderr, "vandoriel: this run has no window: %s; the game runs out of sight (--headless runs "
                             "without a window on purpose)\n",
                     why.c_str());
}

// Finds the icon file once and remembers the answer, so the argv0 of the first call decides and
// later ones are ignored. The result is never null: an empty string means no file was found. The
// pointer stays valid because the static string does not change after the first call.
const char *psx_window_icon_path(const char *argv0)
{
    static std::string cached;
    static bool done = false;
    if (done) return cached.c_str();
    // Set before the search, so a search that finds nothing is remembered too and not repeated.
    done = true;
    fs::path base;
    char buf[4096];
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length. A failure, or a path of 260 bytes or more, leaves base empty and the next source is
    // tried.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && size_t(n) < 260) base = fs::path(std::string(buf, size_t(n))).parent_path();
    if (base.empty())
        if (const char *app = std::getenv("APPIMAGE"); app && *app) base = absolute_parent(app);
    if (base.empty() && argv0 && *argv0) base = absolute_parent(argv0);
    if (base.empty()) base = sdl3::GetBasePath();
    if (base.empty()) base = ".";
    // The first existing file wins. With base /opt/g/bin the last candidate is
    // /opt/g/bin/../assets/vandoriel.png, which covers a program kept in a bin directory beside
    // assets.
    const fs::path candidates[3] = {base / "assets" / "vandoriel.png", base / "vandoriel.png",
                                    base / ".." / "assets" / "vandoriel.png"};
    for (const fs::path &c : candidates) {
        std::error_code ec;
        // With the error_code overload, a directory that is missing or cannot be read counts as
        // "not this one" and does not throw.
        if (fs::is_regular_file(c, ec)) {
            cached = c.string();
            break;
        }
    }
    return cached.c_str();
}

// Best effort: without a window, a file or a decodable picture it returns silently and the window
// keeps the icon it had. stb_image is told to deliver four channels, as the RGBA call expects, and
// the pixels are freed here whether or not they were used.
void psx_apply_window_icon(SDL_Window *window, const char *argv0)
{
    if (!window) return;
    const char *path = psx_window_icon_path(argv0);
    if (!path || !*path) return;
    const std::vector<uint8_t> bytes = read_whole(path);
    if (bytes.empty()) return;
    int w = 0, h = 0, n = 0;
    stbi_uc *pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!pixels) return;
    if (w > 0 && h > 0) sdl3::SetWindowIconRGBA(window, pixels, w, h);
    stbi_image_free(pixels);
}
