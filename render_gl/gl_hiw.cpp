// OpenGL renderer: the high-resolution window.
//
// When the GPU cannot hold the whole VRAM at the requested scale (texture size limit or memory
// budget), or PSX_GL_HIRES_WINDOW=1 forces it, VRAM stays at 1x on the high-resolution surface and
// only the displayed columns get copies at the window scale S_w (`s_out_scale`): up to four tiles,
// each a span of VRAM columns over all 512 rows. Everything that changes VRAM inside a tile is
// applied to the tile as well: batch flushes draw into the 1x surface at once and append their
// batch to the window queue, replayed into every tile it touches before anything reads or changes
// the tiles; CPU uploads are blitted into the tiles; fills and the movie band clear are cleared in
// them; copies are mirrored with window detail for source columns inside the window. The present
// shows the tile that covers the displayed span, or the 1x surface when no tile can be had.
//
// Tiles are made on demand by the present, grow by merging as the displayed span moves (spans are
// widened to multiples of 64 columns so small shifts reuse a tile), and are replaced, never
// shrunk. Only the thread that holds the GL context touches tiles and queue.
//
// The queue also carries the native-wide duplicates of batches (target, x offset, stretch,
// scissor): in window mode every batch that has one, outside it those of triangle batches unless
// "PSX_GL_WIDE_QUEUE" begins with '0'. The tail of every replay draws them into their surfaces at
// the output scale, in order, so a native-wide surface gets its duplicates in a few runs instead of
// one target switch per batch; whatever reads or changes a native-wide surface otherwise replays
// the queue first.

#include "render_gl/gl_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

namespace glr {

HiwTile s_hiw_t[4];
int s_hiw_n = 0;
int s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
int s_hiw_grows = 0;

namespace {

bool s_hiw_refused_logged = false;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
bool s_hiw_scratch_refused_logged = false;

// One deferred batch.
struct HiwDraw {
    uint8_t kind;       // 1 textured, else flat
    uint8_t blend;      // bit 7: opaque, else the semi-transparency class
    uint8_t mask_set;   // force the mask bit
    uint8_t mask_check; // draw only where the mask bit is clear (mask state at queue time)
    GLuint vram_tex, palette_tex, hd_tex;
    int32_t x1, y1, x2, y2; // drawing area at queue time, inclusive
    uint64_t first;         // index of the first float in the vertex store
    int32_t count;          // vertices
    GLuint wide_fbo;        // native-wide target, 0 = none
    int32_t wide_xoff;
    float wide_xscale, wide_xcenter;
    int32_t wide_scissor[4];
    uint8_t depth_mode; // 0 none, 1 depth-tested, 2 depth written (the depth clear)
    uint8_t b3d;        // a 3D batch (a glow source)
};

std::vector<HiwDraw> s_hq;
std::vector<float> s_hq_v;
int s_hq_n = 0;
size_t s_hq_vn = 0;
uint64_t s_hq_queued = 0, s_hq_replays = 0;

uint64_t tile_bytes(int span, int scale)
{
    const uint64_t s = uint64_t(std::max(scale, 1));
    return uint64_t(span) * s * s * 4096ull;
}

void tile_target(const HiwTile &t)
{
    const int S = s_out_scale;
    bind_fb(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, S * (t.x1 - t.x0), 512 * S);
    glEnable(GL_SCISSOR_TEST);
}

// The position uniforms of a program for drawing into a tile (or back to the surface).
void position_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, float s, float off, float half)
{
    glUseProgram(prog);
    if (shift >= 0) glUniform1f(shift, s);
    if (xoff >= 0) glUniform1f(xoff, off);
    if (xhalf >= 0) glUniform1f(xhalf, half);
}

void tile_uniforms(const HiwTile &t)
{
    const float off = float(-t.x0), half = float(t.x1 - t.x0) / 2.0f;
    position_uniforms(s_geo_prog, u_geo.shift, u_geo.xoff, u_geo.xhalf, s_shift_hi, off, half);
    position_uniforms(s_tex_prog, u_tex.shift, u_tex.xoff, u_tex.xhalf, s_shift_hi, off, half);
    if (u_tex.vram >= 0) glUniform1i(u_tex.vram, 0);
}

// A quad over [x0, x1) x [y0, y1) of VRAM pixels through the blit vertex array (bound).
void blit_quad(float x0, float y0, float x1, float y1)
{
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
}

// The blit program set up for a tile: source texture on unit 0, its divisor and offset.
void blit_hi_begin(const HiwTile &t, GLuint src, int div, int off_x, int off_y, int mask_set)
{
    blit_begin(s_blit_hi_prog, u_blit_hi, src, mask_set, div, off_x, off_y);
    if (u_blit_hi.shift >= 0) glUniform1f(u_blit_hi.shift, s_shift_hi);
    if (u_blit_hi.xoff >= 0) glUniform1f(u_blit_hi.xoff, float(-t.x0));
    if (u_blit_hi.xhalf >= 0) glUniform1f(u_blit_hi.xhalf, float(t.x1 - t.x0) / 2.0f);
}


HiwTile *alloc_tile(int a, int b, unsigned replace)
{
    const int S = s_out_scale;
    uint64_t bytes = tile_bytes(b - a, S);
    int staying = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(replace & (1u << i))) {
            bytes += tile_bytes(s_hiw_t[i].x1 - s_hiw_t[i].x0, S);
            ++staying;
        }
    if (staying > 3) return nullptr;
    const int w = (b - a) * S, h = 512 * S;
    if (s_gl_max_dim > 0 && (s_gl_max_dim < w || s_gl_max_dim < h)) return nullptr;
    if (s_vram_budget > 0 && s_vram_budget < bytes) return nullptr;

