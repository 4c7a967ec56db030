// CPU timing model (see timing.h).
//
// Load accounting: a load charges its issue cycle (or spends a credit left by the previous load),
// then 2 base cycles plus the wait states of the region it reads (RAM 3, I/O 0-36, scratchpad
// none), plus 2 when no load was in flight. The cycles a load costs beyond its issue are handed to
// the destination register as credit that the next instructions not reading it may absorb.
//
// The switches (PSX_LOAD_DELAY, PSX_MMIO_WAIT, PSX_ICACHE, PSX_POLL_PROOF) are read on first use.
// Emulation thread only.

#include "core/lockstep_mode.h"
#include "core/timing.h"

#include <cstring>

#include "core/clock.h"
#include "core/debug_hooks.h"
#include "core/device_hooks.h"
#include "core/env.h"
#include "core/io_window.h"
#include "core/memory.h"

extern "C" {
int g_psx_load_delay = -1;
int g_psx_icache_active = 0;
uint32_t g_psx_icache_tv[PSX_ICACHE_ENTRIES];
uint32_t g_psx_icache_tag_gen = 0;
}

namespace {

int s_mmio_wait = -1;
int s_icache_switch = -1;
int s_poll_proof = 0;
bool s_poll_proof_read = false;

uint32_t s_icache_shadow_entry[PSX_ICACHE_ENTRIES];
uint32_t s_icache_shadow_live[PSX_ICACHE_ENTRIES];
int s_icache_shadow_state = 0; // 0 idle, 1 recorded, 2 replaying

// Busy cycles per GTE command number (instruction & 0x3F); unlisted numbers are 0.
constexpr uint8_t kGteLatency[64] = {
    /*00*/ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /*10*/ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /*20*/ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /*30*/ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

// Asked on every I/O access: the switch is read once, then only the cached answer.
inline bool mmio_wait_on()
{
    if (s_mmio_wait < 0) psx_env_switch(&s_mmio_wait, "PSX_MMIO_WAIT", PSX_ENV_DEFAULT_ON);
    return s_mmio_wait != 0;
}

int poll_proof()
{
    if (!s_poll_proof_read) {
        s_poll_proof = psx_env_int_read("PSX_POLL_PROOF");
        s_poll_proof_read = true;
    }
    return s_poll_proof;
}

// The wait states of the I/O window's registers, by kind: none, one, the CD-ROM drive's (6 a byte)
// and the SPU's (16 a halfword, 36 a word).
enum IoWait : uint8_t { kWaitNone, kWaitOne, kWaitCdrom, kWaitSpu };

constexpr IoWait io_wait_kind(uint32_t p)
{
    if ((p & 0x1F803C00u) == 0x1F801C00u) return kWaitSpu;
    if ((p & 0x1F803FF0u) == 0x1F801800u) return kWaitCdrom;
    if ((p >= 0x1F801810u && p <= 0x1F801817u) || // GPU
        (p >= 0x1F801820u && p <= 0x1F801827u) || // MDEC
        (p >= 0x1F801040u && p <= 0x1F80105Fu) || // serial port
        (p >= 0x1F801070u && p <= 0x1F801077u) || // interrupt registers
        (p >= 0x1F801080u && p <= 0x1F8010FFu) || // DMA
        p < 0x1F801024u ||                        // memory control
        (p >= 0x1F801100u && p <= 0x1F80113Fu))   // root counters
        return kWaitOne;
    return kWaitNone;
}

// The kinds of 0x1F801000-0x1F802FFF, a word at a time (no kind changes inside a word).
struct IoWaitTable {
    IoWait kind[0x800];
    constexpr IoWaitTable() : kind()
    {
        for (uint32_t i = 0; i < 0x800; i++) kind[i] = io_wait_kind(0x1F801000u + 4 * i);
    }
};
constexpr IoWaitTable kIoWait;

// Wait states of a read of width bytes at physical address p.
inline uint32_t wait_states(uint32_t p, uint32_t width)
{
    if (p < 0x800000u) return 3;
    const uint32_t off = p - 0x1F801000u;
    if (off >= 0x2000u || !mmio_wait_on()) return 0;
    switch (kIoWait.kind[off >> 2]) {
    case kWaitOne: return 1;
    case kWaitCdrom: return 6 * width;
    case kWaitSpu: return width == 4 ? 36 : 16;
    default: return 0;
    }
}

// The load's timing after its issue (psx_cyc_readmem): p is the physical address.
inline void readmem(CPUState *cpu, uint32_t p, uint32_t width, uint32_t base, uint32_t rt)
{
    cpu->absorb[cpu->absorb_which] = 0;
    cpu->absorb_which = 0;
    if ((p & 0x1FFFFC00u) == 0x1F800000u) { // scratchpad: no wait, nothing to hide
        cpu->load_absorb = 0;
        cpu->load_which = uint8_t(rt);
        return;
    }
    const uint32_t w = wait_states(p, width);
    cpu->load_absorb = base + w;
    const uint32_t charge = base + w + ((uint32_t(cpu->absorb_fudge) >> 4) & 2u);
    psx_inline_cpu_charge(charge);
    cpu->load_which = uint8_t(rt);
    // Poll proof: tight RAM polling loops consume guest time faster.
    if (p <= 0x7FFFFFu && !g_ls_replay_active) {
        const int extra = poll_proof();
        if (extra > 0) psx_inline_cpu_charge(uint32_t(extra));
    }
}

// A timed load's timing (psx_cyc_load_timing).
inline void load_timing(CPUState *cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t mask)
{
    if (!psx_inline_load_delay_on()) return;
    psx_inline_load_issue(cpu, rt, mask);
    readmem(cpu, addr & 0x1FFFFFFFu, width, 2, rt);
}

// An address of the I/O window in KUSEG, KSEG0 or KSEG1: the memory map hands its reads to the
// window with nothing done on the way, so the loads below call the window themselves while no
// recording looks at the read (the lock-step verifier; for words and halfwords the data shards).
inline bool io_window_at(uint32_t addr)
{
    return addr < 0xC0000000u && psx_io_window_phys(addr & 0x1FFFFFFFu);
}

inline bool direct_ram_ok(uint32_t addr, uint32_t width)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return addr < 0xC0000000u && p < 0x800000u && !g_ds_recording && !g_ram_read_watch_active &&
           g_dma_exec_depth <= 0 && (p & g_psx_ram_mask) <= g_psx_ram_mask - (width - 1);
}

} // namespace

