// Mod memory arenas (scaffold; see mod_arena.h for what is missing).

#include "core/mod_arena.h"

extern "C" uint32_t psx_gpu_packet_key(uint32_t addr) { return addr & 0x1FFFFCu; }
