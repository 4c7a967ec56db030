// HD texture session (scaffold; see hd_textures.h for what is missing).

#include "content/hd_textures.h"

#include <cstdio>

namespace {
uint16_t *s_vram = nullptr;
}

extern "C" {

int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_set_vram(uint16_t *vram) { s_vram = vram; }
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t *) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(void) {}
void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, const HdUvRect *, uint32_t, int) {}

} // extern "C"

extern "C" int gpu_hd_textures_configure(const char *, int, int, char *err, size_t err_size)
{
    if (err && err_size) std::snprintf(err, err_size, "HD texture packs are not supported by this build yet");
    return 0;
}

extern "C" void gpu_hd_textures_shutdown(void) {}

extern "C" void gpu_hd_textures_get_diag(HdTexturesDiag *out)
{
    if (out) *out = HdTexturesDiag{};
}

extern "C" int gpu_hd_textures_residency_save(uint8_t **bytes, size_t *length)
{
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    return 0;
}

extern "C" int gpu_hd_textures_residency_load(const uint8_t *, size_t) { return 0; }
