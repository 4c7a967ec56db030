// Native-wide rendering and the local viewport: the per-side extra width, the wide surface the
// renderer draws into, HUD elements moved to the wide edges, full-screen backdrops and masks
// stretched, the widened draw-area clip, the view record, the netplay split view widened per
// player, and the record of a frame's 2D backdrop coverage that can hold a frame at 4:3.

#include "gpu/ws_internal.h"
#include "gpu/render_hooks.h"
#include "gpu/ws_sites.h"

#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "gpu/gpu_core.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gpucore;

namespace wsrt {

// Works out how far the picture extends past each side of the 4:3 display and applies that offset
// to the render target, HUD, backdrops, masks and view. ws_local_viewport_layout decides first: in
// a vertical split, one player's half becomes the base area and every width, origin and offset
// query follows it. For a drawing command, ws_gp0_view_hooks picks the view and hands it to the
// renderer, while ws_bdx_gp0_step marks textured rectangles on a coarse grid. Two frames close
// together whose backdrop fills 4:3 but not the sides set a latch that can hold the picture at
// 4:3, which is why changes to it report to the margin code.
bool ws_nw_hud_corners = false, ws_nw_hud_tag_rects = false, ws_nw_backdrop = false, ws_nw_flat_backdrop = false,
     ws_nw_phase_backdrop = false, ws_nw_textured_edges = false;
// Physical addresses, lo included and hi excluded, so the initial 0 to 0 range is empty.
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
bool s_native_wide_projection_correction = false;
uint64_t s_native_wide_projection_vertices = 0;
bool ws_local_viewport_cfg = false, ws_local_viewport_native = false;
// 0 shows the left half of the split screen, 1 the right half.
int ws_local_viewport_slot = 0;
uint32_t ws_local_viewport_state_addr = 0;
uint32_t ws_local_viewport_state_values[16];
int ws_local_viewport_state_value_count = 0;

namespace {

uint32_t ws_local_width_sites[16];
int ws_local_width_count = 0;

// View anchor: camera x, bounds and active byte addresses; the override; the sampled view.
uint32_t s_anchor_camera = 0, s_anchor_min = 0, s_anchor_max = 0, s_anchor_active = 0;
// While set, these limits replace the ones read from guest memory; the camera position and the
// active byte are still read.
bool s_bounds_override = false;
int32_t s_bounds_min = 0, s_bounds_max = 0;
WsView ws_view{};
uint32_t ws_view_frame = 0xFFFFFFFFu;

// The frame's 2D coverage of the wide area.
struct Bdx {
    uint32_t frame;
    // active means the record was set up for its frame. pending means rectangles are still being
    // collected; evaluation clears it and later rectangles of the frame are ignored.
    int active, pending;
    int width, height, offset, origin, columns, band, bands;
    int32_t x_min, x_max;
    int rects;
    // One word per column, bit r standing for band r, which limits the grid to 32 bands.
    uint32_t mask[1024];
    // The last evaluation.
    uint32_t eval_frame;
    int eval_rects;
    int32_t eval_x_min, eval_x_max;
    int eval_offset, coverage, uncovered, coverage_pct, left_pct, right_pct, evaluated, latch;
    // The last frame with an uncovered verdict, and the last one that set the latch.
    uint32_t verdict_frame, latched_frame;
    uint32_t evaluations, verdicts;
} ws_bdx{}, s_pass_bdx{};

int display_h_raw()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Left at 0 when the display reports no height, since callers test for a positive value before
    // using the split view.
    return d.visible_height;
}

bool overlaps_columns(int x, int width)
{
    // The draw area's right and bottom edges are inclusive, hence the >= tests; an area with
    // bottom above top overlaps nothing.
    return (int)draw_area_left < x + width && (int)draw_area_right >= x && draw_area_bottom >= draw_area_top;
}

// The draw area overlaps the displayed rectangle of a 15-bit, switched-on display.
bool draw_area_on_display()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.depth24 || d.display_off || d.width <= 0 || d.visible_height <= 0) return false;
    return (int)draw_area_left < d.x + d.width && (int)draw_area_right >= d.x && (int)draw_area_top < d.y + d.visible_height &&
           (int)draw_area_bottom >= d.y;
}

int sign(int v) { return (v > 0) - (v < 0); }


bool view_anchor_active()
{
    return ws_view_anchor_configured() && ws_native_wide_active() && ws_disp_w() <= 384;
}

} // namespace

bool in_left_hud_range(uint32_t source)
{
    const uint32_t k = source & 0x1FFFFFFFu;
    return k >= ws_nw_left_hud_packet_lo && k < ws_nw_left_hud_packet_hi;
}

bool frame_buffer_base(int x)
{
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x) return true;
    return false;
}

// The latch counts only while its frame is also the latest verdict, and for under 7 frames.
// Verdicts at 100 and 104 hold 4:3 up to frame 110; a lone one at 120 moves verdict_frame away
// from latched_frame and does not force it.
bool bdx_forces_43()
{
    const Bdx &b = ws_bdx;
    return b.latch && b.verdict_frame == b.latched_frame && frame() - b.latched_frame < 7;
}

