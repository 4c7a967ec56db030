// PGXP: the switches and the GTE-side hooks.
//
// Built so far: enabled/active with the suppress depth (active = enabled and not suppressed; an
// invalidation asked for while suppressed waits for the outermost end), the generation that
// invalidation bumps, and the settings of the GTE side with their initial values (tolerance 0.5,
// position fallback on, everything else off).
//
// Still missing: the word, register and scalar shadows and the tables they live in (allocated on
// the first enable), the CPU tracking hooks, the FIFO shadow that the GTE's pushes and register
// writes move, the refined projection, precise NCLIP, the precise-vertex lookup for the GPU, the
// checkpoint journal, the store/triangle/miss rings and the statistics. Until then every hook
// below records nothing and every query answers 0 ("no precise value"), which leaves the GTE's and
// the GPU's integer results in force.

#include "core/pgxp.h"

namespace {

int s_enabled = 0;
int s_active = 0;
uint32_t s_suppress_depth = 0;
int s_deferred_invalidate = 0;
uint32_t s_generation = 1;

int s_projection_tracking = 0;
float s_tolerance = 0.5f;
int s_position_fallback = 1;
int s_preserve_projection = 0;
int s_culling = 0;

} // namespace

extern "C" {
// The active switch as a plain global: translated code tests it inline before every CPU hook.
int g_pgxp_active = 0;
}

namespace {

void refresh_active()
{
    s_active = s_enabled && s_suppress_depth == 0;
    g_pgxp_active = s_active;
}

} // namespace

extern "C" {

int pgxp_set_enabled(int enabled)
{
    const int want = enabled != 0;
    if (want != s_enabled) {
        s_enabled = want;
        pgxp_invalidate_all();
        refresh_active();
    }
    return s_enabled;
}

int pgxp_enabled(void) { return s_enabled; }
int pgxp_active(void) { return s_active; }

void pgxp_invalidate_all(void)
{
    if (s_suppress_depth > 0) {
        s_deferred_invalidate = 1;
        return;
    }
    if (++s_generation == 0) s_generation = 1;
}

int pgxp_suppress_begin(void)
{
    ++s_suppress_depth;
    refresh_active();
    return s_active;
}

int pgxp_suppress_end(void)
{
    if (s_suppress_depth == 0) return 0;
    if (--s_suppress_depth > 0) return static_cast<int>(s_suppress_depth);
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        pgxp_invalidate_all();
    }
    refresh_active();
    return s_active;
}

int pgxp_set_projection_tracking(int on)
{
    const int want = on != 0;
    if (want != s_projection_tracking) {
        s_projection_tracking = want;
        pgxp_invalidate_all();
    }
    return s_projection_tracking;
}
int pgxp_projection_tracking(void) { return s_projection_tracking; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance(void) { return s_tolerance; }

namespace {
const uint32_t *s_trace_last_store_pc = nullptr;
const uint64_t *s_trace_frame_count = nullptr;
} // namespace

void pgxp_set_trace_sources(const uint32_t *last_store_pc, const uint64_t *frame_count)
{
    s_trace_last_store_pc = last_store_pc;
    s_trace_frame_count = frame_count;
}
int pgxp_set_position_fallback(int on) { return s_position_fallback = on != 0; }
int pgxp_position_fallback(void) { return s_position_fallback; }
int pgxp_set_preserve_projection(int on) { return s_preserve_projection = on != 0; }
int pgxp_preserve_projection(void) { return s_preserve_projection; }
int pgxp_set_culling(int on) { return s_culling = on != 0; }
int pgxp_culling(void) { return s_culling; }

// GTE side: no shadows exist yet, so there is nothing to move or record.
void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_set_projection(const PgxpProjection *) {}
int pgxp_project_precise(int64_t, int64_t, int64_t, int, int32_t, int32_t, uint16_t, uint32_t,
                         int32_t, int32_t, int64_t, int64_t, int32_t *, int32_t *)
{
    return 0;
}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const PgxpMvmvaRecord *) {}
int pgxp_gte_nclip_precise(uint32_t, uint32_t, uint32_t, int64_t *) { return 0; }
int pgxp_get_gte_sxy_checked(uint32_t, uint32_t, int, int32_t *, int32_t *) { return 0; }
void pgxp_store_gte_reg(uint32_t, uint32_t) {}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t *, int32_t *, uint16_t *) { return 0; }
void pgxp_note_nclip(int, int) {}

int pgxp_get_precise_vertex(uint32_t, uint32_t, int32_t x, int32_t y, int32_t *px, int32_t *py,
                            uint16_t *depth)
{
    if (px) *px = x * 65536;
    if (py) *py = y * 65536;
    if (depth) *depth = 0;
    return 0;
}
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}

// Memory bus: no word shadows exist yet, so there is nothing to invalidate.
void pgxp_invalidate_word(uint32_t) {}

void pgxp_checkpoint_begin(void) {}
void pgxp_checkpoint_rollback(void) {}

} // extern "C"
