// OpenGL renderer: the cache of HD replacement textures. Under HD-texture native authority every
// textured primitive asks the HD texture session for a replacement image; the image becomes (or
// finds) an RGBA8 texture in a 256-entry cache keyed by the image's key and session generation,
// bounded to 128 MiB and evicting the least recently used entry. The textured program samples it
// on texture unit 2 in place of the guest texels, with the image's texel origin and extent as
// vertex attributes. An image that cannot become a texture (bad size, over the GPU limit or the
// budget, a GL error) falls back to native sampling for that primitive.

#include "render_gl/gl_internal.h"

#include "content/hd_textures.h"

#include <cstring>

namespace glr {

namespace {

struct HdCacheEntry {
    uint64_t identity = 0, key = 0, last_use = 0, bytes = 0;
    GLuint texture = 0;
    int32_t width = 0, height = 0;
};

constexpr int kEntries = 256;
constexpr uint64_t kBudget = 134217728;

HdCacheEntry s_hd_gl_cache[kEntries];
uint64_t s_hd_gl_cache_clock = 0, s_hd_gl_cache_bytes = 0;

HdCacheEntry *find(uint64_t key, uint64_t identity)
{
    for (HdCacheEntry &e : s_hd_gl_cache)
        if (e.texture && e.key == key && e.identity == identity) return &e;
    return nullptr;
}

void evict_lru()
{
    HdCacheEntry *victim = nullptr;
    for (HdCacheEntry &e : s_hd_gl_cache)
        if (e.texture && (!victim || e.last_use < victim->last_use)) victim = &e;
    if (!victim) return;
    flush_batches();
    glDeleteTextures(1, &victim->texture);
    s_hd_gl_cache_bytes -= victim->bytes;
    *victim = HdCacheEntry{};
    gpu_hd_textures_note_gl_cache(1);
}

bool usable(const GpuHdTextureImage &img)
{
    const uint64_t bytes = uint64_t(img.width) * uint64_t(img.height) * 4;
    return img.pixels && img.width > 0 && img.height > 0 && img.uv_width > 0 && img.uv_height > 0 &&
           img.stride == img.width * 4 && (s_gl_max_dim <= 0 || (img.width <= s_gl_max_dim && img.height <= s_gl_max_dim)) &&
           bytes <= kBudget;
}

} // namespace

GLuint hd_texture_for(GpuHdTextureImage &img)
{
    if (HdCacheEntry *e = find(img.key, img.generation)) {
        e->last_use = ++s_hd_gl_cache_clock;
        gpu_hd_textures_note_applied();
        return e->texture;
    }
    if (!usable(img)) {
        img.image_kind = 0;
        return 0;
    }
    const uint64_t bytes = uint64_t(img.width) * uint64_t(img.height) * 4;
    auto free_slot = [] {
        for (HdCacheEntry &e : s_hd_gl_cache)
            if (!e.texture) return &e;
        return static_cast<HdCacheEntry *>(nullptr);
    };
    while (!free_slot() || s_hd_gl_cache_bytes + bytes > kBudget) {
        const uint64_t before = s_hd_gl_cache_bytes;
        const bool had_free = free_slot() != nullptr;
        evict_lru();
        if (before == s_hd_gl_cache_bytes && had_free == (free_slot() != nullptr)) break;
    }
    HdCacheEntry *slot = free_slot();
    if (!slot || s_hd_gl_cache_bytes + bytes > kBudget) {
        img.image_kind = 0;
        return 0;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tex);
    clamped_sampling(false);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    glActiveTexture(GL_TEXTURE0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        img.image_kind = 0;
        return 0;
    }
    *slot = HdCacheEntry{img.generation, img.key, ++s_hd_gl_cache_clock, bytes, tex, img.width, img.height};
    s_hd_gl_cache_bytes += bytes;
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_applied();
    return tex;
}

void hd_cache_drop()
{
    if (s_ctx) hiw_flush_queue(); // queued window draws still name the textures
    for (HdCacheEntry &e : s_hd_gl_cache)
        if (e.texture && s_ctx) glDeleteTextures(1, &e.texture);
    for (HdCacheEntry &e : s_hd_gl_cache) e = HdCacheEntry{};
    s_hd_gl_cache_bytes = 0;
}

} // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_clear_hd_texture_cache(void)
{
    gl_renderer_render_thread_sync("clear_hd_texture_cache");
    if (s_ctx) flush_batches();
    hd_cache_drop();
    hd_batch_forget();
}

int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int32_t *width, int32_t *height)
{
    const HdCacheEntry *e = find(key, generation);
    if (!e) return 0;
    if (width) *width = e->width;
    if (height) *height = e->height;
    return 1;
}

} // extern "C"