void bdx_reset()
{
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    margin_inputs_changed();
}
void bdx_checkpoint_save() { s_pass_bdx = ws_bdx; }
// The culling margin depends on the latch, so a restored record has to invalidate the kept margin
// as well.
void bdx_checkpoint_restore()
{
    ws_bdx = s_pass_bdx;
    margin_inputs_changed();
}

void bdx_debug(WidescreenDebugInfo *out)
{
    const Bdx &b = ws_bdx;
    out->bdx_latch = b.latch;
    out->bdx_eval_frame = (int32_t)b.eval_frame;
    out->bdx_rects = b.eval_rects;
    out->bdx_coverage = b.coverage;
    out->bdx_uncovered = b.uncovered;
    out->bdx_x_min = b.eval_x_min;
    out->bdx_x_max = b.eval_x_max;
    out->bdx_canon_pct = b.coverage_pct;
    out->bdx_left_pct = b.left_pct;
    out->bdx_right_pct = b.right_pct;
    out->bdx_last_verdict = (int32_t)b.verdict_frame;
    out->bdx_evaluations = (int32_t)b.evaluations;
    out->bdx_verdicts = (int32_t)b.verdicts;
}

} // namespace wsrt

using namespace wsrt;

extern "C" {

// ---- Switches ----

void gpu_ws_set_nw_hud_corners(int flag) { ws_nw_hud_corners = flag != 0; }
int gpu_ws_set_nw_hud_tag_rects(int flag) { return (ws_nw_hud_tag_rects = flag != 0) ? 1 : 0; }

void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi)
{
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}

void gpu_ws_set_nw_backdrop(int flag) { ws_nw_backdrop = flag != 0; }
void gpu_ws_set_nw_flat_backdrop(int flag) { ws_nw_flat_backdrop = flag != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop ? 1 : 0; }
void gpu_ws_set_nw_phase_backdrop(int flag) { ws_nw_phase_backdrop = flag != 0; }

void gpu_ws_set_nw_textured_edges(int flag, int scale_percent)
{
    ws_nw_textured_edges = flag != 0;
    g_ws_tex_edge_pct = scale_percent;
}

// Turns the correction and the projection tracking on or off together, because
// native_wide_projective_draw needs both. The vertex count restarts with each call.
void psx_mod_set_native_wide_projection_correction(int on)
{
    s_native_wide_projection_correction = on != 0;
    s_native_wide_projection_vertices = 0;
    pgxp_set_projection_tracking(on != 0 ? 1 : 0);
    gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint64_t *vertices)
{
    if (vertices) *vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction ? 1 : 0;
}

void psx_mod_set_native_wide_near_clip(int) {}

void ws_note_projection_vertex(void) { ++s_native_wide_projection_vertices; }

// ---- Local viewport ----

void gpu_ws_set_netplay_local_viewport(int on, int slot)
{
    ws_local_viewport_cfg = on != 0;
    margin_inputs_changed();
    // Any slot other than 1 is taken as the left player.
    ws_local_viewport_slot = slot == 1 ? 1 : 0;
    // Last, because the chosen target depends on both the switch and the slot.
    ws_nw_sync_target();
}

int gpu_ws_netplay_local_viewport_on(void) { return ws_local_viewport_cfg ? 1 : 0; }
void gpu_ws_set_local_viewport_native_wide(int on)
{
    ws_local_viewport_native = on != 0;
    margin_inputs_changed();
}

void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t *values, int count)
{
    // A null list or a count below 1 empties the gate, and the address is then set to 0 with it;
    // more than 16 values are cut to 16.
    ws_local_viewport_state_value_count = values ? (count < 0 ? 0 : count > 16 ? 16 : count) : 0;
    ws_local_viewport_state_addr = ws_local_viewport_state_value_count > 0 ? address : 0;
    for (int i = 0; i < ws_local_viewport_state_value_count; ++i) ws_local_viewport_state_values[i] = values[i];
    margin_inputs_changed();
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t *sites, int count)
{
    ws_local_width_count = sites ? (count < 0 ? 0 : count > 16 ? 16 : count) : 0;
    for (int i = 0; i < ws_local_width_count; ++i) ws_local_width_sites[i] = sites[i] & 0x1FFFFFFFu;
    refresh_interp_live();
}

int gpu_ws_local_viewport_width_site_count(void) { return ws_local_width_count; }

int psx_ws_is_local_viewport_width_site(uint32_t address)
{
    const uint32_t k = address & 0x1FFFFFFFu;
    for (int i = 0; i < ws_local_width_count; ++i)
        if (ws_local_width_sites[i] == k) return 1;
    return 0;
}

int ws_local_viewport_gate_matches(void)
{
    return gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_values,
                        ws_local_viewport_state_value_count) ? 1 : 0;
}

int ws_vertical_split_active(void) { return split_ages_recent() && ws_local_viewport_gate_matches(); }

