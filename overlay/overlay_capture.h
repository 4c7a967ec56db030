/* Overlay capture: the evidence of interpreted overlay code, written as the capture file the overlay
 * compile job reads.
 *
 * The dirty-RAM dispatcher and the interpreter mark every word they dispatch to and every word they
 * execute (overlay/dirty_dispatch.h). A capture copies guest RAM and those bitmaps and writes, for
 * every run of RAM pages in which interpreted code ran, a window object with the page bytes and the
 * executed and dispatched addresses. Captures are taken just before a CD-ROM DMA block overwrites
 * executed code (the outgoing overlay is preserved, on the preserve writer thread), by the
 * autocapture (overlay/autocapture.h), and at shutdown or on request.
 *
 * Every capture is committed to a content-addressed store beside the latest capture file
 * ("<latest>.d/<FNV-1a 64>.json", never changed once written) and moved onto the latest file unless
 * a newer capture is there already; with history on, each new capture is also recorded in the
 * addendum ("overlay_captures.addendum.jsonl" beside the latest file), and copied into the persist
 * directory when one is set. Everything is written through a temporary file, fsync and rename.
 *
 * The module also keeps the record of CD-ROM DMA blocks that landed in RAM after the game started.
 *
 * Capture is active from the first CD-ROM DMA block after the game-started mark; before that
 * nothing is recorded or captured. The DMA hooks, the synchronous captures and the shutdown steps
 * run on the emulation thread; commits run on the writer threads as well (serialised by one mutex).
 * C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_OVERLAY_CAPTURE_H
#define VANDORIEL_OVERLAY_OVERLAY_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The latest capture file (null or empty: "overlay_captures.json"); 0 when the path has 768
 * characters or more. Starts the preserve writer. */
int overlay_capture_set_path(const char *path);
/* The same with "<directory>/overlay_captures.json" ("." for null). */
int overlay_capture_set_out_dir(const char *directory);
int overlay_capture_init(const char *directory);
/* The latest capture file ("" before one is set). */
const char *overlay_capture_path(void);
void overlay_capture_set_enabled(int enabled);
int overlay_capture_enabled(void);
/* 1 once the first CD-ROM DMA block after the game-started mark arrived, or once code in the
 * overlay window ran after it (code the title copied there rather than loaded). */
int overlay_capture_active(void);
/* Makes the capture active when it is enabled and the game has started (code the title copied into
 * the overlay window ran): 1 when it is active now. */
int overlay_capture_activate_for_copied_code(void);
/* History of captures: on or off, the persist directory (null/empty: none) and the game id. */
void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id);
/* The addendum file ("" before history is configured). */
const char *overlay_capture_history_addendum(void);

/* A CD-ROM DMA block is about to overwrite [address, address + length) of guest RAM. */
void overlay_capture_before_dma(uint32_t address, uint32_t length);
/* A CD-ROM DMA block (or host CD data written as one) now holds `bytes` at that range. */
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t *bytes);

/* Captures all of RAM now ("shutdown-or-manual"): the signature, or 0 (nothing active, a failure). */
uint64_t overlay_capture_write_json(void);
/* Captures the RAM offsets [start, end) from the live bitmaps and commits on the calling thread. */
uint64_t overlay_capture_write_current(const char *reason, uint32_t start, uint32_t end, int widen);
/* Number of DMA block records. */
int overlay_capture_count(void);
/* CRC-32 of a zeroed buffer of size bytes at address that receives every DMA block record starting
 * inside it (clipped to its end); 0 when the buffer cannot be had. */
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
/* Shutdown: hands a held autocapture snapshot to the preserve writer and waits for that writer to
 * finish its queue. */
void overlay_capture_wait_pending(void);

#ifdef __cplusplus
}
#endif

#endif
