/* Native libraries built by the runtime's own jobs (overlay shards, BIOS modules): loading, symbol
 * lookup and the walk of a library's exported names. The platform layer for dynamic libraries.
 *
 * A library is loaded only when the SHA-256 of its bytes is on the trusted-library list
 * (core/trusted_libs.h). The file is read once, checked, and the very bytes that were checked are
 * what the dynamic loader maps (through an anonymous in-memory file), so nothing can swap the file
 * between the check and the load. Its constructors therefore only ever run for trusted bytes.
 *
 * Errors are errno values: ENOENT (or another open error) when the file cannot be read, EACCES when
 * its digest is not on the trusted list, ENOEXEC when the dynamic loader refuses it, EMFILE (or
 * ENFILE) when the process is short of file descriptors: each loaded library holds one, and a
 * library is not loaded where it would leave too few for the rest of the run (memory cards, save
 * states). Nothing is printed: what runs in a library's place (a shard's code in the interpreter, the
 * built-in BIOS for a BIOS module) is the caller's to say.
 *
 * Any thread. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DYNLIB_H
#define VANDORIEL_CORE_DYNLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ABI directory name of the runtime's native libraries (shard libraries, BIOS modules) on
 * this platform; their caches are kept under it. */
#define OVERLAY_ARCH_ABI "linux-x64"

typedef struct PsxDynlib PsxDynlib;

/* Loads the library at path; null with *error (when given) set on failure. */
PsxDynlib *psx_dynlib_open(const char *path, unsigned long *error);
/* The address of an exported symbol, or null. */
void *psx_dynlib_symbol(PsxDynlib *lib, const char *name);
/* Unloads the library (null does nothing). */
void psx_dynlib_close(PsxDynlib *lib);

/* Calls fn for every symbol the library defines in its dynamic symbol table, in table order, with
 * its name and address. The number of symbols reported, or -1 when the library has no dynamic
 * symbol table at all. */
typedef void (*PsxDynlibExportFn)(void *user, const char *name, void *address);
int psx_dynlib_exports(PsxDynlib *lib, PsxDynlibExportFn fn, void *user);

/* The reason of the last open on this thread that failed with ENOEXEC (the dynamic loader's text),
 * EMFILE or ENFILE ("" when it did not). */
const char *psx_dynlib_last_loader_error(void);

#ifdef __cplusplus
}
#endif

#endif
