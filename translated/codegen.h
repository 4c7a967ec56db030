/* The code generation of this build's translations: its version and its configuration hash.
 * Shard caches and BIOS module caches are keyed by them, a BIOS module library answers the hash it
 * was built with, and machine state images carry both (they only load under the same
 * translations).
 *
 * C99 and C++ alike: generated shard and BIOS module code includes this header. */
#ifndef VANDORIEL_TRANSLATED_CODEGEN_H
#define VANDORIEL_TRANSLATED_CODEGEN_H

#define OVERLAY_CODEGEN_VERSION 18u
#define OVERLAY_CODEGEN_HASH 0x0BEA7895u

#endif
