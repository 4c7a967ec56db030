/* Where debug files with names from outside are written.
 *
 * A debug request (or a setting) may name the file a dump or a picture goes to. Such a name is
 * never used as a path of its own: it is placed inside one diagnostics folder under the working
 * directory, and a name that is absolute or contains ".." is refused, so a request cannot make
 * the runtime write anywhere else. Files with fixed names that the crash and freeze reports write
 * in the working directory (psx_crash.txt and the like) do not go through here. */
#ifndef VANDORIEL_DEBUG_DEBUG_DIAG_H
#define VANDORIEL_DEBUG_DEBUG_DIAG_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The diagnostics folder, relative to the working directory. */
#define DEBUG_DIAG_DIR "diagnostics"

/* Resolves an outside file name to DEBUG_DIAG_DIR "/" name, creating the folder (and the folders
 * the name itself contains). Returns 1 with the path in out, or 0 when the name is null, empty,
 * absolute, contains "..", or the path does not fit in size bytes (out is then ""). */
int debug_diag_path(const char *name, char *out, size_t size);

/* debug_diag_path followed by fopen with mode; null when the name is refused or the file cannot
 * be opened. When resolved is not null it receives the path (or "" when refused). */
FILE *debug_diag_fopen(const char *name, const char *mode, char *resolved, size_t resolved_size);

#ifdef __cplusplus
}
#endif

#endif
