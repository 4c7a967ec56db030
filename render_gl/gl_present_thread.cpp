// OpenGL renderer: the present thread. With it, whoever holds the renderer's context never swaps
// the window: each finished frame is drawn into one of 2 to 4 offscreen slots (framebuffer 0 is
// redirected to the held slot) and handed to the present thread (pt_thread.h), which owns a second
// context sharing objects with the renderer's, copies the slot to the window and swaps. GPU fences
// order the two contexts: the present thread waits for the renderer's fence before reading a slot,
// and the renderer waits for the present thread's fence before drawing into the slot again.

#include "render_gl/gl_internal.h"
#include "render_gl/gl_rth.h"
#include "render_gl/pt_thread.h"

#include <algorithm>
#include <cstdio>

namespace glr {

// Creates the slots' GL objects and supplies the context, present and dispose callbacks that
// pt_start hands to the present thread. pt_gl_start sets everything up from the wishes stored by
// gl_renderer_set_present_thread, and pt_end undoes it. In between, pt_target_fbo gives the
// renderer the framebuffer of the slot it holds, and pt_swap_submit trades that slot and its fence
// for the next one. The s_pts_ arrays are written on the renderer's side and read by
// pt_cb_present, while the s_ptp_ arrays belong to the present context.
bool s_pt_on = false;

} // namespace glr

using namespace glr;

