// elf2rom: makes the 524,288-byte BIOS ROM image from the linked BIOS ELF, and the C header that
// describes it to the runtime.
//
//   elf2rom IN.elf OUT.bin OUT.h
//
// Every loaded section is placed at its load address, which must lie in the ROM (physical
// 0x1FC00000-0x1FC7FFFF, through any segment); code that runs from RAM (the kernel copied to low
// RAM, the shell) is stored in the ROM and linked at its run-time address, so its program header
// gives the two. The code is checked to be MIPS I. The kernel window must sit inside 0x200-0x10000
// of RAM and the shell window must not reach the first 64 KiB; both come from the OpenBIOS_*
// marker symbols of the link map.
//
// The header is generated from the ROM file as written (read back from disk), so the size, CRC-32,
// second digest (the 32-bit sum of the ROM's little-endian words) and SHA-256 it states are those
// of the file the build installs.

#include "elf32.h"

#include "core/digest.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char kTool[] = "elf2rom";
constexpr uint32_t kRomSize = 524288;
constexpr uint32_t kRomPhys = 0x1FC00000;

struct Markers {
    uint32_t kernel_start, kernel_end, kernel_rom;
    uint32_t shell_start, shell_end, shell_rom, shell_entry;
    uint32_t event_anchor, restore_state, exception;
};

bool find_markers(const guest_elf::Elf &elf, Markers &m)
{
    struct {
        const char *name;
        uint32_t *out;
    } want[] = {
        {"OpenBIOS_kernel_start", &m.kernel_start}, {"OpenBIOS_kernel_end", &m.kernel_end},
        {"OpenBIOS_kernel_rom", &m.kernel_rom},     {"OpenBIOS_shell_start", &m.shell_start},
        {"OpenBIOS_shell_end", &m.shell_end},       {"OpenBIOS_shell_rom", &m.shell_rom},
        {"OpenBIOS_shell_entry", &m.shell_entry},   {"OpenBIOS_event_anchor", &m.event_anchor},
        {"OpenBIOS_restore_state", &m.restore_state}, {"OpenBIOS_exception", &m.exception},
    };
    bool ok = true;
    for (auto &w : want)
        if (!elf.symbol(w.name, *w.out)) ok = elf.fail(std::string("missing symbol ") + w.name);
    return ok;
}

bool build_image(const guest_elf::Elf &elf, std::vector<uint8_t> &rom)
{
    rom.assign(kRomSize, 0);
    std::vector<bool> used(kRomSize, false);
    bool any_reset = false;
    for (const auto &s : elf.sections()) {
        if (!(s.flags & guest_elf::kShfAlloc) || s.type == guest_elf::kShtNobits || s.size == 0) continue;
        const uint32_t phys = s.load_addr & 0x1FFFFFFF;
        if (phys < kRomPhys || uint64_t(phys - kRomPhys) + s.size > kRomSize)
            return elf.fail("section " + s.name + " is not stored in the ROM");
        const uint32_t off = phys - kRomPhys;
        for (uint32_t i = 0; i < s.size; ++i) {
            if (used[off + i]) return elf.fail("section " + s.name + " overlaps another in the ROM");
            used[off + i] = true;
        }
        std::memcpy(rom.data() + off, elf.data(s), s.size);
        if (off == 0) any_reset = true;
    }
    if (!any_reset) return elf.fail("nothing is stored at the reset address 0xBFC00000");
    if (!used[0x180]) return elf.fail("nothing is stored at the exception address 0xBFC00180");
    return true;
}

bool check_windows(const guest_elf::Elf &elf, const Markers &m)
{
    const uint32_t ks = m.kernel_start & 0x1FFFFFFF, ke = m.kernel_end & 0x1FFFFFFF;
    if (ks < 0x200 || ke > 0x10000 || ke <= ks)
        return elf.fail("the kernel window must lie inside RAM 0x200-0x10000");
    const uint32_t ss = m.shell_start & 0x1FFFFFFF, se = m.shell_end & 0x1FFFFFFF;
    if (ss < 0x10000 || se <= ss || se > 0x200000) return elf.fail("the shell window must lie in RAM above 64 KiB");
    if ((m.shell_entry & 0x1FFFFFFF) < ss || (m.shell_entry & 0x1FFFFFFF) >= se)
        return elf.fail("the shell entry lies outside the shell window");
    if ((m.event_anchor & 0x1FFFFFFF) < ks || (m.event_anchor & 0x1FFFFFFF) >= ke)
        return elf.fail("the event-delivery anchor lies outside the kernel window");
    return true;
}

