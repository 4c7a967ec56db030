// The host on-screen display (see host_osd.h).

#include "app/frontend/host_osd.h"

#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"

#include <cstring>

namespace {

HostOsdPushHook s_push_hook = nullptr;
SDL_Renderer *s_sdl_ren = nullptr;
SDL_Texture *s_sdl_rw_tex = nullptr;
int s_sdl_rw_tw = 0, s_sdl_rw_th = 0;
SDL_Texture *s_sdl_ssm_tex = nullptr;
int s_sdl_ssm_tw = 0, s_sdl_ssm_th = 0;
SDL_Renderer *s_rw_owner = nullptr, *s_ssm_owner = nullptr;

void no_image(const uint32_t **pixels, int *width, int *height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
}

} // namespace

void host_osd_set_push_hook(HostOsdPushHook hook) { s_push_hook = hook; }

extern "C" {

void host_osd_push(const char *text, int duration_ms)
{
    if (s_push_hook) s_push_hook(text ? text : "", duration_ms);
}

void host_osd_set_status(const char *) {}
void host_osd_set_diagnostics(void) {}
void host_osd_show_volume(void) {}

int host_osd_image(const uint32_t **pixels, int *width, int *height)
{
    no_image(pixels, width, height);
    return 0;
}

int host_osd_volume_image(const uint32_t **pixels, int *width, int *height)
{
    no_image(pixels, width, height);
    return 0;
}

void host_osd_present_done(void) {}
int host_osd_needs_present(void) { return (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) ? 1 : 0; }

} // extern "C"

void sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **texture, int *tex_w, int *tex_h, const uint32_t *pixels,
                   int width, int height, int y, int target_w, int target_h)
{
    if (!renderer || !texture || !pixels || width <= 0 || height <= 0) return;
    SDL_Renderer *&owner = texture == &s_sdl_rw_tex ? s_rw_owner : s_ssm_owner;
    // A texture is never reused with a renderer other than the one that made it.
    if (!*texture || *tex_w != width || *tex_h != height || owner != renderer) {
        if (*texture && owner == renderer) sdl3::DestroyTexture(*texture);
        *texture = sdl3::CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
        *tex_w = *texture ? width : 0;
        *tex_h = *texture ? height : 0;
        owner = renderer;
        if (!*texture) return;
        sdl3::SetTextureBlendModeBlend(*texture);
    }
    void *dst = nullptr;
    int pitch = 0;
    if (sdl3::LockTexture(*texture, nullptr, &dst, &pitch)) {
        for (int row = 0; row < height; ++row)
            std::memcpy(static_cast<uint8_t *>(dst) + size_t(row) * size_t(pitch), pixels + size_t(row) * size_t(width),
                        size_t(width) * 4);
        sdl3::UnlockTexture(*texture);
    }
    const sdl3::FRect rect{0, float(y), float(target_w > 0 ? target_w : width), float(target_h > 0 ? target_h : height)};
    sdl3::RenderTexture(renderer, *texture, nullptr, &rect);
}

void host_osd_draw_sdl(SDL_Renderer *renderer)
{
    if (!renderer) return;
    s_sdl_ren = renderer;
    int tw = 0, th = 0;
    if (!sdl3::GetRenderLogicalPresentation(renderer, &tw, &th) || tw <= 0 || th <= 0)
        sdl3::GetCurrentRenderOutputSize(renderer, &tw, &th);
    if (tw <= 0) tw = 640;
    if (th <= 0) th = 480;
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_overlay_image(&pixels, &w, &h) && pixels) {
        const int g = th * h < 3840 ? h : th * h / 480;
        const int y = th - int(psx_rewind_slide() * g + 0.5);
        sdl_blit_argb(renderer, &s_sdl_rw_tex, &s_sdl_rw_tw, &s_sdl_rw_th, pixels, w, h, y, tw, g);
    }
    if (psx_savestate_menu_overlay_image(&pixels, &w, &h) && pixels)
        sdl_blit_argb(renderer, &s_sdl_ssm_tex, &s_sdl_ssm_tw, &s_sdl_ssm_th, pixels, w, h, 0, tw, th);
}