namespace {

constexpr int kMaxSlots = 4;

bool s_pt_want = false;
int s_pt_slots = 3;
void *s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;
// Per slot on the renderer's context, and the read framebuffers on the present context (framebuffer
// objects are not shared between contexts).
GLuint s_pts_fbo[kMaxSlots] = {}, s_pts_tex[kMaxSlots] = {}, s_pts_rb[kMaxSlots] = {};
// Size at which each slot was last built; pt_target_fbo compares it with the window and
// pt_cb_present uses it as the blit source.
int s_pts_w[kMaxSlots] = {}, s_pts_h[kMaxSlots] = {};
// Goes up by one whenever a slot's texture is recreated, which tells the present context that its
// own framebuffer still has the old texture attached.
int s_pts_gen[kMaxSlots] = {};
GLuint s_ptp_fbo[kMaxSlots] = {};
int s_ptp_gen[kMaxSlots] = {};
int s_ptp_interval_gen = -1;

const GlHostOps *host() { return gl_renderer_host(); }

// Never yields less than 1x1, even without a host or window, so texture storage and blits always
// get a nonzero size.
void drawable(int *w, int *h)
{
    *w = *h = 0;
    if (host() && host()->drawable_size && s_win) host()->drawable_size(s_win, w, h);
    *w = std::max(*w, 1), *h = std::max(*h, 1);
}

// Nonzero take makes the shared context current and returns 0 if that fails; zero take cleans up
// and releases it. The read framebuffers must be deleted here, while their own context is still
// current.
int pt_cb_ctx(void *, int take)
{
    if (take) {
        if (!host() || !host()->make_current || !host()->make_current(s_win, s_pt_ctx)) return 0;
        // Forces the next present to set the swap interval again, now that this context is the
        // current one.
        s_ptp_interval_gen = -1;
        return 1;
    }
    for (int i = 0; i < kMaxSlots; ++i)
        if (s_ptp_fbo[i]) {
            glDeleteFramebuffers(1, &s_ptp_fbo[i]);
            s_ptp_fbo[i] = 0;
            s_ptp_gen[i] = 0;
        }
    glFinish();
    if (host() && host()->make_current) host()->make_current(s_win, nullptr);
    return 1;
}

// Runs with the present context current. Takes ownership of the renderer's fence and returns a new
// one, both carried as integers in which 0 means no fence.
uint64_t pt_cb_present(void *, int slot, uint64_t fence)
{
    const int gen = s_pt_interval_gen;
    if (gen != s_ptp_interval_gen) {
        s_ptp_interval_gen = gen;
        // A negative interval can be refused by the driver, in which case plain vsync (1) is used
        // instead.
        if (host() && host()->set_swap_interval && !host()->set_swap_interval(s_swap_interval) && s_swap_interval < 0)
            host()->set_swap_interval(1);
    }
    if (fence) {
        GLsync f = reinterpret_cast<GLsync>(uintptr_t(fence));
        // Makes the GPU wait, not this thread, so the blit below reads a finished frame.
        glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(f);
    }
    const bool fresh = !s_ptp_fbo[slot];
    if (fresh) glGenFramebuffers(1, &s_ptp_fbo[slot]);
    // For example, a resize takes the slot's generation from 1 to 2 while this side still holds 1,
    // so the new texture is attached and 2 is recorded.
    if (fresh || s_ptp_gen[slot] != s_pts_gen[slot]) {
        glBindFramebuffer(GL_FRAMEBUFFER, s_ptp_fbo[slot]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test would clip both the clear and the blit.
    glDisable(GL_SCISSOR_TEST);
    int W, H;
    drawable(&W, &H);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    // The window may have been resized since the slot was drawn; that frame is stretched to fit
    // with linear filtering. Equal sizes copy pixel for pixel.
    if (W != sw || H != sh) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
        glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Placed before the swap, so it covers the copy out of the slot and the slot's reuse need not
    // depend on the swap.
    GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (host() && host()->swap_window) host()->swap_window(s_win);
    return uint64_t(uintptr_t(done));
}

void pt_cb_dispose(void *, uint64_t result)
{
    if (result) glDeleteSync(reinterpret_cast<GLsync>(uintptr_t(result)));
}

// Only zeroes the names and deletes nothing, so the GL objects must already be gone. s_pts_gen can
// keep counting because a zero s_ptp_fbo forces a new attachment anyway.
void forget_slots()
{
    for (int i = 0; i < kMaxSlots; ++i) {
        s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
}

} // namespace

// Returns 0, the window's framebuffer, when no slot is held. Otherwise the slot is built on first
// use or when the window size has changed, and reused as it is in other cases.
unsigned pt_target_fbo()
{
    const int slot = pt_current();
    if (slot < 0) return 0;
    int W, H;
    drawable(&W, &H);
    if (s_pts_fbo[slot] && s_pts_w[slot] == W && s_pts_h[slot] == H) return s_pts_fbo[slot];
    // The rebuild can happen in the middle of the caller's work, so the bindings it disturbs are
    // saved here and restored below.
    GLint tex = 0, rb = 0, fb_draw = 0, fb_read = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &fb_read);
    if (s_pts_fbo[slot]) glDeleteFramebuffers(1, &s_pts_fbo[slot]);
    if (s_pts_rb[slot]) glDeleteRenderbuffers(1, &s_pts_rb[slot]);
    if (s_pts_tex[slot]) glDeleteTextures(1, &s_pts_tex[slot]);
    glGenTextures(1, &s_pts_tex[slot]);
    glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    clamped_sampling(false);
    glGenRenderbuffers(1, &s_pts_rb[slot]);
    glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    glGenFramebuffers(1, &s_pts_fbo[slot]);
    glBindFramebuffer(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("vandoriel: present thread: slot FBO incomplete\n");
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(fb_draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fb_read));
    s_pts_w[slot] = W, s_pts_h[slot] = H;
    ++s_pts_gen[slot];
    return s_pts_fbo[slot];
}

void pt_swap_submit()
{
    // Ensures the slot has a texture of the current size even if nothing asked for its framebuffer
    // during this frame.
    pt_target_fbo();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // An unflushed fence might never reach the GPU, and the present context would then wait on it
    // without end.
    glFlush();
    uint64_t previous = 0;
    pt_submit(uint64_t(uintptr_t(fence)), &previous, nullptr);
    // The present thread's copy out of the slot drawn next is done before anything draws into it.
    if (previous) {
        GLsync f = reinterpret_cast<GLsync>(uintptr_t(previous));
        glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(f);
    }
    // Leaves the submitted slot's framebuffer, so later drawing does not land in a frame already
    // handed over.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void pt_gl_start()
{
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return;
    const GlHostOps *h = host();
    if (!h || !h->create_shared_context) {
        std::printf("vandoriel: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    "no window system");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Drains old errors so that the check after the query reports on the query alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint alpha = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    // A window without alpha gets RGB8 slots, whose alpha reads as 1, so blending with destination
    // alpha gives the same result as in the window. If the query fails, RGBA8 is used.
    s_pt_format = (glGetError() != GL_NO_ERROR || alpha > 0) ? GL_RGBA8 : GL_RGB8;
    s_pt_ctx = h->create_shared_context(s_win);
    if (!s_pt_ctx) {
        std::printf("vandoriel: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    h->error ? h->error() : "?");
        if (h->make_current) h->make_current(s_win, s_ctx);
        return;
    }
    // Creating a context may change which one is current, so the renderer's is made current again.
    if (h->make_current) h->make_current(s_win, s_ctx);
    forget_slots();
    PresentThreadConfig c{s_pt_slots, 0, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    // The present context is released by this thread before the present thread takes it.
    if (pt_start(&c)) {
        s_pt_on = true;
        std::printf("vandoriel: present thread on (%d slots)\n", s_pt_slots);
    } else {
        std::printf("vandoriel: present thread: start failed; swaps stay on the render thread\n");
        if (h->delete_context) h->delete_context(s_pt_ctx);
        s_pt_ctx = nullptr;
        if (h->make_current) h->make_current(s_win, s_ctx);
    }
    std::fflush(stdout);
}

// The present thread is stopped before the slots are deleted, since it reads their textures, and
// before its context is deleted. Does nothing when the present thread is not on.
void pt_end()
{
    if (!s_pt_on) return;
    glFlush();
    pt_stop();
    s_pt_on = false;
    for (int i = 0; i < kMaxSlots; ++i)
        if (s_pts_fbo[i]) {
            glDeleteFramebuffers(1, &s_pts_fbo[i]);
            glDeleteRenderbuffers(1, &s_pts_rb[i]);
            glDeleteTextures(1, &s_pts_tex[i]);
        }
    forget_slots();
    const GlHostOps *h = host();
    if (h && h->delete_context && s_pt_ctx) h->delete_context(s_pt_ctx);
    s_pt_ctx = nullptr;
    if (h && h->make_current) h->make_current(s_win, s_ctx);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

extern "C" {

void gl_renderer_set_present_thread(int mode, int slots)
{
    s_pt_want = mode != 0;
    // Clamps to 2 to 4: 0 becomes 2, 3 stays 3 and 9 becomes 4. Both settings are read by
    // pt_gl_start, so a running present thread keeps its slot count.
    s_pt_slots = slots < 3 ? 2 : slots > 4 ? 4 : slots;
}

int gl_renderer_present_thread_active(void) { return s_pt_on ? 1 : 0; }

// Writes a key and its object without enclosing braces, for embedding in a larger JSON object.
// Returns snprintf's length, so a result of size or more means the text was cut off.
int gl_renderer_present_thread_json(char *buf, int size)
{
    PresentThreadStats st{};
    pt_get_stats(&st);
    const int slots = s_pt_on ? st.slots : s_pt_slots;
    // Nanoseconds to milliseconds: 3 presents totalling 6,000,000 ns give 2.000. With no presents
    // yet it stays 0 instead of dividing by zero.
    const double avg = st.presents ? double(st.swap_ns_total) / double(st.presents) / 1e6 : 0.0;
    return std::snprintf(buf, size_t(size > 0 ? size : 0),
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                         s_pt_on ? 1 : 0, slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
                         (unsigned long long)st.waits, double(st.wait_ns) / 1e6, avg, double(st.swap_ns_max) / 1e6,
                         st.queued_high);
}

} // extern "C"
