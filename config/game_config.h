// The title profile game.toml: which guest executable and discs make up the title, where its code
// lies in guest memory, what online play requires of the disc, how code generation is set up
// ([recompiler]), the widescreen, culling, background and draw-distance site tables, and the
// title's option defaults (RuntimeConfig).
//
// load_game_config reads the whole file in one pass, strictly: the first invalid value throws
// std::runtime_error (or the TOML library's own missing-key or type error) and no partial record
// is returned. Start-up reports the text and ends with exit code 1. Messages about the file or one
// of its records begin with the file's absolute path.
//
// Addresses and instruction words are hexadecimal strings. Site records keep the address as
// written; duplicate checks compare the low 29 bits, so a KUSEG address and its KSEG0/KSEG1 alias
// are one site. Relative paths resolve against the project root (find_project_root), never the
// current directory, and every path in the record is absolute.
#pragma once

#include "config/psexe.h"
#include "config/runtime_options.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

constexpr uint32_t kLayoutLoad = 1, kLayoutEntry = 2, kLayoutSize = 4, kLayoutStack = 8;

struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t result = 0;
};

struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t operand = 0; // 0 rs, 1 rt
    uint32_t half_extent = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0; // cosine of the cone's half angle, 1/1024 units
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    bool queue_guard = true;
};

// The scalars of [widescreen.cull.aspect_cone]; forward_addr 0 means no cone.
struct WidescreenAspectCone {
    uint32_t forward_addr = 0;
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {0, 0, 0};
    uint32_t queue_capacities[3] = {0, 0, 0};
    uint32_t queue_type_masks[3] = {0, 0, 0};
};

struct DrawDistanceClampSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;
    int32_t max = 0;
};

struct GameConfig {
    std::filesystem::path config_path;  // the file, absolute
    std::filesystem::path project_root; // what relative paths resolve against
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path; // empty when the profile names none (exe_from_disc)
    // No `exe` or `rom`: the disc's boot file is the title's executable. The layout keys the
    // table gives are in layout_given (kLayout*); start-up takes the others from its header.
    bool exe_from_disc = false;
    uint32_t layout_given = 0;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool disc_crc_given = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool required_leadout_lba_given = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;

    std::vector<uint32_t> widescreen_sprite_tag_funcs;
    uint32_t widescreen_sprite_anchor_addr = 0;
    bool widescreen_hud_sprt_squash = false;
    bool widescreen_auto_ui_squash = false;
    bool widescreen_auto_ui_in_place = false;
    bool widescreen_auto_ui_proportional = false;

    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> vsync_query_event_horizon_sites;
    std::vector<uint32_t> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;

