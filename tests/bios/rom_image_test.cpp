// The OpenBIOS ROM as the build installs it, against the description generated from it.

#include "bios/openbios_image.h"
#include "core/bios_backend.h"

#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using test_disc::read_file;

uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

const std::vector<uint8_t> &rom()
{
    static const std::vector<uint8_t> bytes = read_file(std::string(VANDORIEL_BIN_DIR) + "/bios/openbios.bin");
    return bytes;
}

// The reflected CRC-32 (polynomial 0xEDB88320) bit by bit, apart from the runtime's table code.
uint32_t crc32_bitwise(const std::vector<uint8_t> &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST(OpenBiosRom, InstalledImageMatchesItsGeneratedDescription)
{
    ASSERT_EQ(rom().size(), 524288u);
    EXPECT_EQ(OPENBIOS_ROM_SIZE, rom().size());
    EXPECT_EQ(OPENBIOS_ROM_CRC32, crc32_bitwise(rom()));
    uint32_t sum = 0;
    for (size_t i = 0; i < rom().size(); i += 4) sum += le32(rom(), i);
    EXPECT_EQ(OPENBIOS_ROM_DIGEST2, sum);

    // SHA-256 by the system's own tool, independent of the runtime's implementation.
    const std::string cmd = "sha256sum '" + std::string(VANDORIEL_BIN_DIR) + "/bios/openbios.bin'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(line, 64), OPENBIOS_ROM_SHA256);
}

// The built-in backend is the translation of that same file: its record states the file's size and
// CRC-32 (so start-up recognises the installed ROM as the built-in image) and the same windows.
TEST(OpenBiosRom, TheBuiltInBackendDescribesTheInstalledFile)
{
    const BiosBackend *builtin = psx_bios_bundled();
    ASSERT_NE(builtin, nullptr);
    const BiosImage &img = *builtin->image;
    EXPECT_STREQ(img.name, "OPENBIOS");
    EXPECT_EQ(img.built_in, 1u);
    EXPECT_EQ(img.rom_size, rom().size());
    EXPECT_EQ(img.rom_crc32, crc32_bitwise(rom()));
    EXPECT_EQ(img.kernel_ram_start, OPENBIOS_KERNEL_RAM_START);
    EXPECT_EQ(img.kernel_ram_end, OPENBIOS_KERNEL_RAM_END);
    EXPECT_EQ(img.kernel_rom_offset, OPENBIOS_KERNEL_ROM_OFFSET);
    EXPECT_EQ(img.shell_entry_anchor, OPENBIOS_SHELL_ENTRY_ANCHOR);
    EXPECT_EQ(img.deliver_event_anchor, OPENBIOS_DELIVER_EVENT_ANCHOR);
    EXPECT_GT(builtin->kernel_body_count, 100u);
    EXPECT_LE(builtin->kernel_body_count, 4096u);
}

TEST(OpenBiosRom, ResetAndBootExceptionEntriesHoldCodeAtTheirFixedAddresses)
{
    ASSERT_EQ(rom().size(), 524288u);
    // The reset entry sets up COP0 first (lui t0 then mtc0 t0, SR); the boot-time exception handler
    // at 0x180 starts by reading CAUSE (mfc0 k1, $13).
    EXPECT_EQ(le32(rom(), 0) >> 16, 0x3C08u);
    EXPECT_EQ(le32(rom(), 4), 0x40886000u);
    EXPECT_EQ(le32(rom(), 0x180), 0x401B6800u);
}

TEST(OpenBiosRom, KernelWindowLiesInLowRamAndItsRomCopyInTheImage)
{
    EXPECT_GE(OPENBIOS_KERNEL_RAM_START, 0x200u);
    EXPECT_LE(OPENBIOS_KERNEL_RAM_END, 0x10000u);
    EXPECT_LT(OPENBIOS_KERNEL_RAM_START, OPENBIOS_KERNEL_RAM_END);
    EXPECT_LE(OPENBIOS_KERNEL_ROM_OFFSET + (OPENBIOS_KERNEL_RAM_END - OPENBIOS_KERNEL_RAM_START), 524288u);
    const uint32_t anchor = OPENBIOS_DELIVER_EVENT_ANCHOR & 0x1FFFFFFF;
    EXPECT_GE(anchor, OPENBIOS_KERNEL_RAM_START);
    EXPECT_LT(anchor, OPENBIOS_KERNEL_RAM_END);
    const uint32_t handler = OPENBIOS_EXCEPTION_HANDLER & 0x1FFFFFFF;
    EXPECT_GE(handler, OPENBIOS_KERNEL_RAM_START);
    EXPECT_LT(handler, OPENBIOS_KERNEL_RAM_END);
    // The kernel never keeps anything in the first 16 bytes of RAM or at the exception sentinel.
    EXPECT_GT(OPENBIOS_KERNEL_RAM_START, 0x48u);
}

TEST(OpenBiosRom, ShellWindowStaysClearOfTheDemoText)
{
    const auto exe = read_file(std::string(VANDORIEL_BIN_DIR) + "/DEMO.EXE");
    ASSERT_GT(exe.size(), 2048u);
    const uint32_t text = le32(exe, 0x18) & 0x1FFFFFFF, size = le32(exe, 0x1C);
    const uint32_t shell = OPENBIOS_SHELL_RAM_START, shell_end = shell + OPENBIOS_SHELL_SIZE;
    EXPECT_TRUE(text + size <= shell || text >= shell_end)
        << std::hex << "demo text " << text << "+" << size << " shell " << shell << "-" << shell_end;
    EXPECT_EQ(OPENBIOS_SHELL_ENTRY_ANCHOR, shell);
    EXPECT_GE(shell, 0x10000u);
}

} // namespace
