// settings.toml reader and writer (see user_settings.h).
//
// Every key is read inside its own guard, and a top-level name whose value is not a table (say
// "video = 5") counts as an absent table: nothing a player can type, short of broken TOML, makes
// the reader fail. Only accepted values set their "given" flag; start-up applies given values
// over the title's defaults.

#include "config/user_settings.h"

#include "core/host_file.h"
#include "core/toml_text.h"
#include "config/config_helpers.h"
#include "config/runtime_options.h"
#include "config/toml_access.h"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

namespace VandorielV4 {
namespace fs = std::filesystem;

namespace {

// The sub-table name of the root, or null when it is absent or not a table.
const toml::value *table(const toml::value &root, const char *name)
{
    // lookup throws on a root that is not a table, and nothing here catches that, so
    // load_user_settings checks root.is_table() before its first call.
    const toml::value *t = toml_access::lookup(root, name);
    return t && t->is_table() ? t : nullptr;
}

// Reads key as T; false when absent or of another TOML type.
template <class T>
bool get(const toml::value &t, const char *key, T &out)
{
    // opt assigns only after the typed conversion has succeeded, so a key of the wrong type leaves
    // out as it was. Callers depend on this: they pass settings fields directly, or uninitialized
    // locals that they read only after a true result.
    try {
        return toml_access::opt(t, key, out);
    } catch (const std::exception &) {
        return false;
    }
}

// Reads an integer or a float as a double. The writer depends on this: a strength of 1.0 is
// printed as 1, which TOML reads back as an integer.
bool get_number(const toml::value &t, const char *key, double &out)
{
    try {
        // toml_number needs the key to be present, so absence is tested first instead of being
        // left to the catch.
        if (!toml_access::lookup(t, key)) return false;
        out = toml_number(t, key);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A missing key or a wrong type leaves both the value and the flag alone, so start-up goes on
// using the title's default.
void read_bool(const toml::value &t, const char *key, bool &given, bool &value)
{
    if (get(t, key, value)) given = true;
}

// The number is checked as 64 bits and narrowed only afterwards: 4294967936 narrowed first would
// turn into 640 and pass the window_width check. Both bounds are inclusive and must fit an
// int32_t. A value outside them is dropped, not clamped.
void read_int_range(const toml::value &t, const char *key, int64_t lo, int64_t hi, bool &given, int32_t &value)
{
    int64_t v;
    if (get(t, key, v) && v >= lo && v <= hi) {
        value = static_cast<int32_t>(v);
        given = true;
    }
}

// An empty string counts as not set: the flag stays down and the title's default is kept instead
// of being blanked.
void read_non_empty(const toml::value &t, const char *key, bool &given, std::string &value)
{
    std::string s;
    if (get(t, key, s) && !s.empty()) {
        value = s;
        given = true;
    }
}

// The same rule as read_non_empty, for paths. The text is stored as typed; nothing here resolves a
// relative path against the settings folder.
void read_non_empty_path(const toml::value &t, const char *key, bool &given, fs::path &value)
{
    std::string s;
    if (get(t, key, s) && !s.empty()) {
        value = s;
        given = true;
    }
}

// One accepted spelling and its code. Several names may share a code, and the codes need not be
// contiguous, which is why a table of pairs is searched instead of an array being indexed.
struct Name {
    const char *name;
    int code;
};
// N is deduced from the table, so a new spelling needs only a new row on the reading side.
// Matching is exact and case-sensitive: for the renderer, "opengl" gives 1, while "OpenGL" matches
// nothing and leaves value and flag unchanged.
template <size_t N>
void read_enum(const toml::value &t, const char *key, const Name (&names)[N], bool &given, int &value)
{
    std::string s;
    if (!get(t, key, s)) return;
    for (const Name &n : names)
        if (s == n.name) {
            value = n.code;
            given = true;
            return;
        }
}

// An integer is a line count; a string goes through psx_ir_parse. The integer form starts at 2
// because 1 is the code for native and -1 the one for display, and those are asked for by name. An
// integer outside 2..8640 is dropped without trying the string form.
void read_resolution(const toml::value &t, const char *key, bool &given, int32_t &value)
{
    int64_t n;
    std::string s;
    int32_t enc;
    if (get(t, key, n)) {
        if (n >= 2 && n <= 8640) {
            value = static_cast<int32_t>(n);
            given = true;
        }
    } else if (get(t, key, s) && psx_ir_parse(s.c_str(), &enc)) {
        value = enc;
        given = true;
    }
}

// The nearest candidate; a tie goes to the smaller one, values beyond the ends to the end.
template <size_t N>
int32_t snap(int32_t v, const int32_t (&candidates)[N])
{
    // The strict comparison in the loop keeps the earlier entry on a tie, so the candidates must
    // be in ascending order for the smaller one to win. With the rewind depths, 125 is 25 away
    // from both 100 and 150 and becomes 100.
    int32_t best = candidates[0];
    // The difference is taken in 64 bits, since a very large negative v minus a positive candidate
    // would overflow an int32_t.
    int64_t best_dist = std::llabs(static_cast<int64_t>(v) - best);
    for (int32_t c : candidates) {
        const int64_t d = std::llabs(static_cast<int64_t>(v) - c);
        if (d < best_dist) {
            best = c;
            best_dist = d;
        }
    }
    return best;
}

// Fills the [video] group key by key. The reads are independent, so one bad value costs only its
// own setting. The locals n, d, b and str serve the keys that need more than a range or name test,
// and are meaningful only after the read that filled them returned true.
void read_video(const toml::value &t, UserSettings &s)
{
    // These codes must agree with the enumeration in runtime_options.h and with the names
    // save_user_settings writes. A name the writer uses but this table lacks would be ignored on
    // the next load, and the player's choice lost.
    static constexpr Name kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    static constexpr Name kTexFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    static constexpr Name kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    static constexpr Name kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    // Codes 0 and 1 have two spellings each. The writer knows one of each, so a hand-typed "off"
    // comes back as "immediate" after a save, and "vsync" as "on", with the same meaning.
    static constexpr Name kVsync[] = {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}};
    static constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};
    static constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};

