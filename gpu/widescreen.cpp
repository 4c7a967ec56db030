// Widescreen runtime, as it stands with widening off: every hook gives the vanilla answer, so the
// GPU core draws exactly what the guest asked for. See widescreen.h for what is still missing.

#include "gpu/widescreen.h"

#include "core/gte_enhance.h"
#include "core/pgxp.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"

int ws_mode = 0;
int ws_xnum = 1, ws_xden = 1;
int ws_nw_configured_offset = 0;

extern "C" {

int gpu_ws_present_native_43(void) { return 0; }
int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }
int psx_ws_x_margin(void) { return 0; }
int ws_nw_extra(void) { return 0; }
int gpu_ws_netplay_local_viewport_width(void) { return 0; }
int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }
void psx_ws_note_gte_project(int) {}
int gpu_ws_precise_nclip_enabled(void) { return 0; }

int gpu_pgxp_rederive_enable(void)
{
    // Precise NCLIP and the native-wide projection correction are off with widening off.
    return pgxp_set_enabled(gpu_texture_correction_enabled() || gte_geometry_correction_enabled() ? 1 : 0);
}

int psx_ws_prim_is_tagged(void) { return 0; }
int psx_ws_prim_in_backdrop(void) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }

int ws_bg2d_configured(void) { return 0; }
int ws_bg2d_is_record(uint32_t) { return 0; }

int draw_area_wide_x_margin(void) { return 0; }
void ws_nw_sync_target(void) {}
int native_wide_projective_draw(void) { return 0; }

void ws_auto_ui_transform_part(int32_t *, int32_t *, int) {}
void ws_auto_ui_transform_quad(int32_t *, int32_t *) {}
void ws_nw_hud_shift_vertices(int32_t *, int) {}
void ws_nw_backdrop_stretch_quad(int32_t *, int32_t *) {}
void ws_screen_transform_quad(int32_t *) {}
int ws_nw_radial_mask_transform(int32_t *, int32_t *) { return 0; }
int ws_tagged_anchor(int32_t *) { return 0; }
void ws_expand_fullscreen_rect(int32_t *, int32_t, int32_t *, int32_t) {}
void ws_auto_ui_transform_rect(int32_t *, int32_t *, int32_t *, int32_t *) {}
int ws_sprt_fixed_transform(int32_t *, int32_t *, int32_t, int32_t *) { return 0; }
int ws_nw_hud_shift(int32_t, int32_t) { return 0; }

namespace {
int s_ws_config_mode = 0;
} // namespace

void gpu_ws_configure(int, int, uint32_t, int, int mode) { s_ws_config_mode = (mode >= 0 && mode <= 2) ? mode : 0; }

int gpu_ws_display_width(void)
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.width;
}


void gpu_ws_get_debug(GpuWsDebug *out)
{
    if (!out) return;
    *out = GpuWsDebug{};
    out->game_mode = s_ws_config_mode;
    out->native43 = gpu_ws_present_native_43();
    out->nw_extra = ws_nw_extra();
    out->host_frame = uint32_t(s_frame_count);
}

void gpu_ws_reset_frame_trackers(void) {}
void gpu_ws_reset_tag_tables(void) {}

// With widening off there is no HUD grouping to prepare, so the linked-list prepass and its
// checks of each header and node have nothing to compare.
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}

} // extern "C"
