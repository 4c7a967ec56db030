/* The SPU as other modules call it.
 *
 * Scaffold: only `spu_catch_up` exists, and it renders nothing yet. Missing: the whole SPU (voices,
 * sound RAM and transfers, the mixer with its output ring, reverb, the audio trace, the state
 * section). The CD-audio ring the mixer reads is devices/cd_audio. C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_SPU_H
#define VANDORIEL_DEVICES_SPU_H

#ifdef __cplusplus
extern "C" {
#endif

/* Render every output frame due up to the present guest cycle. */
void spu_catch_up(void);

#ifdef __cplusplus
}
#endif

#endif
