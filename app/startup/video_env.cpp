// The renderer choice and the video environment at start-up: which backend draws the guest's
// picture, the environment variables that override the configured video settings, the internal
// render scale, the precision and filtering settings handed to the renderers, and the report lines
// external tools read ("CORVANE_PRECISION"). No window exists yet.
//
// A boolean variable counts as true when set, non-empty and not beginning with '0'; when it is set
// at all its value replaces the configured one. Integer variables are read with atoi, real ones
// with atof. A value that cannot be used leaves the configured value in place.

#include "app/startup/startup.h"

#include "app/frontend/host_window.h"
#include "app/startup/port_config.h"
#include "app/startup/startup_settings.h"
#include "core/env.h"
#include "core/pgxp_session.h"
#include "framegen/vk_backend.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "mods/mod_runtime_launch.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Settles which backend draws and hands it the scale, precision and filter settings, with the
// environment applied over the configured globals. startup_phase_video runs four steps in a fixed
// order, since each leaves globals the next ones read: the renderer choice decides the scale
// ceiling, and the scale step records the requested factor that the later messages print. Only the
// renderer choice can fail and end start-up. In netplay the two flags defined here keep the
// simulation at native scale while OpenGL may still present at a higher one.
uint8_t s_netplay_gl_present = 0;
// With netplay this is 1 for either renderer, while the flag above is 1 only with OpenGL;
// choose_renderer clears both first.
uint8_t s_netplay_sim_native_scale = 0;

