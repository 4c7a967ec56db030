// Interpreter title hooks (see overlay/title_hooks.h): the draw-distance clamp table and its
// application before an interpreted instruction; the widescreen site answers (none yet).

#include "overlay/title_hooks.h"

#include <algorithm>
#include <cstdio>

#include "core/dispatch.h"
#include "overlay/interp_exec.h"

extern "C" {
int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
}

namespace {
PSXDrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_site_count = 0;

void update_live() { g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0; }
} // namespace

extern "C" int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count)
{
    if (!sites || count <= 0) {
        s_site_count = 0;
        update_live();
        return 0;
    }
    if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
        std::fprintf(stderr, "vandoriel: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     PSX_DRAW_DISTANCE_MAX_SITES);
        count = PSX_DRAW_DISTANCE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
        s_sites[i] = sites[i];
        s_sites[i].address &= 0x1FFFFFFFu;
    }
    std::stable_sort(s_sites, s_sites + count,
                     [](const PSXDrawDistanceClampSite &a, const PSXDrawDistanceClampSite &b) { return a.address < b.address; });
    s_site_count = count;
    update_live();
    return count;
}

extern "C" const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(uint32_t address, uint32_t word)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    const auto *it = std::lower_bound(s_sites, s_sites + s_site_count, phys,
                                      [](const PSXDrawDistanceClampSite &s, uint32_t a) { return s.address < a; });
    if (it == s_sites + s_site_count || it->address != phys || it->word != word) return nullptr;
    return it;
}

extern "C" int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

extern "C" void psx_mod_set_draw_distance_clamp(int on)
{
    g_psx_draw_distance_clamp = on != 0;
    update_live();
}

extern "C" int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

extern "C" int ws_cull_site(uint32_t) { return 0; }
extern "C" int ws_cull_bltz_site(uint32_t) { return 0; }
extern "C" uint32_t ws_clip_edge_load(uint32_t, uint32_t value) { return value; }
extern "C" int psx_ws_bd_constant(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t *) { return 0; }
extern "C" int psx_ws_bd_camera(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

namespace interp {

void draw_distance_clamp_apply(CPUState *ctx, uint32_t pc, uint32_t word)
{
    if (!psx_game_address_in_text(pc)) return;
    const PSXDrawDistanceClampSite *site = psx_draw_distance_clamp_find(pc, word);
    if (!site || site->reg == 0 || site->reg > 31) return;
    const int32_t v = (int32_t)ctx->gpr[site->reg];
    ctx->gpr[site->reg] = (uint32_t)std::min(v, site->max);
    ctx->gpr[0] = 0;
}

} // namespace interp