extern "C" int psx_load_delay_enabled(void)
{
    return psx_env_switch(&g_psx_load_delay, "PSX_LOAD_DELAY", PSX_ENV_DEFAULT_ON);
}

extern "C" void psx_cyc_readmem(CPUState *cpu, uint32_t p, uint32_t width, uint32_t base, uint32_t rt)
{
    readmem(cpu, p, width, base, rt);
}

extern "C" void psx_cyc_load_timing(CPUState *cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t mask)
{
    load_timing(cpu, addr, width, rt, mask);
}

extern "C" uint32_t psx_cyc_load_word(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    return psx_inline_cyc_load_word(cpu, addr, rt, mask);
}

extern "C" uint32_t psx_cyc_load_half(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    return psx_inline_cyc_load_half(cpu, addr, rt, mask);
}

extern "C" uint32_t psx_cyc_load_word_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    load_timing(cpu, addr, 4, rt, mask);
    if (io_window_at(addr) && !(g_ls_mode | g_ds_recording)) return mmio_read32(addr & 0x1FFFFFFFu);
    return psx_read_word(addr);
}

extern "C" uint32_t psx_cyc_load_half_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    load_timing(cpu, addr, 2, rt, mask);
    if (io_window_at(addr) && !(g_ls_mode | g_ds_recording)) return mmio_read16(addr & 0x1FFFFFFFu);
    return psx_read_half(addr);
}

extern "C" uint32_t psx_cyc_load_byte(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    load_timing(cpu, addr, 1, rt, mask);
    if (io_window_at(addr) && !g_ls_mode) return mmio_read8(addr & 0x1FFFFFFFu);
    if (g_ls_replay_active || g_ls_mode || !direct_ram_ok(addr, 1)) return psx_read_byte(addr);
    return g_psx_ram[addr & 0x1FFFFFFFu & g_psx_ram_mask];
}

extern "C" void psx_cyc_load_word_timing_only(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t mask)
{
    psx_cyc_load_timing(cpu, addr, 4, rt, mask);
}

