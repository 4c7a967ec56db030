/* Resident packs: whole disc files, as the modded disc presents them, held in one block of host
 * memory with blobs a plug-in derives from them, so that a plug-in can answer the title's reads of
 * those files from memory.
 *
 * A plug-in names the files it wants (`PSXResidentSpec`) and gets back a finished pack from
 * `psx_resident_prepare`: taken from the on-disk cache when a valid pack for exactly this request
 * and the committed mod plan exists there, otherwise built from the modded disc (running the
 * plug-in's derive callback on every file) and written to the cache. The pack belongs to the
 * runtime; the pointer stays valid until the next preparation of the same title and format.
 * The queries return pointers into the pack without copying; they answer 0 or null for a null
 * pack or an index out of range. Plug-ins may log what they served into an event ring, which the
 * debug server lists with the status of every prepared pack.
 *
 * Everything here runs on the emulation thread and nothing locks. C99 and C++ alike. */
#ifndef VANDORIEL_MODS_RESIDENT_PACK_H
#define VANDORIEL_MODS_RESIDENT_PACK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXResidentPack PSXResidentPack;
typedef struct PSXResidentSink PSXResidentSink;

/* Called once per requested file while a pack is built: the file's whole sectors (`length` is a
 * multiple of 2048), whether they equal the stock disc's, and the request's `user` pointer. It
 * adds derived blobs with psx_resident_emit for this file only; non-zero for success. */
typedef int (*PSXResidentDeriveFn)(PSXResidentSink *sink, uint32_t file, const uint8_t *bytes, uint32_t length,
                                   uint32_t stock, void *user);

typedef struct PSXResidentFileSpec {
    const char *path;   /* path on the disc, as the effective-file lookup reads it */
    uint32_t size;      /* expected size in bytes, 0 = any */
    const char *sha256; /* 64 lower-case hex digits of the stock file's whole sectors, or null */
} PSXResidentFileSpec;

typedef struct PSXResidentSpec {
    uint32_t size;      /* sizeof(PSXResidentSpec) as the caller knows it; at least 72 */
    const char *title;  /* cache sub-folder: no '.', '/', ':' or '\' */
    const char *format; /* letters, digits, '-', '.', '_': cache file prefix and unit of pruning */
    const PSXResidentFileSpec *files;
    uint32_t file_count;     /* at least 1 */
    uint32_t require_stock;  /* 0 or 1: a file whose expected digest differs fails the request */
    uint32_t max_file_bytes; /* largest accepted file, 0 = 737,280,000 */
    PSXResidentDeriveFn derive; /* or null */
    void *user;
    uint32_t keep; /* older cache files of this format to keep, 0 = 3 */
} PSXResidentSpec;

/* A guest address range, end exclusive. */
typedef struct PSXResidentRange {
    uint32_t start;
    uint32_t end;
} PSXResidentRange;

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec);
/* From a derive callback: adds a derived blob for `file` (tag may be null: all zero). 1 or 0. */
int psx_resident_emit(PSXResidentSink *sink, uint32_t file, uint32_t kind, const uint8_t *tag, const void *data,
                      uint32_t length);

uint32_t psx_resident_file_count(const PSXResidentPack *pack);
const uint8_t *psx_resident_file(const PSXResidentPack *pack, uint32_t index, uint32_t *size, uint32_t *padded_size);
uint32_t psx_resident_file_lba(const PSXResidentPack *pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack *pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack *pack);
/* The `bytes` bytes from the start of sector `lba`, inside the last file starting at or before it. */
const uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, uint32_t lba, uint32_t bytes, uint32_t *file);
uint32_t psx_resident_derived_count(const PSXResidentPack *pack);
const uint8_t *psx_resident_derived(const PSXResidentPack *pack, uint32_t index, uint32_t *file, uint32_t *kind,
                                    uint8_t *tag, uint32_t *size);

/* 1 when the SHA-256 of the guest bytes of the ranges, in order, is the given lower-case hex text. */
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, uint32_t count, const char *sha256);

/* JSON texts for the debug server: 1 when the text and its zero fit in the buffer, else 0 and
 * nothing written. */
int psx_resident_status_json(char *buffer, int capacity);
int psx_resident_events_json(char *buffer, int capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);
/* Logs one read a plug-in answered (or declined); answers 1 when `served` is non-zero. The
 * operation name must outlive the ring (a literal). */
int psx_resident_record(const char *op, int file, uint32_t lba, uint32_t bytes, int served);

#ifdef __cplusplus
}
#endif

#endif