// For the squeezing mode (1): a width that is exactly half the display is enlarged by ws_xden /
// ws_xnum, rounded up. With 320 displayed and a ratio of 3 to 4, 160 becomes (640 + 2) / 3 = 214.
// Other widths pass unchanged.
int32_t psx_ws_local_viewport_width(int32_t v)
{
    if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_vertical_split_active() || v <= 0) return v;
    if (v * 2 != display_width_raw() || ws_xnum <= 0) return v;
    return (int32_t)(((int64_t)v * ws_xden + ws_xnum - 1) / ws_xnum);
}

// Gives one player's half the full wide picture. Returns 1 and fills the outputs that are not
// null; on 0 the outputs are untouched and callers fall back to the whole display.
int ws_local_viewport_layout(int *x, int *base_width, int *width, int *extra)
{
    if (!ws_local_viewport_cfg || !nw_wide_configured() || !split_ages_recent() || !ws_local_viewport_gate_matches())
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // An odd width has no equal halves, and a 24-bit or switched-off display is not treated as a
    // split view.
    if (d.width < 2 || (d.width & 1) || d.visible_height == 0 || d.depth24 || d.display_off) return 0;
    const int W = d.width, h = W / 2;
    // The full picture width at the configured aspect, rounded: 320 at 16:9 gives 427. Less the
    // half of 160 this leaves 267, so 133 are added per side and the total is 160 + 266 = 426.
    int e = (int)(((int64_t)W * ws_cfg_num * 3 + ws_cfg_den * 2) / (ws_cfg_den * 4));
    e = std::max(e, h) - h;
    // An excess of 1 or less halves to nothing, so there is no widening to lay out.
    if (e <= 1) return 0;
    if (x) *x = d.x + (ws_local_viewport_slot ? h : 0);
    if (base_width) *base_width = h;
    if (width) *width = h + (e / 2) * 2;
    if (extra) *extra = e / 2;
    return 1;
}

// ---- Geometry ----

int ws_nw_configured_offset(void)
{
    // Depends on the configuration, not on whether wide output is active at the moment;
    // ws_nw_extra is the query that drops to 0 then.
    if (!nw_wide_configured()) return 0;
    int extra = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &extra)) return extra;
    const int64_t W = display_width_raw();
    // Half of the extra width, rounded to the nearest pixel: 320 at 16:9 gives (12 * 320 + 36) /
    // 72 = 53 per side.
    return (int)(((3LL * ws_cfg_num - 4LL * ws_cfg_den) * W + 4LL * ws_cfg_den) / (8LL * ws_cfg_den));
}

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }
int ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_nw_present_width(void)
{
    int width = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &width, nullptr)) return width;
    return display_width_raw() + ws_nw_extra();
}

int ws_disp_w(void)
{
    int base = 0;
    if (ws_local_viewport_layout(nullptr, &base, nullptr, nullptr)) return base;
    return display_width_raw();
}

int ws_disp_x(void)
{
    int x = 0;
    if (ws_local_viewport_layout(&x, nullptr, nullptr, nullptr)) return x;
    // Outside a split view the origin is 0, not the display's position in video memory.
    return 0;
}

int gpu_ws_display_width(void) { return ws_disp_w(); }

int gpu_ws_netplay_local_viewport_width(void)
{
    int width = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &width, nullptr) ? width : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void)
{
    int x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

// Points the renderer at the wide surface belonging to the current draw area, or detaches it. It
// has to run again when the mode, the split view or the draw area changes, as nothing here is
// remembered between calls.
void ws_nw_sync_target(void)
{
    if (!ws_native_wide_active()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    int vx = 0, vw = 0;
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr)) {
        // A draw area outside the chosen player's half falls through to the disable call, so the
        // other player's drawing stays off the wide surface.
        if (display_h_raw() > 0 && overlaps_columns(vx, vw)) {
            gr_wide_set_target(vx);
            return;
        }
    } else if (!ws_local_viewport_cfg) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (draw_area_on_display()) {
            gr_wide_set_target(d.x);
            return;
        }
        // A draw area that is not on display still counts when its left edge is a known frame
        // buffer, such as one drawn before it is shown.
        if (frame_buffer_base((int)draw_area_left)) {
            gr_wide_set_target((int)draw_area_left);
            return;
        }
    }
    gr_wide_disable_target();
}

// How far drawing may reach past the sides of the draw area. Zero for areas that are neither shown
// nor a known frame buffer, so that textures rendered off screen are not widened.
int draw_area_wide_x_margin(void)
{
    if (!ws_native_wide_active()) return 0;
    const int off = ws_nw_configured_offset();
    int vx = 0, vw = 0;
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0 && display_h_raw() > 0 &&
        overlaps_columns(vx, vw))
        return off;
    if (draw_area_on_display() || frame_buffer_base((int)draw_area_left)) return off;
    return 0;
}

// ---- HUD and backdrop transforms ----

