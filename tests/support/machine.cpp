// Test machine (see machine.h).

#include "tests/support/machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/clock.h"
#include "core/cpu.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timing.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/gpu.h"

namespace vtest {

namespace {

// Builds the word from single bytes, so the result depends on neither the host's byte order nor
// alignment. The index is unchecked: off + 3 must lie inside b.
uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

} // namespace

void boot_machine(CPUState *cpu, const uint8_t *rom, size_t rom_size)
{
    std::vector<uint8_t> image(kBiosBytes, 0);
    if (rom) {
        // The copy below takes kBiosBytes whatever rom_size says, so the size has to be checked
        // first.
        ASSERT_EQ(rom_size, kBiosBytes) << "a BIOS image is 524,288 bytes";
        std::memcpy(image.data(), rom, kBiosBytes);
    }
    {
        // The inner scope closes the stream, which puts the whole image on disk before memory_init
        // opens the file by name.
        std::ofstream out("test_bios.bin", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
        ASSERT_TRUE(out.good()) << "cannot write test_bios.bin";
    }
    psx_cycles_reset_for_boot();
    memory_init("test_bios.bin");
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    // What start-up sets from the title profile and the disc, as for an NTSC disc with the
    // profile's defaults.
    sio_set_legacy_cfg(0);
    sio_set_multitap_analog(0);
    gpu_set_power_on_video_mode(0);
    psx_event_step_conservative_env_init();

    psx_cpu_reset(cpu);
}

bool load_psx_exe(const std::string &path, PsxExe *exe, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    // The size test comes first: it keeps memcmp and the header reads below, which end at byte
    // 0x37, inside the buffer.
    if (file.size() < 2048 || std::memcmp(file.data(), "PS-X EXE", 8) != 0) {
        *error = path + " is not a PS-X EXE";
        return false;
    }
    // The fields are gathered in a local, so *exe stays as it was when a later check fails.
    PsxExe e;
    e.pc = le32(file, 0x10);
    e.gp = le32(file, 0x14);
    e.load_addr = le32(file, 0x18);
    e.text_size = le32(file, 0x1C);
    e.bss_addr = le32(file, 0x28);
    e.bss_size = le32(file, 0x2C);
    e.stack_addr = le32(file, 0x30);
    e.stack_size = le32(file, 0x34);
    // The sum is taken in 64 bits. In 32 bits a text_size of 0xFFFFFFFF would wrap to 2047 and
    // pass.
    if (file.size() < 2048u + uint64_t(e.text_size)) {
        *error = path + ": header names more text than the file holds";
        return false;
    }
    // Drops the top three address bits, which select the segment: 0x80010000 and 0xA0010000 both
    // become 0x00010000.
    const uint32_t p = e.load_addr & 0x1FFFFFFFu;
    // An image that ends exactly at the end of RAM is accepted. The first test also turns away an
    // empty image that starts there.
    if (p >= memory_get_ram_bytes() || uint64_t(p) + e.text_size > memory_get_ram_bytes()) {
        *error = path + ": image does not fit in guest RAM";
        return false;
    }
    // The RAM buffer belongs to the memory module, so boot_machine must have run before. The bss
    // range is only reported in the header fields; nothing is written to it here.
    std::memcpy(memory_get_ram_ptr() + p, file.data() + 2048, e.text_size);
    *exe = e;
    return true;
}

void start_at_exe(CPUState *cpu, const PsxExe &exe)
{
    // Registers 28, 29 and 30 are gp, sp and fp. With a stack_addr of 0 the last two keep their
    // values, and no other register is touched.
    cpu->pc = exe.pc;
    cpu->gpr[28] = exe.gp;
    if (exe.stack_addr) {
        cpu->gpr[29] = exe.stack_addr + exe.stack_size;
        cpu->gpr[30] = cpu->gpr[29];
    }
}

std::string guest_exe(const std::string &folder, const std::string &name)
{
    return std::string(VANDORIEL_GUEST_DIR) + "/" + folder + "_" + name + ".exe";
}

} // namespace vtest
