// The device hooks table and the DMA controller's words of the transfer in progress (see
// device_hooks.h): the table is empty until devices/device_clock fills it.

#include "core/device_hooks.h"

int32_t g_dma_exec_depth = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;
int g_card_data_writes_armed = 0;

PsxDeviceHooks g_psx_device_hooks = {};

extern "C" void psx_device_freeze_facts(PsxDeviceFreezeFacts *out)
{
    *out = PsxDeviceFreezeFacts{};
    if (g_psx_device_hooks.freeze_facts) g_psx_device_hooks.freeze_facts(out);
}

extern "C" int psx_device_mdec_recently_active(uint32_t n)
{
    return g_psx_device_hooks.mdec_recently_active ? g_psx_device_hooks.mdec_recently_active(n) : 0;
}
