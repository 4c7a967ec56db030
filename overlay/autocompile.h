/* The overlay autocompile job and the code provider behind it.
 *
 * On request the job starts the configured compile command as a child process (an argument vector
 * split from the command by psx_command_split, its own environment list, its own process group,
 * below normal priority; core/child_process.h), reads the child's merged output on a watch thread,
 * and acts on two kinds of line:
 *   "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" (optionally followed by blanks and NAME=DIGITS
 *   items): the shards built, failed and skipped;
 *   "PSX_SHARD_PUBLISHED <path>": a shard library, complete with its manifest, now in the cache.
 * The child is given PSX_OVERLAY_CACHE_DIR (the cache root), PSX_OVERLAY_CACHE_TAG_DIR (the cache
 * directory of the active compiler tier, named by this runtime's code generation and the title's
 * configuration hash), PSX_OVERLAY_CAPTURES (the capture file), PSX_OVERLAY_TRUSTED_LIST (the
 * trusted-library list file, when one is in use: a library already in the cache is built again
 * unless it is on that list), PSX_OVERLAY_LIVE_AUTOCOMPILE=1, PSX_OVERLAY_FLAVOR=2 and
 * PSX_OVERLAY_ARCH_ABI=linux-x64 on top of the runtime's environment.
 *
 * A run succeeds when the child exits with 0, printed a valid result line with 0 failed, and no
 * publication was malformed, dropped or failed to load. Only then are its publications handed to
 * the shard loader: the publish-prepare thread checks each path (inside the cache, a shard file
 * name), puts the library on the trusted list (core/trusted_libs.h) and loads it; the host frame
 * commits one prepared library per frame into the loader. After the run the loader rescans the
 * cache. A failed run publishes nothing, is counted and backed off (1 s, 2 s, 4 s, ... 300 s), and
 * says why on standard error; the third failure in a row sets the degradation reason (the first
 * reason set stays) and prints a warning with the compiler's last output. A child that runs past
 * the time limit is ended with everything it started, as is a child still running at shutdown.
 *
 * The request, the poll (once per host frame), the shutdown and the status run on the emulation
 * thread, which never waits on the child. C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_AUTOCOMPILE_H
#define VANDORIEL_OVERLAY_AUTOCOMPILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A code provider's operations; the host frame calls poll once per frame. */
typedef struct CodeProviderOps {
    const char *name;
    int (*configured)(void);
    int (*request)(void); /* 1 when a job was started */
    int (*busy)(void);
    void (*poll)(void);
} CodeProviderOps;
/* The active provider: the autocompile job ("gcc"). */
const CodeProviderOps *code_provider_active(void);
/* Resolves the compiler backend from the requested name and whether a gcc toolchain is there. */
void code_provider_init(const char *requested_backend, int gcc_available);

/* Sets up the job (once, by the overlay bootstrap): the command line and the child's working
 * directory. A command over 8191 characters is refused with a message; the interpreter and the
 * recompiler and include paths it names are checked (a missing one sets the degradation reason). */
void autocompile_configure(const char *command, const char *working_dir);
/* The values the child gets as PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES and
 * PSX_OVERLAY_CACHE_TAG_DIR (each may be null). */
void autocompile_set_cache_paths(const char *cache_dir, const char *captures);
void autocompile_set_tag_dir(const char *tag_dir);
int autocompile_configured(void);
/* 1 while a run is not idle. */
int autocompile_busy(void);
/* 1 when a run was started; 0 when none is configured, one is under way or the backoff holds. */
int autocompile_request(void);
/* Once per host frame: commits at most one prepared library, and ends a finished run. */
void autocompile_poll_main(void);
/* Ends a running child and its tree, stops the threads, drops what was not committed. */
void autocompile_shutdown(void);
/* 1 when gcc, cc or clang lies on PATH (looked up once). */
int autocompile_toolchain_available(void);
/* Why overlay autocompile is degraded, or null. */
const char *autocompile_degraded_reason(void);
/* 1 when the last run that ended succeeded, 0 when it failed, -1 before any run ended. */
int autocompile_last_run_ok(void);
/* The status as one JSON object: the length written (at most cap - 1, NUL-terminated). */
size_t autocompile_status_json(char *buf, size_t cap);

/* Tests: the millisecond clock of the backoff (null: the monotonic clock), and the time limit of a
 * run in milliseconds (0: the default). */
void autocompile_set_clock_for_tests(uint64_t (*now_ms)(void));
void autocompile_set_time_limit_for_tests(uint64_t limit_ms);

#ifdef __cplusplus
}
#endif

#endif
