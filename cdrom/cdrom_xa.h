/* XA-ADPCM decoding, resampling to 44,100 Hz and the CD volume matrix.
 *
 * Pure functions over caller buffers, used by the CD-ROM controller's data path for every XA audio
 * sector and CD-DA sector it sends to the SPU. The decoder history of each channel (the last output
 * sample and the one before) is the caller's, so it carries from sector to sector of one stream.
 * Only 4-bit XA-ADPCM exists here; the controller does not decode 8-bit sectors. C99 and C++. */
#ifndef VANDORIEL_CDROM_CDROM_XA_H
#define VANDORIEL_CDROM_CDROM_XA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDROM_XA_MAX_FRAMES 4032   /* decoded stereo frames of one mono sector */
#define CDROM_XA_MAX_OUTPUT 9408   /* 44.1 kHz frames of one 18,900 Hz mono sector */

/* Decodes the 18 sound groups (2304 bytes, the sector's bytes after the subheader) into stereo
 * frames: 2016 for a stereo sector (coding bit 0), 4032 for mono (each sample on both sides).
 * hist_l/hist_r hold {last, before last}; mono leaves hist_r equal to hist_l. Returns the frames. */
int cdrom_xa_decode_sector(const uint8_t *groups, uint8_t coding, int32_t hist_l[2], int32_t hist_r[2],
                           int16_t *out);

/* Linear resampling of n stereo frames at `rate` Hz to 44,100 Hz, starting at phase 0; at most
 * CDROM_XA_MAX_OUTPUT frames. Returns the frames written. */
int cdrom_xa_resample(const int16_t *in, int n, int rate, int16_t *out);

/* The CD volume matrix (LL, LR, RL, RR; 0x80 is unity) over n stereo frames, in place. */
void cdrom_apply_volume(int16_t *frames, int n, const uint8_t vol[4]);

#ifdef __cplusplus
}
#endif

#endif