    int64_t n;
    double d;
    bool b;
    std::string str;
    read_enum(t, "renderer", kRenderer, s.renderer_given, s.renderer);
    read_int_range(t, "supersampling", 1, 32, s.supersampling_given, s.supersampling);
    read_resolution(t, "internal_resolution", s.internal_resolution_given, s.internal_resolution);
    read_bool(t, "dynamic_resolution", s.dynamic_resolution_given, s.dynamic_resolution);
    read_resolution(t, "dynamic_resolution_min", s.dynamic_resolution_min_given, s.dynamic_resolution_min);
    read_int_range(t, "window_width", 640, 7680, s.window_width_given, s.window_width);
    read_bool(t, "antialiasing", s.antialiasing_given, s.antialiasing);
    read_enum(t, "texture_filtering", kTexFilter, s.texture_filtering_given, s.texture_filtering);
    read_enum(t, "fmv_filter", kFmvFilter, s.fmv_filter_given, s.fmv_filter);
    read_bool(t, "geometry_correction", s.geometry_correction_given, s.geometry_correction);
    read_bool(t, "perspective_texturing", s.perspective_texturing_given, s.perspective_texturing);
    read_enum(t, "crt_filter", kCrt, s.crt_filter_given, s.crt_filter);
    read_bool(t, "scanlines", s.scanlines_given, s.scanlines);
    // Clamped instead of refused, unlike the integer ranges: 1.7 becomes 1.0 and -0.2 becomes 0.0,
    // and the key still counts as given.
    if (get_number(t, "scanline_strength", d)) {
        s.scanline_strength = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
        s.scanline_strength_given = true;
    }
    if (get_number(t, "fov_scale", d)) {
        s.fov_scale = d; // start-up checks the range and says so
        s.fov_scale_given = true;
    }
    read_bool(t, "auto_skip_fmv", s.auto_skip_fmv_given, s.auto_skip_fmv);
    read_bool(t, "turbo_loads", s.turbo_loads_given, s.turbo_loads);
    read_bool(t, "fast_boot", s.fast_boot_given, s.fast_boot);
    read_bool(t, "bios_hle", s.bios_hle_given, s.bios_hle);
    // Takes an integer 0..2 or a boolean, where true is 1. An integer outside the range, say 7,
    // becomes 0 and still counts as given. The boolean is tried second because a TOML boolean does
    // not convert to an integer, so the first read simply fails for it.
    if (get(t, "fullscreen", n)) {
        s.fullscreen = n >= 0 && n <= 2 ? static_cast<int32_t>(n) : 0;
        s.fullscreen_given = true;
    } else if (get(t, "fullscreen", b)) {
        s.fullscreen = b ? 1 : 0;
        s.fullscreen_given = true;
    }
    read_bool(t, "low_latency_input", s.low_latency_input_given, s.low_latency_input);
    read_bool(t, "render_thread", s.render_thread_given, s.render_thread);
    read_bool(t, "present_thread", s.present_thread_given, s.present_thread);
    read_bool(t, "frame_generation", s.frame_generation_given, s.frame_generation);
    read_enum(t, "vsync", kVsync, s.vsync_given, s.vsync);
    read_bool(t, "frame_interpolation", s.frame_interpolation_given, s.frame_interpolation);
    // Zero and rates from 90 up are accepted. Another rate, say 60, still lands in the value field
    // but leaves the flag false, so users of the number must check the flag first.
    if (get(t, "frame_interpolation_fps", n)) {
        s.frame_interpolation_fps = static_cast<int32_t>(n);
        s.frame_interpolation_fps_given = s.frame_interpolation_fps == 0 || s.frame_interpolation_fps >= 90;
    }
    // The settings fields themselves are the parser's outputs, and the flag goes up only when it
    // accepts the text: "16:9" stores 16 and 9, while "40:10" is wider than 32:9 and is refused.
    if (get(t, "aspect_ratio", str) && parse_aspect_ratio(str, s.aspect_ratio_width, s.aspect_ratio_height))
        s.aspect_ratio_given = true;
    read_bool(t, "adaptive_view", s.adaptive_view_given, s.adaptive_view);
    read_bool(t, "rewind", s.rewind_given, s.rewind);
    // A depth between the supported steps is moved to the nearest one instead of being refused:
    // 180 is 20 away from 200 and 30 away from 150, so it becomes 200.
    if (get(t, "rewind_depth", n)) {
        s.rewind_depth = snap(static_cast<int32_t>(n), kRewindDepths);
        s.rewind_depth_given = true;
    }
    // Rounded the same way: 10 is 2 away from both 8 and 12 and becomes 8, and 60 becomes 15.
    if (get(t, "rewind_interval", n)) {
        s.rewind_interval = snap(static_cast<int32_t>(n), kRewindIntervals);
        s.rewind_interval_given = true;
    }
}

// Reads the keys of the five pads first and the shared keys after them, because the shared dead
// zone may fill only those pads that have none of their own.
void read_controller(const toml::value &t, UserSettings &s)
{
    // Index p stands for player p + 1 in these four tables. The writer builds its key names from
    // the number instead, so a renamed key must be changed in both places.
    static constexpr const char *kDevice[] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
    static constexpr const char *kAnalog[] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
    static constexpr const char *kMode[] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
    static constexpr const char *kDeadzone[] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                                "p5_deadzone"};
    for (int p = 0; p < 5; ++p) {
        bool b;
        std::string str;
        read_non_empty(t, kDevice[p], s.pad_device_given[p], s.pad_device[p]);
        // The older analog flag counts as a mode choice; the mode key, read after it, wins.
        if (get(t, kAnalog[p], b)) {
            s.pad_mode[p] = b ? kPadModeAnalog : kPadModeDigital;
            s.pad_mode_given[p] = true;
        }
        // Any string here counts as a choice and replaces what the analog flag set. A mode of
        // another TOML type is ignored, which leaves the analog flag's result in place.
        if (get(t, kMode[p], str)) {
            s.pad_mode[p] = pad_mode_from_settings_string(str, kPadModeAnalog);
            s.pad_mode_given[p] = true;
        }
        read_int_range(t, kDeadzone[p], 0, 32767, s.pad_deadzone_given[p], s.pad_deadzone[p]);
    }
    read_bool(t, "multitap", s.multitap_given, s.multitap);
    read_bool(t, "multitap_analog", s.multitap_analog_given, s.multitap_analog);
    read_int_range(t, "deadzone", 0, 32767, s.deadzone_given, s.deadzone);
    // With deadzone = 4000 and p2_deadzone = 9000, pad 2 keeps 9000 and the other four get 4000. A
    // pad whose own value was out of range counts as having none and takes the shared one. The
    // filled pads are marked as given, so a later save writes a line for each of them.
    if (s.deadzone_given)
        for (int p = 0; p < 5; ++p)
            if (!s.pad_deadzone_given[p]) {
                s.pad_deadzone[p] = s.deadzone;
                s.pad_deadzone_given[p] = true;
            }
}

