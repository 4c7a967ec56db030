/* The CD-audio ring: CD-DA and decoded XA audio on their way from the CD-ROM controller to the SPU.
 *
 * The controller pushes interleaved signed 16-bit stereo frames at 44,100 Hz; the SPU mixer takes
 * one frame per output frame (one per 768 guest cycles). The ring holds 352,800 frames (eight
 * seconds); a push that does not fit drops the oldest frames and counts them. A frame is stored as
 * a u32 with the left sample in bits 0-15 and the right in bits 16-31, which is also the layout of
 * the ring's section in a machine state image. Emulation thread only. C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_CD_AUDIO_H
#define VANDORIEL_DEVICES_CD_AUDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_CD_RING_FRAMES 352800u

/* Empty the ring and zero its counters. */
void spu_cd_audio_reset(void);
/* Append `count` stereo frames (2 * count samples, left first). Brings the SPU up to the present
 * first, so that the mixer has taken every frame due before the new ones arrive. */
void spu_cd_audio_push(const int16_t *frames, int count);

/* The mixer's side: the oldest frame (and it leaves the ring), or 0 when the ring is empty. An empty
 * ring counts an underflow when CD audio is enabled and audio has ever been pushed. */
uint32_t spu_cd_audio_take(int cd_audio_enabled);
uint32_t spu_cd_audio_queued(void);
uint64_t spu_cd_audio_push_frames(void);
uint64_t spu_cd_audio_overflow_frames(void);
uint64_t spu_cd_audio_underflow_frames(void);

/* State image section: a u32 frame count, then the queued frames oldest first. Reading refuses a
 * null buffer, fewer than 4 bytes, more than SPU_CD_RING_FRAMES frames, or a size that is not
 * count * 4 + 4, and then changes nothing. The counters are not part of the section. */
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t *out);
int spu_cd_snapshot_read(const uint8_t *data, uint32_t size);
/* The checks spu_cd_snapshot_read makes, without restoring anything. */
int spu_cd_snapshot_validate(const uint8_t *data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
