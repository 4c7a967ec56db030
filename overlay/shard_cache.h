/* The shard cache: where shard libraries live, how they are named, the index of the libraries found
 * there, and the compiler backend the overlay jobs use.
 *
 * Layout. One tag directory per toolchain tier ("gcc" tier 2, "tcc" tier 1):
 *     <cache root>/<game id>/<tier>/linux-x64/cg18_0bea7895_gc<config hash>_f2
 * holding KSEG0 code, with the subdirectories "seg-kuseg" (segment 0x00000000) and "seg-kseg1"
 * (0xA0000000). A library is named RRRRRRRR_CCCCCCCC.so (region base and a CRC of the captured
 * contents, eight hex digits each), or RRRRRRRR_CCCCCCCC_XXXXXXXX.so, and its manifest sits beside
 * it with ".ranges" in place of ".so"; "<name>.resident" marks a BIOS-resident library. Every
 * producer of shard libraries and BIOS modules names its files by this rule
 * (psx_overlay_cache_name_format).
 *
 * The index is filled by scans (on the thread that initialises or rescans the loader) and read by
 * the loader; nothing here locks. C linkage; the index record is for the loader's C++ code. */
#ifndef VANDORIEL_OVERLAY_SHARD_CACHE_H
#define VANDORIEL_OVERLAY_SHARD_CACHE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "core/dynlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The ABI directory name of shard libraries and BIOS modules (OVERLAY_ARCH_ABI) is core/dynlib.h's. */
/* The library file extension, and the lengths of the two accepted file names. */
#define OVERLAY_LIB_EXT ".so"
#define OVERLAY_LIB_NAME_SHORT 20
#define OVERLAY_LIB_NAME_LONG 29
/* The flavour in the tag (with OVERLAY_CODEGEN_VERSION and OVERLAY_CODEGEN_HASH, shard_abi.h). */
#define OVERLAY_FLAVOUR 2u
#define CACHE_IDX_CAP 4096
#define OVERLAY_PATH_CAP 768

typedef struct ShardCacheEntry {
    uint32_t region;          /* guest base of the overlay region, from the name */
    uint32_t crc;             /* the CRC from the name */
    uint32_t segment;         /* 0x00000000, 0x80000000 or 0xA0000000, from the directory */
    uint64_t write_time;      /* last write, 100-ns ticks */
    int32_t manifest_entries; /* F entries of its manifest (loader scan) */
    int32_t lazy_entries;     /* of those, the ones in the loader's lazy index */
    uint8_t tier;             /* 2 gcc, 1 tcc */
    uint8_t manifest_ok;      /* manifest read and its segment agreed */
    uint8_t load_failed;      /* a load failed; skipped from then on */
    int32_t bios_resident;
    int32_t suppressed;       /* withdrawn for lack of candidate room */
    int32_t loaded_check_n;   /* loaded-library count at the last loaded-path comparison, -1 never */
    int32_t loaded_check_hit;
    char path[OVERLAY_PATH_CAP];
} ShardCacheEntry;

extern ShardCacheEntry s_cache_idx[CACHE_IDX_CAP];
extern int s_cache_idx_count;

/* Names. parse_hex8: exactly eight hex digits (either case). The name parser accepts the two name
 * shapes above (case-sensitive extension); region and crc may be null. The formatter writes the
 * short shape with lower-case digits; 0 when it does not fit. */
int parse_hex8(const char *text, uint32_t *out);
int psx_overlay_cache_name_parse(const char *name, uint32_t *region, uint32_t *crc);
static inline int psx_overlay_cache_name_format(uint32_t region, uint32_t crc, char *out, size_t cap)
{
    const int n = out ? snprintf(out, cap, "%08x_%08x" OVERLAY_LIB_EXT, (unsigned)region, (unsigned)crc) : 0;
    return n > 0 && (size_t)n < cap;
}

/* Path helpers: the comparison of cache paths (case-insensitive, '/' equal to '\'); the segment a
 * directory stands for (its last component "seg-kuseg" or "seg-kseg1", any case); a library path
 * with its extension replaced (0 when it has none or the result does not fit). */
int overlay_path_equal(const char *a, const char *b);
uint32_t overlay_dir_segment(const char *library_path);
int overlay_sibling_path(const char *library_path, const char *ext, char *out, size_t cap);

/* The tag directory of a tier under the loader's cache root, game id and configuration hash. */
int overlay_cache_tag_dir(const char *tier, char *out, size_t cap);

/* Scans. */
void scan_tier_cache_dirs(const char *tier, int tier_value);
void scan_one_cache_dir(const char *dir, int tier_value);
void abi_preflight_sweep(const char *dir);
int cache_path_is_bios_resident(const char *library_path);
void warn_on_cgtag_mismatch(const char *tier);

/* Canonical paths (symbolic links and "." / ".." resolved; existing files only). 1 on success. */
int overlay_path_canonicalize(const char *path, char *out, size_t cap);
int overlay_path_canonicalize_handle(int fd, char *out, size_t cap);

/* Backends: 1 gcc, 3 tcc (effective); 0 "auto" and 4 "auto-no-gcc" are requests. */
int overlay_backend_resolve(const char *requested, int gcc_available);
const char *overlay_backend_name(int value);
int overlay_backend_active(void);

#ifdef __cplusplus
}
#endif

#endif
