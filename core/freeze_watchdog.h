/* Freeze watchdog and freeze dumps.
 *
 * Scaffold: only the start start-up asks for (no thread is started), the pause flag of the host's
 * menus and pause loops (kept) and the fatal freeze dump that the fatal halt and the crash handlers
 * request (nothing is written) exist. The heartbeat thread, the heartbeat file and the dumps come with the
 * freeze watchdog itself. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_FREEZE_WATCHDOG_H
#define VANDORIEL_CORE_FREEZE_WATCHDOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the freeze watchdog for the calling thread (tag: at most 31 characters); nothing yet. */
void freeze_heartbeat_start(const char *tag);
/* The main thread is about to block in a menu or pause loop (nonzero) or runs again (0); the
 * watchdog reports no freeze meanwhile. */
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);
/* The freeze dump written once at a fatal stop, with the fatal reason. */
void freeze_heartbeat_fatal_dump(const char *reason);

#ifdef __cplusplus
}
#endif

#endif
