// The devices' entries in the machine's device hooks table (core/device_hooks.h), filled before
// main: the idle skip's interrupt horizons, the CD-ROM wait shortcut's question, the memory-card
// write watch and the freeze report's counters.

#include "core/device_hooks.h"

#include "cdrom/cdrom.h"
#include "devices/card_diag.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "devices/timers.h"
#include "devices/video_timing.h"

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
}
