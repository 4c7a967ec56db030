/* Memory-card images and their files.
 *
 * Each port's card is a raw 131,072-byte image (1,024 frames of 128 bytes, no header), the format
 * players move between programs: card1.mcd and card2.mcd in the writable-state directory by
 * default, or a path per card from the player's settings. The images live in memory while the
 * program runs; the card protocol reads and writes 128-byte sectors of them and has the card's
 * file written after every sector the guest writes. A missing card file is created formatted.
 *
 * Files are replaced whole (a temporary file beside the card, flushed to the disk, then renamed
 * over it), so a crash or a full disk leaves either the old card or the new one, never a torn
 * file. A card file of the wrong size (shorter or longer), or a path that is not a regular file,
 * is never loaded and never overwritten: that port simply has no card.
 *
 * C99 and C++ alike. Emulation thread only; memcard_flush_all also runs from the process exit
 * handlers. */
#ifndef VANDORIEL_DEVICES_MEMCARD_H
#define VANDORIEL_DEVICES_MEMCARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_IMAGE_BYTES 131072u
#define MEMCARD_SECTOR_BYTES 128u
#define MEMCARD_SECTORS 1024u
#define MEMCARD_PATH_MAX 512u

/* What start-up hands memcard_init_slots, from the player's settings. A null or empty path means
 * "cardN.mcd in the directory". */
typedef struct MemcardSlotPaths {
    const char *card1_path;
    int32_t card1_enabled;
    const char *card2_path;
    int32_t card2_enabled;
} MemcardSlotPaths;

/* A card file looked at from outside. */
typedef struct MemcardSummary {
    int32_t opened;       /* the file opened */
    int32_t valid;        /* it gave 131,072 bytes starting with "MC" */
    int32_t blocks_used;  /* directory frames in use (only when valid) */
    int32_t total_blocks; /* always 15 */
    uint8_t in_use[15];   /* per directory frame 1-15: byte 0 AND 0xF0 is 0x50 (only when valid) */
    int64_t mtime;        /* modification time in seconds, 0 when unknown */
    int64_t bytes_read;
} MemcardSummary;

/* Binds and loads both slots: each from its path, or "<dir>/card<N>.mcd" when its path is null
 * or empty; a disabled card (paths given, enable 0) stays unbound. dir is created. A missing file
 * is created formatted; a file that cannot be read whole leaves the card absent. paths may be
 * null (both cards enabled, default names). */
void memcard_init_slots(const char *dir, const MemcardSlotPaths *paths);
/* memcard_init_slots with both cards enabled and default names. */
void memcard_init(const char *dir);
/* Creates a directory and its parents; '/' and '\' both separate, a drive prefix such as "C:" is
 * never created, failures are ignored. */
void memcard_ensure_dir(const char *path);
/* Writes the formatted layout into a 131,072-byte buffer. */
void memcard_format(uint8_t *image);
/* Writes a formatted card to a file: 0, or -1 for a null or empty path or a failed write. */
int memcard_format_file(const char *path);
/* Looks at a card file: -1 when summary is null, else 0 with the summary filled (opened 0 when
 * the file does not open). */
int memcard_summary_path(const char *path, MemcardSummary *summary);

/* Sector access for the card protocol: 0, or -1 when the slot is above 1 or absent or the sector
 * is 1024 or above (buffers and image then unchanged). A write marks the image dirty. */
int memcard_read_sector(int slot, uint32_t sector, uint8_t *out);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t *data);
/* Writes the card's file when the image holds changes: 0 when written or nothing was to be
 * written, -1 when the write failed (the changes stay marked and the next flush tries again). */
int memcard_flush(int slot);
/* memcard_flush of slot 0 then slot 1 (shutdown and process exit). */
void memcard_flush_all(void);
/* 1 when an image is loaded in the slot (0 above 1). */
int memcard_is_present(int slot);

/* For the debug server: 0, or -1 above 1. Each output is optional: the slot's path (empty when
 * unbound), the image's first two bytes, present, dirty. */
int memcard_debug_info(int slot, const char **path, uint8_t header[2], int32_t *present,
                       int32_t *dirty);
/* Copies from the image; returns the bytes copied: 0 when the slot is above 1 or absent, the
 * offset above 131,071, the length 0 or dest null; the length is cut at the image's end. */
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t *dest);

/* Copies the whole image out: 0, or -1 when the slot is above 1, dest is null or the slot absent. */
int memcard_export_raw(int slot, uint8_t *dest);
/* Replaces the image with 131,072 bytes and writes the card's file: 0 when the file was written;
 * -1 when the slot is above 1, source is null, the slot unbound, or the file could not be written
 * (the imported image then stays loaded and marked, and the next flush tries again). */
int memcard_import_raw(int slot, const uint8_t *source);
/* Moves the cards to another directory: creates it, binds every present or bound slot to
 * "<dir>/card<N>.mcd" and writes its image there. 0, or -1 for a null or empty directory or a
 * failed write. */
int memcard_rebind_dir(const char *dir);
/* Binds each slot whose argument is non-empty to that path; nothing is loaded or written. */
void memcard_rebind_paths(const char *card1_path, const char *card2_path);
/* Binds one slot to a path, creating the path's directory; a null or empty path unbinds it
 * (present and dirty cleared). The image is unchanged. 0, or -1 above 1. */
int memcard_rebind_path(int slot, const char *path);
/* Reloads every bound slot from its file (absent when it cannot be read whole). Returns 0. */
int memcard_reload_bound(void);

#ifdef __cplusplus
}
#endif

#endif