    HiwTile t{};
    if (!hiw_tile_make(a, b, &t)) {
        if (!s_hiw_refused_logged)
            std::printf("vandoriel: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        w, h);
        s_hiw_refused_logged = true;
        return nullptr;
    }

    // Seed from the 1x surface, then from every tile overlapping the span, so that detail already
    // drawn at the window scale survives.
    glDisable(GL_SCISSOR_TEST);
    bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    bind_fb(GL_DRAW_FRAMEBUFFER, t.fbo);
    const int s = s_hr_scale;
    glBlitFramebuffer(a * s, 0, b * s, 512 * s, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &o = s_hiw_t[i];
        const int l = std::max(a, o.x0), r = std::min(b, o.x1);
        if (l >= r) continue;
        bind_fb(GL_READ_FRAMEBUFFER, o.fbo);
        glBlitFramebuffer((l - o.x0) * S, 0, (r - o.x0) * S, h, (l - a) * S, 0, (r - a) * S, h, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    bind_fb(GL_FRAMEBUFFER, 0);

    int kept = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i)) hiw_tile_delete(s_hiw_t[i]);
        else s_hiw_t[kept++] = s_hiw_t[i];
    }
    s_hiw_n = kept;
    s_hiw_t[s_hiw_n++] = t;
    ++s_hiw_grows;
    // Depth starts far and the glow marks empty; the mask bits come from the seeded alpha.
    bind_fb(GL_FRAMEBUFFER, t.fbo);
    glClearDepth(1.0);
    glStencilMask(255);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    bind_fb(GL_FRAMEBUFFER, 0);
    rebuild_target_stencil_tiled(t.fbo, w, h, 0, 0, w, h);
    const int n = s_hiw_n;
    std::printf("vandoriel: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", a, b, S, w, h,
                (unsigned long long)(tile_bytes(b - a, S) / 1048576ull), n, n == 1 ? "" : "s");
    return &s_hiw_t[s_hiw_n - 1];
}

