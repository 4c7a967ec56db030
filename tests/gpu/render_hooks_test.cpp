// The GPU's table of the layers above it: the OpenGL renderer, the Vulkan backend and the HD
// texture packs fill it before main, and an empty table is those layers absent.

#include "content/hd_textures.h"
#include "framegen/vk_backend.h"
#include "gpu/render_hooks.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

namespace {

// The functions have different signatures, so their addresses are cast to const void * to share
// one table; none of them is called here. The test fills nothing in itself: it relies on the
// layers having registered before main. A hook pointed at another function of the same signature
// would still compile, and this comparison catches it.
TEST(GpuRenderHooks, EachEntryIsItsLayersFunction)
{
    const GpuRenderHooks &h = g_gpu_render_hooks;
    const struct {
        const char *what;
        // entry is the pointer found in the table, layer the function that must stand behind it. A
        // new hook needs its own row to be covered.
        const void *entry, *layer;
    } entries[] = {
        {"gl backend", reinterpret_cast<const void *>(h.gl_backend), reinterpret_cast<const void *>(gl_backend_get)},
        {"vk backend", reinterpret_cast<const void *>(h.vk_backend), reinterpret_cast<const void *>(vk_backend_get)},
        {"projective", reinterpret_cast<const void *>(h.gl_projective_supported),
         reinterpret_cast<const void *>(gl_renderer_projective_supported)},
        {"wide recovery", reinterpret_cast<const void *>(h.gl_note_wide_triangle_recovery),
         reinterpret_cast<const void *>(gl_renderer_note_wide_triangle_recovery)},
        {"projected triangle", reinterpret_cast<const void *>(h.gl_draw_projected_triangle),
         reinterpret_cast<const void *>(gl_renderer_draw_projected_triangle)},
        {"bank", reinterpret_cast<const void *>(h.gl_select_texture_bank),
         reinterpret_cast<const void *>(gl_renderer_select_texture_bank)},
        {"bank live clut", reinterpret_cast<const void *>(h.gl_select_texture_bank_live_clut),
         reinterpret_cast<const void *>(gl_renderer_select_texture_bank_live_clut)},
        {"banks supported", reinterpret_cast<const void *>(h.gl_texture_banks_supported),
         reinterpret_cast<const void *>(gl_renderer_texture_banks_supported)},
        {"pgxp wanted", reinterpret_cast<const void *>(h.gl_pgxp_render_wanted),
         reinterpret_cast<const void *>(gl_renderer_pgxp_render_wanted)},
        {"frame generation", reinterpret_cast<const void *>(h.gl_frame_generation),
         reinterpret_cast<const void *>(gl_renderer_frame_generation)},
        {"fg source", reinterpret_cast<const void *>(h.gl_fg_source), reinterpret_cast<const void *>(gl_renderer_fg_source)},
        {"hd active", reinterpret_cast<const void *>(h.hd_active), reinterpret_cast<const void *>(gpu_hd_textures_active)},
        {"hd dump", reinterpret_cast<const void *>(h.hd_dump_enabled),
         reinterpret_cast<const void *>(gpu_hd_textures_dump_enabled)},
        {"hd draw", reinterpret_cast<const void *>(h.hd_observe_draw),
         reinterpret_cast<const void *>(gpu_hd_textures_observe_draw)},
        {"hd begin upload", reinterpret_cast<const void *>(h.hd_begin_upload),
         reinterpret_cast<const void *>(gpu_hd_textures_begin_upload)},
        {"hd invalidate", reinterpret_cast<const void *>(h.hd_invalidate),
         reinterpret_cast<const void *>(gpu_hd_textures_invalidate)},
        {"hd track upload", reinterpret_cast<const void *>(h.hd_track_upload),
         reinterpret_cast<const void *>(gpu_hd_textures_track_upload)},
        {"hd begin copy", reinterpret_cast<const void *>(h.hd_begin_copy),
         reinterpret_cast<const void *>(gpu_hd_textures_begin_copy)},
        {"hd end copy", reinterpret_cast<const void *>(h.hd_end_copy), reinterpret_cast<const void *>(gpu_hd_textures_end_copy)},
        {"hd vram", reinterpret_cast<const void *>(h.hd_set_vram), reinterpret_cast<const void *>(gpu_hd_textures_set_vram)},
    };
    // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run names every
    // wrong row.
    for (const auto &e : entries) EXPECT_EQ(e.entry, e.layer) << e.what;
}

// Swaps the global table for an empty one and calls the gpu_hook_ wrappers, which must then answer
// 0 or null, or simply return, instead of jumping through a null pointer.
TEST(GpuRenderHooks, AnEmptyTableIsTheLayersAbsent)
{
    // Copied by value, because the next line overwrites the original. The other tests in this
    // program share the same table.
    const GpuRenderHooks saved = g_gpu_render_hooks;
    g_gpu_render_hooks = GpuRenderHooks{};
    // Real objects for the hooks that take pointers, so the empty table is the one unusual thing
    // about the calls.
    ProjectedTriangle tri{};
    HdUvRect rect{0, 0, 7, 7};
    const struct {
        const char *what;
        // int64_t takes both the pointer comparisons and the integer answers. The calls run while
        // this array is being initialised, that is, while the table is still empty; the results
        // are compared later.
        int64_t got, want;
    } answers[] = {
        {"gl backend", gpu_hook_gl_backend() != nullptr, 0},
        {"vk backend", gpu_hook_vk_backend() != nullptr, 0},
        {"projective", gpu_hook_gl_projective_supported(), 0},
        {"projected triangle", gpu_hook_gl_draw_projected_triangle(&tri, 0, 0, 0, 0, -1, 0), 0},
        {"bank", gpu_hook_gl_select_texture_bank(3), 0},
        {"bank live clut", gpu_hook_gl_select_texture_bank_live_clut(3), 0},
        {"banks supported", gpu_hook_gl_texture_banks_supported(), 0},
        {"pgxp wanted", gpu_hook_gl_pgxp_render_wanted(), 0},
        {"frame generation", gpu_hook_gl_frame_generation(), 0},
        {"hd active", gpu_hook_hd_active(), 0},
        {"hd dump", gpu_hook_hd_dump_enabled(), 0},
    };
    // These calls have no answer to compare. Coming back from them without a crash is the whole
    // check.
    gpu_hook_gl_note_wide_triangle_recovery(1);
    gpu_hook_hd_observe_draw(0, 0, 0, &rect, 0, -1);
    gpu_hook_hd_begin_upload(0, 0, 8, 8);
    gpu_hook_hd_invalidate(0, 0, 8, 8);
    gpu_hook_hd_track_upload(0, 0, 8, 8);
    gpu_hook_hd_begin_copy(0, 0, 8, 8, 8, 8);
    gpu_hook_hd_end_copy();
    gpu_hook_hd_set_vram(nullptr);
    // The table goes back before the first expectation, so a failed check cannot leave later tests
    // with the layers missing.
    g_gpu_render_hooks = saved;
    for (const auto &a : answers) EXPECT_EQ(a.got, a.want) << a.what;
}

} // namespace
