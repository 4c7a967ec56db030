/* Overlay autocapture and the code provider, as the host frame drives them.
 *
 * Scaffold: no capture store exists and no code provider is active, so the per-frame step does
 * nothing and there is no provider to poll. Missing: the capture gates and writer thread, and the
 * code-provider interface with the autocompile job behind it.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_AUTOCAPTURE_H
#define VANDORIEL_OVERLAY_AUTOCAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The per-frame overlay autocapture step. */
void overlay_autocapture_tick(void);

/* A code provider's operations; the fifth is the poll the host frame calls once per frame. */
typedef struct CodeProviderOps {
    void (*op0)(void);
    void (*op1)(void);
    void (*op2)(void);
    void (*op3)(void);
    void (*poll)(void);
} CodeProviderOps;
/* The active provider, or null. */
const CodeProviderOps *code_provider_active(void);

#ifdef __cplusplus
}
#endif

#endif
