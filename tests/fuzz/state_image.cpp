// Fuzz target: machine state images (save-state slot files). The machine is brought up once as
// start-up brings it up (a blank BIOS, every device, no disc) and a clean image of it is kept.
// Each input is loaded with the BIOS checksum and entry point its own header names, so the
// search goes past the header check into the sections. A loaded image then runs for a while:
// CPU steps with their load-timing bookkeeping, multiply/divide waits and over a million cycles
// of device time, where out-of-range values in a section would show as a bad index or a hang.
// The clean image is loaded back after every input.
#include "app/savestate/boot_state.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/cpu.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "fuzz_input.h"
#include "gpu/gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

CPUState g_cpu;
std::vector<uint8_t> g_clean;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void bring_up()
{
    const std::vector<uint8_t> bios(524288, 0);
    const auto rom = fuzz::write_input("bios.bin", bios.data(), bios.size());
    psx_cycles_reset_for_boot();
    memory_init(rom.c_str());
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    psx_cpu_reset(&g_cpu);
    gpu_init();
    mdec_init();
    spu_init();
    cdrom_init(nullptr);
    sio_set_pad_connected(0, 1);
    g_cpu.pc = 0x80010000u;
    uint8_t *image = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer(&g_cpu, 0, 0x80010000u, &image, &len)) {
        std::fprintf(stderr, "state_image: cannot take the clean image\n");
        std::abort();
    }
    g_clean.assign(image, image + len);
    std::free(image);
}

bool load(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry)
{
    if (boot_state_load_buffer_status(data, size, bios, entry, &g_cpu) != BOOT_STATE_LOAD_OK) return false;
    psx_cycles_resync_after_restore(&g_cpu);
    interrupts_resync_after_restore();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool up = (bring_up(), true);
    (void)up;
    if (size < 16) return 0;
    if (!load(data, size, le32(data + 8), le32(data + 12))) return 0;
    for (int i = 0; i < 64; ++i) {
        psx_inline_cyc_step(&g_cpu, 0);
        if (i % 16 == 0) psx_inline_muldiv_stall(&g_cpu);
    }
    for (int i = 0; i < 64; ++i) psx_inline_advance_cycles(20000);
    if (!load(g_clean.data(), g_clean.size(), 0, 0x80010000u)) {
        std::fprintf(stderr, "state_image: the clean image no longer loads\n");
        std::abort();
    }
    return 0;
}