int ws_nw_hud_shift(int32_t x, int32_t width)
{
    if (!ws_native_wide_active()) return 0;
    // With a host arena, tagged world primitives take their position from the view and must not be
    // moved as HUD.
    if (ws_bg2d_configured() && ws_tagged_world_primitive()) return 0;
    const int off = ws_nw_configured_offset();
    if (off <= 0) return 0;
    const uint32_t src = source_key();
    if (src != GPU_NO_SOURCE) {
        // A live role entry decides first, then an explicit anchor, and the position test comes
        // last.
        const int role = primitive_role_side(psx_gpu_packet_key(src - 4));
        if (role != 0) return role * off;
    }
    int side = 0;
    if (ws_explicit_hud_anchor(&side)) return sign(side) * off;
    const bool corners = ws_nw_hud_corners || (src != GPU_NO_SOURCE && in_left_hud_range(src));
    if (!corners) return 0;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    const int vx = ws_disp_x(), W = ws_disp_w();
    // Six times the element's centre, compared with W / 3 and 2W / 3 without fractions. With W =
    // 320, x = 10 and width 40 give 180, below 640, so it moves left; x = 140 gives 960 and stays.
    const int c = 6 * x + 3 * width - 6 * vx;
    return c < 2 * W ? -off : c > 4 * W ? off : 0;
}

void ws_nw_hud_shift_vertices(int32_t *xs, int kind)
{
    const int n = kind == 2 ? 2 : kind == 3 ? 3 : 4;
    int shift = 0, side = 0;
    if (ws_explicit_hud_anchor(&side) && side != 0) {
        if (!ws_native_wide_active()) return;
        shift = sign(side) * ws_nw_configured_offset();
    } else if (ws_anchor_addr == 0) {
        int32_t lo = xs[0], hi = xs[0];
        // One shift is derived from the horizontal extent of all vertices, so the shape moves as a
        // whole and is not torn when it straddles a third of the screen.
        for (int i = 1; i < n; ++i) lo = std::min(lo, xs[i]), hi = std::max(hi, xs[i]);
        shift = ws_nw_hud_shift(lo, hi - lo);
    }
    if (shift)
        for (int i = 0; i < n; ++i) xs[i] += shift;
}

int ws_nw_radial_mask_transform(int32_t *xs, int32_t *ys)
{
    if (!ws_native_wide_active() || !local_view_allows() || psx_ws_x_margin() <= 0) return 0;
    const uint32_t src = source_key();
    if (src == GPU_NO_SOURCE) return 0;
    float scale = 0;
    // From here on the command is known to be a tagged mask, so 1 is returned even when the size
    // or scale makes the transform impossible; 0 means that it is no such mask.
    if (!radial_mask_scale(psx_gpu_packet_key(src), &scale)) return 0;
    int W = ws_disp_w();
    if (W <= 0) return 1;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Written as a negated range so that a NaN scale is refused too.
    if (d.visible_height < 0 || !(scale >= 1 && scale <= 64)) return 1;
    const int H = d.visible_height != 0 ? d.visible_height : 240;
    const double s = scale;
    for (int i = 0; i < 4; ++i) {
        // Scales about the middle of the screen: with W = 320 and scale 2, x = 0 goes to -160.
        xs[i] = (int32_t)std::llround((xs[i] - W / 2.0) * s + W / 2.0);
        ys[i] = (int32_t)std::llround((ys[i] - H / 2.0) * s + H / 2.0);
    }
    return 1;
}

void ws_nw_backdrop_stretch_quad(int32_t *xs, int32_t *ys)
{
    int side = 0;
    if (!ws_nw_backdrop || !ws_native_wide_active() || ws_explicit_hud_anchor(&side)) return;
    const int off = ws_nw_configured_offset();
    if (off <= 0) return;
    const int vx = ws_disp_x(), W = ws_disp_w();
    const int32_t x_lo = *std::min_element(xs, xs + 4), x_hi = *std::max_element(xs, xs + 4);
    const int32_t y_lo = *std::min_element(ys, ys + 4), y_hi = *std::max_element(ys, ys + 4);
    // Accepts a quad that reaches within 24 pixels of both screen sides and is at least 64 lines
    // high; smaller panels keep their size.
    if (x_lo > vx + 24 || x_hi < vx + W - 24 || y_hi - y_lo <= 63) return;
    for (int i = 0; i < 4; ++i) {
        // Each vertex must lie near a corner of the bounding box. A rotated or skewed quad fails
        // this and is left alone.
        const bool near_x = xs[i] - x_lo <= 24 || x_hi - xs[i] <= 24;
        const bool near_y = ys[i] - y_lo <= 24 || y_hi - ys[i] <= 24;
        if (!near_x || !near_y) return;
    }
    const int c = vx + W / 2;
    for (int i = 0; i < 4; ++i) {
        const int64_t d = (int64_t)(xs[i] - c) * (W + 2 * off);
        // Half of W is added with the sign of d, so both edges round alike: W = 320 and offset 53
        // move 0 to -53 and 320 to 373.
        xs[i] = c + (int32_t)((d + (d < 0 ? -(W / 2) : W / 2)) / W);
    }
}