extern "C" uint32_t psx_cyc_lwc2_read(CPUState *cpu, uint32_t addr)
{
    psx_cyc_readmem(cpu, addr & 0x1FFFFFFFu, 4, 1, 32);
    if (g_ls_replay_active || g_ls_mode || !direct_ram_ok(addr, 4)) return psx_read_word(addr);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

extern "C" uint32_t psx_mult_latency_s(uint32_t rs) { return psx_inline_mult_latency_s(rs); }

extern "C" uint32_t psx_mult_latency_u(uint32_t rs) { return psx_inline_mult_latency_u(rs); }

extern "C" void psx_muldiv_set(CPUState *cpu, uint32_t latency) { psx_inline_muldiv_set(cpu, latency); }

extern "C" void psx_muldiv_stall(CPUState *cpu) { psx_inline_muldiv_stall(cpu); }

extern "C" uint32_t psx_gte_cmd_latency(uint32_t instruction) { return kGteLatency[instruction & 0x3Fu]; }

extern "C" void psx_gte_stall(CPUState *cpu)
{
    psx_inline_cyc_batch_flush();
    if (cpu->gte_ready_cycle > psx_cycle_count)
        psx_inline_advance_cycles(uint32_t(cpu->gte_ready_cycle - psx_cycle_count));
}

extern "C" void psx_gte_set(CPUState *cpu, uint32_t latency)
{
    psx_gte_stall(cpu);
    cpu->gte_ready_cycle = psx_cycle_count + psx_inline_scale_cycles(latency);
}

extern "C" void psx_gte_read(CPUState *cpu, uint32_t rt)
{
    psx_inline_cyc_batch_flush();
    if (cpu->gte_ready_cycle > psx_cycle_count) {
        const uint32_t d = uint32_t(cpu->gte_ready_cycle - psx_cycle_count);
        cpu->load_absorb = d;
        psx_inline_advance_cycles(d);
    } else {
        cpu->load_absorb = 0;
    }
    cpu->load_which = uint8_t(rt);
}

// ---- instruction cache ----

extern "C" int psx_icache_enabled(void)
{
    return psx_env_switch(&s_icache_switch, "PSX_ICACHE", PSX_ENV_DEFAULT_ON);
}

extern "C" void psx_icache_reset(void)
{
    g_psx_icache_active = psx_icache_enabled();
    for (uint32_t &e : g_psx_icache_tv) e = 1; // bit 0 set: matches no word address
    g_psx_icache_tag_gen++;
}

extern "C" void psx_icache_fetch_miss(CPUState *cpu, uint32_t pc)
{
    if (g_ls_replay_active && s_icache_shadow_state != 2) return;
    if (!g_psx_icache_active) return;
    if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc) return;
    cpu->absorb[cpu->absorb_which] = 0;
    cpu->absorb_which = 0;
    if (pc >= 0xA0000000u) { // KSEG1 and above are uncached: every fetch goes to memory
        psx_inline_cpu_charge(4);
        return;
    }
    g_psx_icache_tag_gen++;
    const uint32_t line = pc & ~0xFu;
    const uint32_t first = (line & 0xFF0u) >> 2;
    const uint32_t word = (pc >> 2) & 3u;
    for (uint32_t k = 0; k < 4; k++) g_psx_icache_tv[first + k] = line | (4 * k + 2);
    // The line fills from the fetched word to its end; the words before it stay invalid.
    for (uint32_t k = word; k < 4; k++) g_psx_icache_tv[first + k] &= ~2u;
    psx_inline_cpu_charge(7 - word);
}

extern "C" void psx_icache_fetch(CPUState *cpu, uint32_t pc)
{
    if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc && !g_ls_replay_active) return;
    psx_icache_fetch_miss(cpu, pc);
}

// The entry shard libraries reach through their service table: the hit test inline, so a hit costs
// the library's one call and nothing more.
extern "C" void psx_icache_fetch_fn(CPUState *cpu, uint32_t pc) { psx_inline_icache_fetch(cpu, pc); }

extern "C" void psx_icache_isc_store(uint32_t cc, uint32_t addr, uint32_t value)
{
    if (g_ls_replay_active && s_icache_shadow_state != 2) return;
    if (!(cc & 7u) || !(cc & 0x800u) || !g_psx_icache_active) return;
    // With the cache isolated, a store writes a tag: the word it names becomes valid when the
    // tag-test bit (cc bit 2) is set and that word's bit of the shifted value is 1.
    const uint32_t m = (cc & 4u) ? value << ((addr & 3u) * 8) : 0;
    g_psx_icache_tag_gen++;
    const uint32_t tag = addr & ~0xFu;
    const uint32_t first = (addr & 0xFF0u) >> 2;
    for (uint32_t k = 0; k < 4; k++)
        g_psx_icache_tv[first + k] = tag | (4 * k) | ((m >> k) & 1u ? 0u : 2u);
}

extern "C" int psx_icache_shadow_record_begin(void)
{
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

extern "C" int psx_icache_shadow_replay_begin(void)
{
    if (s_icache_shadow_state != 1) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    g_psx_icache_tag_gen++;
    s_icache_shadow_state = 2;
    return 1;
}

extern "C" void psx_icache_shadow_replay_end(void)
{
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    g_psx_icache_tag_gen++;
    s_icache_shadow_state = 0;
}

extern "C" void psx_icache_shadow_abort(void)
{
    if (s_icache_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    g_psx_icache_tag_gen++;
    s_icache_shadow_state = 0;
}
