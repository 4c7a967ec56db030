/* What the debug server does when it starts, around its listener.
 *
 * debug_server_start_switches runs before the listener: the environment switches that arm
 * diagnostics from the first guest instruction on (the cold-boot pad, the read-watch frame and
 * range, the PC probes and presets, the cycle watch). debug_server_start_rings runs after the
 * listener and threads: the frame history, the trace rings, the function-trace filter, the
 * built-in write-trace and read-trace ranges and the boot-range switch. Each is read once per
 * start; a malformed switch changes nothing (two of them say why). */
#ifndef VANDORIEL_DEBUG_SERVER_START_H
#define VANDORIEL_DEBUG_SERVER_START_H

#define WTRACE_BUILTIN_RANGES 22u
#define WTRACE_ENV_MAX_RANGES 8

void debug_server_start_switches(void);
void debug_server_start_rings(void);

/* Parses the PSX_WTRACE_BOOT_RANGES text: the number of ranges, or -1 with the reason in error. */
int wtrace_parse_boot_ranges(const char *text, char *error, unsigned error_size);

#endif
