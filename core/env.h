/* Cached PSX_ switches: the diagnostic and compatibility environment variables.
 *
 * Every PSX_ switch is read once, on first use, and the answer is kept for the rest of the process
 * (a test that needs another value runs in a process of its own). The four ways a switch reads a
 * value are the four rules below; each switch names its rule where it is used. Callers keep the
 * cache themselves, one int per switch initialised to -1, so a cached switch costs one compare.
 *
 * C99 and C++ alike: translated code and shards may include it. */
#ifndef VANDORIEL_CORE_ENV_H
#define VANDORIEL_CORE_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PsxEnvRule {
    PSX_ENV_DEFAULT_OFF = 0, /* on when set, non-empty and not starting with '0' */
    PSX_ENV_DEFAULT_ON = 1,  /* off only when the value starts with '0' (unset or empty: on) */
    PSX_ENV_ONLY_ONE = 2,    /* on only when the value starts with '1' */
    PSX_ENV_OFF_ONLY_ZERO = 3 /* off only when the value is exactly "0" */
} PsxEnvRule;

/* Reads the variable now (no cache) and applies the rule: 1 on, 0 off. */
int psx_env_switch_read(const char *name, PsxEnvRule rule);

/* The cached form: *cache is -1 until the first call, then 0 or 1. */
int psx_env_switch(int *cache, const char *name, PsxEnvRule rule);

/* A numeric switch read now with atoi semantics (unset or empty gives 0); callers cache it. */
int psx_env_int_read(const char *name);

#ifdef __cplusplus
}
#endif

#endif
