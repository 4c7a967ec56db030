/* Memory bus and guest address map.
 *
 * The bus owns main RAM (2 or 8 MiB), the 1 KiB data scratchpad, the 512 KiB BIOS ROM and the
 * cache-control register, and decodes every guest load and store:
 *
 *   KSEG2 (>= 0xC0000000)  only 0xFFFE0130 (cache control, words) is backed; the rest is ignored
 *   p = addr & 0x1FFFFFFF  (KUSEG, KSEG0 and KSEG1 are views of the same physical space)
 *   p <  0x800000          main RAM, mirrored every g_psx_ram_size bytes
 *   0x800000..             mod GPU/DMA arena (when allocated), else unmapped
 *   0x1F000000..0x1F7FFFFF expansion region 1: mod arena (when allocated), else reads all ones
 *   0x1F800000..0x1F8003FF scratchpad
 *   0x1F801000..0x1F803FFF I/O window (core/io_window)
 *   0x1FC00000..0x1FC7FFFF BIOS ROM (writes dropped)
 *   anything else          reads 0, writes dropped
 *
 * Ignored accesses are never errors; each class is counted. A misaligned word or halfword access
 * at the last bytes of RAM, scratchpad or ROM wraps to the start of that region (as the RAM
 * mirrors do) instead of running past the host buffer.
 *
 * RAM stores tell code-coherence tracking, the mod arenas and the diagnostic observers what
 * changed. C99 and C++ alike (translated code, shards and the interpreter call the accessors).
 * Emulation thread only. */
#ifndef VANDORIEL_CORE_MEMORY_H
#define VANDORIEL_CORE_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "core/psx_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_BUFFER_BYTES 0x800000u
#define PSX_RAM_2MB 0x200000u
#define PSX_SCRATCHPAD_BYTES 0x400u
#define PSX_BIOS_ROM_BYTES 0x80000u
#define PSX_CACHE_CTRL_ADDR 0xFFFE0130u

/* Whether physical address p lies in the I/O window (0x1F801000-0x1F803FFF). */
static inline int psx_io_window_phys(uint32_t p) { return p - 0x1F801000u < 0x3000u; }

extern int g_host_store_depth;         /* nesting of host writes made on the guest's behalf */
extern uint64_t g_guest_store_count;   /* every raw store (word, half, byte) */
extern uint64_t g_kseg2_ignored_reads; /* KSEG2 accesses other than the cache-control register */
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_exp1_ignored_reads;  /* expansion region 1 outside the mod arena (all ones) */
extern uint64_t g_exp1_ignored_writes;
extern uint64_t g_unmapped_ignored_reads; /* physical addresses nothing answers (0) */
extern uint64_t g_unmapped_ignored_writes;
extern uint64_t g_rom_ignored_writes;     /* stores to the BIOS ROM */

/* Stores to one watched RAM word (a title variable kept for diagnosis). */
typedef struct D44Record {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    int32_t dma_depth;
    int32_t dma_channel;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
} D44Record;
#define PSX_D44_RING 32u
extern uint64_t g_d44_seq;
extern D44Record g_d44_ring[PSX_D44_RING];

/* Accessors installed into CPUState. Half and byte reads are zero-extended. */
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint16_t value);
void psx_write_byte(uint32_t addr, uint8_t value);

/* Raw decode: no recording, replay or render-pass hooks. */
uint32_t psx_read_word_raw(uint32_t addr);
uint16_t psx_read_half_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint16_t value);
void psx_write_byte_raw(uint32_t addr, uint8_t value);

uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);

/* Writes made by the host on the guest's behalf (they reach RAM even with the cache isolated). */
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint16_t value);
void psx_host_write_byte(uint32_t addr, uint8_t value);

/* Side-effect-free read of an aligned word of RAM, scratchpad or ROM: 1 and *out, or 0. */
int psx_peek_word(uint32_t addr, uint32_t *out);

/* What an instruction fetch meets at physical address p outside RAM and ROM: the scratchpad and
 * the MDEC's and the interrupt controller's registers answer it with a bus error
 * (PSX_FETCH_BUS_ERROR); the SPU's and the DMA controller's registers give the words they hold
 * (PSX_FETCH_REGISTERS, read by psx_fetch_register_word), which the CPU then runs; anything else
 * is PSX_FETCH_OTHER. */
enum { PSX_FETCH_OTHER = 0, PSX_FETCH_BUS_ERROR = 1, PSX_FETCH_REGISTERS = 2 };
int psx_fetch_kind(uint32_t p);
/* The word an instruction fetch reads at p of a PSX_FETCH_REGISTERS area (the SPU's registers are
 * 16 bits wide: two of them make the word, the lower address in the low half). */
uint32_t psx_fetch_register_word(uint32_t p);

uint8_t *memory_get_ram_ptr(void);
uint8_t *memory_get_scratchpad_ptr(void);
const uint8_t *memory_get_bios_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
void memory_set_sr_ptr(uint32_t *sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
uint32_t memory_get_cache_ctrl(void);
void memory_clear_low_boot_scratch(void);

int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);

/* Machine bring-up: clears RAM, scratchpad and the I/O registers, resets code coherence and loads
 * the BIOS image. A file that cannot be opened, or is not exactly 524,288 bytes, ends the process
 * with exit code 1 and a message naming the file (and its size). */
void memory_init(const char *bios_path);

/* Guest console (TTY) output. */
void psx_guest_tty_putchar(int c);
size_t psx_guest_tty_snapshot(char *buf, size_t len, uint64_t *total);
void psx_guest_tty_reset(void);

#ifdef __cplusplus
}
#endif

#endif
