// settings.toml: the player's own choices (picture, sound, hotkeys, BIOS, disc and memory-card
// paths, language, pad devices and modes), beside the executable.
//
// The reader is lenient: a key of the wrong TOML type or a value outside its set keeps its default
// and leaves its "given" flag false, so a hand-edited file can never stop the program. Only a file
// that is not TOML at all is reported, through syntax_error; set_aside_broken_settings then moves
// it to settings.toml.bad so that the player's text is kept and a fresh file can be written.
//
// The writer replaces the file as a whole (temporary file, fsync, rename) and escapes every string
// as a TOML basic string, so that whatever it writes reads back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace VandorielV4 {

struct UserSettings {
    bool syntax_error = false; // the file was present and not valid TOML
    bool renderer_given = false;
    int renderer = 1;
    bool supersampling_given = false;
    int32_t supersampling = 1;
    bool internal_resolution_given = false;
    int32_t internal_resolution = 0;
    bool dynamic_resolution_given = false;
    bool dynamic_resolution = false;
    bool dynamic_resolution_min_given = false;
    int32_t dynamic_resolution_min = 720;
    bool window_width_given = false;
    int32_t window_width = 1280;
    bool antialiasing_given = false;
    bool antialiasing = true;
    bool texture_filtering_given = false;
    int texture_filtering = 0;
    bool fmv_filter_given = false;
    int fmv_filter = 0;
    bool geometry_correction_given = false;
    bool geometry_correction = false;
    bool perspective_texturing_given = false;
    bool perspective_texturing = false;
    bool crt_filter_given = false;
    int crt_filter = 0;
    bool scanlines_given = false;
    bool scanlines = false;
    bool scanline_strength_given = false;
    double scanline_strength = 0.5;
    bool fov_scale_given = false;
    double fov_scale = 1.0;
    bool auto_skip_fmv_given = false;
    bool auto_skip_fmv = false;
    bool turbo_loads_given = false;
    bool turbo_loads = false;
    bool fast_boot_given = false;
    bool fast_boot = false;
    bool bios_hle_given = false;
    bool bios_hle = false;
    bool fullscreen_given = false;
    int32_t fullscreen = 0;
    bool low_latency_input_given = false;
    bool low_latency_input = true;
    bool render_thread_given = false;
    bool render_thread = false;
    bool present_thread_given = false;
    bool present_thread = false;
    bool frame_generation_given = false;
    bool frame_generation = false;
    bool vsync_given = false;
    int vsync = 1;
    bool frame_interpolation_given = false;
    bool frame_interpolation = false;
    bool frame_interpolation_fps_given = false;
    int32_t frame_interpolation_fps = 0;
    bool skip_launcher_given = false;
    bool skip_launcher = false;
    bool player_name_given = false;
    std::string player_name;
    bool lobby_url_given = false;
    std::string lobby_url;
    bool aspect_ratio_given = false;
    int32_t aspect_ratio_width = 4;
    int32_t aspect_ratio_height = 3;
    bool adaptive_view_given = false;
    bool adaptive_view = false;
    bool rewind_given = false;
    bool rewind = false;
    bool rewind_depth_given = false;
    int32_t rewind_depth = 50;
    bool rewind_interval_given = false;
    int32_t rewind_interval = 15;
    // Hotkey pad words: 1000 plus a set of gamepad button bits, or a plain code below 1000.
    bool rewind_pad_given = false;
    int32_t rewind_pad = 1000 + 0x110;
    bool save_state_menu_pad_given = false;
    int32_t save_state_menu_pad = 1000 + 0x410;
    bool fast_forward_pad_given = false;
    int32_t fast_forward_pad = 1000 + 0x210;
    bool fast_forward_toggle_pad_given = false;
    int32_t fast_forward_toggle_pad = 0;
    bool spu_hq_given = false;
    bool spu_hq = false;
    bool frequency_given = false;
    int32_t frequency = 44100;
    bool bios_path_given = false;
    std::filesystem::path bios_path;
    bool disc_path_given = false;
    std::filesystem::path disc_path;
    bool disc_selected_given = false;
    int32_t disc_selected = 1;
    bool memcard_dir_given = false;
    std::filesystem::path memcard_dir;
    bool memcard_card1_given = false;
    std::filesystem::path memcard_card1;
    bool memcard_card2_given = false;
    std::filesystem::path memcard_card2;
    bool memcard_enable1_given = false;
    bool memcard_enable1 = true;
    bool memcard_enable2_given = false;
    bool memcard_enable2 = true;
    std::array<bool, 5> pad_device_given{};
    std::array<std::string, 5> pad_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, 5> pad_mode_given{};
    std::array<int32_t, 5> pad_mode{1, 1, 1, 1, 1};
    std::array<bool, 5> pad_deadzone_given{};
    std::array<int32_t, 5> pad_deadzone{3277, 3277, 3277, 3277, 3277};
    bool deadzone_given = false;
    int32_t deadzone = 3277;
    bool multitap_given = false;
    bool multitap = true;
    bool multitap_analog_given = false;
    bool multitap_analog = true;
    bool language_given = false;
    std::string language = "en";
    bool pelvorn_timing_mode_given = false;
    std::string pelvorn_timing_mode = "stock";
    bool extra_early_given = false;
    int32_t extra_early = 0;
    bool extra_late_given = false;
    int32_t extra_late = 0;
};

// Reads settings.toml; never throws for a missing file, a syntax error or a bad value.
UserSettings load_user_settings(const std::filesystem::path &path);

// Writes the given settings in the fixed layout, replacing the file whole. True when the new file
// is in place; false (the old file untouched) when it could not be written.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings);

// The form a configured path is stored in: relative to folder when it lies inside it, else
// unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path &path, const std::filesystem::path &folder);

// Sets one boolean of game.toml's [controller] table in place, keeping the rest of the file.
bool upsert_game_toml_controller_bool(const std::filesystem::path &game_toml, const char *key, bool value);

// What start-up tells the player after moving a broken settings.toml aside.
struct BrokenSettingsNotice {
    bool moved = false;             // the file now lies at backup_path
    std::filesystem::path backup_path;
    std::string title;              // "Settings file ignored"
    std::string text;
};

// Moves a settings file with a TOML syntax error to "<path>.bad" (replacing an older one) so the
// player's text survives the next save, and builds the notice for stderr and the message box.
BrokenSettingsNotice set_aside_broken_settings(const std::filesystem::path &path);

} // namespace VandorielV4
