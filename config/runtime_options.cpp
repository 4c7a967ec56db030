// The option tables of game.toml (see runtime_options.h).
//
// Reading order matters: the first invalid value stops the read, so the tables are handled in a
// fixed order and the keys of each table in the order below; a later key of the same meaning
// (language in [runtime] after [localization], a pad mode key after the analog flags) wins.

#include "config/runtime_options.h"

#include "core/host_file.h"
#include "config/config_helpers.h"
#include "config/toml_access.h"

#include <cctype>
#include <cstdio>
#include <fmt/format.h>
#include <stdexcept>
#include <string>

namespace VandorielV4 {
namespace fs = std::filesystem;
using toml_access::fail;
using toml_access::lookup;
using toml_access::opt;

namespace {

// An optional integer key checked against lo..hi on its 64-bit value; message takes the value.
bool opt_int_range(const toml::value &t, const char *key, int64_t lo, int64_t hi, const char *msg, int64_t &out)
{
    int64_t v;
    if (!opt(t, key, v)) return false;
    // Checking before any narrowing matters: 65537 for a 16-bit port would otherwise turn into 1
    // and pass. The code after fail relies on it not returning.
    if (v < lo || v > hi) fail(fmt::format(fmt::runtime(msg), v));
    out = v;
    return true;
}

template <class Field>
bool opt_int_into(const toml::value &t, const char *key, int64_t lo, int64_t hi, const char *msg, Field &field)
{
    int64_t v;
    if (!opt_int_range(t, key, lo, hi, msg, v)) return false;
    field = static_cast<Field>(v);
    return true;
}

// A string key whose value must be one of a fixed set of names (compared exactly).
struct Name {
    const char *name;
    // The value stored in the config field. Two names may share a code, which makes them synonyms,
    // as "off" and "immediate" are for vsync.
    int code;
};
// Looks the string up in the table and stores the matching code; an absent key leaves the field
// alone. The array reference lets the compiler deduce N, so a table can grow without a separate
// count to maintain.
template <size_t N>
void opt_enum(const toml::value &t, const char *key, const Name (&names)[N], const std::string &msg_prefix,
              bool with_value, int &field)
{
    std::string s;
    if (!opt(t, key, s)) return;
    for (const Name &n : names)
        if (s == n.name) {
            field = n.code;
            return;
        }
    // With with_value the prefix is expected to end in a colon and space, as the rejected text is
    // appended to it; otherwise the prefix is the complete message.
    fail(with_value ? msg_prefix + s : msg_prefix);
}

// internal_resolution and dynamic_resolution_min: an integer 2..8640 or a name / line count.
void opt_resolution(const toml::value &t, const char *key, const char *msg, int32_t &field)
{
    const toml::value *v = lookup(t, key);
    if (!v) return;
    if (v->is_integer()) {
        const int64_t n = v->as_integer();
        // The lower limit of 2 keeps plain numbers apart from the encoded names: psx_ir_parse
        // returns 1 for "native" and -1 for "display", and neither can be entered as an integer.
        if (n < 2 || n > 8640) fail(msg);
        field = static_cast<int32_t>(n);
        return;
    }
    int32_t enc = 0;
    // Text goes through psx_ir_parse, which takes the names and also quoted digits such as "1080".
    // A value that is neither integer nor string makes toml::get throw a type error.
    if (!psx_ir_parse(toml::get<std::string>(*v).c_str(), &enc)) fail(msg);
    field = enc;
}

// A check on the text alone, without touching the file system. Both slash kinds count as
// separators on every platform, so a profile is judged the same way everywhere. An empty string
// passes.
void check_project_relative(const std::string &s, const char *ctx)
{
    if (s.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", ctx));
    const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    const bool drive = s.size() >= 2 && s[1] == ':' &&
                       (std::isalpha(static_cast<unsigned char>(s[0])) || is_sep(s[0]));
    if ((!s.empty() && is_sep(s[0])) || drive) fail(fmt::format("{} must be project-relative", ctx));
    size_t start = 0;
    // The loop runs one step past the last character so that the final component is examined too.
    // In "a/../b" the separator at index 4 closes the component starting at 2, which is ".." and
    // fails, even though the path would resolve inside the project. "a..b" is one component and
    // passes.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || is_sep(s[i])) {
            if (s.compare(start, i - start, "..") == 0 && i - start == 2)
                fail(fmt::format("{} must stay inside the project", ctx));
            start = i + 1;
        }
    }
}

// Builds the route in a local and appends it after the checks, so rc never holds a half-read
// route. ctx names the table or list entry and starts each message.
void read_warm_route(const toml::value &route, const std::string &ctx, RuntimeConfig &rc)
{
    const toml::value *arm = lookup(route, "arm_lba");
    const toml::value *lbas = lookup(route, "lbas");
    if (!arm || !lbas) fail(ctx + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute r;
    const int64_t a = arm->as_integer();
    // The upper limit is the largest int32_t, so the cast below keeps the value.
    if (a < 0 || a > 0x7FFFFFFF) fail(fmt::format("{} arm_lba out of range: {}", ctx, a));
    r.arm_lba = static_cast<int32_t>(a);
    const auto &arr = lbas->as_array();
    // The list must not be empty, because the duplicate test below calls front() on it and on the
    // lists of earlier routes.
    if (arr.empty() || arr.size() > 64) fail(ctx + " lbas must contain 1..64 entries");
    for (const toml::value &e : arr) {
        const int64_t l = e.as_integer();
        if (l < 0 || l > 0x7FFFFFFF) fail(fmt::format("{} LBA out of range: {}", ctx, l));
        r.lbas.push_back(static_cast<uint32_t>(l));
    }
    int64_t rate;
    if (opt(route, "instant_max_per_frame", rate)) {
        if (rate < 1 || rate > 4096)
            fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", ctx, rate));
        r.instant_max_per_frame = static_cast<int32_t>(rate);
    }
    // A route is identified by its arm LBA together with its first LBA. Arm 100 with [200, 201]
    // clashes with arm 100 and [200, 300], but not with arm 100 and [201]. Routes from the
    // deprecated single table are compared as well, since they land in the same list.
    for (const auto &prev : rc.warm_cd_routes)
        if (prev.arm_lba == r.arm_lba && prev.lbas.front() == r.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", ctx, r.arm_lba, r.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(r));
}

void read_localization(const toml::value &t, RuntimeConfig &rc)
{
    opt(t, "language", rc.language);
    // Read second, so "default" wins over "language" when the table has both.
    opt(t, "default", rc.language);
    const toml::value *langs = lookup(t, "languages");
    // A missing list, or one that is not an array, is passed over without an error.
    if (!langs || !langs->is_array()) return;
    for (const toml::value &e : langs->as_array()) {
        std::string code;
        // An entry without a usable code is skipped and the rest are still read; one without a
        // label shows its code instead.
        if (!opt(e, "code", code) || code.empty()) continue;
        std::string label = code;
        opt(e, "label", label);
        rc.languages.push_back({code, label});
    }
}

// Many options here have a companion _given flag, which records that the file set the value. It
// lets later code tell an explicit setting from an untouched default even when the two are equal.
void read_runtime(const toml::value &t, const fs::path &project_root, RuntimeConfig &rc)
{
    int64_t v;
    std::string s;
    opt(t, "language", rc.language);
    if (opt_int_range(t, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}", v)) {
        rc.debug_port = static_cast<uint16_t>(v);
        rc.debug_port_given = true;
    }
    if (opt(t, "window_title", rc.window_title)) rc.window_title_given = true;
    if (opt(t, "controller", s)) {
        // Lowered before the comparison, so "DualShock" is accepted and the stored value is in
        // lower case. The error message therefore shows the lowered text too.
        s = ascii_lower(s);
        if (s != "digital" && s != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", s));
        rc.controller = s;
        rc.controller_given = true;
    }
    if (opt(t, "memcard_dir", s)) {
        // A relative directory is resolved against the project root, so the result does not depend
        // on the directory the program was started from.
        rc.memcard_dir = host_resolve(project_root, s);
        rc.memcard_dir_given = true;
    }
    if (opt(t, "disc_speed", rc.disc_speed)) rc.disc_speed_given = true;
    if (opt_int_range(t, "instant_max_per_frame", 1, 4096,
                      "[runtime] instant_max_per_frame out of range (1..4096): {}", v)) {
        rc.instant_max_per_frame = static_cast<uint32_t>(v);
        rc.instant_max_per_frame_given = true;
    }
    // Handled before the list form, so its route comes first in warm_cd_routes and a repeat in the
    // list is reported against the list entry.
    if (const toml::value *route = lookup(t, "warm_cd_route")) {
        std::fprintf(stderr, "vandoriel: warning: [runtime.warm_cd_route] is deprecated; use "
                             "[[runtime.warm_cd_routes]]\n");
        read_warm_route(*route, "[runtime.warm_cd_route]", rc);
    }
    if (const toml::value *routes = lookup(t, "warm_cd_routes")) {
        // An empty list is an error here, unlike leaving the key out, which simply adds no routes.
        if (!routes->is_array() || routes->as_array().empty() || routes->as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const auto &arr = routes->as_array();
        for (size_t i = 0; i < arr.size(); ++i) {
            if (!arr[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // The entry number in messages counts from zero.
            read_warm_route(arr[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
        }
    }
    opt(t, "fast_boot", rc.fast_boot);
    opt(t, "openbios", rc.openbios);
    opt(t, "bios_hle", rc.bios_hle);
    opt(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    opt(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    opt(t, "hle_scheduler", rc.hle_scheduler);
    opt(t, "overlay_cache", rc.overlay_cache);
    opt(t, "overlay_capture_history", rc.overlay_capture_history);
    if (opt(t, "overlay_capture_persist_dir", s)) {
        // Unlike memcard_dir, this path is stored as written rather than resolved, after the check
        // that it stays relative and has no ".." component.
        check_project_relative(s, "runtime.overlay_capture_persist_dir");
        rc.overlay_capture_persist_dir = s;
    }
    if (opt(t, "turbo_loads", rc.turbo_loads)) rc.turbo_loads_given = true;
    if (opt(t, "offer_turbo_loads", rc.offer_turbo_loads)) rc.offer_turbo_loads_given = true;
    opt(t, "turbo_audio_sink", rc.turbo_audio_sink);
    opt(t, "idle_skip", rc.idle_skip);
    if (opt(t, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd))
        rc.overlay_autocompile_cmd_given = !rc.overlay_autocompile_cmd.empty();
    if (opt(t, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc))
        rc.overlay_autocompile_cmd_tcc_given = !rc.overlay_autocompile_cmd_tcc.empty();
    opt(t, "overlay_backend", rc.overlay_backend);
    // The floor may be a hex string or a TOML integer. The integer is tested as 64 bits first,
    // since a KSEG address such as 0x80010000 exceeds the signed 32-bit range yet must be
    // accepted.
    if (const toml::value *floor = lookup(t, "overlay_region_floor")) {
        static constexpr const char *kMsg =
            "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
            "prefix allowed): ";
        uint32_t f;
        if (floor->is_string()) {
            f = parse_hex(floor->as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = floor->as_integer();
            if (n < 0 || n > 0xFFFFFFFFll) fail(fmt::format("{}{}", kMsg, n));
            f = static_cast<uint32_t>(n);
        }
        // Drops the top three address bits and the low 16 bits, so the range is tested on whole 64
        // KiB pages. 0x80012345 gives 0x10000 and passes; 0x80008000 gives 0 and fails. The field
        // keeps the address as written, with its prefix and low bits.
        const uint32_t phys_page = f & 0x1FFF0000u;
        if (phys_page < 0x10000u || phys_page > 0x7F0000u) fail(fmt::format("{}0x{:08X}", kMsg, f));
        rc.overlay_region_floor = f;
        rc.overlay_region_floor_given = true;
    }
    if (const toml::value *block = lookup(t, "overlay_native_block"))
        toml_access::append_hex_list(*block, "runtime.overlay_native_block", rc.overlay_native_block);
}

void read_pelvorn_timing(const toml::value &t, RuntimeConfig &rc)
{
    // Set as soon as the table exists, even when it is empty, so its presence can be told apart
    // from its values.
    rc.pelvorn_timing_present = true;
    std::string s;
    if (opt(t, "mode", s)) rc.pelvorn_timing_mode = ascii_lower(s);
    opt_int_into(t, "extra_early", 0, 60, "[pelvorn_timing] extra_early out of range (0..60): {}", rc.extra_early);
    opt_int_into(t, "extra_late", 0, 60, "[pelvorn_timing] extra_late out of range (0..60): {}", rc.extra_late);
}

// Reads one memory condition. addr and value are required; size defaults to 4 bytes and mask to
// all 32 bits, so a short entry compares a full word.
void read_gate_predicate(const toml::value &p, RuntimeConfig &rc)
{
    RuntimeConfig::GuestCycleScaleGatePred g;
    const int64_t addr = toml_access::req<int64_t>(p, "addr");
    const int64_t value = toml_access::req<int64_t>(p, "value");
    int64_t size = 4, mask = 0xFFFFFFFFll;
    opt(p, "size", size);
    opt(p, "mask", mask);
    // The four numbers are tested as 64-bit values before the casts below cut them to 32 bits. The
    // first one out of range, in this order, is named in the message.
    const std::pair<const char *, int64_t> checks[] = {{"addr", addr}, {"size", size}, {"mask", mask}, {"value", value}};
    for (const auto &[key, n] : checks)
        if (n < 0 || n > 0xFFFFFFFFll)
            fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    g.addr = static_cast<uint32_t>(addr);
    g.size = static_cast<uint32_t>(size);
    g.mask = static_cast<uint32_t>(mask);
    g.value = static_cast<uint32_t>(value);
    // Once size is known to be 1, 2 or 4, size - 1 is its alignment mask. Address 0x80010002
    // passes with size 2 but fails with size 4, because 2 & 3 is not zero. The other mask bits
    // reject physical addresses of 0x800000 and above, and the segment bits are left out of the
    // test.
    if ((g.size != 1 && g.size != 2 && g.size != 4) || (g.addr & (0x1F800000u | (g.size - 1))) != 0)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    rc.guest_cycle_scale_gate.push_back(g);
}

void read_timing(const toml::value &t, RuntimeConfig &rc)
{
    int64_t v;
    if (opt(t, "guest_cycle_scale", v)) {
        if (v < 1 || v > 64) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<uint32_t>(v);
    }
    opt(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    if (const toml::value *gate = lookup(t, "guest_cycle_scale_gate")) {
        // One table is taken as a single predicate, so a profile with one condition need not write
        // a list. Any other type must be an array, or as_array throws.
        if (gate->is_table()) {
            read_gate_predicate(*gate, rc);
        } else {
            const auto &arr = gate->as_array();
            if (arr.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
            // The as_table call discards its result: it is there to raise a type error for an
            // entry that is not a table before any key is looked up in it.
            for (const toml::value &p : arr) {
                (void)p.as_table();
                read_gate_predicate(p, rc);
            }
        }
    }
}

void read_video(const toml::value &t, const fs::path &project_root, RuntimeConfig &rc)
{
    static constexpr Name kAntialias[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
    // The codes need not be consecutive: this key offers no name for 2, so the numbers must not be
    // read as positions in the list.
    static constexpr Name kTexFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    static constexpr Name kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    static constexpr Name kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    static constexpr Name kTextureLod[] = {{"off", 0}, {"mipmap", 1}};
    // "scaled" is a synonym for "on". The error text for this key lists just the three distinct
    // settings.
    static constexpr Name kDithering[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
    static constexpr Name kSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
    static constexpr Name kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    static constexpr Name kFrameGen[] = {{"redraw", 0}, {"reprojection", 1}};
    static constexpr Name kVsync[] = {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}};

    int64_t v;
    std::string s;
    opt_int_into(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
    opt_int_into(t, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
                 rc.depth24_trailing_margin);
    opt_resolution(t, "internal_resolution",
                   "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                   "number of lines",
                   rc.internal_resolution);
    opt(t, "dynamic_resolution", rc.dynamic_resolution);
    opt_resolution(t, "dynamic_resolution_min",
                   "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                   "number of lines",
                   rc.dynamic_resolution_min);
    opt_int_into(t, "resolution_reference_lines", 120, 1024,
                 "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
    opt_int_into(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    opt(t, "antialiasing", rc.antialiasing);
    opt_enum(t, "antialiasing_mode", kAntialias, "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": ",
             true, rc.antialiasing_mode);
    // The key is looked up first because toml_number throws when it is missing, while these
    // options are optional.
    if (lookup(t, "bloom")) {
        const double b = toml_number(t, "bloom");
        // Written as a negated range so that a TOML nan is refused too: comparisons with NaN are
        // false, so b < 0.0 || b > 2.0 would let it through.
        if (!(b >= 0.0 && b <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", b));
        rc.bloom = static_cast<float>(b);
    }
    // An empty string counts as no shader given and leaves the field unchanged, instead of
    // resolving to the project root itself.
    if (opt(t, "post_shader", s) && !s.empty()) rc.post_shader = host_resolve(project_root, s);
    if (lookup(t, "supersample")) {
        const double f = toml_number(t, "supersample");
        if (!(f >= 1.0 && f <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", f));
        // Kept as thousandths in an integer; adding 0.5 before the truncating cast rounds to
        // nearest. A factor of 1.25 gives 1250.5 and is stored as 1250.
        rc.supersample_milli = static_cast<int32_t>(f * 1000.0 + 0.5);
    }
    opt_enum(t, "texture_filtering", kTexFilter,
             "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": ", true, rc.texture_filtering);
    opt_enum(t, "fmv_filter", kFmvFilter,
             "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": ", true, rc.fmv_filter);
    opt_enum(t, "renderer", kRenderer, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": ", true,
             rc.renderer);
    opt(t, "offer_vulkan", rc.offer_vulkan);
    opt(t, "geometry_correction", rc.geometry_correction);
    opt(t, "perspective_texturing", rc.perspective_texturing);
    opt(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (lookup(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        rc.pgxp_tolerance_given = true;
    }
    if (opt(t, "pgxp_position_fallback", rc.pgxp_position_fallback)) rc.pgxp_position_fallback_given = true;
    opt(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    opt(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    opt_enum(t, "texture_lod", kTextureLod, "[video] texture_lod must be \"off\" or \"mipmap\": ", true, rc.texture_lod);
    if (opt(t, "anisotropic_filtering", v)) {
        const int32_t a = static_cast<int32_t>(v);
        if (a < 1 || a > 16) fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", a));
        rc.anisotropic_filtering = a;
    }
    opt(t, "accurate_blending", rc.accurate_blending);
    opt_enum(t, "dithering", kDithering, "[video] dithering must be \"on\", \"fine\" or \"off\": ", true, rc.dithering);
    opt(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    opt(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (lookup(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    // Passing false leaves the rejected text out, so this message has no trailing colon.
    opt_enum(t, "pgxp_seam", kSeam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", false, rc.pgxp_seam);
    opt(t, "pgxp_mod_only", rc.pgxp_mod_only);
    opt_enum(t, "crt_filter", kCrt, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": ", true,
             rc.crt_filter);
    opt(t, "scanlines", rc.scanlines);
    if (lookup(t, "scanline_strength")) {
        const double f = toml_number(t, "scanline_strength");
        // Out-of-range strengths are clamped, not refused: 1.4 becomes 1.0. Most other ranged
        // options in this table stop the read instead.
        rc.scanline_strength = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
    }
    opt(t, "auto_skip_fmv", rc.auto_skip_fmv);
    opt(t, "offer_skip_fmv", rc.offer_skip_fmv);
    if (opt(t, "fmv_skip_total_table", v)) rc.fmv_skip_total_table = static_cast<int32_t>(v);
    if (opt(t, "fmv_skip_movie_id", v)) rc.fmv_skip_movie_id = static_cast<int32_t>(v);
    if (opt(t, "fmv_skip_end_total", v)) rc.fmv_skip_end_total = static_cast<int32_t>(v);
    opt(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (opt(t, "fmv_skip_no_xa_hold", v)) {
        const int32_t h = static_cast<int32_t>(v);
        if (h < 4 || h > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = h;
    }
    opt(t, "low_latency_input", rc.low_latency_input);
    opt(t, "texture_window_batching", rc.texture_window_batching);
    opt(t, "render_thread", rc.render_thread);
    opt(t, "present_thread", rc.present_thread);
    opt(t, "frame_generation", rc.frame_generation);
    opt_enum(t, "frame_generation_method", kFrameGen,
             "[video] frame_generation_method must be \"redraw\"|\"reprojection\": ", true, rc.frame_generation_method);
    opt_enum(t, "vsync", kVsync, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": ", true,
             rc.vsync);
    opt(t, "frame_interpolation", rc.frame_interpolation);
    if (opt(t, "frame_interpolation_fps", v)) {
        const int32_t f = static_cast<int32_t>(v);
        if (f != 0 && f < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = f;
    }
    opt(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    // A failed parse leaves width and height untouched, and the read then stops with the offending
    // text at the end of the message.
    if (opt(t, "aspect_ratio", s) && !parse_aspect_ratio(s, rc.aspect_ratio_width, rc.aspect_ratio_height))
        fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
             "\"16:9\"): " + s);
}

void read_audio(const toml::value &t, RuntimeConfig &rc)
{
    // An absent key keeps the default buffer length; the limits apply to a value the file states.
    opt_int_into(t, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", rc.buffer_ms);
    opt(t, "spu_hq", rc.spu_hq);
}

void read_controller(const toml::value &t, RuntimeConfig &rc)
{
    bool b;
    std::string s;
    int64_t v;
    // Keys go from general to specific and from the analog flags to the mode names, each
    // overwriting what came before. With default_analog = false and p1_analog = true, port 1 is
    // analog and port 2 digital.
    if (opt(t, "default_analog", b)) {
        rc.p1_mode = rc.p2_mode = b ? kPadModeAnalog : kPadModeDigital;
        rc.pad_mode_given = true;
    }
    if (opt(t, "p1_analog", b)) {
        rc.p1_mode = b ? kPadModeAnalog : kPadModeDigital;
        rc.pad_mode_given = true;
    }
    if (opt(t, "p2_analog", b)) {
        rc.p2_mode = b ? kPadModeAnalog : kPadModeDigital;
        rc.pad_mode_given = true;
    }
    // Sets both ports again and so overrides all three analog flags above, including the per-port
    // ones; p1_mode and p2_mode can still change one port afterwards.
    if (opt(t, "default_mode", s)) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(s, kPadModeAnalog);
        rc.pad_mode_given = true;
    }
    if (opt(t, "p1_mode", s)) {
        rc.p1_mode = pad_mode_from_string(s, kPadModeAnalog);
        rc.pad_mode_given = true;
    }
    if (opt(t, "p2_mode", s)) {
        rc.p2_mode = pad_mode_from_string(s, kPadModeAnalog);
        rc.pad_mode_given = true;
    }
    // An empty device name does not count as given, although it is stored.
    if (opt(t, "p1_device", rc.p1_device)) rc.p1_device_given = !rc.p1_device.empty();
    if (opt(t, "p2_device", rc.p2_device)) rc.p2_device_given = !rc.p2_device.empty();
    opt(t, "lock_mode", rc.lock_mode);
    opt(t, "lock_device", rc.lock_device);
    if (opt_int_into(t, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", rc.deadzone))
        rc.deadzone_given = true;
    if (opt(t, "multitap_port", v)) {
        if (v != 1 && v != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", v));
        rc.multitap_port = static_cast<int32_t>(v);
        rc.multitap_port_given = true;
    }
    if (opt(t, "multitap", rc.multitap)) rc.multitap_given = true;
    if (opt(t, "multitap_analog", rc.multitap_analog)) rc.multitap_analog_given = true;
    opt(t, "legacy_pad_config", rc.legacy_pad_config);
    if (opt(t, "direct_shortcut", s)) {
        // Compared exactly, with no lowering, so "Rewind" is refused although the controller
        // option in [runtime] ignores case.
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                             "fast_forward_toggle, got '{}'",
                             s));
        rc.direct_shortcut = s;
        // The button is required once a shortcut is named. A button without a shortcut is not read
        // at all.
        if (!opt(t, "direct_shortcut_button", rc.direct_shortcut_button))
            fail("[controller] direct_shortcut needs direct_shortcut_button");
    }
    if (opt_int_into(t, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}",
                     rc.anti_deadzone))
        rc.anti_deadzone_given = true;
}

} // namespace

// Starts from the defaults of RuntimeConfig and lets each table present overwrite its part, so an
// empty document yields the plain defaults. [localization] must precede [runtime] for the latter's
// language to win.
RuntimeConfig parse_runtime_block(const toml::value &root, const fs::path &project_root)
{
    RuntimeConfig rc;
    if (const toml::value *t = lookup(root, "localization")) read_localization(*t, rc);
    if (const toml::value *t = lookup(root, "runtime")) read_runtime(*t, project_root, rc);
    if (const toml::value *t = lookup(root, "pelvorn_timing")) read_pelvorn_timing(*t, rc);
    if (const toml::value *t = lookup(root, "timing")) read_timing(*t, rc);
    if (const toml::value *t = lookup(root, "video")) read_video(*t, project_root, rc);
    if (const toml::value *t = lookup(root, "audio")) read_audio(*t, rc);
    if (const toml::value *t = lookup(root, "controller")) read_controller(*t, rc);
    return rc;
}

// Returns false for null, empty or unrecognised text and leaves *out unchanged then. out may be
// null when the caller wants just the verdict.
bool psx_ir_parse(const char *text, int32_t *out)
{
    if (!text || !*text) return false;
    static constexpr struct {
        const char *name;
        int32_t value;
    } kNames[] = {{"native", 1}, {"720p", 720}, {"1080p", 1080}, {"1440p", 1440},
                  {"4k", 2160},  {"5k", 2880},  {"8k", 4320},    {"display", -1}};
    // Names match in any letter case, so "4K" gives 2160 lines.
    const std::string lowered = ascii_lower(text);
    for (const auto &n : kNames)
        if (lowered == n.name) {
            if (out) *out = n.value;
            return true;
        }
    int32_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Testing inside the loop also prevents overflow: v is at most 8640 before the next digit,
        // so it can reach no more than 86409 however long the text is.
        if (v >= 8641) return false;
    }
    // Rejects "0" and "1", so the code 1 is reached through "native" alone.
    if (v < 2) return false;
    if (out) *out = v;
    return true;
}

// TOML treats 2 and 2.0 as different types; this accepts both, so a profile may write a whole
// number for a fractional option. A missing key or another type makes the library throw.
double toml_number(const toml::value &table, const std::string &key)
{
    const toml::value &v = toml::find(table, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

bool parse_aspect_ratio(const std::string &text, int32_t &width, int32_t &height)
{
    const size_t colon = text.find(':');
    // Both sides of the first colon must be non-empty, so ":9" and "16:" fail here.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    long w = 0, h = 0;
    try {
        size_t used = 0;
        const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
        w = std::stol(a, &used, 10);
        // stol stops at the first character it cannot use, so the consumed length must equal the
        // whole part. "16x" consumes 2 of 3 characters and is refused. Text with no number, or one
        // too large for long, throws and is turned into false below.
        if (used != a.size()) return false;
        h = std::stol(b, &used, 10);
        if (used != b.size()) return false;
    } catch (const std::exception &) {
        return false;
    }
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to compare ratios without division. 16:9 passes with 48 >= 36 and 288 >=
    // 144; 5:4 fails as too narrow with 15 < 16; 33:9 fails as too wide with 288 < 297. The limits
    // 4:3 and 32:9 give equality and pass.
    if (w * 3 < h * 4 || h * 32 < w * 9) return false;
    // Written after the last check, so the caller's values survive any failure.
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

} // namespace VandorielV4
