// The title's option tables in game.toml ([localization], [runtime], [pelvorn_timing], [timing],
// [video], [audio], [controller]): the title's defaults for language, BIOS and overlay handling,
// the guest clock scale, picture, sound and pads, read strictly into one RuntimeConfig.
//
// Start-up lays the player's settings.toml and the environment over these defaults. The reader
// stops at the first invalid value with std::runtime_error; its messages name the table and key
// but no file (start-up prints them after the game.toml path).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <toml.hpp>
#include <vector>

namespace VandorielV4 {

// Enumeration codes shared by game.toml, settings.toml and their consumers.
enum : int {
    kRendererSoftware = 0,
    kRendererOpenGL = 1,
    kRendererVulkan = 2,
    kVsyncAdaptive = -1,
    kVsyncOff = 0,
    kVsyncOn = 1,
    kVsyncVrr = 2,
    kTextureFilterNearest = 0,
    kTextureFilterBilinear = 1,
    kTextureFilterXbr = 3,
    kPadModeAnalog = 1,
    kPadModeDigital = 2,
};

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    // A route of sector positions the CD-ROM timing serves at its own rate: a Setloc to arm_lba
    // arms it, and it becomes active at the next Setloc to its first entry.
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<uint32_t> lbas;
        int32_t instant_max_per_frame = 32;
    };
    // A predicate on guest RAM that gates the guest cycle scale.
    struct GuestCycleScaleGatePred {
        uint32_t addr = 0;
        uint32_t size = 4;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    bool debug_port_given = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool window_title_given = false;
    std::string window_title;
    bool controller_given = false;
    std::string controller;
    bool memcard_dir_given = false;
    std::filesystem::path memcard_dir;
    bool disc_speed_given = false;
    std::string disc_speed;
    bool instant_max_per_frame_given = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool turbo_loads_given = false;
    bool offer_turbo_loads = false;
    bool offer_turbo_loads_given = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool overlay_autocompile_cmd_given = false;
    std::string overlay_autocompile_cmd;
    bool overlay_autocompile_cmd_tcc_given = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool overlay_region_floor_given = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool pelvorn_timing_present = false;
    std::string pelvorn_timing_mode = "stock";
    int32_t extra_early = 0;
    int32_t extra_late = 0;
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0; // -1 display, 1 native, else a line count; 0 = not set
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t window_width = 0;
    bool antialiasing = true;
    int antialiasing_mode = 0; // off 0, fxaa 1, fxaa_hq 2
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    int32_t supersample_milli = 1000; // supersample factor in thousandths
    int texture_filtering = kTextureFilterNearest;
    int fmv_filter = 0; // nearest 0, bilinear 1, sharp 2, bicubic 3
    int renderer = kRendererOpenGL;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool pgxp_tolerance_given = false;
    bool pgxp_position_fallback = true;
    bool pgxp_position_fallback_given = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int texture_lod = 0; // off 0, mipmap 1
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int dithering = 1; // off 0, on/scaled 1, fine 2
    bool pgxp_color_correction = false;
    int pgxp_seam = 0; // off 0, fine 1, wide 2
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int frame_generation_method = 0; // redraw 0, reprojection 1
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int vsync = kVsyncOn;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int crt_filter = 0; // raw 0, crt 1, composite 2, trinitron 3
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_ratio_width = 4;
    int32_t aspect_ratio_height = 3;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool pad_mode_given = false;
    int32_t p1_mode = kPadModeAnalog;
    int32_t p2_mode = kPadModeAnalog;
    bool p1_device_given = false;
    bool p2_device_given = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool deadzone_given = false;
    int32_t deadzone = 0;
    bool multitap_port_given = false;
    int32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool multitap_analog_given = false;
    bool multitap_analog = true;
    bool multitap_given = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool anti_deadzone_given = false;
    int32_t anti_deadzone = 0;
};

// Reads the option tables of a parsed game.toml; relative paths resolve against project_root.
// Throws on the first invalid value.
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &project_root);

// A resolution name (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display; any case) or a line count
// 2..8640 written in decimal digits: true with the encoded value in *out (1 native, -1 display).
bool psx_ir_parse(const char *text, int32_t *out);

// The number under key as a double (an integer converted); another type is the library's type
// error. The key must be present.
double toml_number(const toml::value &table, const std::string &key);

// "W:H" with both sides 1..99, no narrower than 4:3 and no wider than 32:9.
bool parse_aspect_ratio(const std::string &text, int32_t &width, int32_t &height);

} // namespace VandorielV4
