// Memory bus and guest address map (see memory.h for the map).
//
// Owns the guest's memories and decodes every access. Loads return memory or an I/O register
// (core/io_window); stores write memory and then tell code-coherence tracking (core/coherence),
// the mod arenas (core/mod_arena) and the diagnostic observers (lock-step verifier, data shards,
// parity trace, card-write watch, PGXP) what changed. The raw decode tests RAM first: it is what
// almost every access hits; each observer costs one flag test when it is off.
//
// Also here: loading the BIOS image at machine bring-up, the 2/8 MiB RAM size switch that a mod
// plug-in can request, and the ring of guest console (TTY) output. Emulation thread only.

#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/crash_trace.h"
#include "core/data_shards.h"
#include "core/debug_hooks.h"
#include "core/device_hooks.h"
#include "core/host_file.h"
#include "core/env.h"
#include "core/io_window.h"
#include "core/mod_arena.h"
#include "core/overlay_hooks.h"
#include "core/parity_trace.h"
#include "core/pgxp.h"
#include "core/psx_inline.h"
#include "core/timing.h"

namespace {

alignas(64) uint8_t ram[PSX_RAM_BUFFER_BYTES];
alignas(64) uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
alignas(64) uint8_t bios_rom[PSX_BIOS_ROM_BYTES];

uint32_t cache_ctrl = 0;
uint32_t *sr_ptr = nullptr;
uint32_t s_bios_checksum = 0;
bool s_ram_8mb_requested = false;
uint8_t s_ls_op_active = 0;
int s_evcb_protect = -1;

// Guest TTY.
constexpr size_t kTtyRing = 65536;
constexpr size_t kTtyLine = 256;
char s_tty_ring[kTtyRing];
uint64_t s_tty_total = 0;
char s_tty_line[kTtyLine + 1];
size_t s_tty_line_len = 0;

// ---- Constants of the original title and BIOS ----
//
// The bus guards a few guest stores that the original scph1001 BIOS and the original title make
// into kernel words once the title runs. Each guard applies only when that BIOS image is active
// (its CRC-32) and, where named, when the code at the storing pc is still the code the constant
// was taken from (a RAM word compared with a ROM word); with any other BIOS or title they are inert.
struct StoreGuard {
    uint32_t pc;       // g_debug_last_store_pc of the store
    uint32_t ram_word; // RAM offset of a code word at that pc (0 = always)
    uint32_t rom_word; // ROM offset it must equal
};
constexpr uint32_t kScph1001Crc = 0x37157331u;
constexpr uint32_t kRelocStorePc = 0x00000F00u;       // BIOS relocation loop storing to 0..15
constexpr uint32_t kRelocRamWord = 0xF00u, kRelocRomWord = 0x10A00u;
constexpr StoreGuard kWordZeroGuards[] = {
    {0x80012434u, 0, 0},           {0x800125ACu, 0, 0},           {0xBFC04E90u, 0, 0},
    {0xBFC04EF0u, 0, 0},           {0xBFC05164u, 0, 0},           {0xBFC0D634u, 0, 0},
    {0x80056EB4u, 0x56EB4u, 0x3EEB4u}, {0x800585E4u, 0x585E4u, 0x405E4u},
    {0x80058788u, 0x58788u, 0x40788u}, {0x80059C50u, 0x59C50u, 0x41C50u},
};
// Memory-card event-block protection: the kernel's DeliverEvent copy at 0x1CE4 storing 0x2000
// (event "already delivered") into a card event's status word.
constexpr uint32_t kEvcbStorePc = 0x00001CE4u, kEvcbRamWord = 0x1CE4u, kEvcbRomWord = 0x117E4u;
constexpr uint32_t kEvcbValue = PSX_STORE_EVCB_VALUE;
constexpr uint32_t kEvcbSpecs[] = {0x4u, 0x100u, 0x200u, 0x2000u, 0x8000u};
// One title variable whose stores are kept in a ring for diagnosis.
constexpr uint32_t kD44Addr = PSX_STORE_D44_ADDR;

inline uint32_t ld32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t ld16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Reads width bytes of a region, little-endian, wrapping at its end (region size = mask + 1).
inline uint32_t read_wrapped(const uint8_t *base, uint32_t off, uint32_t mask, uint32_t width)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= uint32_t(base[(off + i) & mask]) << (8 * i);
    return v;
}
inline void write_wrapped(uint8_t *base, uint32_t off, uint32_t mask, uint32_t width, uint32_t v)
{
    for (uint32_t i = 0; i < width; i++) base[(off + i) & mask] = uint8_t(v >> (8 * i));
}

