/* What the machine asks of its devices beyond the clock's device table, as the machine's floor
 * reaches them.
 *
 * The idle skip asks how far the next interrupt of each device lies, the CD-ROM wait shortcut
 * whether a load is in flight, the memory-card write watch checks stores, and the freeze report
 * reads a few device counters. The devices sit above the machine, so the machine does not call
 * them by name: devices/device_clock fills this table when the devices are linked in, with the
 * clock's device table. An empty entry is a device that is not there: it has no event (all ones),
 * no load is in flight, the watch lets every store pass, a counter is 0.
 *
 * The words the DMA controller keeps of the transfer in progress, which the memory bus and the
 * mod arena read, are the machine's and are declared here.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread and the
 * freeze watchdog's. */
#ifndef VANDORIEL_CORE_DEVICE_HOOKS_H
#define VANDORIEL_CORE_DEVICE_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The transfer the DMA controller is moving: above 0 while a start or an advance runs, its
 * channel (-1 when idle), address and block control, and the guest pc of the store that started
 * it. */
extern int32_t g_dma_exec_depth;
extern int32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;
/* Non-zero while the memory-card data write watch is armed; the memory bus calls its check only
 * then. */
extern int g_card_data_writes_armed;

/* The device counters of a freeze report. */
typedef struct PsxDeviceFreezeFacts {
    int32_t sio_irq_pending, sio_countdown, sio_card_active;
    uint16_t sio_stat, sio_ctrl;
    uint32_t sio_mc_max_state, sio_tx_writes;
    uint16_t t1_count, t1_target;
    uint32_t t1_mode;
    uint64_t t1_irq_fired;
    uint64_t vblank_raise_count;
} PsxDeviceFreezeFacts;

typedef struct PsxDeviceHooks {
    /* Cycles to the next interrupt each device would raise that the mask lets through (all ones:
     * none): the VBlank, the root counters, the CD-ROM drive, a deliverable DMA completion, the
     * serial port; and to the next SPU sample event. */
    uint32_t (*cycles_to_vblank)(void);
    uint32_t (*timers_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t i_mask);
    uint32_t (*sio_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*spu_sample_cycles_to_next)(void);
    /* Cycles to the next scheduled device event. */
    uint32_t (*cycles_to_next_event)(void);
    /* Non-zero while the CD-ROM drive has a read in flight. */
    int (*cdrom_load_in_progress)(void);
    /* The memory-card write watch's check of a store (non-zero: it was reported). */
    int (*card_data_writes_check)(uint32_t addr, uint32_t value, uint32_t width);
    /* The freeze report's counters, and whether the MDEC ran within the last n checks. */
    void (*freeze_facts)(PsxDeviceFreezeFacts *out);
    int (*mdec_recently_active)(uint32_t n);
} PsxDeviceHooks;

extern PsxDeviceHooks g_psx_device_hooks;

static inline uint32_t psx_device_cycles_to(uint32_t (*query)(uint32_t), uint32_t i_mask)
{
    return query ? query(i_mask) : 0xFFFFFFFFu;
}

static inline uint32_t psx_device_cycles_to_vblank(void)
{
    return g_psx_device_hooks.cycles_to_vblank ? g_psx_device_hooks.cycles_to_vblank() : 0xFFFFFFFFu;
}

static inline uint32_t psx_device_spu_sample_cycles_to_next(void)
{
    return g_psx_device_hooks.spu_sample_cycles_to_next ? g_psx_device_hooks.spu_sample_cycles_to_next()
                                                        : 0xFFFFFFFFu;
}

static inline uint32_t psx_device_cycles_to_next_event(void)
{
    return g_psx_device_hooks.cycles_to_next_event ? g_psx_device_hooks.cycles_to_next_event() : 0xFFFFFFFFu;
}

static inline int psx_device_cdrom_load_in_progress(void)
{
    return g_psx_device_hooks.cdrom_load_in_progress ? g_psx_device_hooks.cdrom_load_in_progress() : 0;
}

static inline int psx_device_card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width)
{
    return g_psx_device_hooks.card_data_writes_check ? g_psx_device_hooks.card_data_writes_check(addr, value, width)
                                                     : 0;
}

/* The freeze report's counters (all 0 without the devices), and the MDEC's recent activity as a
 * plain function (0 without it). */
void psx_device_freeze_facts(PsxDeviceFreezeFacts *out);
int psx_device_mdec_recently_active(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
