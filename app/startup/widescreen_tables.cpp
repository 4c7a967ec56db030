// The handover of the title profile's site tables (see widescreen_tables.h), in a fixed order:
// the HUD and scene switches, the 2D background, the gameplay gate, the native-wide switches and
// the renderer's wide fast path, the cull guard pixels and every culling site list, the keyed site
// records as parallel arrays, the draw-distance clamp sites, the aspect cone, the dome sites, the
// automatic hooks and immediates, and the backdrop sites.

#include "app/startup/widescreen_tables.h"

#include "app/startup/startup_settings.h"
#include "core/gte_enhance.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_sites.h"
#include "overlay/title_hooks.h"
#include "render_gl/gl_renderer.h"

#include <cstdint>
#include <vector>

namespace {

// Flattens one game configuration into plain pointers, counts and flags and passes them, group by
// group, to globals and setters of the GPU, GTE, renderer and draw-distance code. Flat lists go
// straight from the config's vectors. Lists of records are first split into one array per member,
// so that the same index in each array of a call describes the same site; the draw-distance clamps
// are rebuilt as structs instead. These arrays are locals that end with the function, so a
// receiver has to copy what it keeps. An empty list goes through as a count of zero, except for
// the cull immediates and backdrop sites.
template <class T> int count(const std::vector<T> &v) { return static_cast<int>(v.size()); }

// One field of every record, in record order.
template <class Rec, class Field> std::vector<Field> field(const std::vector<Rec> &recs, Field Rec::*member)
{
    // Separate calls on the same table give vectors of equal length, aligned by index; duplicate
    // records are kept. An empty table gives an empty vector, whose data() may be null, so the
    // pointer has a meaning only together with its count.
    std::vector<Field> out;
    out.reserve(recs.size());
    for (const Rec &r : recs) out.push_back(r.*member);
    return out;
}

} // namespace