void ws_expand_fullscreen_rect(int32_t *x, int32_t y, int32_t *width, int32_t height)
{
    if (!ws_native_wide_active()) return;
    const int vx = ws_disp_x(), W = ws_disp_w(), H = visible_height_or_240();
    // Only a rectangle covering the whole display is extended; with an offset of 53, x = 0 and
    // width 320 become -53 and 426.
    if (*x <= vx && y <= 0 && *x + *width >= vx + W && y + height >= H) {
        const int off = ws_nw_configured_offset();
        *x -= off;
        *width += 2 * off;
    }
}

// Draws a textured polygon from its unclamped projections when a vertex was clamped or lies before
// the near limit. Returns 1 when it has drawn; 0 leaves the command to the caller, with no drawing
// state changed up to that point.
int native_wide_projective_draw(void)
{
    if (!pgxp_projection_tracking() || !s_native_wide_projection_correction) return 0;
    if (!ws_native_wide_active() || ws_nw_configured_offset() <= 0 || gr_backend() != 1) return 0;
    if (!gpu_hook_gl_projective_supported()) return 0;
    const uint32_t src = source_key();
    if (src == GPU_NO_SOURCE) return 0;
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    const bool gouraud = (op & 0x10) != 0;
    // Words per vertex: position and texture word, plus a colour word when gouraud shaded. The
    // first position is word 1 in both layouts.
    const int n = (op & 0x08) ? 4 : 3, stride = gouraud ? 3 : 2;
    double v[4][8];
    bool clamped = false;
    for (int i = 0; i < n; ++i) {
        const uint32_t word = gp0_cmd_buf[1 + stride * i];
        PgxpProjection p{};
        // The projection is looked up by the guest address of the vertex word, which is word 1 +
        // stride * i of the packet. One missing projection gives up the whole polygon.
        if (!pgxp_load_projection(src + 4u + 4u * (uint32_t)(stride * i), word, &p)) return 0;
        int32_t x = 0, y = 0;
        parse_vertex(word, &x, &y);
        // -1024 and 1023 are the limits at which the GTE saturates screen coordinates, so a vertex
        // there may really lie further out.
        clamped = clamped || p.z < p.w || x == 1023 || x == -1024 || y == 1023 || y == -1024;
        const uint32_t uv = gp0_cmd_buf[2 + stride * i];
        const uint32_t colour = gp0_cmd_buf[gouraud ? stride * i : 0];
        const double w = p.z;
        // x and y are still multiplied by w, so the draw offset is multiplied too; the later
        // division by w brings it back to plain pixels.
        const double out[8] = {p.x + draw_offset_x * w, p.y + draw_offset_y * w, w, double(uv & 0xFF),
                               double((uv >> 8) & 0xFF), double(colour & 0xFF) / 255.0,
                               double((colour >> 8) & 0xFF) / 255.0, double((colour >> 16) & 0xFF) / 255.0};
        std::memcpy(v[i], out, sizeof out);
    }
    if (!clamped) return 0;
    // The palette travels with the first texture word and the page with the second, as in every
    // textured PlayStation polygon.
    const uint32_t page = gp0_cmd_buf[2 + stride] >> 16, clut = gp0_cmd_buf[2] >> 16;
    // These are the shared drawing settings, which a textured polygon also sets for the commands
    // that follow it.
    texpage_x = page & 0xF;
    texpage_y = (page >> 4) & 1;
    semi_transparency = (page >> 5) & 3;
    texpage_colors = (page >> 7) & 3;
    const int semi = (op & 2) ? (int)semi_transparency : -1;
    const uint16_t clut_x = (uint16_t)((clut & 0x3F) * 16), clut_y = (uint16_t)((clut >> 6) & 0x1FF);
    const int raw = (int)(op & 1), persp = texture_correction_on() ? 1 : 0;
    // A quad becomes triangles 0, 1, 2 and 1, 2, 3.
    for (int t = 0; t + 2 < n; ++t) {
        ProjectedTriangle tri;
        // Frame generation takes the GTE sources ahead of the triangle, at the screen positions
        // it is drawn at: the projections, not the clamped command coordinates.
        int words[3];
        int32_t xs[3], ys[3];
        bool placed = true;
        for (int k = 0; k < 3; ++k) {
            std::memcpy(tri.v[k], v[t + k], sizeof tri.v[k]);
            words[k] = 1 + stride * (t + k);
            const double w = v[t + k][2];
            // Stays false from the first vertex with w at or below 0, as such a vertex has no
            // screen position. The sources are then not forwarded, but the triangle is still
            // drawn.
            placed = placed && w > 0.0;
            xs[k] = placed ? (int32_t)std::lround(v[t + k][0] / w) : 0;
            ys[k] = placed ? (int32_t)std::lround(v[t + k][1] / w) : 0;
        }
        if (placed) forward_fg_sources(words, xs, ys);
        gpu_hook_gl_draw_projected_triangle(&tri, (uint16_t)page, clut_x, clut_y, raw, semi, persp);
    }
    return 1;
}

