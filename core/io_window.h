/* I/O register window: physical 0x1F801000-0x1F803FFF.
 *
 * Every access first brings the devices up to the present guest cycle, then goes through a fixed
 * chain of address tests to the register functions of the devices (DMA, interrupt controller,
 * root counters, serial port, SPU, MDEC, CD-ROM, GPU) and the guest console's transmit register. The
 * window itself holds the registers that belong to no device: sixteen memory-control words, RAM_SIZE, and the storage of I_STAT and
 * I_MASK with their write rules. Accesses that match nothing read 0 and are counted.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_IO_WINDOW_H
#define VANDORIEL_CORE_IO_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ISTAT_ADDR 0x1F801070u
#define PSX_IMASK_ADDR 0x1F801074u
/* The development console's transmit register in expansion region 2: each byte stored here is a
 * character of guest console output (psx_guest_tty_putchar); the BIOS's putchar writes it. */
#define PSX_TTY_TX_ADDR 0x1F802023u

/* I_STAT (bits 0-10 used) and I_MASK (kept to bits 0-10). The interrupt controller raises bits in
 * i_stat directly; state images store and restore both. */
extern uint32_t i_stat;
extern uint32_t i_mask;

extern uint64_t g_mmio_access_count; /* every access that reached the register chains */
extern int g_shadow_mmio_watch;      /* set by the overlay loader during a shadow run */
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_io_openbus_reads;  /* accesses that matched no register */
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;  /* I_STAT writes that cleared a pending VBlank */

typedef struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr; /* g_debug_current_func_addr */
    uint32_t store_pc;  /* g_debug_last_store_pc */
    uint8_t width;      /* bits: 8, 16 or 32 */
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
} ImaskTraceEntry;
#define PSX_IMASK_TRACE_ENTRIES 4096u

uint32_t mmio_read32(uint32_t addr);
uint32_t mmio_read16(uint32_t addr);
uint32_t mmio_read8(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t value);
void mmio_write16(uint32_t addr, uint16_t value);
void mmio_write8(uint32_t addr, uint8_t value);

/* Device write for a render pass's pass-through stores: width 2 and 4 in bytes, else 8-bit. */
void render_pass_mmio_write(uint32_t addr, uint32_t value, uint32_t width);

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width_bits);

uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
const ImaskTraceEntry *memory_get_imask_trace(uint32_t *next_index, uint32_t *count);

/* Clears the memory-control words, RAM_SIZE, I_STAT and I_MASK (machine bring-up). */
void io_window_reset(void);

#ifdef __cplusplus
}
#endif

#endif
