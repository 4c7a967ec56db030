/* The range manifest of a shard library: the ".ranges" text file beside it, written by the job that
 * built the library and only read here. It lists the guest functions the library translates, the
 * CRC-32 of the guest code each was made from and the guest RAM ranges that code occupies, so the
 * loader can tell, before it runs native code, whether guest RAM still holds exactly that code.
 *
 * The format, one record a line (white space: space, tab, VT, FF, CR; numbers hexadecimal without
 * prefix, 1-8 digits, 1-16 for the pair id):
 *   S segment          segment base of the entries: 0, 80000000 or A0000000 (default 80000000);
 *                      at most once, before the first F
 *   P pair id          at most once; the library exports "overlay_pair_id" answering it
 *   F address crc      a translated function (exported as func_XXXXXXXX) and the CRC of its code
 *   R start length     a code range of the last F (at most 16; written in KSEG0 form)
 * Other lines are ignored (comments begin with '#'); a line "# vandoriel overlay provenance
 * hosted-v1" (or orphan-v1) states where the pair came from, and a line "# vandoriel overlay
 * emitter XXXXXXXX" (eight hex digits) the identity of the recompiler that wrote the manifest and
 * its library (core/emitter_identity.h). Lines hold 7-bit text without NUL, at most 128 characters
 * before a carriage return and 159 in all; anything else makes the whole manifest invalid. The CRC
 * of an entry covers its ranges' bytes in R order as one stream.
 *
 * Nothing here keeps state; any thread. C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_SHARD_MANIFEST_H
#define VANDORIEL_OVERLAY_SHARD_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MANIFEST_MAX_RANGES 16

typedef struct ManifestEntry {
    uint32_t entry; /* the F line's address as written (segment bits included) */
    uint32_t crc;
    int32_t valid;  /* 1 for every entry the reader produced */
    uint32_t range_start[MANIFEST_MAX_RANGES];
    uint32_t range_len[MANIFEST_MAX_RANGES];
    int32_t range_count;
} ManifestEntry;

/* The start of the emitter line; eight hex digits follow, and nothing else. */
#define MANIFEST_EMITTER_PREFIX "# vandoriel overlay emitter "

/* Provenance codes. */
#define MANIFEST_PROVENANCE_NONE 0
#define MANIFEST_PROVENANCE_HOSTED 1
#define MANIFEST_PROVENANCE_ORPHAN 2
#define MANIFEST_PROVENANCE_INVALID (-1)

/* Reads the manifest at path. On entry *count = 0, *segment = 0x80000000 and each optional output
 * given (pair_id, has_pair_id, provenance, emitter) is zeroed. Returns a malloc'ed array of *count
 * entries (the caller frees it) with the segment, the provenance code, the emitter identity (0
 * without an emitter line, with more than one, or with one that is not eight hex digits) and, when
 * a P line was read, the pair id and its flag set; null on any failure (unreadable, invalid, no
 * entries). An emitter line's form does not make a manifest invalid. */
ManifestEntry *parse_manifest(const char *path, int *count, uint64_t *pair_id, int *has_pair_id,
                              int32_t *provenance, uint32_t *segment, uint32_t *emitter);
/* The same over text in memory (the whole file's bytes). */
ManifestEntry *parse_manifest_text(const char *text, size_t length, int *count, uint64_t *pair_id,
                                   int *has_pair_id, int32_t *provenance, uint32_t *segment, uint32_t *emitter);

/* 1 when the entry is usable as a shard candidate (see the reader's structural rules), else 0;
 * 0 for null. */
int man_structurally_valid(const ManifestEntry *entry);

#ifdef __cplusplus
}
#endif

#endif