namespace {

// The pointer is written in both cases, null when unset. An empty variable counts as set, so
// callers still have to judge the text.
bool env_set(const char *name, const char **value)
{
    *value = std::getenv(name);
    return *value != nullptr;
}

void env_bool(const char *name, int &target)
{
    // Only the first character counts: "0" and "" store 0, while "1" and also "no" store 1.
    if (const char *v = std::getenv(name)) target = *v && v[0] != '0';
}

// A second overload is needed because a uint8_t flag cannot bind to an int reference.
void env_bool(const char *name, uint8_t &target)
{
    if (const char *v = std::getenv(name)) target = *v && v[0] != '0';
}

void env_int(const char *name, int &target)
{
    // No range is checked here; text without a leading number is stored as 0.
    if (const char *v = std::getenv(name)) target = std::atoi(v);
}

void env_float(const char *name, float &target)
{
    if (const char *v = std::getenv(name)) target = static_cast<float>(std::atof(v));
}

// A resolution name or line count; an unusable value is reported and leaves target as it was.
void env_resolution(const char *name, int &target)
{
    const char *v = std::getenv(name);
    if (!v) return;
    // Parsing goes into a local, so a failed parse cannot disturb target.
    int32_t lines = 0;
    if (VandorielV4::psx_ir_parse(v, &lines)) target = lines;
    else
        std::printf("vandoriel: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
                    name, v);
}

// Renderer choice; false ends start-up.
bool choose_renderer(StartupSession &s)
{
    // No Vulkan renderer runs: OpenGL is tried in its place (a hidden OpenGL run is OpenGL's
    // whatever was asked). The host set-up says so once it knows which renderer draws (the software
    // rasteriser when no OpenGL context can be had).
    s.vulkan_requested = g_video_renderer == 2;
    // This comes after the Vulkan request is recorded, which would otherwise be lost.
    if (g_headless_opengl) g_video_renderer = 1;
    const bool netplay = s.cl.netplay.enabled != 0;
    // The check sees the renderer as it was asked for, so a Vulkan request still counts as 2 here;
    // it becomes OpenGL only afterwards.
    if (netplay && !psx_mod_netplay_renderer_allowed(g_video_renderer)) {
        std::fprintf(stderr, "vandoriel: this title's netplay profile requires OpenGL retained textures; select the "
                             "OpenGL renderer\n");
        return false;
    }
    if (s.vulkan_requested) g_video_renderer = 1;
    // The netplay state is cleared first, so an offline run ends with both flags and the
    // dual-raster mode off.
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    if (netplay) {
        s_netplay_sim_native_scale = 1;
        if (g_video_renderer == 1) {
            s_netplay_gl_present = 1;
            // Overrides PSX_GL_FORCE_CPU_PRESENT, which may have set this flag while the profile
            // was applied.
            g_gl_fbo_present = 0;
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_backend(1);
            std::printf("vandoriel: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
            std::printf("vandoriel: renderer backend requested: opengl (netplay dual-raster)\n");
        } else {
            gr_set_backend(0);
            std::printf("vandoriel: renderer backend requested: software (netplay sim)\n");
        }
    } else {
        // A headless run draws in software unless the hidden OpenGL window was asked for.
        // g_video_renderer keeps its value, so headless with renderer 1 requests backend 0 and
        // reports "software (headless)".
        const int effective = g_headless && !g_headless_opengl ? 0 : g_video_renderer;
        gr_set_backend(effective);
        const char *suffix = g_headless_opengl                                   ? " (hidden context)"
                             : g_headless && g_video_renderer != 0 ? " (headless)"
                                                                   : "";
        std::printf("vandoriel: renderer backend requested: %s%s\n", effective == 1 ? "opengl" : "software", suffix);
    }
    // The clamp covers the result whatever its source: 5 becomes 2 and -1 becomes 0.
    g_fullscreen = std::clamp(corvane_port.number("fullscreen", g_fullscreen), 0, 2);
    gpu_init();
    return true;
}

// Collects the resolution overrides, derives the integer scale, limits it to what the backend
// takes and passes it on. The requested factor and the one in effect are kept apart.
void read_scale_environment(const StartupSession &s)
{
    const char *v;
    env_resolution("PSX_INTERNAL_RESOLUTION", g_video_internal_res_env);
    if (env_set("PSX_SUPERSAMPLE", &v)) {
        // The factor is held in thousandths, so 1500 means 1.5x; zero or less marks text that
        // could not be used.
        const int milli = psx_ss_parse_milli(v);
        if (milli > 0) g_video_ss_milli = milli;
        else std::printf("vandoriel: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (env_set("PSX_AA_MODE", &v)) {
        // The names must match exactly; "FXAA" is reported and the configured mode stays.
        if (!std::strcmp(v, "off")) g_video_post_aa = 0;
        else if (!std::strcmp(v, "fxaa")) g_video_post_aa = 1;
        else if (!std::strcmp(v, "fxaa_hq")) g_video_post_aa = 2;
        else std::printf("vandoriel: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }

    if (g_video_ss_milli != 1000)
        std::printf("vandoriel: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
    // Called after the overrides above so that they are already in the globals; the next line then
    // lifts a scale of zero or less to 1.
    apply_internal_resolution(psx_sdl_display_pixel_height(nullptr));
    if (g_video_scale < 1) g_video_scale = 1;

    // The two dynamic-resolution overrides go into globals of their own, so the configured values
    // survive beside them.
    env_bool("PSX_DYNRES", g_video_dynres_env);
    env_resolution("PSX_DYNRES_MIN", g_video_dynres_min_env);

    // Repeats the headless test of choose_renderer, because g_video_renderer can still say OpenGL
    // while software draws.
    const bool opengl = g_video_renderer == 1 && !(g_headless && !g_headless_opengl);
    // A scale of 8 passes with OpenGL and becomes 4 in software.
    const int ceiling = opengl ? 32 : 4;
    if (g_video_scale > ceiling) {
        std::printf("vandoriel: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, ceiling,
                    opengl ? "opengl" : "software");
        g_video_scale = ceiling;
    }
    const bool netplay = s.cl.netplay.enabled != 0;
    // Taken after the clamp and kept in a local, because g_video_scale is overwritten at the end
    // with the renderer's own value.
    const int requested = g_video_scale;
    // Dual-raster netplay may enlarge the presented picture because the authoritative software
    // raster stays at 1x. Other netplay is held to 1x, and offline play gets the full factor.
    if (netplay && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(requested);
        if (requested >= 2)
            std::printf("vandoriel: netplay GL present supersampling %dx (SW authority stays 1x)\n", requested);
    } else if (netplay || s_netplay_sim_native_scale) {
        gr_set_scale(1);
        if (requested >= 2)
            std::printf("vandoriel: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        requested);
    } else {
        gr_set_scale(requested);
    }
    g_video_requested_scale = requested;
    // True in exactly the two branches above that passed the requested factor on, so the condition
    // must change together with them.
    g_video_scale_applies = (!netplay && !s_netplay_sim_native_scale) || (netplay && s_netplay_gl_present &&
                                                                           gl_renderer_cpu_auth_dual());
    // Reads back what the renderer holds. A netplay run in software with 4 requested passed 1,
    // while g_video_requested_scale still says 4.
    g_video_scale = gr_scale();
}

// Each override is read before the setter that uses its value, so moving a setter up would hand
// over the configured value instead.
void apply_precision(const StartupSession &s)
{
    env_int("PSX_TEXTURE_FILTER", g_video_texfilter);
    // A value set by a mod plug-in wins even over the environment; -1 means that no plug-in set
    // one.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);

    // The fields are filled by position, so this order must follow the declaration of
    // PgxpSessionSettings.
    const PgxpSessionSettings settings = {g_video_geometry_correction,
                                          g_video_perspective_texturing,
                                          g_video_pgxp_cpu_mode,
                                          g_video_pgxp_tolerance,
                                          g_video_pgxp_position_fallback,
                                          g_video_pgxp_tolerance_set,
                                          g_video_pgxp_position_fallback_set,
                                          g_video_pgxp_preserve_projection,
                                          g_video_pgxp_mod_only,
                                          s.cl.netplay.enabled};
    PgxpSessionInputs inputs{};
    const PgxpSessionPlan plan = psx_pgxp_session_arm(nullptr, &settings, &inputs);
    // A negative input means no override. The others are copied back so that the globals agree
    // with what the environment asked for.
    if (inputs.env_geometry >= 0) g_video_geometry_correction = inputs.env_geometry;
    if (inputs.env_perspective >= 0) g_video_perspective_texturing = inputs.env_perspective;
    if (inputs.env_cpu_mode >= 0) g_video_pgxp_cpu_mode = inputs.env_cpu_mode;
    // External tools parse this line, so its wording and field order must stay. The flush gets it
    // out at once when stdout is a buffered pipe.
    std::printf("CORVANE_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n", plan.geometry,
                plan.perspective, plan.cpu_tracking, plan.culling);
    std::fflush(stdout);

    env_bool("PSX_PGXP_DEPTH", g_video_pgxp_depth_buffer);
    env_bool("PSX_PGXP_COLOR", g_video_pgxp_color_correction);
    env_int("PSX_PGXP_SEAM", g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
    env_bool("PSX_FMV_CHROMA", g_video_fmv_chroma);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    env_int("PSX_TEXTURE_LOD", g_video_texture_lod);
    env_int("PSX_ANISO", g_video_aniso);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    env_bool("PSX_ACCURATE_BLENDING", g_video_accurate_blending);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    env_int("PSX_DITHERING", g_video_dithering);
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    env_float("PSX_PGXP_DEPTH_THRESHOLD", g_video_pgxp_depth_threshold);
    gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
    // Called only when the variable is set, because the profile already passed its own choice to
    // this setter.
    if (const char *v = std::getenv("PSX_GL_TEXWIN_BATCH"))
        gl_renderer_set_texture_window_batching(*v && v[0] != '0');
    env_bool("PSX_RENDER_THREAD", g_render_thread);
    env_bool("PSX_PRESENT_THREAD", g_present_thread);
    if (const char *v = std::getenv("PSX_PRESENT_THREAD_SLOTS")) {
        const int slots = std::atoi(v);
        // A set variable that is zero, negative or not a number gives 3 rather than the configured
        // count.
        g_present_thread_slots = slots > 0 ? slots : 3;
    }
    env_bool("PSX_FRAME_GEN", g_frame_generation);
    if (const char *v = std::getenv("PSX_FRAME_GEN_METHOD"); v && *v) {
        if (!std::strcmp(v, "reprojection")) g_frame_generation_method = 1;
        else if (!std::strcmp(v, "redraw")) g_frame_generation_method = 0;
        else std::fprintf(stderr, "vandoriel: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    if (const char *v = std::getenv("PSX_RENDER_THREAD_FRAMES")) {
        const int frames = std::atoi(v);
        // Works like the slot count above, with 2 as the fallback.
        g_render_thread_frames = frames > 0 ? frames : 2;
    }
    env_bool("PSX_SCANLINES", g_video_scanlines);
    if (const char *v = std::getenv("PSX_SCANLINE_STRENGTH")) {
        const double strength = std::atof(v);
        // Both ends are allowed. "1.5" leaves the configured strength, and so does "nan", which
        // fails both comparisons.
        if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = static_cast<float>(strength);
    }
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);

    // The plan, not the configured globals, decides what is reported. The hint about supersampling
    // needs the requested scale, which read_scale_environment has already set.
    if (plan.geometry || plan.perspective)
        std::printf("vandoriel: geometry correction %s, perspective texturing %s%s%s%s\n", plan.geometry ? "on" : "off",
                    plan.perspective ? "on" : "off", plan.culling ? ", precise culling" : "",
                    inputs.mod_requested ? " (PGXP mod)" : "",
                    plan.geometry && g_video_requested_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)"
                                                                 : "");
}

void report_aspect_and_scale()
{
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Cross-multiplying tests for 4:3 without division: 4:3 gives 12 and 12, 8:6 gives 24 and 24,
    // and 16:9 gives 48 against 36, so it counts as widescreen.
    if (3 * g_video_aspect_num != 4 * g_video_aspect_den) {
        g_ws_engaged = 1;
        std::printf("vandoriel: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(g_video_screen);

    // The environment wins over a mod's request, which wins over the configured value; 0 means
    // "none" at each step. With no mod request and 1080 configured, an environment value of -1
    // makes the request -1.
    int request = psx_mod_internal_resolution_request();
    if (request == 0) request = g_video_internal_res;
    if (g_video_internal_res_env != 0) request = g_video_internal_res_env;
    if (request != 0) {
        char lines[32];
        const char *label = psx_ir_label_for(request);
        // A plain line count has no name, so its label is built in the local buffer, which lives
        // as long as the messages below need it.
        if (!label) {
            std::snprintf(lines, sizeof lines, "%d lines", request);
            label = lines;
        }
        if (request == -1 && g_video_requested_scale < 2)
            std::printf("vandoriel: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, g_video_ref_lines);
        else
            std::printf("vandoriel: internal resolution %s (reference %d lines): %dx requested\n", label,
                        g_video_ref_lines, g_video_requested_scale);
    }
    if (g_video_requested_scale > 1 || g_video_texfilter != 0)
        std::printf("vandoriel: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_requested_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter != 0 ? "bilinear" : "nearest");
    if (g_video_screen != 0)
        std::printf("vandoriel: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}

} // namespace

int startup_phase_video(StartupSession &s)
{
    // The later steps depend on the backend chosen here, so a refusal returns before any scale or
    // filter is set.
    if (!choose_renderer(s)) return 1;
    read_scale_environment(s);
    apply_precision(s);
    report_aspect_and_scale();
    return 0;
}
