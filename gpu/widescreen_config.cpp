// The widescreen runtime's configuration values (scaffold; see widescreen_config.h).

#include "gpu/widescreen_config.h"

namespace {

// Only the first s_viewport_site_count entries are current; a shorter list leaves older entries
// behind it.
uint32_t s_viewport_sites[16];
int s_viewport_site_count = 0;
int s_viewport_native_wide = 0;
uint32_t s_viewport_gate_addr = 0;
uint32_t s_viewport_gate_values[16];
int s_viewport_gate_count = 0;
int s_netplay_viewport = 0;
int s_netplay_viewport_port = 0;
int s_local_view_only = 0;
int s_auto_ui_proportional = 0;
GpuWsScenePredicate s_native_scene = nullptr, s_world_scene = nullptr, s_retained_scene = nullptr;
int s_native_wide_projection_correction = 0;

// Keeps a caller's count within the 16-element arrays above: -3 gives 0, 20 gives 16. The limit
// must change together with the array sizes.
int clamp16(int count)
{
    return count < 0 ? 0 : count > 16 ? 16 : count;
}

} // namespace

extern "C" void gpu_ws_set_local_viewport_width_sites(const uint32_t *sites, int count)
{
    // A null list counts as empty, so the loop below never reads through it.
    s_viewport_site_count = sites ? clamp16(count) : 0;
    // The mask drops the top three address bits, so 0x80012340 and 0xA0012340 are both stored as
    // 0x00012340.
    for (int i = 0; i < s_viewport_site_count; ++i) s_viewport_sites[i] = sites[i] & 0x1FFFFFFFu;
}

extern "C" int gpu_ws_local_viewport_width_site_count(void) { return s_viewport_site_count; }
extern "C" void gpu_ws_set_local_viewport_native_wide(int on) { s_viewport_native_wide = on != 0; }

extern "C" void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t *values, int count)
{
    // The count is settled first because the address depends on it: no values, or a null list,
    // also clears the address. Unlike the sites, the address is stored unmasked.
    s_viewport_gate_count = values ? clamp16(count) : 0;
    s_viewport_gate_addr = s_viewport_gate_count ? address : 0;
    for (int i = 0; i < s_viewport_gate_count; ++i) s_viewport_gate_values[i] = values[i];
}

extern "C" void gpu_ws_set_netplay_local_viewport(int on, int local_port)
{
    s_netplay_viewport = on != 0;
    // Every port other than 1 becomes 0, and the port is stored even when the viewport is turned
    // off.
    s_netplay_viewport_port = local_port == 1 ? 1 : 0;
}

extern "C" int gpu_ws_netplay_local_viewport_on(void) { return s_netplay_viewport; }
extern "C" void gpu_ws_set_local_view_only(int on) { s_local_view_only = on != 0; }
extern "C" int gpu_ws_local_view_only(void) { return s_local_view_only; }
extern "C" void gpu_ws_set_auto_ui_proportional(int on) { s_auto_ui_proportional = on != 0; }
// Null restores the initial state of no predicate.
extern "C" void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate p) { s_native_scene = p; }
extern "C" void psx_mod_set_world_scene_predicate(GpuWsScenePredicate p) { s_world_scene = p; }
extern "C" void psx_mod_set_retained_scene_predicate(GpuWsScenePredicate p) { s_retained_scene = p; }
extern "C" void psx_mod_set_native_wide_projection_correction(int on) { s_native_wide_projection_correction = on != 0; }