// --- writing ---------------------------------------------------------------------------------

class SettingsWriter {
public:
    // The classic locale fixes the number format whatever the global locale is. Another locale
    // could print 0.5 as 0,5 or 1080 as 1,080, and TOML reads neither as that number.
    SettingsWriter() { out_.imbue(std::locale::classic()); }

    // Appends text as it is, for headers and comments; nothing is quoted or checked, so the caller
    // must pass finished TOML.
    void raw(const std::string &s) { out_ << s; }
    // The prefix carries the key, the equals sign and the padding. Floating-point values get the
    // stream's default six significant digits, so 0.123456789 is stored as 0.123457.
    template <class T>
    void plain(const char *prefix, const T &value)
    {
        out_ << prefix << value << "\n";
    }
    // For a bool this overload is preferred to the template. Without it a flag would be printed as
    // 1 or 0, a TOML integer that read_bool refuses on the next load.
    void plain(const char *prefix, bool value) { out_ << prefix << (value ? "true" : "false") << "\n"; }
    // A quoted line. TOML can hold only UTF-8 text: a value that is not (a path with stray bytes)
    // is left out rather than written as a line that would make the whole file unreadable.
    void quoted(const std::string &prefix, const std::string &value)
    {
        if (text_is_utf8(value)) out_ << prefix << toml_basic_string(value) << "\n";
    }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// Turns an encoded resolution back into a name that psx_ir_parse accepts. Null means the value has
// no name, and the caller then decides whether it can be written as a number.
const char *resolution_name(int32_t v)
{
    switch (v) {
    case -1: return "display";
    case 1: return "native";
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4k";
    case 2880: return "5k";
    case 4320: return "8k";
    default: return nullptr;
    }
}

void write_resolution(SettingsWriter &w, const char *prefix, int32_t v)
{
    // Writes one of the two forms read_resolution takes: 2160 becomes the string "4k", 900 the
    // bare integer 900. A value that is neither named nor a line count, such as 0, writes no line,
    // so the key is absent on the next load.
    if (const char *name = resolution_name(v)) w.quoted(prefix, name);
    else if (v >= 2 && v <= 8640) w.plain(prefix, v);
}

// A path below the settings folder is shortened to its relative form; others keep their full form.
// Backslashes become forward slashes, which Windows accepts as separators too.
std::string stored_form(const fs::path &p, const fs::path &folder)
{
    std::string s = relative_to_folder(p, folder).string();
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

} // namespace

// Gives a default-constructed object when the path is empty or no file is there. Otherwise every
// table found is read into the same object, and an absent table leaves its group at the defaults
// with no flag set.
UserSettings load_user_settings(const fs::path &path)
{
    UserSettings s;
    std::error_code ec;
    // This form of exists does not throw; when the query itself fails it returns false, and the
    // file is treated as absent.
    if (path.empty() || !fs::exists(path, ec)) return s;
    toml::value root;
    try {
        std::string text;
        if (!toml_access::read_file(path, text)) throw std::runtime_error("unreadable");
        root = toml_access::parse_text(text, path.string());
    } catch (const std::exception &) {
        // A fresh object goes back with nothing but syntax_error changed. That flag is how a
        // caller tells a file that had to be ignored from one that is not there.
        UserSettings broken;
        broken.syntax_error = true;
        return broken;
    }
    if (!root.is_table()) return s;

    if (const toml::value *t = table(root, "video")) read_video(*t, s);
    if (const toml::value *t = table(root, "audio")) {
        int64_t n;
        if (get(*t, "frequency", n)) {
            const int32_t f = static_cast<int32_t>(n);
            // The rate must be one of these four; nothing is rounded to the nearest, so 22050
            // leaves the frequency unset.
            if (f == 32000 || f == 32040 || f == 44100 || f == 48000) {
                s.frequency = f;
                s.frequency_given = true;
            }
        }
        read_bool(*t, "spu_hq", s.spu_hq_given, s.spu_hq);
    }
    if (const toml::value *t = table(root, "hotkeys")) {
        read_int_range(*t, "rewind_pad", 0, 2098151, s.rewind_pad_given, s.rewind_pad);
        read_int_range(*t, "save_state_menu_pad", 0, 2098151, s.save_state_menu_pad_given, s.save_state_menu_pad);
        read_int_range(*t, "fast_forward_pad", 0, 2098151, s.fast_forward_pad_given, s.fast_forward_pad);
        read_int_range(*t, "fast_forward_toggle_pad", 0, 2098151, s.fast_forward_toggle_pad_given,
                       s.fast_forward_toggle_pad);
    }
    if (const toml::value *t = table(root, "launcher")) read_bool(*t, "skip_launcher", s.skip_launcher_given, s.skip_launcher);
    if (const toml::value *t = table(root, "netplay")) {
        read_non_empty(*t, "player_name", s.player_name_given, s.player_name);
        read_non_empty(*t, "lobby_url", s.lobby_url_given, s.lobby_url);
    }
    if (const toml::value *t = table(root, "bios")) read_non_empty_path(*t, "path", s.bios_path_given, s.bios_path);
    if (const toml::value *t = table(root, "disc")) {
        read_non_empty_path(*t, "path", s.disc_path_given, s.disc_path);
        int64_t n;
        if (get(*t, "selected", n)) {
            const int32_t sel = static_cast<int32_t>(n);
            // 1 is the lowest selection: 0 and -3 are both stored as 1 and still count as given.
            s.disc_selected = sel < 2 ? 1 : sel;
            s.disc_selected_given = true;
        }
    }
    if (const toml::value *t = table(root, "memcard")) {
        read_non_empty_path(*t, "dir", s.memcard_dir_given, s.memcard_dir);
        read_non_empty_path(*t, "card1", s.memcard_card1_given, s.memcard_card1);
        read_non_empty_path(*t, "card2", s.memcard_card2_given, s.memcard_card2);
        read_bool(*t, "enable1", s.memcard_enable1_given, s.memcard_enable1);
        read_bool(*t, "enable2", s.memcard_enable2_given, s.memcard_enable2);
    }
    if (const toml::value *t = table(root, "localization")) read_non_empty(*t, "language", s.language_given, s.language);
    if (const toml::value *t = table(root, "pelvorn_timing")) {
        std::string mode;
        if (get(*t, "mode", mode)) {
            // The mode is lower-cased before the comparison and stored that way, so "Stock" is
            // kept as "stock". The names read by read_enum get no such treatment. An unknown word
            // leaves the mode unset.
            mode = ascii_lower(mode);
            for (const char *m : {"off", "easy", "stock", "medium", "custom", "permissive"})
                if (mode == m) {
                    s.pelvorn_timing_mode = mode;
                    s.pelvorn_timing_mode_given = true;
                }
        }
        read_int_range(*t, "extra_early", 0, 60, s.extra_early_given, s.extra_early);
        read_int_range(*t, "extra_late", 0, 60, s.extra_late_given, s.extra_late);
    }
    if (const toml::value *t = table(root, "controller")) read_controller(*t, s);
    return s;
}

// Builds the whole text in memory and replaces the file with it, so hand-written comments and
// unknown keys do not survive a save. A value without its given flag is left out, which keeps the
// title's default in force for it. The result is that of the final write.
bool save_user_settings(const fs::path &path, const UserSettings &s)
{
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        // An error in creating the folder is not reported here; it shows up as a failed write at
        // the end.
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    SettingsWriter w;
    // The text ends with the [video] header, so every line up to the next header belongs to that
    // table, and a new key must be written within its own table's block. [video] and [audio] are
    // written even when empty; an empty table reads back as nothing given.
    w.raw("# vandoriel user settings - written by the launcher. Safe to hand-edit.\n"
          "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n");
    if (s.renderer_given)
        w.quoted("renderer          = ", s.renderer == 2 ? "vulkan" : (s.renderer == 1 ? "opengl" : "software"));
    if (s.supersampling_given) w.plain("supersampling     = ", s.supersampling);
    if (s.internal_resolution_given) write_resolution(w, "internal_resolution = ", s.internal_resolution);
    if (s.dynamic_resolution_given) w.plain("dynamic_resolution = ", s.dynamic_resolution);
    if (s.dynamic_resolution_min_given) write_resolution(w, "dynamic_resolution_min = ", s.dynamic_resolution_min);
    if (s.window_width_given) w.plain("window_width      = ", s.window_width);
    if (s.antialiasing_given) w.plain("antialiasing      = ", s.antialiasing);
    if (s.texture_filtering_given)
        w.quoted("texture_filtering = ",
                 s.texture_filtering == 3 ? "xbr" : (s.texture_filtering != 0 ? "bilinear" : "nearest"));
    if (s.fmv_filter_given) {
        static constexpr const char *kNames[] = {"nearest", "bilinear", "sharp"};
        // The range is tested before the array is indexed. Code 3 has no entry and is written by
        // the fallback, as is any code outside 0..3.
        w.quoted("fmv_filter        = ", s.fmv_filter >= 0 && s.fmv_filter <= 2 ? kNames[s.fmv_filter] : "bicubic");
    }
    if (s.geometry_correction_given) w.plain("geometry_correction   = ", s.geometry_correction);
    if (s.perspective_texturing_given) w.plain("perspective_texturing = ", s.perspective_texturing);
    if (s.crt_filter_given) {
        static constexpr const char *kNames[] = {"raw", "crt", "composite", "trinitron"};
        w.quoted("crt_filter        = ", s.crt_filter >= 1 && s.crt_filter <= 3 ? kNames[s.crt_filter] : "raw");
    }
    if (s.scanlines_given) w.plain("scanlines         = ", s.scanlines);
    if (s.scanline_strength_given) w.plain("scanline_strength = ", s.scanline_strength);
    if (s.fov_scale_given) w.plain("fov_scale         = ", s.fov_scale);
    if (s.auto_skip_fmv_given) w.plain("auto_skip_fmv     = ", s.auto_skip_fmv);
    if (s.fast_boot_given) w.plain("fast_boot         = ", s.fast_boot);
    if (s.bios_hle_given) w.plain("bios_hle          = ", s.bios_hle);
    if (s.fullscreen_given) w.plain("fullscreen        = ", s.fullscreen);
    if (s.low_latency_input_given) w.plain("low_latency_input = ", s.low_latency_input);
    if (s.render_thread_given) w.plain("render_thread = ", s.render_thread);
    if (s.present_thread_given) w.plain("present_thread = ", s.present_thread);
    if (s.frame_generation_given) w.plain("frame_generation = ", s.frame_generation);
    if (s.vsync_given)
        w.quoted("vsync             = ",
                 s.vsync == 0 ? "immediate" : (s.vsync < 0 ? "adaptive" : (s.vsync == 2 ? "vrr" : "on")));
    if (s.frame_interpolation_given) w.plain("frame_interpolation = ", s.frame_interpolation);
    if (s.frame_interpolation_fps_given) w.plain("frame_interpolation_fps = ", s.frame_interpolation_fps);
    if (s.aspect_ratio_given)
        w.quoted("aspect_ratio      = ", fmt::format("{}:{}", s.aspect_ratio_width, s.aspect_ratio_height));
    if (s.adaptive_view_given) w.plain("adaptive_view     = ", s.adaptive_view);
    if (s.rewind_given) w.plain("rewind            = ", s.rewind);
    if (s.rewind_depth_given) w.plain("rewind_depth      = ", s.rewind_depth);
    if (s.rewind_interval_given) w.plain("rewind_interval   = ", s.rewind_interval);

    w.raw("\n[audio]\n");
    if (s.frequency_given) w.plain("frequency = ", s.frequency);
    if (s.spu_hq_given) w.plain("spu_hq = ", s.spu_hq);

    // The header is written only when a key will follow it. The condition must name every flag
    // used inside the block, or a key given on its own would not be saved; the same holds for the
    // conditional tables below.
    if (s.rewind_pad_given || s.save_state_menu_pad_given || s.fast_forward_pad_given ||
        s.fast_forward_toggle_pad_given) {
        w.raw("\n[hotkeys]\n");
        if (s.rewind_pad_given) w.plain("rewind_pad = ", s.rewind_pad);
        if (s.save_state_menu_pad_given) w.plain("save_state_menu_pad = ", s.save_state_menu_pad);
        if (s.fast_forward_pad_given) w.plain("fast_forward_pad = ", s.fast_forward_pad);
        if (s.fast_forward_toggle_pad_given) w.plain("fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    }
    if (s.skip_launcher_given) {
        w.raw("\n[launcher]\n");
        w.plain("skip_launcher = ", s.skip_launcher);
    }
    // read_non_empty ignores an empty string on load, so none is written, and the header is
    // dropped when neither value is left.
    const bool player = s.player_name_given && !s.player_name.empty();
    const bool lobby = s.lobby_url_given && !s.lobby_url.empty();
    if (player || lobby) {
        w.raw("\n[netplay]\n");
        if (player) w.quoted("player_name = ", s.player_name);
        if (lobby) w.quoted("lobby_url = ", s.lobby_url);
    }
    if (s.bios_path_given) {
        w.raw("\n[bios]\n");
        w.quoted("path = ", stored_form(s.bios_path, folder));
    }
    if (s.disc_path_given || s.disc_selected_given) {
        w.raw("\n[disc]\n");
        if (s.disc_path_given) w.quoted("path = ", stored_form(s.disc_path, folder));
        if (s.disc_selected_given) w.plain("selected = ", s.disc_selected);
    }
    if (s.memcard_dir_given || s.memcard_card1_given || s.memcard_card2_given || s.memcard_enable1_given ||
        s.memcard_enable2_given) {
        w.raw("\n[memcard]\n");
        if (s.memcard_dir_given) w.quoted("dir     = ", stored_form(s.memcard_dir, folder));
        if (s.memcard_card1_given) w.quoted("card1   = ", stored_form(s.memcard_card1, folder));
        if (s.memcard_card2_given) w.quoted("card2   = ", stored_form(s.memcard_card2, folder));
        if (s.memcard_enable1_given) w.plain("enable1 = ", s.memcard_enable1);
        if (s.memcard_enable2_given) w.plain("enable2 = ", s.memcard_enable2);
    }
    bool any_pad = s.deadzone_given || s.multitap_given || s.multitap_analog_given;
    // One flag on one of the five pads is enough to open the table, even when no shared controller
    // key was given.
    for (int p = 0; p < 5; ++p) any_pad = any_pad || s.pad_device_given[p] || s.pad_mode_given[p] || s.pad_deadzone_given[p];
    if (any_pad) {
        w.raw("\n[controller]\n");
        for (int p = 0; p < 5; ++p) {
            const int n = p + 1;
            if (s.pad_device_given[p]) w.quoted(fmt::format("p{}_device = ", n), s.pad_device[p]);
            // Only the mode key is written. A file that still uses p1_analog therefore carries
            // p1_mode after its next save, with the same choice.
            if (s.pad_mode_given[p]) w.quoted(fmt::format("p{}_mode   = ", n), pad_mode_to_string(s.pad_mode[p]));
            if (s.pad_deadzone_given[p]) w.plain(fmt::format("p{}_deadzone = ", n).c_str(), s.pad_deadzone[p]);
        }
        if (s.multitap_given) w.plain("multitap  = ", s.multitap);
        if (s.multitap_analog_given) w.plain("multitap_analog = ", s.multitap_analog);
        if (s.deadzone_given || s.pad_deadzone_given[0])
            w.plain("deadzone  = ", s.pad_deadzone_given[0] ? s.pad_deadzone[0] : s.deadzone);
    }
    if (s.language_given) {
        w.raw("\n[localization]\n");
        w.quoted("language = ", s.language);
    }
    if (s.pelvorn_timing_mode_given || s.extra_early_given || s.extra_late_given) {
        w.raw("\n[pelvorn_timing]\n");
        if (s.pelvorn_timing_mode_given) w.quoted("mode = ", s.pelvorn_timing_mode);
        if (s.extra_early_given) w.plain("extra_early = ", s.extra_early);
        if (s.extra_late_given) w.plain("extra_late = ", s.extra_late);
    }
    return host_write_file_atomic(path, w.str());
}

// Shortens an absolute path that lies in folder and returns any other path as it came, including
// when a step fails. With folder /games/x, /games/x/bios/a.bin becomes bios/a.bin, while
// /games/y/a.bin would be ../y/a.bin and is returned in full.
fs::path relative_to_folder(const fs::path &path, const fs::path &folder)
{
    if (path.empty() || folder.empty() || !host_path_is_absolute(path)) return path;
    std::error_code ec;
    // weakly_canonical resolves links and dot parts in the portion that exists and tolerates a
    // tail that does not, so a file not yet created still works. Both sides go through it, because
    // a resolved path compared with an unresolved one could miss their common start.
    const fs::path canon_folder = fs::weakly_canonical(folder, ec);
    if (ec) return path;
    const fs::path canon_path = fs::weakly_canonical(path, ec);
    if (ec) return path;
    const fs::path rel = canon_path.lexically_relative(canon_folder);
    // An empty result means there is no relative form, for instance between two Windows drives. A
    // first part of ".." means the path lies outside the folder.
    if (rel.empty() || host_path_is_absolute(rel) || *rel.begin() == "..") return path;
    return rel;
}

// Sets key to true or false under [controller] by editing lines, not by writing out a parsed
// document, so the comments, order and other keys of the file are kept. The key is written without
// quotes and must be a bare TOML key. A null or empty key returns false before the file is
// touched.
bool upsert_game_toml_controller_bool(const fs::path &game_toml, const char *key, bool value)
{
    if (!key || !*key) return false;
    std::string text;
    toml_access::read_file(game_toml, text); // a missing file reads as empty
    const std::string new_line = fmt::format("{} = {}", key, value ? "true" : "false");

    std::vector<std::string> lines;
    // The last piece ends at text.size(), which puts start one past it and stops the loop. The
    // test is <= so that an empty text still yields one empty piece, which is taken off after the
    // loop together with the piece behind a final line end.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The carriage return is dropped so that later tests see the bare line. When an existing
        // section is edited, the lines are joined with plain line feeds, so CRLF line ends become
        // LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // Splitting "a\nb\n" gives a last empty piece for the final line end; it is restored below.
    const bool ends_with_newline = !text.empty() && text.back() == '\n';
    if (ends_with_newline || text.empty()) lines.pop_back();

    const auto first_non_blank = [](const std::string &l) { return l.find_first_not_of(" \t"); };
    // A line whose first character after blanks is [ marks the start of another table, subtables
    // and arrays of tables included; this is what keeps the key search inside its own section.
    const auto is_header = [&](const std::string &l) {
        const size_t i = first_non_blank(l);
        return i != std::string::npos && l[i] == '[';
    };
    // lines.size() stands for "no such section" and is tested as that below.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_header(lines[i])) continue;
        const size_t open = lines[i].find('['), close = lines[i].find(']');
        // The text between the first [ and the first ] must be exactly controller:
        // [controller.extra] does not match, nor does [[controller]], whose text would be
        // "[controller". A comment after the bracket does no harm.
        if (close != std::string::npos && close > open && lines[i].substr(open + 1, close - open - 1) == "controller") {
            header = i;
            break;
        }
    }
    std::string out;
    // Without the section, the existing text is kept byte for byte and a new section is appended.
    // A missing final line end is added first, so that a blank line separates the header from what
    // precedes it.
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t end = header + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        bool replaced = false;
        // Starts at the header, so a key added to an empty section goes right beneath it. It moves
        // down over keys and comments but not over blank lines, so a new key lands before the gap
        // that separates the next table.
        size_t last_non_blank = header;
        const std::string k = key;
        for (size_t i = header + 1; i < end; ++i) {
            const size_t b = first_non_blank(lines[i]);
            if (b == std::string::npos) continue;
            last_non_blank = i;
            if (lines[i][b] == '#') continue;
            const std::string rest = lines[i].substr(b);
            // The name must be followed by = directly or after one space, so multitap does not
            // match the line "multitap_analog = true". Only the first match is changed, and the
            // whole line is replaced, with its indentation and any trailing comment.
            if (!replaced && rest.compare(0, k.size(), k) == 0 &&
                (rest.compare(k.size(), 2, " =") == 0 || rest.compare(k.size(), 1, "=") == 0)) {
                lines[i] = new_line;
                replaced = true;
            }
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_non_blank) + 1, new_line);
        // Line feeds go between the lines, and a final one is added only if the file had one, so
        // an unterminated last line stays that way.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ends_with_newline) out += '\n';
    }
    return host_write_file_atomic(game_toml, out);
}

// Moves the unreadable file out of the way and builds the message for the player. The move matters
// because save_user_settings replaces whatever is at its path, and the player's text would be lost
// with the next save there.
BrokenSettingsNotice set_aside_broken_settings(const fs::path &path)
{
    BrokenSettingsNotice n;
    n.title = "Settings file ignored";
    n.backup_path = path;
    n.backup_path += ".bad";
    std::error_code ec;
    // An earlier backup is removed first, so just the latest broken file is kept. The outcome of
    // the removal is not looked at: rename sets ec anew, and moved reports the rename alone.
    fs::remove(n.backup_path, ec);
    fs::rename(path, n.backup_path, ec);
    n.moved = !ec;
    n.text = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
             "BIOS/disc paths, everything).\n\n";
    // backup_path is filled in even when the rename failed, so check moved before using it; in
    // that case the message names the original path.
    n.text += n.moved ? "The broken file was preserved as:\n" + n.backup_path.string()
                      : "The broken file was left at:\n" + path.string();
    n.text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
              "settings.toml will be written).";
    return n;
}

} // namespace VandorielV4