inline uint32_t region_read(const uint8_t *base, uint32_t off, uint32_t mask, uint32_t width)
{
    if (off <= mask - (width - 1)) {
        if (width == 4) return ld32(base + off);
        if (width == 2) return ld16(base + off);
        return base[off];
    }
    return read_wrapped(base, off, mask, width);
}
inline void region_write(uint8_t *base, uint32_t off, uint32_t mask, uint32_t width, uint32_t v)
{
    if (off > mask - (width - 1)) {
        write_wrapped(base, off, mask, width, v);
    } else if (width == 4) { // little-endian host; a constant size keeps each copy one store
        std::memcpy(base + off, &v, 4);
    } else if (width == 2) {
        const uint16_t h = uint16_t(v);
        std::memcpy(base + off, &h, 2);
    } else {
        base[off] = uint8_t(v);
    }
}

inline uint32_t ones(uint32_t width)
{
    return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
}

inline bool dma_running() { return g_dma_exec_depth > 0; }

uint32_t mmio_read(uint32_t p, uint32_t width)
{
    if (width == 4) return mmio_read32(p);
    if (width == 2) return mmio_read16(p) & 0xFFFFu;
    return mmio_read8(p) & 0xFFu;
}
void mmio_write(uint32_t p, uint32_t width, uint32_t v)
{
    if (width == 4)
        mmio_write32(p, v);
    else if (width == 2)
        mmio_write16(p, uint16_t(v));
    else
        mmio_write8(p, uint8_t(v));
}

// Everything above main RAM, in the order the map is tested.
uint32_t read_above_ram(uint32_t p, uint32_t width)
{
    // The regions below do not overlap, so the most used ones are tested first.
    if ((p & 0x1FFFFC00u) == 0x1F800000u)
        return region_read(scratchpad, p - 0x1F800000u, PSX_SCRATCHPAD_BYTES - 1, width);
    if (psx_io_window_phys(p)) return mmio_read(p, width);
    if ((p & 0x1FF80000u) == 0x1FC00000u)
        return region_read(bios_rom, p - 0x1FC00000u, PSX_BIOS_ROM_BYTES - 1, width);
    uint32_t v;
    if (psx_mod_arena_bus_read(p, width, &v)) return v;
    if ((p & 0x1F800000u) == 0x1F000000u) {
        g_exp1_ignored_reads++;
        return ones(width);
    }
    g_unmapped_ignored_reads++;
    return 0;
}

void write_above_ram(uint32_t p, uint32_t width, uint32_t v)
{
    if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        if (dma_running() || g_host_store_depth > 0) pgxp_invalidate_word(p);
        region_write(scratchpad, p - 0x1F800000u, PSX_SCRATCHPAD_BYTES - 1, width, v);
        return;
    }
    if (psx_io_window_phys(p)) {
        mmio_write(p, width, v);
        return;
    }
    if (psx_mod_arena_bus_write(p, width, v)) return;
    if ((p & 0x1F800000u) == 0x1F000000u)
        g_exp1_ignored_writes++;
    else if ((p & 0x1FF80000u) == 0x1FC00000u)
        g_rom_ignored_writes++;
    else
        g_unmapped_ignored_writes++;
}

// Reads a raw value of width bytes (no hooks). KSEG2 handling is the caller's.
inline uint32_t read_phys(uint32_t a, uint32_t width)
{
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) return region_read(ram, p & g_psx_ram_mask, g_psx_ram_mask, width);
    return read_above_ram(p, width);
}

