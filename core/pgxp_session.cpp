// The PGXP session decision (see pgxp_session.h). Emulation thread only.

#include "core/pgxp_session.h"

#include "core/device_hooks.h"
#include "core/gte_enhance.h"
#include "core/pgxp.h"

#include <cstdlib>

namespace {

// -1 not set; 1 set, non-empty and not beginning with '0'; 0 otherwise.
int env_tristate(const char *name)
{
    const char *v = std::getenv(name);
    if (!v) return -1;
    // Only the first character counts: "false" gives 1 and "0x1" gives 0. A variable set to the
    // empty string gives 0, not -1, so it still overrides.
    return *v && v[0] != '0' ? 1 : 0;
}

} // namespace

extern "C" void psx_pgxp_session_reset(void)
{
    pgxp_mod_request(0, 0, 0);
}

extern "C" PgxpSessionPlan psx_pgxp_session_arm(PgxpSessionPlan *out, const PgxpSessionSettings *s,
                                                PgxpSessionInputs *inputs)
{
    // Null settings act as all zeros, leaving the decision to the environment and the mod request.
    const PgxpSessionSettings none{};
    if (!s) s = &none;
    const int env_geometry = env_tristate("PSX_GEOMETRY_CORRECTION");
    const int env_perspective = env_tristate("PSX_PERSPECTIVE_TEXTURING");
    const int env_cpu = env_tristate("PSX_PGXP_CPU_MODE");
    const int env_culling = env_tristate("PSX_PGXP_CULLING");
    struct {
        int requested, cpu_mode, culling;
    } req{};
    req.requested = pgxp_mod_request_take(&req.cpu_mode, &req.culling);
    const bool mod_only = s->mod_only != 0;

    PgxpSessionPlan plan{};
    // A given environment value wins both ways: 0 turns geometry off even when the setting and a
    // mod ask for it. With mod_only the player's setting is ignored.
    plan.geometry = env_geometry >= 0 ? env_geometry : ((s->geometry_correction && !mod_only) || req.requested);
    plan.perspective = env_perspective >= 0 ? env_perspective
                       : mod_only          ? req.requested
                                           : (s->perspective_texturing || req.requested);
    plan.cpu_tracking = env_cpu >= 0 ? env_cpu : ((req.requested && req.cpu_mode) || (!mod_only && s->cpu_mode));
    // Netplay or geometry off forces 0 before the environment is looked at, so PSX_PGXP_CULLING=1
    // cannot override either. Geometry must therefore be decided first.
    plan.culling = s->netplay || !plan.geometry ? 0 : env_culling >= 0 ? env_culling : (req.requested && req.culling);

    // The separate set flag lets a tolerance of 0 be told from none given.
    pgxp_set_tolerance(s->tolerance_set ? s->tolerance : -1.0f);
    pgxp_set_position_fallback(s->position_fallback_set ? s->position_fallback : 0);
    pgxp_set_preserve_projection(s->preserve_projection);
    pgxp_set_culling(plan.culling);
    gte_geometry_correction_set(plan.geometry);
    psx_device_texture_correction_set(plan.perspective);
    pgxp_set_cpu_mode(plan.cpu_tracking);

    // Filled by position: the order must match the fields of PgxpSessionInputs, all int32_t, so
    // the compiler would not catch a swap.
    if (inputs) {
        *inputs = {s->geometry_correction != 0, s->perspective_texturing != 0, s->cpu_mode != 0,
                   env_geometry, env_perspective, env_cpu, env_culling,
                   req.requested, req.cpu_mode, req.culling, mod_only, s->netplay != 0};
    }
    if (out) *out = plan;
    return plan;
}