bool read_back(const std::string &path, std::vector<uint8_t> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

std::string hex32(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08Xu", v);
    return b;
}

bool write_header(const std::string &path, const std::string &rom_path, const std::vector<uint8_t> &rom,
                  const Markers &m)
{
    uint8_t sha[32];
    psx_sha256_compute(rom.data(), rom.size(), sha);
    char sha_hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(sha_hex + 2 * i, 3, "%02x", sha[i]);
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= rom.size(); i += 4)
        sum += uint32_t(rom[i]) | uint32_t(rom[i + 1]) << 8 | uint32_t(rom[i + 2]) << 16 | uint32_t(rom[i + 3]) << 24;
    const uint32_t kphys = m.kernel_start & 0x1FFFFFFF, kend = m.kernel_end & 0x1FFFFFFF;
    const uint32_t sphys = m.shell_start & 0x1FFFFFFF, send = m.shell_end & 0x1FFFFFFF;

    std::string h;
    h += "/* The OpenBIOS ROM image this build makes, described for the runtime.\n";
    h += " * Generated by elf2rom from " + std::filesystem::path(rom_path).filename().string() + "; do not edit. C99 and C++. */\n";
    h += "#ifndef VANDORIEL_OPENBIOS_IMAGE_H\n#define VANDORIEL_OPENBIOS_IMAGE_H\n\n";
    h += "#define OPENBIOS_ROM_SIZE " + std::to_string(rom.size()) + "u\n";
    h += "#define OPENBIOS_ROM_CRC32 " + hex32(crc32_compute(rom.data(), rom.size())) + "\n";
    h += "/* 32-bit sum of the ROM's little-endian words. */\n";
    h += "#define OPENBIOS_ROM_DIGEST2 " + hex32(sum) + "\n";
    h += std::string("#define OPENBIOS_ROM_SHA256 \"") + sha_hex + "\"\n\n";
    h += "/* The kernel copied byte for byte from the ROM to low RAM: [start, end) in RAM. */\n";
    h += "#define OPENBIOS_KERNEL_RAM_START " + hex32(kphys) + "\n";
    h += "#define OPENBIOS_KERNEL_RAM_END " + hex32(kend) + "\n";
    h += "#define OPENBIOS_KERNEL_ROM_OFFSET " + hex32((m.kernel_rom & 0x1FFFFFFF) - kRomPhys) + "\n";
    h += "/* The shell copied from the ROM to RAM and run there: [start, start + size) in RAM. */\n";
    h += "#define OPENBIOS_SHELL_RAM_START " + hex32(sphys) + "\n";
    h += "#define OPENBIOS_SHELL_SIZE " + hex32(send - sphys) + "\n";
    h += "#define OPENBIOS_SHELL_ROM_OFFSET " + hex32((m.shell_rom & 0x1FFFFFFF) - kRomPhys) + "\n";
    h += "/* Physical address of the shell's entry (the call the boot skip answers). */\n";
    h += "#define OPENBIOS_SHELL_ENTRY_ANCHOR " + hex32(m.shell_entry & 0x1FFFFFFF) + "\n";
    h += "/* Guest address an event handler returns to when the runtime calls it for DeliverEvent. */\n";
    h += "#define OPENBIOS_DELIVER_EVENT_ANCHOR " + hex32(m.event_anchor) + "\n";
    h += "/* The kernel routine that restores a saved register state (jmp_buf) and returns into it. */\n";
    h += "#define OPENBIOS_RESTORE_STATE " + hex32(m.restore_state) + "\n";
    h += "/* The kernel's exception handler, which the vector at 0x80000080 names. */\n";
    h += "#define OPENBIOS_EXCEPTION_HANDLER " + hex32(m.exception) + "\n";
    h += "\n#endif\n";
    return guest_elf::write_file_atomic(path, h.data(), h.size(), kTool);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: elf2rom IN.elf OUT.bin OUT.h\n");
        return 2;
    }
    guest_elf::Elf elf(kTool);
    Markers m{};
    std::vector<uint8_t> rom;
    if (!elf.load(argv[1]) || !elf.check_mips1() || !find_markers(elf, m) || !check_windows(elf, m) ||
        !build_image(elf, rom))
        return 1;
    if (!guest_elf::write_file_atomic(argv[2], rom.data(), rom.size(), kTool)) return 1;
    std::vector<uint8_t> written;
    if (!read_back(argv[2], written) || written.size() != kRomSize) {
        std::fprintf(stderr, "%s: %s did not read back as %u bytes\n", kTool, argv[2], kRomSize);
        return 1;
    }
    return write_header(argv[3], argv[2], written, m) ? 0 : 1;
}
