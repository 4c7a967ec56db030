/* The motion decoder (MDEC): run-length coded, quantised 8x8 DCT blocks into 15-bit or 24-bit
 * colour macroblocks or 8-bit or 4-bit monochrome blocks.
 *
 * The guest writes commands and parameters through 0x1F801820 or DMA channel 0, reads pixels
 * through 0x1F801820 or DMA channel 1, reads status and writes control through 0x1F801824. A
 * command runs in one step, on the emulation thread, when its last parameter halfword arrives.
 * Beside the guest-visible behaviour it counts decode commands and remembers the guest cycle of the
 * last colour decode (the host uses both to recognise full-motion video), keeps statistics for
 * the debug server, and has a section in state images.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_MDEC_H
#define VANDORIEL_DEVICES_MDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MdecDebugState {
    uint32_t command, expected, received, output_length, read_position, depth, is_signed, bit15,
        busy, spare, dma_in_enable, dma_out_enable, last_status, macroblocks, blocks_started, result,
        consumed, provided, dma_in_words, reads, reads_past_end;
} MdecDebugState;

/* Decode commands executed since the decoder's bring-up (mdec_init, once at start-up). */
extern uint32_t g_mdec_decode_count;
/* Guest cycle at the end of the last colour decode; MDEC_NEVER when none happened. */
extern uint64_t mdec_last_color_decode_cycle;
#define MDEC_NEVER ((uint64_t)0 - 1000u)

void mdec_init(void);
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

/* DMA channel 0 (input) and 1 (output). */
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t *words, uint32_t count);
int mdec_dma_write_ready(void);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t *words, uint32_t count);
int mdec_dma_read_ready(void);
void mdec_debug_dma_in_start(uint32_t address, uint32_t words);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

uint32_t mdec_get_decode_count(void);
int mdec_recently_active(uint32_t n);
int64_t mdec_color_age_cycles(void);
void mdec_debug_get_state(MdecDebugState *out);
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t lowest, uint64_t highest, void *out, uint32_t count);
void mdec_debug_clear(void);

uint32_t mdec_snapshot_bytes(void);
void mdec_snapshot_write(uint8_t *buffer);
int mdec_snapshot_validate(const uint8_t *buffer, uint32_t size);
int mdec_snapshot_read(const uint8_t *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
