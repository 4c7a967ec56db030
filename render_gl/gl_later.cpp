// OpenGL renderer: the entry points of its later parts, as least forms.
//
// Scaffold: the backdrop stretch of native-wide drawing (never applied: its diagnostics stay 0).
// Missing: that renderer part.

#include "render_gl/gl_internal.h"

extern "C" {

int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_bdg_src_lo, g_bdg_src_hi;

} // extern "C"