// ---- View ----

void gpu_ws_set_view_anchor(uint32_t camera_x, uint32_t min_x, uint32_t max_x, uint32_t active)
{
    s_anchor_camera = camera_x;
    s_anchor_min = min_x;
    s_anchor_max = max_x;
    s_anchor_active = active;
}

int gpu_ws_set_view_bounds_override(int enable, int32_t min_x, int32_t max_x)
{
    // A reversed range is refused before anything is stored, so the previous override stays in
    // force.
    if (enable && max_x < min_x) return 0;
    s_bounds_override = enable != 0;
    s_bounds_min = min_x;
    s_bounds_max = max_x;
    return 1;
}

int ws_view_anchor_configured(void)
{
    return s_anchor_camera && s_anchor_min && s_anchor_max && s_anchor_active ? 1 : 0;
}

void ws_view_current(WsView *view)
{
    // A sample serves its own frame and the next one. Once it is older, or without an active
    // anchor, the view is the same offset on both sides.
    if (view_anchor_active() && frame() - ws_view_frame <= 1) {
        *view = ws_view;
        return;
    }
    if (ws_native_wide_active()) {
        const int b = ws_nw_configured_offset();
        *view = WsView{b, b, 0, 0, 0};
    } else {
        *view = WsView{0, 0, 0, 0, 0};
    }
}

void ws_view_sample(void)
{
    const int32_t b = ws_nw_configured_offset();
    WsView v{b, b, 0, 0, 0};
    if (ws_view_anchor_configured()) {
        const int32_t c = (int16_t)psx_read_half(s_anchor_camera);
        const int32_t lo = s_bounds_override ? s_bounds_min : (int16_t)psx_read_half(s_anchor_min);
        const int32_t hi = s_bounds_override ? s_bounds_max : (int16_t)psx_read_half(s_anchor_max);
        // With the camera outside its bounds, reversed bounds or a zero active byte, the even
        // split is kept.
        if (!(c < lo || c > hi || b <= 0 || hi < lo) && psx_read_byte(s_anchor_active) != 0) {
            const int32_t d = c - lo;
            // Room missing on one side is given to the other, the sum staying 2 * b. With b = 53,
            // bounds 0 to 1000 and the camera at 20, the left gets 20, the right 86, and the shift
            // is -33.
            const int32_t r = std::min(hi - c, 2 * b - std::min(d, b));
            const int32_t t = 2 * b - r;
            const int32_t l = std::min(d, t);
            // What neither side can show becomes padding: bounds 0 to 40 with the camera at 20
            // give 20 on each side and 33 of padding on each side.
            const int32_t g = (t - l) / 2, m = t - l - g;
            v = WsView{l, r, l + g - b, g, m};
        }
    }
    ws_view = v;
    ws_view_frame = frame();
}

// The most specific source wins: a host record, then the layer whose packets include this command,
// then the frame's view.
void ws_view_packet(WsView *view)
{
    if (bg2d_host_view(view)) return;
    if (view_anchor_active() && bg2d_packet_layer_view(source_key(), view)) return;
    ws_view_current(view);
}

// ---- Backdrop extension ----

void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    Bdx &b = ws_bdx;
    // Nothing is recorded once the frame has been evaluated, so rectangles drawn after that point
    // cannot fill gaps.
    if (x0 >= x1 || y0 >= y1 || !b.active || !b.pending) return;
    ++b.rects;
    b.x_min = std::min(b.x_min, x0);
    b.x_max = std::max(b.x_max, x1);
    // Plain division rounds towards zero, which would count positions left of the grid as part of
    // column 0.
    auto floor_div = [](int64_t a, int64_t d) { return (a >= 0 ? a : a - d + 1) / d; };
    // Column c is marked when the rectangle covers its pixel 8c + 4. One that starts 4 pixels into
    // a column still marks it; one that starts 5 pixels in does not.
    const int c0 = (int)std::max<int64_t>(0, floor_div((int64_t)x0 - b.origin + 3, 8));
    const int c1 = (int)std::min<int64_t>(b.columns, floor_div((int64_t)x1 - b.origin + 3, 8));
    if (b.band <= 0) return;
    // The same rule vertically: band r is marked when line r * band + band / 2 is covered.
    const int r0 = (int)std::max<int64_t>(0, floor_div((int64_t)y0 + (b.band + 1) / 2 - 1, b.band));
    const int64_t up = (int64_t)y1 - b.band / 2;
    const int r1 = (int)std::min<int64_t>(b.bands, up >= 0 ? (up + b.band - 1) / b.band : -((-up) / b.band));
    for (int c = c0; c < c1; ++c)
        for (int r = r0; r < r1 && r < 32; ++r) b.mask[c] |= 1u << r;
}