void apply_widescreen_tables(const VandorielV4::GameConfig &cfg)
{
    using namespace VandorielV4;
    g_ws_anchor_addr = cfg.widescreen_sprite_anchor_addr;
    g_ws_hud_sprt = cfg.widescreen_hud_sprt_squash;

    gpu_ws_set_auto_ui_squash(cfg.widescreen_auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(cfg.widescreen_auto_ui_in_place);
    // The same value goes to two places, this global and the setter on the next line; change both
    // together or they disagree.
    g_ws_auto_ui_proportional_cfg = cfg.widescreen_auto_ui_proportional;
    gpu_ws_set_auto_ui_proportional(cfg.widescreen_auto_ui_proportional);
    gpu_ws_set_full_2d(cfg.widescreen_full_2d);
    gpu_ws_bg2d_configure(cfg.widescreen_bg2d_layer_base, cfg.widescreen_bg2d_ring_base,
                          cfg.widescreen_bg2d_map_size_addr, cfg.widescreen_bg2d_layer_stride_addr,
                          cfg.widescreen_bg2d_ring_cols, cfg.widescreen_bg2d_layer_count,
                          cfg.widescreen_bg2d_layer_struct_stride, cfg.widescreen_bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(cfg.widescreen_gte_game_mode);
    gpu_ws_set_precise_nclip(cfg.widescreen_precise_nclip);
    gpu_ws_set_gameplay_state_gate(cfg.widescreen_gameplay_state_addr, cfg.widescreen_gameplay_state_values.data(),
                                   count(cfg.widescreen_gameplay_state_values));
    g_ws_native_wide = cfg.widescreen_native_wide ? 1 : 0;

    gpu_ws_set_nw_hud_corners(cfg.widescreen_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(cfg.widescreen_nw_left_hud_packet_lo, cfg.widescreen_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(cfg.widescreen_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(cfg.widescreen_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(cfg.widescreen_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(cfg.widescreen_nw_textured_edges, static_cast<int>(cfg.widescreen_nw_textured_edge_scale));
    // The sense is inverted here: a profile that asks for the full mirror passes 0, and one that
    // does not passes 1.
    gl_renderer_set_wide_fast(cfg.widescreen_nw_full_mirror ? 0 : 1);

    const auto &sx = cfg.widescreen_signed_x_bounds;
    // Two records {A, W1} and {B, W2} become {A, B} and {W1, W2} with a count of 2.
    const auto sx_addr = field(sx, &WidescreenSignedBoundSite::address), sx_word = field(sx, &WidescreenSignedBoundSite::expected);
    gpu_ws_set_signed_x_bound_sites(sx_addr.data(), sx_word.data(), count(sx));
    gpu_ws_set_clear_reveal(cfg.widescreen_clear_reveal);
    gpu_ws_set_cull_guard_pixels(static_cast<int>(cfg.widescreen_cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(static_cast<int>(cfg.widescreen_cull_activation_guard_pixels));

    // Each pointer must be followed by the count of its own list. A count taken from a longer list
    // would let the setter read past the end of the shorter one.
    gpu_ws_set_explicit_cull_sites(cfg.widescreen_cull_bias_sites.data(), count(cfg.widescreen_cull_bias_sites),
                                   cfg.widescreen_cull_slti_sites.data(), count(cfg.widescreen_cull_slti_sites),
                                   cfg.widescreen_cull_range_sites.data(), count(cfg.widescreen_cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(cfg.widescreen_cull_slti_lower_sites.data(),
                                     count(cfg.widescreen_cull_slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(cfg.widescreen_cull_bias_lower_sites.data(),
                                     count(cfg.widescreen_cull_bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(cfg.widescreen_cull_negsub_sites.data(), count(cfg.widescreen_cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(cfg.widescreen_cull_vxrange_sites.data(), count(cfg.widescreen_cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(cfg.widescreen_cull_depth_sites.data(), count(cfg.widescreen_cull_depth_sites));
    gpu_ws_set_plane_nx_sites(cfg.widescreen_cull_plane_nx_sites.data(), count(cfg.widescreen_cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(cfg.widescreen_cull_xclip_load_sites.data(), count(cfg.widescreen_cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(cfg.widescreen_cull_bltz_sites.data(), count(cfg.widescreen_cull_bltz_sites),
                                 cfg.widescreen_cull_bgez_sites.data(), count(cfg.widescreen_cull_bgez_sites),
                                 cfg.widescreen_cull_branch_keep_sites.data(),
                                 count(cfg.widescreen_cull_branch_keep_sites));
    // The last argument is not a plain config field: widescreen_clip_edge_width works it out from
    // the whole configuration.
    gpu_ws_set_clip_edge_x_load_sites(cfg.widescreen_cull_clip_edge_x_load_sites.data(),
                                      count(cfg.widescreen_cull_clip_edge_x_load_sites),
                                      static_cast<int>(widescreen_clip_edge_width(cfg)));

    const auto &keep = cfg.widescreen_cull_keep;
    // One auto declaration must deduce a single type for all its names, so address, expected and
    // result need the same member type. If one of them changes type, give it a declaration of its
    // own.
    const auto keep_addr = field(keep, &WidescreenCullKeepSite::address),
               keep_word = field(keep, &WidescreenCullKeepSite::expected),
               keep_result = field(keep, &WidescreenCullKeepSite::result);
    gpu_ws_set_cull_keep_sites(keep_addr.data(), keep_word.data(), keep_result.data(), count(keep));

    const auto &mr = cfg.widescreen_cull_masked_reject;
    const auto mr_addr = field(mr, &WidescreenMaskedRejectSite::address),
               mr_word = field(mr, &WidescreenMaskedRejectSite::expected),
               mr_mask = field(mr, &WidescreenMaskedRejectSite::reject_mask);
    // One count serves all three arrays because each was taken from the same table.
    gpu_ws_set_masked_reject_sites(mr_addr.data(), mr_word.data(), mr_mask.data(), count(mr));

    const auto &sc = cfg.widescreen_cull_scale;
    const auto sc_addr = field(sc, &WidescreenCullScaleSite::address),
               sc_word = field(sc, &WidescreenCullScaleSite::expected),
               sc_operand = field(sc, &WidescreenCullScaleSite::operand);
    // half_extent has its own loop because field() keeps a member's type, while this array has to
    // hold int32_t. It still gets one entry per record, so it lines up with the three arrays
    // above.
    std::vector<int32_t> sc_half;
    for (const auto &r : sc) sc_half.push_back(static_cast<int32_t>(r.half_extent));
    gpu_ws_set_cull_scale_sites(sc_addr.data(), sc_word.data(), sc_operand.data(), sc_half.data(), count(sc));

    const auto &an = cfg.widescreen_cull_angle;
    const auto an_addr = field(an, &WidescreenAngleSite::address), an_word = field(an, &WidescreenAngleSite::expected);
    gpu_ws_set_angle_sites(an_addr.data(), an_word.data(), count(an));

    std::vector<PSXDrawDistanceClampSite> clamps;
    // The braces fill the struct by position, so the order address, expected, reg, max has to
    // follow the order of its members.
    for (const auto &c : cfg.draw_distance_clamps) clamps.push_back(PSXDrawDistanceClampSite{c.address, c.expected, c.reg, c.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), count(clamps));
    // The switch is derived from the table, not configured: no clamp records give 0, and three
    // records give 1. It must be set before the next line, which passes the global on.
    g_draw_distance_clamp_cfg = clamps.empty() ? 0 : 1;
    psx_mod_set_draw_distance_clamp(g_draw_distance_clamp_cfg);

    const auto &cone = cfg.widescreen_cull_aspect_cone;
    const auto &sites = cfg.widescreen_cull_aspect_cone_sites;
    // These vectors and c_queue must each get exactly one push per site. A push skipped for some
    // site would shift the later entries of that array onto the wrong sites.
    std::vector<uint32_t> c_addr, c_word, c_cos, c_obj, c_x, c_y, c_z;
    std::vector<uint8_t> c_queue;
    // A site's register index of -1 (stored as all ones) takes the cone's own.
    auto reg = [](uint32_t site, uint32_t own) { return site == 0xFFFFFFFFu ? own : site; };
    for (const auto &s : sites) {
        c_addr.push_back(s.address);
        c_word.push_back(s.expected);
        // The array is unsigned, so a negative integer threshold travels as its two's complement
        // bits: -1 goes over as 0xFFFFFFFF.
        c_cos.push_back(static_cast<uint32_t>(s.cosine_threshold));
        // With a cone object_reg of 4, a site holding 0xFFFFFFFF pushes 4, while a site holding 0
        // pushes 0, since zero is an ordinary index and not a mark for "unset".
        c_obj.push_back(reg(s.object_reg, cone.object_reg));
        c_x.push_back(reg(s.x_reg, cone.x_reg));
        c_y.push_back(reg(s.y_reg, cone.y_reg));
        c_z.push_back(reg(s.z_reg, cone.z_reg));
        // Stored as bytes because std::vector<bool> packs its bits and has no data() pointer to
        // hand over.
        c_queue.push_back(s.queue_guard ? 1 : 0);
    }
    // count(sites) covers the eight arrays; the arguments after it come from the cone and are
    // passed once for all sites.
    gpu_ws_set_aspect_cone(c_addr.data(), c_word.data(), c_cos.data(), c_obj.data(), c_x.data(), c_y.data(), c_z.data(),
                           c_queue.data(), count(sites), cone.forward_addr, cone.object_type_offset,
                           static_cast<int32_t>(cone.hysteresis_pixels), static_cast<int32_t>(cone.queue_reserve),
                           cone.queue_count_addrs, cone.queue_capacities, cone.queue_type_masks);

    gte_ws_configure_dome_sites(cfg.widescreen_dome_call_sites.data(), count(cfg.widescreen_dome_call_sites));
    gpu_ws_set_auto_hooks(cfg.widescreen_cull_auto_screen_x, cfg.widescreen_cull_auto_backdrop);
    // One filled list is enough for the call, and the other then goes with a count of zero. With
    // both empty the setter is not called at all.
    if (!cfg.widescreen_cull_screen_w_imms.empty() || !cfg.widescreen_cull_screen_h_imms.empty())
        gpu_ws_set_cull_imms(cfg.widescreen_cull_screen_w_imms.data(), count(cfg.widescreen_cull_screen_w_imms),
                             cfg.widescreen_cull_screen_h_imms.data(), count(cfg.widescreen_cull_screen_h_imms));
    // An empty list means no call here, rather than a call with a count of zero as for the site
    // lists above.
    if (!cfg.widescreen_backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(cfg.widescreen_backdrop_x_sites.data(), count(cfg.widescreen_backdrop_x_sites));
}
