// I/O register window (see io_window.h).
//
// The memory bus hands every access to 0x1F801000-0x1F803FFF here with the segment bits removed.
// Each access first syncs the devices to the clock (psx_devices_mmio_sync; a few reads that look
// at no device's time-counted state leave the devices behind when nothing is due), then the first
// matching row of the width's table decides. The tables differ by width on purpose: the console's
// devices answer only some widths (the CD-ROM ports are byte registers, GPU ports are words), and
// the narrow forms of word registers merge the written lane into the word.
//
// "Lane" is the position of a narrow access inside its word: (a & 3) * 8 for bytes, (a & 2) * 8
// for halfwords. Emulation thread only.

#include "core/io_window.h"

#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/crash_trace.h"
#include "core/device_hooks.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/pass_guard.h"

extern "C" {
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint64_t g_mmio_access_count = 0;
int g_shadow_mmio_watch = 0;
uint64_t g_shadow_mmio_hits = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;
}

namespace {

uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;
ImaskTraceEntry imask_trace[PSX_IMASK_TRACE_ENTRIES];
uint32_t imask_trace_idx = 0;
uint32_t imask_trace_count = 0;
uint32_t imask_bit7_set_count = 0;
uint32_t imask_bit7_clear_count = 0;

constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;

// The original scph1001 shell writes GPU packets to GP0 word by word from one routine; when that
// routine (still the ROM's code) stores, the GPU is given the packet's guest address (a0 - 4) as
// the source key instead of the port, so its packet caches see the same key a DMA walk gives.
constexpr uint32_t kScph1001Crc = 0x37157331u;
constexpr uint32_t kShellGp0WriterPc = 0x80050B1Cu;
constexpr uint32_t kShellGp0WriterRam = 0x50B1Cu, kShellGp0WriterRom = 0x38B1Cu;

inline uint32_t byte_lane(uint32_t a) { return (a & 3u) * 8u; }
inline uint32_t half_lane(uint32_t a) { return (a & 2u) * 8u; }

inline uint32_t merge_lane(uint32_t word, uint32_t v, uint32_t lane_mask, uint32_t shift)
{
    return (word & ~(lane_mask << shift)) | ((v & lane_mask) << shift);
}

// Reads whose answer and effects look at no time-counted state of the serial port, the CD-ROM
// drive, the root counters or the VBlank counter, so that those may stay behind the clock for them
// when nothing is due (psx_devices_read_sync): the CD-ROM controller's status, response and
// interrupt ports (a data-port read moves what DMA waits on; the drive's trace of a port read
// counts its read delay on to the read), the serial port's status while the read changes nothing
// but the status itself, and GPUSTAT (whose bits move with commands and the VBlank) while the
// VBlank poll stand-in is off.
constexpr uint32_t kLagFreeSlots =
    1u << PSX_CLOCK_SIO | 1u << PSX_CLOCK_CDROM | 1u << PSX_CLOCK_TIMERS | 1u << PSX_CLOCK_VBLANK;

inline uint32_t read_may_lag(uint32_t a, uint32_t width)
{
    if (width == 1 && (a == 0x1F801800u || a == 0x1F801801u || a == 0x1F801803u)) return kLagFreeSlots;
    if ((a & ~3u) == 0x1F801044u && g_psx_io_devices.sio_stat_read_is_plain()) return kLagFreeSlots;
    if (width == 4 && a == kGp1 && g_psx_io_devices.gpu_gpustat_read_is_plain()) return kLagFreeSlots;
    return 0;
}

// Reads and writes start the same way: a render pass may refuse a read, then the devices catch up
// (for a read, as far as its answer needs).
inline __attribute__((always_inline)) bool read_prologue(uint32_t a, uint32_t width)
{
    if (g_psx_render_pass_active && !psx_pass_mmio_read_allowed(a, width)) return false;
    psx_devices_read_sync(read_may_lag(a, width));
    g_mmio_access_count++;
    g_shadow_mmio_hits += uint64_t(g_shadow_mmio_watch);
    return true;
}

void write_prologue(uint32_t a, uint32_t v, uint32_t width)
{
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += uint64_t(g_shadow_mmio_watch);
    debug_server_trace_mmio_write(a, v, width);
}

// A read of I_STAT gives the serial port a chance to move first (its /ACK timing feeds I_STAT
// bit 7), except inside a render pass, where no device may advance.
inline uint32_t read_istat()
{
    if (!g_psx_render_pass_active) g_psx_io_devices.sio_tick(0);
    return i_stat;
}

// I_STAT acknowledge: a 0 bit clears that line; lanes outside the access and bits 11-31 stay.
void istat_ack(uint32_t v, uint32_t lane_mask, uint32_t shift)
{
    const uint32_t w = ((v & lane_mask) << shift) | ~(lane_mask << shift);
    const uint32_t old = i_stat;
    i_stat = old & (w | 0xFFFFF800u);
    if ((old & 1u) && !(i_stat & 1u)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

uint32_t gp0_source()
{
    if (debug_cpu_ptr && g_debug_last_store_pc == kShellGp0WriterPc &&
        psx_bios_image.rom_crc32 == kScph1001Crc) {
        uint32_t ram_word = 0, rom_word = 0;
        std::memcpy(&ram_word, memory_get_ram_ptr() + kShellGp0WriterRam, 4);
        std::memcpy(&rom_word, memory_get_bios_ptr() + kShellGp0WriterRom, 4);
        if (ram_word == rom_word) return psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4u);
    }
    return kGp0;
}

} // namespace

extern "C" uint32_t mmio_read32(uint32_t a)
{
    if (!read_prologue(a, 4)) return 0;
    uint32_t v;
    if (a <= 0x1F80103Cu)
        v = mem_ctrl[(a - 0x1F801000u) / 4];
    else if ((a & 0x1F803FE0u) == 0x1F801040u)
        v = g_psx_io_devices.sio_read(a);
    else if (a == PSX_IMASK_ADDR)
        v = i_mask;
    else if (a == PSX_ISTAT_ADDR)
        v = read_istat();
    else if (a == 0x1F801060u)
        v = ram_size_reg;
    else if ((a & 0x1F803F80u) == 0x1F801080u)
        v = g_psx_io_devices.dma_read(a);
    else if (a >= 0x1F801100u && a <= 0x1F80112Fu)
        v = g_psx_io_devices.timers_read(a);
    else if ((a & 0x1F803FFCu) == 0x1F801800u)
        v = g_psx_io_devices.cdrom_read(a);
    else if (a == kGp1)
        v = g_psx_io_devices.gpu_read_gpustat();
    else if (a == kGp0)
        v = g_psx_io_devices.gpu_read_gpuread();
    else if ((a & 0x1F803FFBu) == 0x1F801820u)
        v = g_psx_io_devices.mdec_read(a);
    else if ((a & 0x1F803C00u) == 0x1F801C00u)
        v = g_psx_io_devices.spu_read(a);
    else if ((a & 0x1F803000u) == 0x1F802000u)
        v = 0; // expansion region 2: nothing is fitted, reads are quietly 0
    else {
        g_io_openbus_reads++;
        v = 0;
    }
    debug_server_trace_mmio_read(a, v, 4);
    return v;
}

extern "C" uint32_t mmio_read16(uint32_t a)
{
    if (!read_prologue(a, 2)) return 0;
    const uint32_t sh = half_lane(a);
    uint32_t v;
    if (a <= 0x1F80103Fu)
        v = mem_ctrl[(a - 0x1F801000u) / 4] >> sh;
    else if ((a & 0x1F803FFCu) == 0x1F801060u)
        v = ram_size_reg >> sh;
    else if (a <= 0x1F80105Fu)
        v = g_psx_io_devices.sio_read(a);
    else if (a >= 0x1F801070u && a <= 0x1F801072u)
        v = read_istat() >> sh;
    else if (a >= 0x1F801074u && a <= 0x1F801076u)
        v = i_mask >> sh;
    else if (a >= 0x1F801100u && a <= 0x1F80112Fu)
        v = g_psx_io_devices.timers_read(a);
    else if ((a & 0x1F803F80u) == 0x1F801080u)
        v = g_psx_io_devices.dma_read(a & 0x1F8010FCu) >> sh;
    else if ((a & 0x1F803FF8u) == 0x1F801820u)
        v = g_psx_io_devices.mdec_read(a & 0x1F801824u) >> sh;
    else if ((a & 0x1F803C00u) == 0x1F801C00u)
        v = g_psx_io_devices.spu_read(a);
    else {
        g_io_openbus_reads++; // CD-ROM, GPU and expansion region 2 have no halfword registers
        v = 0;
    }
    v &= 0xFFFFu;
    debug_server_trace_mmio_read(a, v, 2);
    return v;
}

extern "C" uint32_t mmio_read8(uint32_t a)
{
    if (!read_prologue(a, 1)) return 0;
    const uint32_t sh = byte_lane(a);
    uint32_t v;
    if (a <= 0x1F80103Fu)
        v = mem_ctrl[(a - 0x1F801000u) / 4] >> sh;
    else if ((a & 0x1F803FFCu) == 0x1F801060u)
        v = ram_size_reg >> sh;
    else if ((a & 0x1F803FF8u) == 0x1F801070u)
        v = (a <= 0x1F801073u) ? read_istat() >> sh : i_mask >> sh;
    else if (a <= 0x1F80104Fu)
        v = g_psx_io_devices.sio_read(a & 0x1F803FFCu);
    else if ((a & 0x1F803F80u) == 0x1F801080u)
        v = g_psx_io_devices.dma_read(a & 0x1F8010FCu) >> sh;
    else if ((a & 0x1F803FF8u) == 0x1F801820u)
        v = g_psx_io_devices.mdec_read(a & 0x1F801824u) >> sh;
    else if ((a & 0x1F803FFCu) == 0x1F801800u)
        v = g_psx_io_devices.cdrom_read(a);
    else if ((a & 0x1F803000u) == 0x1F802000u)
        v = 0;
    else {
        g_io_openbus_reads++;
        v = 0;
    }
    v &= 0xFFu;
    debug_server_trace_mmio_read(a, v, 1);
    return v;
}

extern "C" void mmio_write32(uint32_t a, uint32_t v)
{
    write_prologue(a, v, 4);
    if (a - 0x1F801000u <= 0x3Cu)
        mem_ctrl[(a - 0x1F801000u) / 4] = v;
    else if ((a & ~0x1Fu) == 0x1F801040u)
        g_psx_io_devices.sio_write(a, v);
    else if (a == PSX_IMASK_ADDR)
        interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
    else if (a == PSX_ISTAT_ADDR)
        istat_ack(v, 0xFFFFFFFFu, 0);
    else if (a == 0x1F801060u)
        ram_size_reg = v;
    else if ((a & ~0x7Fu) == 0x1F801080u)
        g_psx_io_devices.dma_write(a, v);
    else if (a - 0x1F801100u <= 0x2Fu)
        g_psx_io_devices.timers_write(a, v);
    else if ((a & ~3u) == 0x1F801800u)
        g_psx_io_devices.cdrom_write(a, v);
    else if (a == kGp1)
        g_psx_io_devices.gpu_write_gp1(v);
    else if (a == kGp0) {
        g_psx_io_devices.gpu_set_gp0_source(gp0_source());
        g_psx_io_devices.gpu_write_gp0(v);
    } else if ((a & ~4u) == 0x1F801820u)
        g_psx_io_devices.mdec_write(a, v);
    else if ((a & ~0x3FFu) == 0x1F801C00u)
        g_psx_io_devices.spu_write(a, uint16_t(v));
    else if ((a & ~0xFFFu) == 0x1F802000u)
        ; // expansion region 2
    else
        g_io_openbus_writes++;
}

extern "C" void mmio_write16(uint32_t a, uint16_t v16)
{
    const uint32_t v = v16;
    write_prologue(a, v, 2);
    const uint32_t sh = half_lane(a);
    if ((a & ~0x3Fu) == 0x1F801000u) {
        uint32_t &w = mem_ctrl[(a - 0x1F801000u) / 4];
        w = merge_lane(w, v, 0xFFFFu, sh);
    } else if ((a & ~3u) == 0x1F801060u)
        ram_size_reg = merge_lane(ram_size_reg, v, 0xFFFFu, sh);
    else if ((a & ~0x1Fu) == 0x1F801040u)
        g_psx_io_devices.sio_write(a, v);
    else if (a - PSX_ISTAT_ADDR <= 2u)
        istat_ack(v, 0xFFFFu, sh);
    else if (a - PSX_IMASK_ADDR <= 2u)
        interrupt_write_mask_masked(v << sh, 0xFFFFu << sh, 16);
    else if (a - 0x1F801100u <= 0x2Fu)
        g_psx_io_devices.timers_write(a, v);
    else if ((a & ~0x7Fu) == 0x1F801080u)
        g_psx_io_devices.dma_write_masked(a & 0x1F8010FCu, v << sh, 0xFFFFu << sh);
    else if ((a & ~7u) == 0x1F801820u) {
        const uint32_t reg = a & 0x1F801824u;
        g_psx_io_devices.mdec_write(reg, merge_lane(g_psx_io_devices.mdec_read(reg), v, 0xFFFFu, sh));
    } else if ((a & ~0x3FFu) == 0x1F801C00u)
        g_psx_io_devices.spu_write(a, uint16_t(v));
    else
        g_io_openbus_writes++; // CD-ROM, GPU and expansion region 2 take no halfword stores
}

extern "C" void mmio_write8(uint32_t a, uint8_t v8)
{
    const uint32_t v = v8;
    write_prologue(a, v, 1);
    const uint32_t sh = byte_lane(a);
    if ((a & ~0x3Fu) == 0x1F801000u) {
        uint32_t &w = mem_ctrl[(a - 0x1F801000u) / 4];
        w = merge_lane(w, v, 0xFFu, sh);
    } else if ((a & ~3u) == PSX_IMASK_ADDR)
        interrupt_write_mask_masked(v << sh, 0xFFu << sh, 8);
    else if ((a & ~3u) == PSX_ISTAT_ADDR)
        istat_ack(v, 0xFFu, sh);
    else if ((a & ~3u) == 0x1F801060u)
        ram_size_reg = merge_lane(ram_size_reg, v, 0xFFu, sh);
    else if ((a & ~0x1Fu) == 0x1F801040u)
        g_psx_io_devices.sio_write(a & 0x1F80105Cu, v);
    else if ((a & ~0x7Fu) == 0x1F801080u)
        g_psx_io_devices.dma_write_masked(a & 0x1F8010FCu, v << sh, 0xFFu << sh);
    else if (a - 0x1F801100u <= 0x2Fu) {
        const uint32_t reg = a & 0x1F80113Cu;
        g_psx_io_devices.timers_write(reg, merge_lane(g_psx_io_devices.timers_read(reg), v, 0xFFu, sh));
    } else if ((a & ~7u) == 0x1F801820u) {
        const uint32_t reg = a & 0x1F801824u;
        g_psx_io_devices.mdec_write(reg, merge_lane(g_psx_io_devices.mdec_read(reg), v, 0xFFu, sh));
    } else if ((a & ~3u) == 0x1F801800u)
        g_psx_io_devices.cdrom_write(a, v);
    else if (a == PSX_TTY_TX_ADDR)
        psx_guest_tty_putchar(v8); // the development console's transmit register: guest console output
    else if ((a & ~0xFFFu) == 0x1F802000u)
        ;
    else
        g_io_openbus_writes++;
}

extern "C" void render_pass_mmio_write(uint32_t addr, uint32_t value, uint32_t width)
{
    if (width == 2)
        mmio_write16(addr, uint16_t(value));
    else if (width == 4)
        mmio_write32(addr, value);
    else
        mmio_write8(addr, uint8_t(value));
}

extern "C" void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width_bits)
{
    const uint32_t old = i_mask;
    const uint32_t merged = (old & ~lane_mask) | (value & lane_mask);
    i_mask = merged & 0x7FFu;

    ImaskTraceEntry &e = imask_trace[imask_trace_idx];
    e.old_mask = old;
    e.new_mask = i_mask;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width = uint8_t(width_bits);
    e.bit7_set = uint8_t(!(old & 0x80u) && (merged & 0x80u));
    e.bit7_cleared = uint8_t((old & 0x80u) && !(merged & 0x80u));
    e.in_exception = uint8_t(psx_get_in_exception() ? 1 : 0);
    imask_bit7_set_count += e.bit7_set;
    imask_bit7_clear_count += e.bit7_cleared;
    imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE_ENTRIES;
    imask_trace_count++;

    g_psx_io_devices.sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}

extern "C" uint32_t memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
extern "C" uint32_t memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

extern "C" const ImaskTraceEntry *memory_get_imask_trace(uint32_t *next_index, uint32_t *count)
{
    if (next_index) *next_index = imask_trace_idx;
    if (count) *count = imask_trace_count;
    return imask_trace;
}

extern "C" void io_window_reset(void)
{
    std::memset(mem_ctrl, 0, sizeof mem_ctrl);
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
}