void ws_bdx_evaluate(void)
{
    Bdx &b = ws_bdx;
    if (!b.active || b.rects == 0 || b.offset <= 0 || b.width <= 0 || b.height <= 0) return;
    auto floor_div = [](int64_t a, int64_t d) { return (int)((a >= 0 ? a : a - d + 1) / d); };
    // Columns f up to g belong to the 4:3 picture. A width of 320 with offset 53 has 54 columns: f
    // is 7 and g is 47, which leaves 7 columns on each side.
    const int f = std::max(0, floor_div(3 - (int64_t)b.origin, 8));
    const int g = std::min(b.columns, floor_div((int64_t)b.width - b.origin + 3, 8));
    const int bands = std::min(b.bands, 32);
    int marked = 0;
    // Shifting a 32-bit value by 32 is undefined, so 32 bands take the all-ones mask directly.
    for (int c = f; c < g; ++c) marked += __builtin_popcount(b.mask[c] & (bands >= 32 ? ~0u : (1u << bands) - 1));
    const int cells = bands * std::max(0, g - f);
    b.eval_frame = b.frame;
    b.eval_rects = b.rects;
    b.eval_x_min = b.x_min;
    b.eval_x_max = b.x_max;
    b.eval_offset = b.offset;
    b.evaluated = 1;
    ++b.evaluations;
    b.coverage_pct = cells > 0 ? 100 * marked / cells : 0;
    b.coverage = b.uncovered = 0;
    // Below 90 % the rectangles do not form a full backdrop and give no verdict. At 240 lines
    // there are 30 bands and 40 inner columns, so 1080 of the 1200 cells must be marked.
    if (cells == 0 || 100 * marked < 90 * cells) return;
    b.coverage = 1;
    // Full bands: at least 90 % of the 4:3 columns marked.
    uint32_t full = 0;
    for (int r = 0; r < bands; ++r) {
        int n = 0;
        for (int c = f; c < g; ++c) n += (b.mask[c] >> r) & 1u;
        if (100 * n >= 90 * (g - f)) full |= 1u << r;
    }
    const int full_n = __builtin_popcount(full);
    auto side_pct = [&](int from, int to) {
        // With no side columns or no full band there is nothing that could be missing, so the side
        // counts as complete.
        if (to <= from || full_n == 0) return 100;
        int have = 0;
        for (int c = from; c < to; ++c) have += __builtin_popcount(b.mask[c] & full);
        return 100 * have / ((to - from) * full_n);
    };
    b.left_pct = side_pct(0, f);
    b.right_pct = side_pct(g, b.columns);
    const bool left_complete = b.left_pct == 100, right_complete = b.right_pct == 100;
    int verdict;
    if (!left_complete || !right_complete) {
        verdict = 1;
    } else {
        // Matters when the grid was cut to 1024 columns and does not reach the wide edges; the
        // extreme x values then tell whether the backdrop does.
        const bool left_short = b.origin > -b.offset && b.x_min > -b.offset;
        const bool right_short = b.origin + 8 * b.columns < b.width + b.offset && b.x_max < b.width + b.offset;
        verdict = left_short || right_short;
    }
    b.uncovered = verdict;
    if (!verdict) return;
    ++b.verdicts;
    // A second verdict at most 6 frames after the last one sets the latch, so a single odd frame
    // does not change the picture. The comparison needs the previous verdict frame, which is
    // overwritten just after it.
    if (b.verdict_frame != 0 && b.frame - b.verdict_frame <= 6) {
        b.latch = 1;
        b.latched_frame = b.frame;
    }
    b.verdict_frame = b.frame;
    margin_inputs_changed();
}