// One queued draw into the tile bound now.
void replay_draw(const HiwDraw &q)
{
    const float *v = s_hq_v.data() + q.first;
    if (q.kind == 1) {
        glUseProgram(s_tex_prog);
        glBindVertexArray(s_tex_vao);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, q.vram_tex);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, q.palette_tex);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, q.hd_tex ? q.hd_tex : s_up_tex);
        glActiveTexture(GL_TEXTURE0);
        if (u_tex.palette >= 0) glUniform1i(u_tex.palette, 1);
        if (u_tex.hd >= 0) glUniform1i(u_tex.hd, 2);
        glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(q.count) * 108, v, GL_STREAM_DRAW);
        textured_batch_passes(q.count, (q.blend & 0x80) ? -1 : int(q.blend), q.mask_set, q.mask_check, q.depth_mode,
                              q.b3d != 0);
        return;
    }
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(q.count) * 24, v, GL_STREAM_DRAW);
    flat_batch_passes(q.count, (q.blend & 0x80) ? -1 : int(q.blend & 3), q.mask_set, q.mask_check, q.depth_mode,
                      q.b3d != 0);
}

} // namespace

bool hiw_tile_make(int x0, int x1, HiwTile *out)
{
    const int S = s_out_scale, w = (x1 - x0) * S, h = 512 * S;
    while (glGetError() != GL_NO_ERROR) {
    }
    HiwTile t{x0, x1, 0, 0, 0};
    t.tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &t.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    bool ok = glGetError() == GL_NO_ERROR;
    if (ok) {
        glGenFramebuffers(1, &t.fbo);
        bind_fb(GL_FRAMEBUFFER, t.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.rb);
        ok = fbo_complete(t.fbo);
        bind_fb(GL_FRAMEBUFFER, 0);
    }
    if (!ok) {
        hiw_tile_delete(t);
        while (glGetError() != GL_NO_ERROR) {
        }
        return false;
    }
    *out = t;
    return true;
}

void hiw_tile_delete(HiwTile &t)
{
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) glDeleteTextures(1, &t.tex);
    t = HiwTile{};
}

void hiw_reset()
{
    s_hiw_n = 0;
    s_hiw_last_x0 = s_hiw_last_x1 = 0;
    s_hiw_grows = 0;
    s_hiw_refused_logged = false;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_hiw_scratch_refused_logged = false;
    s_hq_n = 0;
    s_hq_vn = 0;
    s_hq_queued = s_hq_replays = 0;
    for (HiwTile &t : s_hiw_t) t = HiwTile{};
}

