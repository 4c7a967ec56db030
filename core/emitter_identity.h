/* The emitter identity of this build: the identity of the recompiler whose code the build's shard
 * libraries and BIOS modules are to hold. The build makes it when the recompiler is built, from
 * everything the recompiler is compiled from and from what the code it emits for them is compiled
 * with (the toolchain folder's runtime headers and build scripts), so it changes whenever the code
 * the toolchain folder's recompiler emits may change.
 *
 * The recompiler writes it into every shard's range manifest (its emitter line) and into every
 * BIOS module (the export psx_bios_module_emitter). The shard loader leaves a library whose
 * manifest names another identity to the interpreter, so the overlay compile job builds it again,
 * and the BIOS module loader refuses a module of another identity, which is then deleted and built
 * again: caches outlive neither a change of the recompiler nor of the headers its code is compiled
 * against, whatever the code-generation version and hash say.
 *
 * Never 0. Any thread. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_EMITTER_IDENTITY_H
#define VANDORIEL_CORE_EMITTER_IDENTITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t psx_emitter_identity(void);

#ifdef __cplusplus
}
#endif

#endif