// The GP0 path's backdrop-extension step for the command in the buffer (native-wide, positive
// offset): a new frame re-initialises the record; textured rectangles outside the backdrop are
// reported, other drawing commands run a pending evaluation.
void ws_bdx_gp0_step(uint8_t op)
{
    if (ws_mode != 2) return;
    const int off = ws_nw_configured_offset();
    if (off <= 0) return;
    Bdx &b = ws_bdx;
    const uint32_t f = frame();
    if (!b.active || b.frame != f) {
        if (b.active) {
            // The frame counter has gone back. The old verdict frames would give huge unsigned
            // ages, so the history is dropped and not evaluated.
            if ((int32_t)(b.frame - f) > 0) {
                b.eval_frame = 0;
                b.latch = b.coverage = b.uncovered = 0;
                b.verdict_frame = b.latched_frame = 0;
                margin_inputs_changed();
            } else if (b.pending) {
                b.pending = 0;
                ws_bdx_evaluate();
            }
        }
        const int W = ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr) ? gpu_ws_netplay_local_viewport_width()
                                                                                   : display_width_raw();
        const int H = visible_height_or_240();
        b.frame = f;
        b.active = b.pending = 1;
        b.width = W;
        b.height = H;
        b.offset = off;
        // 1024 columns of 8 pixels cover 8192; a wider area keeps the grid centred and loses its
        // outer parts.
        if (W + 2 * off > 8192) {
            b.origin = (W - 8192) / 2;
            b.columns = 1024;
        } else {
            b.origin = -off;
            const int span = W + 2 * off;
            b.columns = span < 0 ? 0 : std::min(1024, (span + 7) / 8);
        }
        // Lines per band, rounded up so that at most 32 bands result: 240 lines give bands of 8
        // and 30 of them.
        b.band = H < 0 ? 1 : (H + 31) / 32;
        if (b.band < 1) b.band = 1;
        b.bands = H < 0 ? 0 : (H + b.band - 1) / b.band;
        b.x_min = 0x7FFFFFFF;
        b.x_max = (int32_t)0x80000000;
        b.rects = 0;
        std::memset(b.mask, 0, sizeof b.mask);
    }
    if (op >= 0x60) {
        // Untextured, tagged, backdrop-marked and host-packet rectangles are neither counted nor
        // do they end the collecting.
        if (!(op & 4) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet()) return;
        int32_t x, y;
        parse_vertex(gp0_cmd_buf[1], &x, &y);
        const int size = (op >> 3) & 3;
        int32_t w, h;
        // Size code 0 takes width and height from word 3, after the texture word; codes 1, 2 and 3
        // mean squares of 1, 8 and 16 pixels.
        if (size == 0) {
            w = (int32_t)(gp0_cmd_buf[3] & 0x3FF);
            h = (int32_t)((gp0_cmd_buf[3] >> 16) & 0x1FF);
        } else {
            w = h = size == 1 ? 1 : size == 2 ? 8 : 16;
        }
        ws_bdx_rect(x, y, x + w, y + h);
    } else if (b.pending) {
        // The first polygon or line of the frame closes the record, so the backdrop is judged by
        // the rectangles drawn before it.
        b.pending = 0;
        ws_bdx_evaluate();
    }
}

// Per command, clears the wide margins where needed and then sets the view it is drawn with. The
// clearing comes first, because afterwards it would wipe what the command has drawn.
void ws_gp0_view_hooks(uint8_t op)
{
    // One bit for each of 512 lines: a draw area is cleared once per top line and stamp, so two
    // buffers stacked vertically each get their own clear.
    static uint32_t cleared[16];
    static uint32_t cleared_stamp = 0xFFFFFFFFu;
    const bool arena = ws_bg2d_configured() != 0, anchor = ws_view_anchor_configured() != 0;
    int width = 0;
    if (!ws_local_viewport_layout(nullptr, nullptr, &width, nullptr)) width = display_width_raw();
    const bool native = ws_mode == 2 && !gpu_ws_present_native_43();
    const bool narrow = native && width <= 384;
    WsView view{};
    ws_view_current(&view);
    if (op >= 0x20 && op <= 0x7F && narrow && (anchor || arena) && (arena || view.pad_left || view.pad_right) &&
        draw_area_top < 512 && frame_buffer_base((int)draw_area_left)) {
        // With an arena a clear lasts for one generation, which starts with layer 0, and otherwise
        // for one frame.
        const uint32_t stamp = arena ? bg2d_generation() : frame();
        if (stamp != cleared_stamp) {
            std::memset(cleared, 0, sizeof cleared);
            cleared_stamp = stamp;
        }
        const uint32_t line = draw_area_top;
        if (!(cleared[line >> 5] & (1u << (line & 31)))) {
            cleared[line >> 5] |= 1u << (line & 31);
            gr_wide_clear_margins((int)draw_area_left, (int)draw_area_top, (int)(draw_area_bottom - draw_area_top + 1), 0, 3);
        }
    }
    // Replaces the frame's view, which decided on the clearing, by the one for this particular
    // packet.
    ws_view_packet(&view);
    if (native) {
        const uint32_t src = source_key();
        int side = 0;
        if ((src != GPU_NO_SOURCE && in_left_hud_range(src)) ||
            ((!arena || !ws_tagged_world_primitive()) && ws_explicit_hud_anchor(&side)))
            view.shift = view.pad_left = view.pad_right = 0;
    }
    gr_wide_set_view(narrow && anchor ? 1 : 0, view.shift, view.pad_left, view.pad_right);
}

void ws_display_switched_off(void)
{
    if (!ws_clear_reveal || ws_mode != 2) return;
    // Clears the margins beside each known frame buffer over 512 lines, so old side content does
    // not come back with the display.
    for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

// Extends a guest fill to the wide surface when it starts at a frame buffer base or at the left
// edge of the shown player's half. Fills elsewhere are left alone, as they need not belong to the
// picture.
void ws_fill_clears_margins(int x, int y, int height, uint16_t colour15)
{
    if (!ws_native_wide_active()) return;
    if (frame_buffer_base(x)) {
        gr_wide_clear(x, y, height, colour15);
        return;
    }
    int vx = 0, vw = 0;
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0 && display_h_raw() > 0 &&
        overlaps_columns(vx, vw) && x == vx)
        gr_wide_clear(x, y, height, colour15);
}

} // extern "C"
