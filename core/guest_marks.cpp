// Where the guest is (see guest_marks.h).

#include "core/guest_marks.h"

extern "C" {
CPUState *debug_cpu_ptr = nullptr;
uint64_t s_frame_count = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_psx_last_fn_entry = 0;
}
