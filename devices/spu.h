/* The SPU: the console's sound processor, as the guest and the host see it.
 *
 * 24 hardware voices play 4-bit ADPCM samples from 512 KiB of sound RAM; a mixer renders one
 * stereo 16-bit frame per 768 guest cycles (44,100 frames per guest second) into an output ring
 * the host frontend drains. Mods add sample banks and 24 private voices (spu_register_sample_bank
 * and friends). Everything here runs on the emulation thread.
 *
 * The implementation is split by prefix: spu.cpp (register file, transfers, interrupt address,
 * event ring), spu_voice.cpp (voice engine), spu_mixer.cpp (catch-up, output ring, reset),
 * spu_reverb.cpp, spu_shadow.cpp (float shadow mix), spu_private.cpp (sample banks, private
 * voices), spu_state.cpp (state-image section and diagnostic records).
 *
 * This header is C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_SPU_H
#define VANDORIEL_DEVICES_SPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_EVENT_RING 1048576u
#define SPU_OUT_RING 16384u
#define SPU_CYCLES_PER_FRAME 768u

/* One entry of the SPU event ring. */
enum { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };
typedef struct SpuEvent {
    uint64_t seq;
    uint32_t frame;   /* low 32 bits of the host frame counter */
    uint8_t kind;     /* SPU_EV_* */
    uint8_t voice;    /* 0..47, 0xFF for IRQ */
    uint16_t pitch;
    uint32_t address;
    uint16_t adsr1, adsr2;
    uint16_t vol_left, vol_right;
} SpuEvent;

/* Host callback asked once per catch-up: (elapsed cycles, whole frames due, first cycle of the
 * span). Non-zero means the frames are rendered but not queued. */
typedef int (*SpuOutputGate)(uint64_t elapsed, uint64_t frames, uint64_t first_cycle);

typedef struct SpuDebugInfo {
    uint32_t spucnt;
    uint32_t active_mask;
    int16_t main_vol_left, main_vol_right; /* effective main volume / 2 */
    int16_t cd_vol_left, cd_vol_right;
    uint32_t key_on_count;
    uint64_t frames_rendered;
    uint64_t nonzero_frames;
    uint32_t last_peak;
    uint32_t peak;
    uint32_t cd_frames_queued;
    uint64_t cd_frames_pushed;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
} SpuDebugInfo;

typedef struct SpuVoiceDebug {
    uint32_t active;
    uint16_t vol_left, vol_right, pitch, start_addr, adsr1, adsr2, repeat_reg;
    uint32_t current_address;
    uint32_t repeat_address;
    uint8_t block_flags;
    uint8_t position;
    uint16_t pitch_counter;
    uint16_t env_level;
    uint8_t env_phase;
    int16_t eff_vol_left, eff_vol_right;
} SpuVoiceDebug;

typedef struct SpuGlobalDebug {
    uint16_t spucnt;
    uint16_t main_vol_left, main_vol_right;
    uint32_t kon, koff;
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_on;
    uint32_t irq_address;
    uint32_t reverb_base;
    uint32_t reverb_current;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint16_t zero;
    uint32_t sweep_left_mask;
    uint32_t sweep_right_mask;
    uint32_t main_sweep;
} SpuGlobalDebug;

/* Registers and transfers. */
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
uint16_t spu_ctrl_read(void);
uint8_t *spu_get_ram(void);
uint8_t *spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
uint32_t spu_ram_peek(uint32_t address, void *dst, uint32_t len);

/* Event ring. */
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent *out, uint32_t count);
void spu_event_reset(void);

/* Mixer and output ring. */
void spu_init(void);
void spu_catch_up(void);
void spu_set_output_gate(SpuOutputGate gate);
uint32_t spu_output_available(void);
uint32_t spu_output_pop(uint32_t *frames, uint32_t count);
void spu_output_drop(uint32_t count);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);

/* Sample banks and private voices (reached through the mod interface). */
int spu_register_sample_bank(uint32_t index, const void *data, uint32_t length);
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t registers[8], uint32_t mode);
int spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right);
uint32_t spu_private_voice_active(void);

/* State-image section and diagnostics. */
uint32_t spu_snapshot_bytes(void);
int spu_snapshot_len_ok(int size);
void spu_snapshot_write(uint8_t *buffer);
int spu_snapshot_read(const uint8_t *buffer, uint32_t size);
/* The checks spu_snapshot_read makes, without restoring anything: 1 when it would accept buffer. */
int spu_snapshot_validate(const uint8_t *buffer, uint32_t size);
void spu_snapshot_part_digests(uint32_t *regs_crc, uint32_t *voices_crc, uint32_t *rest_crc);
void spu_debug_info(SpuDebugInfo *out);
void spu_get_voice_state(uint32_t voice, SpuVoiceDebug *out);
void spu_get_global_state(SpuGlobalDebug *out);

#ifdef __cplusplus
}
#endif

#endif
