// DMA controller (scaffold; see dma.h for what is missing).

#include "devices/dma.h"

extern "C" int dma_cdrom_transfer_active(void) { return 0; }
