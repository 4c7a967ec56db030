/* Wide-picture capture: the displayed frame's whole native-wide composition as a PNG file.
 *
 * Asks the active renderer for the widened picture (the display area plus the native-wide
 * margins, at the renderer's internal scale) and writes it with the PNG writer. The file name
 * comes from a debug request or from the capture mark's own pattern; either way it is placed in
 * the diagnostics folder. */
#ifndef VANDORIEL_DEBUG_WIDE_CAPTURE_H
#define VANDORIEL_DEBUG_WIDE_CAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the wide picture to path (inside the diagnostics folder). Returns null on success, with
 * the picture's size through the optional out pointers, or the reason it failed:
 * "active backend has no wide compositor", "native-wide not engaged (extra=0; need a wide game
 * frame)", "display disabled", "alloc failed", "no wide surface for displayed buffer",
 * "cannot open file", "png encode failed". */
const char *write_wide_png(const char *path, int *out_width, int *out_height);

#ifdef __cplusplus
}
#endif

#endif