bool is_scph1001() { return psx_bios_image.rom_crc32 == kScph1001Crc; }
bool code_matches(uint32_t ram_off, uint32_t rom_off)
{
    return ld32(ram + ram_off) == ld32(bios_rom + rom_off);
}

// Word stores into the first 16 bytes of RAM that the original BIOS and title make once the title
// runs, and that would overwrite the exception vector glue.
__attribute__((noinline)) bool guarded_low_store_slow(uint32_t p)
{
    if (!g_psx_game_started) return false;
    const uint32_t pc = g_debug_last_store_pc;
    if (pc == kRelocStorePc && is_scph1001() && code_matches(kRelocRamWord, kRelocRomWord)) return true;
    if (p != 0) return false;
    for (const StoreGuard &g : kWordZeroGuards) {
        if (g.pc != pc) continue;
        if (!g.ram_word) return true;
        return is_scph1001() && code_matches(g.ram_word, g.rom_word);
    }
    return false;
}

inline bool guarded_low_store(uint32_t p) { return p < 16 && guarded_low_store_slow(p); }

__attribute__((noinline)) bool guarded_evcb_store_slow(uint32_t p, uint32_t v)
{
    if (s_evcb_protect < 0) psx_env_switch(&s_evcb_protect, "PSX_PAVISK_CARD_EVCB_PROTECT", PSX_ENV_ONLY_ONE);
    if (!s_evcb_protect || v != kEvcbValue || g_debug_last_store_pc != kEvcbStorePc || !g_psx_game_started) return false;
    if (!is_scph1001() || !code_matches(kEvcbRamWord, kEvcbRomWord)) return false;
    if (p < 4 || p > 0x7FFFF7u) return false;
    if (ld32(ram + p) != 0x4000u || ld32(ram + p - 4) != 0xF0000011u || ld32(ram + p + 8) != 0x2000u)
        return false;
    const uint32_t spec = ld32(ram + p + 4);
    for (uint32_t s : kEvcbSpecs)
        if (s == spec) return true;
    return false;
}

// Only the one value the kernel stores there can be guarded; every other store skips the check.
inline bool guarded_evcb_store(uint32_t p, uint32_t v) { return v == kEvcbValue && guarded_evcb_store_slow(p, v); }

void d44_note(uint32_t old_value, uint32_t new_value)
{
    D44Record &r = g_d44_ring[g_d44_seq & (PSX_D44_RING - 1)];
    r.seq = g_d44_seq;
    r.new_value = new_value;
    r.old_value = old_value;
    r.store_pc = g_debug_last_store_pc;
    r.dma_depth = g_dma_exec_depth;
    r.dma_channel = g_dma_cur_ch;
    r.dma_madr = g_dma_cur_madr;
    r.dma_bcr = g_dma_cur_bcr;
    r.frame = uint32_t(s_frame_count);
    g_d44_seq++;
}

