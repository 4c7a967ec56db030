// SPU (scaffold; see spu.h for what is missing).

#include "devices/spu.h"

extern "C" void spu_catch_up(void) {}
