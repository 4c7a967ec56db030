// The devices' entries in the machine's device hooks table and I/O window table
// (core/device_hooks.h), filled before main: the idle skip's interrupt horizons, the CD-ROM wait
// shortcut's question, the memory-card write watch, the freeze report's counters, the GTE's
// widescreen and PGXP questions, the interrupt controller's calls into the VBlank counter and the
// devices, and the devices' registers.

#include "core/device_hooks.h"

#include "cdrom/cdrom.h"
#include "devices/card_diag.h"
#include "devices/device_clock.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"

extern "C" void psx_devices_install_hooks(void);

namespace {

void freeze_facts(PsxDeviceFreezeFacts *out)
{
    PsxDeviceFreezeFacts &f = *out;
    sio_get_freeze_diag(&f.sio_irq_pending, &f.sio_countdown, &f.sio_stat, &f.sio_ctrl, &f.sio_card_active);
    f.sio_mc_max_state = sio_get_mc_max_state();
    f.sio_tx_writes = sio_get_tx_writes();
    timers_get_debug(1, &f.t1_count, &f.t1_target, &f.t1_mode, nullptr);
    f.t1_irq_fired = g_timer_irq_fired[1];
    f.vblank_raise_count = g_vblank_raise_count;
}

// The VBlank counter at the interrupt controller's bring-up: no frame begun, none raised.
void vblank_reset()
{
    g_vblank_raise_count = 0;
    interrupts_set_cycles_since_vblank(0);
}

[[maybe_unused]] const bool s_installed = (psx_devices_install_hooks(), true);

} // namespace

extern "C" void psx_devices_install_hooks(void)
{
    PsxDeviceHooks &h = g_psx_device_hooks;
    h.cycles_to_vblank = interrupts_cycles_to_vblank;
    h.timers_cycles_to_irq = timers_cycles_to_irq;
    h.cdrom_cycles_to_irq = cdrom_cycles_to_irq;
    h.dma_cycles_to_deliverable_irq = dma_cycles_to_deliverable_irq;
    h.sio_cycles_to_irq = sio_cycles_to_irq;
    h.spu_sample_cycles_to_next = psx_spu_sample_event_cycles_to_next;
    h.cycles_to_next_event = cycles_to_next_event;
    h.cdrom_load_in_progress = cdrom_load_in_progress;
    h.card_data_writes_check = card_data_writes_check;
    h.freeze_facts = freeze_facts;
    h.mdec_recently_active = mdec_recently_active;
    h.ws_note_gte_project = psx_ws_note_gte_project;
    h.ws_present_native_43 = gpu_ws_present_native_43;
    h.ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    h.pgxp_rederive_enable = gpu_pgxp_rederive_enable;
    h.texture_correction_set = gpu_texture_correction_set;
    h.clock_table_refill = psx_devices_clock_register;
    h.vblank_reset = vblank_reset;
    h.vblank_progress_resync = interrupts_vblank_progress_resync;
    h.vblank_service = interrupts_service_scheduled_events;
    h.irq_after_restore = gpu_vblank_clear_deferred_present;
    h.cdrom_dma_active = dma_cdrom_transfer_active;

    PsxIoDevices &io = g_psx_io_devices;
    io.sio_read = sio_read;
    io.sio_stat_read_is_plain = sio_stat_read_is_plain;
    io.sio_write = sio_write;
    io.sio_tick = sio_tick;
    io.sio_card_handoff_on_imask = sio_card_handoff_on_imask;
    io.dma_read = dma_read;
    io.dma_write = dma_write;
    io.dma_write_masked = dma_write_masked;
    io.timers_read = timers_read;
    io.timers_write = timers_write;
    io.cdrom_read = cdrom_read;
    io.cdrom_write = cdrom_write;
    io.gpu_read_gpustat = gpu_read_gpustat;
    io.gpu_gpustat_read_is_plain = gpu_gpustat_read_is_plain;
    io.gpu_read_gpuread = gpu_read_gpuread;
    io.gpu_write_gp0 = gpu_write_gp0;
    io.gpu_write_gp1 = gpu_write_gp1;
    io.gpu_set_gp0_source = gpu_set_gp0_source;
    io.mdec_read = mdec_read;
    io.mdec_write = mdec_write;
    io.spu_read = spu_read;
    io.spu_write = spu_write;
}