// The common raw store: isolated cache, KSEG2, the map, and for RAM the observers. Inlined into
// each accessor, so its width is a constant there. Translated code stores into RAM itself when
// psx_inline_ram_store_plain (core/psx_inline.h) finds that none of this applies: a new observer
// of RAM stores here must be known to that test too.
__attribute__((always_inline)) inline void raw_store(uint32_t a, uint32_t width, uint32_t v)
{
    g_guest_store_count++;
    if (sr_ptr && (*sr_ptr & 0x10000u) && !dma_running() && g_host_store_depth == 0) {
        // Cache isolated (SR bit 16): the store goes to the instruction cache, or to the
        // scratchpad when the cache control selects it; RAM is not touched.
        if (g_ls_mode == 1) psx_overlay_ls_record_unreplayable();
        psx_icache_isc_store(cache_ctrl, a, v);
        if ((cache_ctrl & 0x81u) == 0x80u) write_wrapped(scratchpad, a & 0x3FFu, 0x3FFu, width, v);
        return;
    }
    if (a >= 0xC0000000u) {
        if (width == 4 && a == PSX_CACHE_CTRL_ADDR) {
            cache_ctrl = v;
            return;
        }
        g_kseg2_ignored_writes++;
        return;
    }
    uint32_t p = a & 0x1FFFFFFFu;
    if (p >= 0x800000u) {
        write_above_ram(p, width, v);
        return;
    }
    p &= g_psx_ram_mask;
    if (width == 4) {
        if (guarded_low_store(p)) return;
        if (guarded_evcb_store(p, v)) return;
        if (p == kD44Addr) d44_note(ld32(ram + p), v);
    }
    if (g_parity_trace_armed) {
        const uint32_t pc = (dma_running() && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        parity_trace_note_write(p, width, pc);
    }
    if (g_card_data_writes_armed) psx_device_card_data_writes_check(p, v, width);
    coherence_note_ram_store(p, v, width);
    if (dma_running() || g_host_store_depth > 0) pgxp_invalidate_word(p);
    region_write(ram, p, g_psx_ram_mask, width, v);
}

inline bool recording_bypass()
{
    return g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record || dma_running();
}

uint32_t hooked_read(uint32_t a, uint32_t width, uint32_t (*raw)(uint32_t))
{
    if (g_ls_mode == 2) return psx_overlay_ls_read(a, width, 0);
    if (g_ds_recording && width != 1 && !dma_running() && !psx_get_in_exception()) ds_note_read(a, width);
    if (recording_bypass()) return raw(a);
    s_ls_op_active = 1;
    const uint32_t v = raw(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) psx_overlay_ls_read(a, width, v);
    return v;
}

__attribute__((always_inline)) inline void hooked_write(uint32_t a, uint32_t width, uint32_t v)
{
    // No render pass, no verifier and no recording: the plain store, after a running shard library
    // charged the cycles it holds.
    if (!(g_ls_mode | g_ds_recording | g_psx_render_pass_active)) {
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        raw_store(a, width, v);
        return;
    }
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) {
        render_pass_store(a, v, width);
        return;
    }
    if (g_ls_mode == 2) {
        psx_overlay_ls_write(a, width, v);
        return;
    }
    if (g_ds_recording && width != 1) {
        if (dma_running())
            ds_note_dma_write(a, width);
        else if (!psx_get_in_exception())
            ds_note_write(a, width);
    }
    if (recording_bypass()) {
        raw_store(a, width, v);
        return;
    }
    if (!psx_get_in_exception()) psx_overlay_ls_write(a, width, v);
    s_ls_op_active = 1;
    raw_store(a, width, v);
    s_ls_op_active = 0;
}

uint32_t read_byte_raw(uint32_t a)
{
    if (a >= 0xC0000000u) {
        g_kseg2_ignored_reads++;
        return 0;
    }
    return read_phys(a, 1);
}

uint32_t read_word_raw32(uint32_t a) { return psx_read_word_raw(a); }
uint32_t read_half_raw32(uint32_t a) { return psx_read_half_raw(a); }

} // namespace

extern "C" {
uint8_t *g_psx_ram = ram;
uint32_t g_psx_ram_size = PSX_RAM_2MB;
uint32_t g_psx_ram_mask = PSX_RAM_2MB - 1;
int g_host_store_depth = 0;
uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_exp1_ignored_reads = 0;
uint64_t g_exp1_ignored_writes = 0;
uint64_t g_unmapped_ignored_reads = 0;
uint64_t g_unmapped_ignored_writes = 0;
uint64_t g_rom_ignored_writes = 0;
uint64_t g_d44_seq = 0;
D44Record g_d44_ring[PSX_D44_RING];
}

extern "C" uint32_t psx_read_word_raw(uint32_t a)
{
    if (a >= 0xC0000000u) {
        if (a == PSX_CACHE_CTRL_ADDR) return cache_ctrl;
        g_kseg2_ignored_reads++;
        return 0;
    }
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        const uint32_t off = p & g_psx_ram_mask;
        const uint32_t v = region_read(ram, off, g_psx_ram_mask, 4);
        if (g_ram_read_watch_active && g_psx_debug_hooks.ram_read_watch) g_psx_debug_hooks.ram_read_watch(off, v);
        return v;
    }
    return read_above_ram(p, 4);
}