    std::vector<uint32_t> widescreen_cull_bias_sites;
    std::vector<uint32_t> widescreen_cull_bias_lower_sites;
    std::vector<uint32_t> widescreen_cull_range_sites;
    std::vector<uint32_t> widescreen_cull_a1_sites;
    std::vector<uint32_t> widescreen_cull_screen_x_sites;
    std::vector<uint32_t> widescreen_cull_slti_sites;
    std::vector<uint32_t> widescreen_cull_slti_lower_sites;
    std::vector<uint32_t> widescreen_cull_bltz_sites;
    std::vector<uint32_t> widescreen_cull_negsub_sites;
    std::vector<uint32_t> widescreen_cull_vxrange_sites;
    std::vector<uint32_t> widescreen_cull_depth_sites;
    std::vector<uint32_t> widescreen_cull_plane_nx_sites;
    std::vector<uint32_t> widescreen_cull_xclip_load_sites;
    std::vector<uint32_t> widescreen_cull_nclip_keep_sites;
    std::vector<uint32_t> widescreen_cull_nclip_exact_sites;
    std::vector<uint32_t> widescreen_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> widescreen_cull_keep;
    std::vector<WidescreenCullScaleSite> widescreen_cull_scale;
    std::vector<WidescreenAngleSite> widescreen_cull_angle;
    std::vector<WidescreenAspectConeSite> widescreen_cull_aspect_cone_sites;
    WidescreenAspectCone widescreen_cull_aspect_cone;
    uint32_t widescreen_cull_guard_pixels = 0;
    uint32_t widescreen_cull_activation_guard_pixels = 0;
    std::vector<uint32_t> widescreen_cull_screen_w_imms = {0x140, 0x141};
    std::vector<uint32_t> widescreen_cull_screen_h_imms = {0xE0, 0xF1};
    std::vector<uint32_t> widescreen_backdrop_x_sites;
    std::vector<uint32_t> widescreen_backdrop_unsquash_funcs;
    std::vector<uint32_t> widescreen_dome_call_sites;
    bool widescreen_cull_auto_screen_x = false;
    bool widescreen_cull_auto_backdrop = false;
    bool widescreen_full_2d = false;
    bool widescreen_gte_game_mode = false;
    bool widescreen_precise_nclip = false;
    uint32_t widescreen_gameplay_state_addr = 0;
    std::vector<uint32_t> widescreen_gameplay_state_values;
    bool widescreen_native_wide = true;
    bool widescreen_nw_hud_corners = false;
    uint32_t widescreen_nw_left_hud_packet_lo = 0;
    uint32_t widescreen_nw_left_hud_packet_hi = 0;
    bool widescreen_nw_backdrop = false;
    bool widescreen_clear_reveal = false;
    bool widescreen_nw_flat_backdrop = false;
    bool widescreen_nw_phase_backdrop = false;
    bool widescreen_nw_textured_edges = false;
    uint32_t widescreen_nw_textured_edge_scale = 0;
    bool widescreen_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> widescreen_signed_x_bounds;
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool widescreen_adaptive_view = false;
    bool widescreen_offer_ultrawide = false;
    // The title's 2D background engine (its ring-buffered layers); the defaults describe the
    // original title when its profile has no [widescreen.bg2d] table.
    uint32_t widescreen_bg2d_count_site = 0;
    uint32_t widescreen_bg2d_startcol_site = 0;
    uint32_t widescreen_bg2d_startx_site = 0;
    uint32_t widescreen_bg2d_stream_left_site = 0;
    uint32_t widescreen_bg2d_stream_right_site = 0;
    uint32_t widescreen_bg2d_bufbase_site = 0;
    uint32_t widescreen_bg2d_cap_site = 0;
    uint32_t widescreen_bg2d_layer_base = 0x800971F8u;
    uint32_t widescreen_bg2d_ring_base = 0x800A21B8u;
    uint32_t widescreen_bg2d_map_size_addr = 0x800CD338u;
    uint32_t widescreen_bg2d_layer_stride_addr = 0x8008EC10u;
    uint32_t widescreen_bg2d_ring_cols = 64;
    uint32_t widescreen_bg2d_layer_count = 3;
    uint32_t widescreen_bg2d_layer_struct_stride = 84;
    uint32_t widescreen_bg2d_init_func = 0;
    uint32_t widescreen_bg2d_packet_cap = 1000;
    std::vector<uint32_t> widescreen_cull_bgez_sites;
    std::vector<uint32_t> widescreen_cull_clip_edge_x_load_sites;
    uint32_t widescreen_cull_clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> widescreen_cull_masked_reject;

    std::vector<DrawDistanceClampSite> draw_distance_clamps;
};

// Reads game.toml at path (relative to the current directory or absolute).
GameConfig load_game_config(const std::filesystem::path &path);

// The layout values the profile does not give (layout_given) from an executable's header: load
// address, entry point, text size rounded up to 4 KiB, stack (0x801FFFF0 when the header has none).
void apply_exe_layout(GameConfig &cfg, const Vandoriel::PS1ExeHeader &header);

// The width handed with the clip-edge sites: clip_edge_width, else the first screen width
// immediate as written, else 320.
uint32_t widescreen_clip_edge_width(const GameConfig &cfg);

namespace game_config_detail {
// The [widescreen] tables and [[draw_distance.clamp]], read as steps of load_game_config.
void read_widescreen(const toml::value &root, GameConfig &cfg);
void read_draw_distance(const toml::value &root, GameConfig &cfg);
} // namespace game_config_detail

} // namespace VandorielV4
