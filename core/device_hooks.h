/* What the machine asks of its devices beyond the clock's device table, as the machine's floor
 * reaches them.
 *
 * The idle skip asks how far the next interrupt of each device lies, the CD-ROM wait shortcut
 * whether a load is in flight, the memory-card write watch checks stores, the freeze report
 * reads a few device counters, the GTE reads the GPU's widescreen and PGXP state, and the
 * interrupt controller (core/interrupts) has the VBlank counter and the devices take their part
 * in its bring-up, its full check and a state load. The devices sit above the machine, so the
 * machine does not call them by name: devices/device_hooks fills this table before main runs
 * when the devices are linked in (devices/device_clock fills the clock's device table). An empty entry is a device that is not there: it has no event (all ones),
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
    /* The GPU's widescreen and PGXP state the GTE reads: a projection to note (1 for RTPS, 3 for
     * RTPT), whether the picture is shown at native 4:3, whether precise NCLIP is on, turning on
     * the re-derivation of PGXP vertices, and the texture correction a PGXP plan chooses. */
    void (*ws_note_gte_project)(int count);
    int (*ws_present_native_43)(void);
    int (*ws_precise_nclip_enabled)(void);
    int (*pgxp_rederive_enable)(void);
    void (*texture_correction_set)(int on);
    /* The interrupt controller's calls, each where it makes it: first in its bring-up, the
     * clock's device table filled again (a test may have stood in for a device); last in it, the
     * VBlank counter and the count of VBlanks raised zeroed; wherever its delivery state is
     * reset (bring-up, a state load), the VBlank's mark of the serial port's progress taken
     * again; in a full check, every VBlank that is due raised; after a state load, the GPU's
     * deferred present dropped. And for its delivery record, whether a CD-ROM DMA transfer runs. */
    void (*clock_table_refill)(void);
    void (*vblank_reset)(void);
    void (*vblank_progress_resync)(void);
    void (*vblank_service)(void);
    void (*irq_after_restore)(void);
    int (*cdrom_dma_active)(void);
} PsxDeviceHooks;

extern PsxDeviceHooks g_psx_device_hooks;

/* The registers of the devices behind the I/O window (core/io_window), which decodes the guest's
 * accesses and calls the owning device's entry. Every entry is always set: until the devices fill
 * the table, a read answers 0 and a write or a tick does nothing, as an empty socket would. */
typedef struct PsxIoDevices {
    uint32_t (*sio_read)(uint32_t addr);
    /* Whether a read of the serial port's status changes nothing but the status itself. */
    int (*sio_stat_read_is_plain)(void);
    void (*sio_write)(uint32_t addr, uint32_t value);
    int32_t (*sio_tick)(int32_t cycles);
    void (*sio_card_handoff_on_imask)(uint32_t old_mask, uint32_t new_mask);
    uint32_t (*dma_read)(uint32_t addr);
    void (*dma_write)(uint32_t addr, uint32_t value);
    void (*dma_write_masked)(uint32_t addr, uint32_t value, uint32_t mask);
    uint32_t (*timers_read)(uint32_t addr);
    void (*timers_write)(uint32_t addr, uint32_t value);
    uint8_t (*cdrom_read)(uint32_t addr);
    void (*cdrom_write)(uint32_t addr, uint32_t value);
    uint32_t (*gpu_read_gpustat)(void);
    /* Whether a read of GPUSTAT changes nothing but its poll count. */
    int (*gpu_gpustat_read_is_plain)(void);
    uint32_t (*gpu_read_gpuread)(void);
    void (*gpu_write_gp0)(uint32_t word);
    void (*gpu_write_gp1)(uint32_t word);
    void (*gpu_set_gp0_source)(uint32_t key);
    uint32_t (*mdec_read)(uint32_t addr);
    void (*mdec_write)(uint32_t addr, uint32_t value);
    uint16_t (*spu_read)(uint32_t addr);
    void (*spu_write)(uint32_t addr, uint16_t value);
} PsxIoDevices;

extern PsxIoDevices g_psx_io_devices;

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

static inline void psx_device_ws_note_gte_project(int count)
{
    if (g_psx_device_hooks.ws_note_gte_project) g_psx_device_hooks.ws_note_gte_project(count);
}

static inline int psx_device_ws_present_native_43(void)
{
    return g_psx_device_hooks.ws_present_native_43 ? g_psx_device_hooks.ws_present_native_43() : 0;
}

static inline int psx_device_ws_precise_nclip_enabled(void)
{
    return g_psx_device_hooks.ws_precise_nclip_enabled ? g_psx_device_hooks.ws_precise_nclip_enabled() : 0;
}

static inline void psx_device_pgxp_rederive_enable(void)
{
    if (g_psx_device_hooks.pgxp_rederive_enable) g_psx_device_hooks.pgxp_rederive_enable();
}

static inline void psx_device_texture_correction_set(int on)
{
    if (g_psx_device_hooks.texture_correction_set) g_psx_device_hooks.texture_correction_set(on);
}

/* The freeze report's counters (all 0 without the devices), and the MDEC's recent activity as a
 * plain function (0 without it). */
void psx_device_freeze_facts(PsxDeviceFreezeFacts *out);
int psx_device_mdec_recently_active(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