extern "C" uint16_t psx_read_half_raw(uint32_t a)
{
    if (a >= 0xC0000000u) {
        g_kseg2_ignored_reads++;
        return 0;
    }
    return uint16_t(read_phys(a, 2));
}

extern "C" uint32_t psx_read_word(uint32_t a)
{
    if (!(g_ls_mode | g_ds_recording)) return psx_read_word_raw(a);
    return hooked_read(a, 4, read_word_raw32);
}

extern "C" uint16_t psx_read_half(uint32_t a)
{
    if (!(g_ls_mode | g_ds_recording)) return psx_read_half_raw(a);
    return uint16_t(hooked_read(a, 2, read_half_raw32));
}

extern "C" uint8_t psx_read_byte(uint32_t a)
{
    if (!g_ls_mode) return uint8_t(read_byte_raw(a));
    return uint8_t(hooked_read(a, 1, read_byte_raw));
}

extern "C" void psx_write_word_raw(uint32_t a, uint32_t v) { raw_store(a, 4, v); }
extern "C" void psx_write_half_raw(uint32_t a, uint16_t v) { raw_store(a, 2, v); }
extern "C" void psx_write_byte_raw(uint32_t a, uint8_t v) { raw_store(a, 1, v); }

extern "C" void psx_write_word(uint32_t a, uint32_t v) { hooked_write(a, 4, v); }
extern "C" void psx_write_half(uint32_t a, uint16_t v) { hooked_write(a, 2, v); }
extern "C" void psx_write_byte(uint32_t a, uint8_t v) { hooked_write(a, 1, v); }

extern "C" uint32_t psx_guest_read_word(uint32_t a) { return psx_read_word(a); }
extern "C" uint16_t psx_guest_read_half(uint32_t a) { return psx_read_half(a); }
extern "C" uint8_t psx_guest_read_byte(uint32_t a) { return psx_read_byte(a); }

extern "C" void psx_host_write_word(uint32_t a, uint32_t v)
{
    g_host_store_depth++;
    psx_write_word(a, v);
    g_host_store_depth--;
}
extern "C" void psx_host_write_half(uint32_t a, uint16_t v)
{
    g_host_store_depth++;
    psx_write_half(a, v);
    g_host_store_depth--;
}
extern "C" void psx_host_write_byte(uint32_t a, uint8_t v)
{
    g_host_store_depth++;
    psx_write_byte(a, v);
    g_host_store_depth--;
}

extern "C" int psx_peek_word(uint32_t a, uint32_t *out)
{
    if (a >= 0xC0000000u || (a & 3u)) return 0;
    const uint32_t p = a & 0x1FFFFFFFu;
    const uint8_t *src = nullptr;
    if (p < 0x800000u) {
        const uint32_t off = p & g_psx_ram_mask;
        if (off + 4u <= g_psx_ram_size) src = ram + off;
    } else if ((p & 0x1FFFFC00u) == 0x1F800000u) {
        src = scratchpad + (p - 0x1F800000u);
    } else if ((p & 0x1FF80000u) == 0x1FC00000u) {
        src = bios_rom + (p - 0x1FC00000u);
    }
    if (!src) return 0;
    if (out) *out = ld32(src);
    return 1;
}

extern "C" int psx_fetch_kind(uint32_t p)
{
    p &= 0x1FFFFFFFu;
    if ((p & 0x1FFFFC00u) == 0x1F800000u || (p & 0x1FFFFFF8u) == 0x1F801820u || (p & 0x1FFFFFF8u) == 0x1F801070u)
        return PSX_FETCH_BUS_ERROR;
    if ((p & 0x1FFFFC00u) == 0x1F801C00u || (p & 0x1FFFFF80u) == 0x1F801080u) return PSX_FETCH_REGISTERS;
    return PSX_FETCH_OTHER;
}

extern "C" uint32_t psx_fetch_register_word(uint32_t p)
{
    p = (p & 0x1FFFFFFCu) | 0xA0000000u;
    if ((p & 0x1FFFFC00u) == 0x1F801C00u) return psx_read_half_raw(p) | uint32_t(psx_read_half_raw(p + 2)) << 16;
    return psx_read_word_raw(p);
}