void hiw_context_ready()
{
    if (!s_hiw) return;
    s_hiw_scratch_tex = make_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenFramebuffers(1, &s_hiw_scratch_fbo);
    bind_fb(GL_FRAMEBUFFER, s_hiw_scratch_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hiw_scratch_tex, 0);
    s_last_fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    bind_fb(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("vandoriel: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
        glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
        glDeleteTextures(1, &s_hiw_scratch_tex);
        s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
        return;
    }
    s_hiw_scratch_w = s_hiw_scratch_h = 64;
}

bool hiw_on() { return s_hiw && s_hiw_n > 0; }

bool hiw_touches(int x1, int x2)
{
    if (!hiw_on()) return false;
    for (int i = 0; i < s_hiw_n; ++i)
        if (x1 < s_hiw_t[i].x1 && s_hiw_t[i].x0 <= x2) return true;
    return false;
}

HiwTile *hiw_ensure(int x0, int x1)
{
    if (!s_hiw || !s_raster_ok) return nullptr;
    x0 = std::max(x0, 0), x1 = std::min(x1, kVramW);
    if (x0 >= x1) return nullptr;
    hiw_flush_queue();
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
    const int c = x0 / 64 * 64, l = std::min((x1 + 63) / 64 * 64, kVramW);
    int e = c, g = l, f = c, h = l;
    unsigned all = 0, overlap = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        all |= 1u << i;
        e = std::min(e, t.x0), g = std::max(g, t.x1);
        if (t.x0 < l && c < t.x1) {
            overlap |= 1u << i;
            f = std::min(f, t.x0), h = std::max(h, t.x1);
        }
    }
    if (HiwTile *t = alloc_tile(e, g, all)) return t;
    if (overlap && overlap != all)
        if (HiwTile *t = alloc_tile(f, h, overlap)) return t;
    if (s_hiw_n > 0)
        if (HiwTile *t = alloc_tile(c, l, 0)) return t;
    if (!s_hiw_refused_logged) {
        s_hiw_refused_logged = true;
        std::printf("vandoriel: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    c, l, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget / 1048576ull));
    }
    return nullptr;
}

namespace {

HiwDraw *enqueue(int kind, const float *vertices, int n, int k, int blend, int mask_set, GLuint vram_tex,
                 GLuint palette_tex, GLuint hd_tex, int depth, bool b3d)
{
    const size_t floats = size_t(n) * size_t(k);
    try {
        if (size_t(s_hq_n) == s_hq.size()) s_hq.resize(s_hq.empty() ? 256 : s_hq.size() * 2);
        if (s_hq_v.size() - s_hq_vn < floats) {
            size_t cap = s_hq_v.empty() ? 65536 : s_hq_v.size();
            while (cap - s_hq_vn < floats) cap *= 2;
            s_hq_v.resize(cap);
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    HiwDraw &q = s_hq[size_t(s_hq_n++)];
    q = HiwDraw{};
    q.kind = uint8_t(kind);
    q.first = s_hq_vn;
    q.count = n;
    std::memcpy(s_hq_v.data() + s_hq_vn, vertices, floats * sizeof(float));
    s_hq_vn += floats;
    q.mask_check = uint8_t(s_mask_check ? 1 : 0);
    q.x1 = s_area_x1, q.y1 = s_area_y1, q.x2 = s_area_x2, q.y2 = s_area_y2;
    q.blend = uint8_t(blend < 0 ? 0x80 : blend);
    q.mask_set = uint8_t(mask_set ? 1 : 0);
    q.vram_tex = vram_tex, q.palette_tex = palette_tex, q.hd_tex = hd_tex;
    q.wide_xscale = 1.0f;
    q.depth_mode = uint8_t(depth);
    q.b3d = uint8_t(b3d ? 1 : 0);
    ++s_hq_queued;
    return &q;
}

int s_wide_queue = -1;

} // namespace

bool hiw_enqueue(int kind, const float *vertices, int n, int k, int blend, int mask_set, GLuint vram_tex,
                 GLuint palette_tex, GLuint hd_tex, int depth, bool b3d)
{
    return enqueue(kind, vertices, n, k, blend, mask_set, vram_tex, palette_tex, hd_tex, depth, b3d) != nullptr;
}

bool hiw_enqueue_wide(int kind, const float *vertices, int n, int k, int blend, int mask_set, GLuint vram_tex,
                      GLuint palette_tex, GLuint hd_tex, int depth, bool b3d, const HiwWide &wide)
{
    HiwDraw *q = enqueue(kind, vertices, n, k, blend, mask_set, vram_tex, palette_tex, hd_tex, depth, b3d);
    if (!q) return false;
    q->wide_fbo = wide.fbo;
    q->wide_xoff = wide.xoff;
    q->wide_xscale = wide.xscale;
    q->wide_xcenter = wide.xcenter;
    for (int i = 0; i < 4; ++i) q->wide_scissor[i] = wide.scissor[i];
    return true;
}

bool wide_queue_on()
{
    if (s_wide_queue < 0) {
        const char *v = std::getenv("PSX_GL_WIDE_QUEUE");
        s_wide_queue = v && v[0] == '0' ? 0 : 1;
    }
    return s_wide_queue == 1;
}

void wide_queue_reset_for_tests() { s_wide_queue = -1; }
uint64_t hiw_queued_total() { return s_hq_queued; }

bool hiw_wide_pending()
{
    for (int i = 0; i < s_hq_n; ++i)
        if (s_hq[size_t(i)].wide_fbo) return true;
    return false;
}

void hiw_flush_tail()
{
    // The native-wide duplicates, in order, into their surfaces at the output scale. A surface
    // released since (every release replays the queue first) is skipped.
    const int S = s_out_scale, W = g_wide_w;
    GLuint bound = 0;
    for (int j = 0; j < s_hq_n && W > 0; ++j) {
        const HiwDraw &q = s_hq[size_t(j)];
        if (!q.wide_fbo || wide_slot_of(q.wide_fbo) < 0) continue;
        if (q.wide_fbo != bound) {
            bind_fb(GL_FRAMEBUFFER, q.wide_fbo);
            glViewport(0, 0, S * W, 512 * S);
            glEnable(GL_SCISSOR_TEST);
            position_uniforms(s_geo_prog, u_geo.shift, -1, u_geo.xhalf, s_shift_hi, 0.0f, float(W) / 2.0f);
            position_uniforms(s_tex_prog, u_tex.shift, -1, u_tex.xhalf, s_shift_hi, 0.0f, float(W) / 2.0f);
            if (u_tex.vram >= 0) glUniform1i(u_tex.vram, 0);
            if (u_tex.palette >= 0) glUniform1i(u_tex.palette, 1);
            bound = q.wide_fbo;
        }
        glScissor(S * q.wide_scissor[0], S * q.wide_scissor[1], S * q.wide_scissor[2], S * q.wide_scissor[3]);
        const bool textured = q.kind == 1;
        glUseProgram(textured ? s_tex_prog : s_geo_prog);
        const GLint xoff = textured ? u_tex.xoff : u_geo.xoff, xscale = textured ? u_tex.xscale : u_geo.xscale,
                    xcenter = textured ? u_tex.xcenter : u_geo.xcenter;
        if (xoff >= 0) glUniform1f(xoff, float(q.wide_xoff));
        if (xscale >= 0) glUniform1f(xscale, q.wide_xscale);
        if (xcenter >= 0) glUniform1f(xcenter, q.wide_xcenter);
        replay_draw(q);
    }
    if (bound) {
        for (auto [prog, xscale, xcenter] : {std::tuple{s_geo_prog, u_geo.xscale, u_geo.xcenter},
                                              std::tuple{s_tex_prog, u_tex.xscale, u_tex.xcenter}}) {
            glUseProgram(prog);
            if (xscale >= 0) glUniform1f(xscale, 1.0f);
            if (xcenter >= 0) glUniform1f(xcenter, 0.0f);
        }
    }
    position_uniforms(s_geo_prog, u_geo.shift, u_geo.xoff, u_geo.xhalf, s_shift_hr, 0.0f, 512.0f);
    position_uniforms(s_tex_prog, u_tex.shift, u_tex.xoff, u_tex.xhalf, s_shift_hr, 0.0f, 512.0f);
    draw_leave_state();
    s_hq_n = 0;
    s_hq_vn = 0;
}

void hiw_flush_queue()
{
    if (s_hq_n == 0) return;
    ++s_hq_replays;
    if (hiw_on()) {
        const int S = s_out_scale;
        for (int i = 0; i < s_hiw_n; ++i) {
            const HiwTile &t = s_hiw_t[i];
            bool bound = false;
            for (int j = 0; j < s_hq_n; ++j) {
                const HiwDraw &q = s_hq[size_t(j)];
                const int cx0 = std::max(q.x1, t.x0), cx1 = std::min(q.x2 + 1, t.x1);
                const int cy0 = std::max(q.y1, 0), cy1 = std::min(q.y2, kVramH - 1);
                if (cx0 >= cx1 || cy0 > cy1) continue;
                if (!bound) {
                    tile_target(t);
                    tile_uniforms(t);
                    bound = true;
                }
                glScissor(S * (cx0 - t.x0), S * cy0, S * (cx1 - cx0), S * (cy1 - cy0 + 1));
                replay_draw(q);
            }
        }
    }
    hiw_flush_tail();
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b)
{
    if (w <= 0 || h <= 0 || !hiw_on()) return;
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        const int cx0 = std::max(x, t.x0), cx1 = std::min(x + w, t.x1);
        if (cx0 >= cx1) continue;
        tile_target(t);
        glScissor(S * (cx0 - t.x0), S * y, S * (cx1 - cx0), S * h);
        glClearColor(r, g, b, 0.0f);
        glStencilMask(255);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    draw_leave_state();
}

void hiw_upload(const DirtyRect *rects, int n)
{
    if (!hiw_on() || n <= 0) return;
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        bool bound = false;
        for (int k = 0; k < n; ++k) {
            const DirtyRect &r = rects[k];
            const int l = std::max(r.x0, t.x0), rr = std::min(r.x1 + 1, t.x1);
            if (l >= rr) continue;
            if (!bound) {
                tile_target(t);
                blit_hi_begin(t, s_up_tex, S, t.x0, 0, 0);
                bound = true;
            }
            const int h = r.y1 - r.y0 + 1;
            glScissor(S * (l - t.x0), S * r.y0, S * (rr - l), S * h);
            blit_quad(float(l), float(r.y0), float(rr), float(r.y1 + 1));
            blit_mask_passes(u_blit_hi, 0, 0);
        }
        if (bound) draw_leave_state();
    }
}

void hiw_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!hiw_on()) return;
    hiw_flush_queue();
    const int S = s_out_scale;
    int lo = kVramW, hi = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        const int l = std::max(dx, s_hiw_t[i].x0), r = std::min(dx + w, s_hiw_t[i].x1);
        if (l < r) lo = std::min(lo, l), hi = std::max(hi, r);
    }
    if (lo >= hi) return;
    const int chunk = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / S) : hi - lo;
    const bool forward = sx >= dx;
    std::vector<uint8_t> flag(static_cast<size_t>(kVramW), 0);
    const int count = (hi - lo + chunk - 1) / chunk;
    for (int ci = 0; ci < count; ++ci) {
        const int k = forward ? ci : count - 1 - ci;
        const int c0 = lo + k * chunk, c1 = std::min(c0 + chunk, hi);
        std::fill(flag.begin(), flag.end(), 0);
        // Stage the chunk's source columns that lie inside tiles, at the window scale.
        const bool staged = s_hiw_scratch_fbo != 0 &&
                            stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (c1 - c0) * S, h * S,
                                           "high-resolution copy scratch", &s_hiw_scratch_refused_logged);
        if (staged) {
            glDisable(GL_SCISSOR_TEST);
            bind_fb(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
            const int s0 = c0 + sx - dx, s1 = c1 + sx - dx;
            for (int i = 0; i < s_hiw_n; ++i) {
                const HiwTile &t = s_hiw_t[i];
                const int l = std::max(s0, t.x0), r = std::min(s1, t.x1);
                if (l >= r) continue;
                bind_fb(GL_READ_FRAMEBUFFER, t.fbo);
                glBlitFramebuffer((l - t.x0) * S, sy * S, (r - t.x0) * S, (sy + h) * S, (l - s0) * S, 0, (r - s0) * S,
                                  h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                for (int col = l; col < r; ++col) flag[size_t(col - s0 + c0)] = 1;
            }
            bind_fb(GL_FRAMEBUFFER, 0);
        }
        // Draw into the tiles: staged columns at window detail, the rest enlarged from the copy of
        // the 1x surface the copy staged in the scratch surface.
        for (int i = 0; i < s_hiw_n; ++i) {
            const HiwTile &t = s_hiw_t[i];
            const int l = std::max(c0, t.x0), r = std::min(c1, t.x1);
            if (l >= r) continue;
            tile_target(t);
            for (int a = l; a < r;) {
                int b = a + 1;
                while (b < r && flag[size_t(b)] == flag[size_t(a)]) ++b;
                if (flag[size_t(a)]) blit_hi_begin(t, s_hiw_scratch_tex, 1, (t.x0 - c0) * S, -dy * S, s_mask_set);
                else blit_hi_begin(t, s_scratch_tex, S, t.x0 - dx, -dy, s_mask_set);
                glScissor((a - t.x0) * S, dy * S, (b - a) * S, h * S);
                blit_quad(float(a), float(dy), float(b), float(dy + h));
                blit_mask_passes(u_blit_hi, s_mask_set, s_mask_check);
                a = b;
            }
            draw_leave_state();
        }
    }
}

