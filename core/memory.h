/* The memory bus and guest address map.
 *
 * Scaffold: only the byte read on the guest's behalf and the host pointer to RAM exist so far,
 * over a plain 2 MiB RAM with its mirrors; the address map, I/O routing, the BIOS ROM and the observers come with the memory
 * bus's own module. */
#ifndef VANDORIEL_CORE_MEMORY_H
#define VANDORIEL_CORE_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a byte through the memory bus, with the effects of a guest read. */
uint8_t psx_read_byte(uint32_t addr);

/* Host pointer to main RAM (offset 0 is physical address 0). */
uint8_t *memory_get_ram_ptr(void);

#ifdef __cplusplus
}
#endif

#endif
