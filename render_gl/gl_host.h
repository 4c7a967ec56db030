/* What the OpenGL renderer needs from the host above it: the window system's OpenGL calls (context,
 * make-current, swap, swap interval, drawable size) and the frontend's services at present time
 * (on-screen overlay images, screenshot requests, latency marks, the cadence question of the skip
 * test).
 *
 * The renderer sits below the frontend, so it never includes the frontend's headers: the frontend
 * installs one table of these operations at start-up (gl_renderer_set_host) and the renderer calls
 * through it. Until a table is installed no context can be made, and every frontend service answers
 * "none" (no overlay, no screenshot). Any slot may be empty, with the same answer.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_RENDER_GL_GL_HOST_H
#define VANDORIEL_RENDER_GL_GL_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;

typedef struct GlHostOps {
    /* Window system. create_context asks for double buffering and an 8-bit stencil and makes a
     * context for the window (null on failure); error() is the window system's last error text. */
    void *(*create_context)(struct SDL_Window *window);
    int (*make_current)(struct SDL_Window *window, void *context); /* 1 on success */
    void (*delete_context)(void *context);
    void (*swap_window)(struct SDL_Window *window);
    int (*set_swap_interval)(int interval);  /* 1 when the platform took it */
    int (*get_swap_interval)(int *interval); /* 1 when the platform reports one */
    void (*drawable_size)(struct SDL_Window *window, int *width, int *height);
    const char *(*error)(void);
    uint64_t (*ticks_ms)(void);

    /* Frontend services. */
    int (*osd_image)(const uint32_t **pixels, int *width, int *height);
    int (*osd_volume_image)(const uint32_t **pixels, int *width, int *height);
    int (*rewind_image)(const uint32_t **pixels, int *width, int *height, float *slide);
    int (*savestate_menu_image)(const uint32_t **pixels, int *width, int *height);
    int (*osd_needs_present)(void);
    void (*osd_present_done)(void);
    int (*shot_take)(char *path, int size);
    void (*shot_done)(int ok);
    void (*latency_mark)(int mark);
    int (*vsync_owns_cadence)(void);

    /* A second context for the window sharing objects with the current one (it may be left
     * current on the calling thread); null on failure. */
    void *(*create_shared_context)(struct SDL_Window *window);
} GlHostOps;

/* Installs the host's table (kept by pointer; it must outlive the renderer). Null removes it. */
void gl_renderer_set_host(const GlHostOps *ops);
const GlHostOps *gl_renderer_host(void);

#ifdef __cplusplus
}
#endif

#endif