void hiw_rebuild_stencils(const DirtyRect &r)
{
    if (!hiw_on() || !r.valid) return;
    const int S = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * S, 512 * S, (r.x0 - t.x0) * S, r.y0 * S,
                                     (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
    }
}

const HiwTile *hiw_tile_holding(int x0, int x1)
{
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
    return nullptr;
}

void hiw_capture_size(int w, int h, int output_aspect, int *out_w, int *out_h)
{
    *out_w = w, *out_h = h;
    if (!s_hiw || !s_win) return;
    int W = 0, H = 0;
    if (const GlHostOps *host = gl_renderer_host(); host && host->drawable_size) host->drawable_size(s_win, &W, &H);
    if (W <= 0 || H <= 0) return;
    const char *aspect = std::getenv("PS1_CORVANE_OUTPUT_ASPECT");
    int num = 4, den = 3;
    if (!output_aspect) display_aspect(&num, &den);
    if (aspect && std::strcmp(aspect, "16:9") == 0) num = 16, den = 9;
    else if (aspect && std::strcmp(aspect, "21:9") == 0) num = 21, den = 9;
    const char *fill = std::getenv("PS1_CORVANE_FILL_SCREEN");
    int pw = W, ph = H;
    if (!(fill && fill[0] == '1') && !(!output_aspect && (num <= 0 || den <= 0))) {
        const int hp = int(int64_t(W) * den / num);
        if (H < hp) pw = int(int64_t(H) * num / den), ph = H;
        else pw = W, ph = hp;
    }
    if (pw > 0 && ph > 0 && int64_t(pw) * ph < int64_t(w) * h) *out_w = pw, *out_h = ph;
}

