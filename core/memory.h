/* The memory bus and guest address map.
 *
 * Scaffold: only the byte read on the guest's behalf exists so far, over a plain 2 MiB RAM with
 * its mirrors; the address map, I/O routing, the BIOS ROM and the observers come with the memory
 * bus's own module. */
#ifndef VANDORIEL_CORE_MEMORY_H
#define VANDORIEL_CORE_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a byte through the memory bus, with the effects of a guest read. */
uint8_t psx_read_byte(uint32_t addr);

#ifdef __cplusplus
}
#endif

#endif
