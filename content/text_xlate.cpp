// In-game text translation (scaffold; see text_xlate.h for what is missing).

#include "content/text_xlate.h"

extern "C" void text_xlate_vram_upload(int, int, int, int) {}

extern "C" void text_xlate_on_dispatch(CPUState *, uint32_t) {}
