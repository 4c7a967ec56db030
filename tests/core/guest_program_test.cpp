// A guest program built by the guest toolchain passes the MIPS I check and loads into guest RAM
// at the address its PS-X EXE header names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

TEST_F(MachineTest, GuestProgramPassesTheMips1CheckAndLoadsAtItsHeaderAddress)
{
    const std::string exe_path = vtest::guest_exe("core", "countdown");
    const std::string elf_path = exe_path.substr(0, exe_path.size() - 4) + ".elf";
    const std::string check = std::string(VANDORIEL_BINARY_DIR) + "/tools/elf2psexe --check-only " + elf_path;
    EXPECT_EQ(0, std::system(check.c_str()));

    vtest::PsxExe exe;
    std::string err;
    ASSERT_TRUE(vtest::load_psx_exe(exe_path, &exe, &err)) << err;
    EXPECT_EQ(0x80010000u, exe.load_addr);
    EXPECT_EQ(exe.load_addr, exe.pc); // crt0 comes first

    std::ifstream in(exe_path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(2048u + exe.text_size, file.size());
    for (uint32_t off = 0; off < exe.text_size; off += 4) {
        uint32_t w;
        std::memcpy(&w, file.data() + 2048 + off, 4);
        ASSERT_EQ(w, psx_read_word(exe.load_addr + off)) << off;
    }
    // The data table sits in the image: its four words appear in RAM in order.
    const uint8_t table[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
                               0x33, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44};
    const uint8_t *ram = memory_get_ram_ptr() + (exe.load_addr & 0x1FFFFF);
    EXPECT_NE(ram + exe.text_size, std::search(ram, ram + exe.text_size, table, table + 16));

    vtest::start_at_exe(&cpu, exe);
    EXPECT_EQ(exe.pc, cpu.pc);
}

TEST_F(MachineTest, LoaderRefusesFilesThatAreNotPsxExecutables)
{
    vtest::PsxExe exe;
    std::string err;
    EXPECT_FALSE(vtest::load_psx_exe("does-not-exist.exe", &exe, &err));
    std::ofstream("junk.exe") << "not an executable";
    EXPECT_FALSE(vtest::load_psx_exe("junk.exe", &exe, &err));
    EXPECT_NE(std::string::npos, err.find("not a PS-X EXE"));
}

} // namespace
