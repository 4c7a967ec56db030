/* The PGXP session decision: which precision switches a run uses, from the player's settings,
 * the environment and a mod plug-in's request. Start-up makes it once, after the plug-ins ran.
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_PGXP_SESSION_H
#define VANDORIEL_CORE_PGXP_SESSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PgxpSessionSettings {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    float tolerance;
    int32_t position_fallback;
    int32_t tolerance_set;
    int32_t position_fallback_set;
    int32_t preserve_projection;
    int32_t mod_only;
    int32_t netplay;
} PgxpSessionSettings;

typedef struct PgxpSessionPlan {
    int32_t geometry;
    int32_t perspective;
    int32_t cpu_tracking;
    int32_t culling;
} PgxpSessionPlan;

/* An echo of the inputs: the three settings, the four environment values (-1 not given, 0, 1) of
 * PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING, PSX_PGXP_CPU_MODE and PSX_PGXP_CULLING, the
 * mod request (requested, CPU mode, culling), mod only and netplay. */
typedef struct PgxpSessionInputs {
    int32_t geometry_setting, perspective_setting, cpu_mode_setting;
    int32_t env_geometry, env_perspective, env_cpu_mode, env_culling;
    int32_t mod_requested, mod_cpu_mode, mod_culling;
    int32_t mod_only, netplay;
} PgxpSessionInputs;

/* Decides and applies the session's switches; inputs may be null. */
PgxpSessionPlan psx_pgxp_session_arm(PgxpSessionPlan *plan, const PgxpSessionSettings *settings,
                                     PgxpSessionInputs *inputs);
/* Withdraws a plug-in's request (pgxp_mod_request); the next arm takes what a plug-in asked. */
void psx_pgxp_session_reset(void);

#ifdef __cplusplus
}
#endif

#endif