void hiw_free()
{
    for (int i = 0; i < s_hiw_n; ++i) hiw_tile_delete(s_hiw_t[i]);
    s_hiw_n = 0;
    if (s_hiw_scratch_fbo) glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
    if (s_hiw_scratch_tex) glDeleteTextures(1, &s_hiw_scratch_tex);
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
}

void hiw_scale_info(GlScaleInfo *out)
{
    int pick = -1;
    for (int i = 0; i < s_hiw_n && pick < 0; ++i)
        if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_last_x1 <= s_hiw_t[i].x1) pick = i;
    if (pick < 0 && s_hiw_n > 0) pick = 0;
    if (pick >= 0) {
        const HiwTile &t = s_hiw_t[pick];
        out->tile_start = t.x0;
        out->tile_span = t.x1 - t.x0;
        out->tile_w = (t.x1 - t.x0) * s_out_scale;
        out->tile_h = 512 * s_out_scale;
    }
    out->tile_allocs = s_hiw_grows;
    out->tiles = s_hiw_n;
    uint64_t bytes = 0;
    for (int i = 0; i < s_hiw_n; ++i) bytes += tile_bytes(s_hiw_t[i].x1 - s_hiw_t[i].x0, s_out_scale);
    out->window_mib = int(bytes / 1048576ull);
}

} // namespace glr
