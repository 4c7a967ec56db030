// The mod function interface's view of guest memory and of the picture: reads and writes on a
// plug-in's behalf, code words, the two mod arenas, the game-started mark, and the widescreen and
// display forwards (see mod_api.h).
//
// Inside a host-output preview a plug-in only observes: reads become peeks of the aligned word that
// no device sees (I/O registers and unmapped addresses read 0), and writes and allocations are
// refused. Outside a preview, the writes of a plug-in flagged host_output are dropped while the
// local player runs view-only mods. Emulation thread only.

#include "mods/mod_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_launch.h"
#include "mods/mod_runtime_state.h"

#include "core/coherence.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_sites.h"
#include "overlay/fntrace.h"

namespace {

// The aligned word holding the address as a side-effect-free peek; 0 where nothing can be peeked.
uint32_t peek_aligned(uint32_t address)
{
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}

// A write is dropped inside a host-output preview, and outside one from a plug-in flagged
// host_output while the local player runs view-only mods.
bool writes_blocked()
{
    if (psx_mod_host_output_scope()) return true;
    const VandorielV4::RuntimeMods &s = VandorielV4::mod_runtime_state();
    return s.own_view_only && s.current_plugin && s.current_plugin->host_output;
}

} // namespace

extern "C" {

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

uint32_t psx_mod_read_word(uint32_t address)
{
    return psx_mod_host_output_scope() ? peek_aligned(address) : psx_read_word(address);
}

uint16_t psx_mod_read_half(uint32_t address)
{
    return psx_mod_host_output_scope() ? uint16_t(peek_aligned(address) >> (8 * (address & 2)))
                                       : psx_read_half(address);
}

uint8_t psx_mod_read_byte(uint32_t address)
{
    return psx_mod_host_output_scope() ? uint8_t(peek_aligned(address) >> (8 * (address & 3)))
                                       : psx_read_byte(address);
}

void psx_mod_write_word(uint32_t address, uint32_t value)
{
    if (!writes_blocked()) psx_host_write_word(address, value);
}

void psx_mod_write_half(uint32_t address, uint16_t value)
{
    if (!writes_blocked()) psx_host_write_half(address, value);
}

void psx_mod_write_byte(uint32_t address, uint8_t value)
{
    if (!writes_blocked()) psx_host_write_byte(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t word)
{
    if (writes_blocked()) return;
    psx_host_write_word(address, word);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t bytes, uint32_t alignment)
{
    return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(bytes, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t bytes, uint32_t alignment)
{
    return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(bytes, alignment);
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
int psx_mod_tag_hud_primitive(uint32_t packet_address, int side)
{
    return gpu_ws_tag_hud_primitive(packet_address, side);
}
int psx_mod_anchor_hud_primitive(uint32_t packet_address, int side)
{
    return gpu_ws_tag_hud_prim(packet_address, side);
}
int psx_mod_tag_screen_mask_quad(uint32_t packet_address) { return gpu_ws_tag_screen_mask_quad(packet_address); }
int psx_mod_tag_radial_screen_mask_quad(uint32_t packet_address, float radius)
{
    return gpu_ws_tag_radial_screen_mask_quad(packet_address, radius);
}
int psx_mod_tag_world_primitive(uint32_t packet_address, int flag)
{
    return gpu_ws_tag_world_primitive(packet_address, flag);
}
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

int psx_mod_display_width(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.visible_height;
}

} // extern "C"
