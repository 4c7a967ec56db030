/* The trusted-library list: the SHA-256 digests of every native library the runtime's own jobs
 * built (overlay shards, BIOS modules). A library is loaded only when the digest of its bytes is on
 * this list (core/dynlib checks it), so a file that merely lands in a cache directory never runs.
 *
 * The list is owned by the runtime and kept outside every cache: in memory, and, once start-up
 * names a file (in the writable-state directory), in that file as well, one lower-case hexadecimal
 * digest a line, rewritten through a temporary file, fsync and rename on every change. The only way
 * in is psx_trusted_library_publish, which the job that built a library calls when it hands the
 * library over; nothing is ever read from a library or its cache directory to extend the list.
 *
 * Any thread: the list is guarded by one mutex. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_TRUSTED_LIBS_H
#define VANDORIEL_CORE_TRUSTED_LIBS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps the list in path from now on: digests already in the file join the list (lines that are not
 * 64 hexadecimal digits are skipped), and every later publication rewrites the file. A missing file
 * is an empty list. 0 when path is null or empty, or names something that cannot be read. */
int psx_trusted_libraries_use_file(const char *path);

/* Puts the digest of the file's current bytes on the list (and into the list file, when one is in
 * use). 1 when the digest is on the list afterwards, 0 when the file cannot be read or the list
 * file cannot be written (the digest then stays off the list, so memory and file agree). */
int psx_trusted_library_publish(const char *path);

/* 1 when the digest is on the list. */
int psx_trusted_digest_listed(const uint8_t digest[32]);

/* The list file in use, copied into out (cap bytes, NUL-terminated): its length, 0 while the list
 * lives in memory only. The runtime's jobs read it to tell which of their libraries are trusted. */
size_t psx_trusted_libraries_file(char *out, size_t cap);

/* Number of digests on the list. */
uint32_t psx_trusted_library_count(void);

#ifdef __cplusplus
}
#endif

#endif