extern "C" uint8_t *memory_get_ram_ptr(void) { return ram; }
extern "C" uint8_t *memory_get_scratchpad_ptr(void) { return scratchpad; }
extern "C" const uint8_t *memory_get_bios_ptr(void) { return bios_rom; }
extern "C" uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
extern "C" int psx_ram_8mb_active(void) { return g_psx_ram_size > PSX_RAM_2MB; }
extern "C" void memory_set_sr_ptr(uint32_t *sr) { sr_ptr = sr; }
extern "C" uint32_t memory_get_sr(void) { return sr_ptr ? *sr_ptr : 0; }
extern "C" uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
extern "C" uint32_t memory_get_cache_ctrl(void) { return cache_ctrl; }
extern "C" void memory_clear_low_boot_scratch(void) { std::memset(ram, 0, 16); }

extern "C" int psx_mod_set_main_ram_8mb(int on)
{
    s_ram_8mb_requested = on != 0;
    return 1;
}
extern "C" void psx_ram_reset_size_request(void) { s_ram_8mb_requested = false; }
extern "C" void psx_ram_apply_size_request(void)
{
    g_psx_ram_size = s_ram_8mb_requested ? PSX_RAM_BUFFER_BYTES : PSX_RAM_2MB;
    g_psx_ram_mask = g_psx_ram_size - 1;
}

extern "C" void memory_init(const char *bios_path)
{
    psx_ram_apply_size_request();
    std::memset(ram, 0, sizeof ram);
    std::memset(scratchpad, 0, sizeof scratchpad);
    io_window_reset();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    // Regular files only (a FIFO would block the open), and no more than a ROM holds: a longer file is
    // as wrong as a short one.
    std::string why;
    std::vector<uint8_t> buf;
    uint64_t size = 0;
    const int fd = bios_path ? VandorielV4::host_open_regular(bios_path, &size, &why) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s%s%s\n", bios_path ? bios_path : "(none)",
                     why.empty() ? "" : " ", why.c_str());
        std::exit(1);
    }
    ::close(fd);
    if (size != PSX_BIOS_ROM_BYTES || !VandorielV4::host_read_file(bios_path, PSX_BIOS_ROM_BYTES, buf, &why) ||
        buf.size() != PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %llu bytes (expected %d)\n", bios_path,
                     (unsigned long long)(buf.empty() ? size : buf.size()), int(PSX_BIOS_ROM_BYTES));
        std::exit(1);
    }
    std::memcpy(bios_rom, buf.data(), PSX_BIOS_ROM_BYTES);

    uint32_t sum = 0;
    for (uint32_t off = 0; off < PSX_BIOS_ROM_BYTES; off += 4) sum += ld32(bios_rom + off);
    s_bios_checksum = sum;
}

extern "C" void psx_guest_tty_putchar(int ch)
{
    const char c = char(ch);
    s_tty_ring[s_tty_total % kTtyRing] = c;
    s_tty_total++;
    if (c == '\n' || s_tty_line_len >= kTtyLine) {
        s_tty_line[s_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_tty_line);
        s_tty_line_len = 0;
        if (c != '\n' && c != '\r') s_tty_line[s_tty_line_len++] = c;
        return;
    }
    if (c == '\r') return;
    s_tty_line[s_tty_line_len++] = c;
}

extern "C" size_t psx_guest_tty_snapshot(char *buf, size_t len, uint64_t *total)
{
    if (total) *total = s_tty_total;
    size_t n = len;
    if (n > s_tty_total) n = size_t(s_tty_total);
    if (n > kTtyRing) n = kTtyRing;
    if (!buf) return n;
    const uint64_t first = s_tty_total - n;
    for (size_t i = 0; i < n; i++) buf[i] = s_tty_ring[(first + i) % kTtyRing];
    return n;
}

extern "C" void psx_guest_tty_reset(void)
{
    s_tty_total = 0;
    s_tty_line_len = 0;
}
