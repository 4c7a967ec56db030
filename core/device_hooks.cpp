// The device hooks table and the DMA controller's words of the transfer in progress (see
// device_hooks.h): the table is empty until devices/device_clock fills it.

#include "core/device_hooks.h"

// Gives the machine definitions it can link against and call with no devices present. The two
// tables treat absence differently. Hook entries start null, so callers test them first, while the
// I/O entries start as stubs and can be called untested. The two functions at the end wrap hooks
// for the freeze report and answer zeros when the hook is null.
int32_t g_dma_exec_depth = 0;
// -1 marks idle because 0 is a real channel number.
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;
int g_card_data_writes_armed = 0;

PsxDeviceHooks g_psx_device_hooks = {};

namespace {

// An empty socket: reads 0, takes every write.
uint32_t no_read(uint32_t) { return 0; }
uint8_t no_read8(uint32_t) { return 0; }
uint16_t no_read16(uint32_t) { return 0; }
uint32_t no_status(void) { return 0; }
void no_write(uint32_t, uint32_t) {}
void no_write16(uint32_t, uint16_t) {}
void no_write_masked(uint32_t, uint32_t, uint32_t) {}
void no_word(uint32_t) {}
int32_t no_tick(int32_t) { return 0; }
int not_plain(void) { return 0; }

} // namespace

// An entry left out here would be null, so a new PsxIoDevices member needs a stub too.
PsxIoDevices g_psx_io_devices = {
    .sio_read = no_read,
    .sio_stat_read_is_plain = not_plain,
    .sio_write = no_write,
    .sio_tick = no_tick,
    .sio_card_handoff_on_imask = no_write,
    .dma_read = no_read,
    .dma_write = no_write,
    .dma_write_masked = no_write_masked,
    .timers_read = no_read,
    .timers_write = no_write,
    .cdrom_read = no_read8,
    .cdrom_write = no_write,
    .gpu_read_gpustat = no_status,
    .gpu_gpustat_read_is_plain = not_plain,
    .gpu_read_gpuread = no_status,
    .gpu_write_gp0 = no_word,
    .gpu_write_gp1 = no_word,
    .gpu_set_gp0_source = no_word,
    .mdec_read = no_read,
    .mdec_write = no_write,
    .spu_read = no_read16,
    .spu_write = no_write16,
};

extern "C" void psx_device_freeze_facts(PsxDeviceFreezeFacts *out)
{
    *out = PsxDeviceFreezeFacts{};
    // Cleared first, so fields the hook leaves unset still read 0.
    if (g_psx_device_hooks.freeze_facts) g_psx_device_hooks.freeze_facts(out);
}

extern "C" int psx_device_mdec_recently_active(uint32_t n)
{
    return g_psx_device_hooks.mdec_recently_active ? g_psx_device_hooks.mdec_recently_active(n) : 0;
}
