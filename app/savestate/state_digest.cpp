// State digests (see state_digest.h).
//
// Each device digest asks the device for its section size, grows a module-owned scratch buffer to
// it when needed (the buffers keep the largest size seen for the whole run, so per-frame digests
// allocate nothing after the first frames), lets the device write its section and runs the CRC.
// A buffer that cannot grow makes that device's digest 0.
//
// PSX_RB_SPU_DIG_REGS_ONLY=1 (exactly "1") drops SPU RAM from the SPU and aux digests, for runs that
// want to tell register drift from sample-memory drift.

#include "app/savestate/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/savestate/boot_state.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/digest.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"

namespace {

struct Scratch {
    uint8_t *data = nullptr;
    size_t capacity = 0;
    // Room for n bytes (at least 1); false when the buffer cannot grow.
    bool fit(size_t n)
    {
        if (n == 0) n = 1;
        if (n <= capacity) return true;
        void *grown = std::realloc(data, n);
        if (!grown) return false;
        data = static_cast<uint8_t *>(grown);
        capacity = n;
        return true;
    }
};

Scratch s_cd_buf, s_gpu_buf, s_sio_buf, s_sio_parts_buf, s_dev_buf;

int s_spu_regs_only = -1;

bool spu_regs_only()
{
    if (s_spu_regs_only < 0) {
        const char *v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
        if (s_spu_regs_only)
            std::fprintf(stderr, "vandoriel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU "
                                 "RAM in spu/aux)\n");
    }
    return s_spu_regs_only != 0;
}

// A running CRC over several runs.
struct Crc {
    uint32_t r = 0xFFFFFFFFu;
    void bytes(const void *p, uint64_t n)
    {
        if (n) r = crc32_update(r, p, n);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    uint32_t done() const { return r ^ 0xFFFFFFFFu; }
};

// A device section written into a scratch buffer; 0 bytes when it is empty or the buffer cannot
// grow (the digest is then 0).
template <typename Write>
size_t device_bytes(Scratch &s, size_t n, Write write)
{
    if (n == 0 || !s.fit(n)) return 0;
    write(s.data);
    return n;
}

size_t sio_bytes(Scratch &s) { return device_bytes(s, sio_snapshot_bytes(), sio_snapshot_write); }

bool sio_ends_fit(const uint32_t ends[5], uint32_t length)
{
    for (int i = 1; i < 5; ++i)
        if (ends[i] < ends[i - 1]) return false;
    return ends[4] == length;
}

uint32_t crc_of(const void *p, size_t n) { return n ? crc32_compute(p, n) : 0u; }

} // namespace

extern "C" {

void state_digest_sio_parts_of(const uint8_t *bytes, uint32_t length, const uint32_t ends[5], SioDigestParts *out)
{
    if (!out) return;
    *out = SioDigestParts{};
    if (!bytes || length == 0 || !sio_ends_fit(ends, length)) return;
    uint32_t *parts[5] = {&out->sioR, &out->sioP, &out->sioM, &out->sioT, &out->sio_rest};
    uint32_t start = 0;
    for (int i = 0; i < 5; ++i) {
        *parts[i] = crc32_compute(bytes + start, ends[i] - start);
        start = ends[i];
    }
}

void netplay_core_digest_parts(const CPUState *cpu, CoreDigestParts *out)
{
    if (out) *out = CoreDigestParts{};
    if (!out || !cpu) return;

    Crc c;
    for (uint32_t v : cpu->gpr) c.u32(v);
    c.u32(cpu->pc);
    c.u32(cpu->hi);
    c.u32(cpu->lo);
    c.u32(cpu->cop0[PSX_COP0_SR]);
    c.u32(cpu->cop0[PSX_COP0_CAUSE]);
    c.u32(cpu->cop0[PSX_COP0_EPC]);
    for (uint32_t v : cpu->gte_data) c.u32(v);
    for (uint32_t v : cpu->gte_ctrl) c.u32(v);
    out->cpu = c.done();

    Crc k;
    k.u64(psx_get_cycle_count());
    k.u32(i_stat);
    k.u32(i_mask);
    k.u32(interrupts_get_cycles_since_vblank());
    k.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    out->clk = k.done();

    uint8_t timers[48];
    boot_state_pack_timers(timers);
    out->tim = crc32_compute(timers, sizeof timers);

    const uint8_t *ram = memory_get_ram_ptr();
    out->ram = ram ? crc32_compute(ram, memory_get_ram_bytes()) : 0u;

    Crc d;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < words; ++i) d.u32(dirty_ram_get_bitmap_word(i));
    out->dirty = d.done();

    const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
    out->mod = has_mod ? psx_mod_netplay_state_digest() : 0u;

    Crc all;
    all.u32(out->cpu);
    all.u32(out->clk);
    all.u32(out->tim);
    all.u32(out->ram);
    all.u32(out->dirty);
    if (has_mod) all.u32(out->mod);
    out->core = all.done();
}

void netplay_sio_digest_parts(SioDigestParts *out)
{
    if (!out) return;
    *out = SioDigestParts{};
    const size_t n = sio_bytes(s_sio_parts_buf);
    if (!n) return;
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    state_digest_sio_parts_of(s_sio_parts_buf.data, uint32_t(n), ends, out);
}

uint32_t netplay_av_digest(void)
{
    const size_t n = gpu_snapshot_bytes();
    if (!s_gpu_buf.fit(n)) return 0;
    Crc c;
    if (n) {
        gpu_snapshot_write(s_gpu_buf.data);
        // The chunk's tail holds presentation bookkeeping that may differ between two runs whose
        // pictures agree.
        if (n > 11) std::memset(s_gpu_buf.data + n - 12, 0, 12);
        c.bytes(s_gpu_buf.data, n);
    }
    if (const uint16_t *vram = gpu_get_vram()) c.bytes(vram, gpu_get_vram_bytes());
    return c.done();
}

uint32_t netplay_spu_regs_digest(void)
{
    return crc_of(s_dev_buf.data, device_bytes(s_dev_buf, spu_snapshot_bytes(), spu_snapshot_write));
}

uint32_t netplay_spu_digest(void)
{
    Crc c;
    c.u32(netplay_spu_regs_digest());
    const uint8_t *ram = spu_get_ram_ptr();
    if (!spu_regs_only() && ram) c.bytes(ram, spu_get_ram_bytes());
    return c.done();
}

uint32_t netplay_mdec_digest(void)
{
    return crc_of(s_dev_buf.data, device_bytes(s_dev_buf, mdec_snapshot_bytes(), mdec_snapshot_write));
}

uint32_t netplay_aux_digest(void)
{
    Crc c;
    c.u32(netplay_spu_digest());
    c.u32(netplay_mdec_digest());
    return c.done();
}

uint32_t netplay_cdrom_digest(void)
{
    return crc_of(s_cd_buf.data, device_bytes(s_cd_buf, cdrom_snapshot_bytes(), cdrom_snapshot_write));
}

uint32_t netplay_spad_digest(void)
{
    const uint8_t *spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0u;
}

uint32_t netplay_dma_digest(void)
{
    return crc_of(s_dev_buf.data, device_bytes(s_dev_buf, dma_snapshot_bytes(), dma_snapshot_write));
}

uint32_t netplay_sio_digest(void)
{
    const size_t n = sio_bytes(s_sio_buf);
    if (!n) return 0;
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    const size_t upto = sio_ends_fit(ends, uint32_t(n)) ? ends[3] : n;
    return crc_of(s_sio_buf.data, upto);
}

uint32_t netplay_core_digest(const CPUState *cpu)
{
    if (!cpu) return 0;
    CoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    return parts.core;
}

uint32_t netplay_master_digest(const CPUState *cpu)
{
    if (!cpu) return 0;
    Crc c;
    c.u32(netplay_core_digest(cpu));
    c.u32(netplay_cdrom_digest());
    return c.done();
}

uint32_t netplay_baseline_ext_digest(void)
{
    Crc c;
    c.u32(netplay_aux_digest());
    c.u32(netplay_cdrom_digest());
    c.u32(netplay_spad_digest());
    c.u32(netplay_dma_digest());
    c.u32(netplay_sio_digest());
    return c.done();
}

} // extern "C"
