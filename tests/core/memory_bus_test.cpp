// Memory bus: the guest address map, ignored accesses, the isolated cache, region ends, BIOS
// loading and the guest TTY.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/io_window.h"
#include "tests/support/machine.h"

namespace {

using vtest::MachineTest;

// The ROM image used where a test reads ROM: byte i holds (i * 7 + 3) & 0xFF, so every word is
// distinct from its neighbours and the expected value is computed from the index.
std::vector<uint8_t> patterned_rom()
{
    std::vector<uint8_t> rom(vtest::kBiosBytes);
    // The cast keeps the low byte, so the pattern starts 3, 10, 17, 24 and repeats every 256
    // bytes.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 7 + 3);
    return rom;
}

// Builds the word a guest should read at off, lowest byte first: offset 0 of the pattern gives
// 0x18110A03. The caller keeps off + 3 inside the image, as nothing wraps here.
uint32_t rom_word(const std::vector<uint8_t> &rom, size_t off)
{
    return uint32_t(rom[off]) | uint32_t(rom[off + 1]) << 8 | uint32_t(rom[off + 2]) << 16 |
           uint32_t(rom[off + 3]) << 24;
}

TEST_F(MachineTest, RamIsVisibleThroughKusegKseg0Kseg1AndEveryTwoMegabyteMirror)
{
    // Every view below comes down to the same offset once the segment and mirror bits are masked
    // off: 0x80412344 & 0x1FFFFF is 0x12344.
    psx_write_word(0x80012344u, 0xCAFEF00Du);
    for (uint32_t view : {0x00012344u, 0x80012344u, 0xA0012344u, 0x00212344u, 0x80412344u, 0xA0612344u})
        EXPECT_EQ(0xCAFEF00Du, psx_read_word(view)) << std::hex << view;
    // Reads the host buffer itself, to show that the store landed at that offset and that guest
    // words lie there in little-endian order.
    EXPECT_EQ(0xCAFEF00Du, *reinterpret_cast<uint32_t *>(memory_get_ram_ptr() + 0x12344));
}

TEST_F(MachineTest, NarrowAccessesAreLittleEndianAndZeroExtended)
{
    psx_write_word(0x80000100u, 0x89ABCDEFu);
    EXPECT_EQ(0xCDEFu, psx_read_half(0x80000100u));
    EXPECT_EQ(0x89ABu, psx_read_half(0x80000102u));
    EXPECT_EQ(0xEFu, psx_read_byte(0x80000100u));
    EXPECT_EQ(0x89u, psx_read_byte(0x80000103u));
    // The byte replaces 0xCD and the halfword 0x89AB, while the lowest byte 0xEF must survive
    // both.
    psx_write_byte(0x80000101u, 0x11);
    psx_write_half(0x80000102u, 0x2233);
    EXPECT_EQ(0x223311EFu, psx_read_word(0x80000100u));
}

TEST(MemoryBus, EightMegabyteModeGivesDistinctWordsTwoMegabytesApart)
{
    // This is only a request, so it has to come before boot_machine, which brings the memory up at
    // the new size.
    psx_mod_set_main_ram_8mb(1);
    CPUState cpu;
    vtest::boot_machine(&cpu);
    EXPECT_TRUE(psx_ram_8mb_active());
    EXPECT_EQ(0x800000u, memory_get_ram_bytes());
    psx_write_word(0x80001000u, 1);
    // With 2 MiB this address would be a mirror of 0x80001000 and the first read below would give
    // 2 instead of 1.
    psx_write_word(0x80201000u, 2);
    psx_write_word(0x807FFFFCu, 3);
    EXPECT_EQ(1u, psx_read_word(0x80001000u));
    EXPECT_EQ(2u, psx_read_word(0x80201000u));
    EXPECT_EQ(3u, psx_read_word(0x007FFFFCu));

    // The request applies at the next bring-up only, and resetting it returns to 2 MiB.
    psx_ram_reset_size_request();
    EXPECT_TRUE(psx_ram_8mb_active());
    vtest::boot_machine(&cpu);
    EXPECT_FALSE(psx_ram_8mb_active());
}

TEST_F(MachineTest, ScratchpadIsItsOwnKilobyteAndDoesNotMirror)
{
    psx_write_word(0x1F800000u, 0x11111111u);
    psx_write_word(0x9F8003FCu, 0x22222222u); // KSEG0 view of the scratchpad's last word
    EXPECT_EQ(0x11111111u, psx_read_word(0x1F800000u));
    EXPECT_EQ(0x22222222u, psx_read_word(0x1F8003FCu));
    EXPECT_EQ(0x22u, memory_get_scratchpad_ptr()[0x3FF]);
    // Just past the scratchpad nothing answers; RAM was not touched.
    EXPECT_EQ(0u, psx_read_word(0x1F800400u));
    // The scratchpad's base masked like a RAM address is 0, so a store that leaked into RAM would
    // show up in this word.
    EXPECT_EQ(0u, psx_read_word(0x80000000u));
}

TEST(MemoryBus, BiosRomIsReadableInEveryViewAndStoresDoNotChangeIt)
{
    const auto rom = patterned_rom();
    CPUState cpu;
    vtest::boot_machine(&cpu, rom.data(), rom.size());
    // The first word, one inside and the last word of the 512 KiB image, each read through the
    // uncached, cached and physical views.
    for (uint32_t off : {0u, 0x100u, 0x7FFFCu}) {
        EXPECT_EQ(rom_word(rom, off), psx_read_word(0xBFC00000u + off));
        EXPECT_EQ(rom_word(rom, off), psx_read_word(0x9FC00000u + off));
        EXPECT_EQ(rom_word(rom, off), psx_read_word(0x1FC00000u + off));
    }
    EXPECT_EQ(rom[0x1235], psx_read_byte(0xBFC01235u));
    // Stores to ROM vanish without an error; the counter is the only trace, one step for each of
    // the two stores below.
    const uint64_t dropped = g_rom_ignored_writes;
    psx_write_word(0xBFC00100u, 0xDEADBEEFu);
    psx_write_byte(0xBFC00101u, 0x55);
    EXPECT_EQ(rom_word(rom, 0x100), psx_read_word(0xBFC00100u));
    EXPECT_EQ(dropped + 2, g_rom_ignored_writes);

    // The checksum is the 32-bit sum of the little-endian words.
    uint32_t sum = 0;
    // The sum is unsigned and simply wraps past 32 bits.
    for (size_t off = 0; off < rom.size(); off += 4) sum += rom_word(rom, off);
    EXPECT_EQ(sum, memory_get_bios_checksum());
}

// Each row names the counter its address class must raise, so an address sorted into the wrong
// class fails even where the value read is the same 0. Segment views count with their region:
// 0xBF7FFFFF is the last byte of expansion region 1, just below the scratchpad.
TEST_F(MachineTest, ExpansionRegionOneReadsAllOnesAndOtherHolesReadZeroEachCounted)
{
    struct Case {
        uint32_t addr;
        uint32_t width;
        uint32_t expect;
        uint64_t *counter;
    } cases[] = {
        {0x1F000000u, 4, 0xFFFFFFFFu, &g_exp1_ignored_reads},
        {0x9F000000u, 2, 0xFFFFu, &g_exp1_ignored_reads},
        {0xBF7FFFFFu, 1, 0xFFu, &g_exp1_ignored_reads},
        {0x00800000u, 4, 0u, &g_unmapped_ignored_reads}, // above RAM, no mod arena allocated
        {0x1F900000u, 2, 0u, &g_unmapped_ignored_reads},
        {0x1FD00000u, 1, 0u, &g_unmapped_ignored_reads},
        {0xC0000000u, 4, 0u, &g_kseg2_ignored_reads},
        {0xFFFE0130u, 2, 0u, &g_kseg2_ignored_reads}, // cache control answers words only
        {0xFFFFFFFFu, 1, 0u, &g_kseg2_ignored_reads},
    };
    for (const Case &c : cases) {
        const uint64_t before = *c.counter;
        // Narrow results are widened without sign, so all ones reads as 0xFFFF for a halfword and
        // 0xFF for a byte.
        uint32_t v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        EXPECT_EQ(c.expect, v) << std::hex << c.addr;
        EXPECT_EQ(before + 1, *c.counter) << std::hex << c.addr;
    }
    // Writes there vanish, counted by the same classes.
    const uint64_t e1 = g_exp1_ignored_writes, un = g_unmapped_ignored_writes, k2 = g_kseg2_ignored_writes;
    psx_write_word(0x1F000010u, 1);
    psx_write_half(0x1FD00000u, 1);
    psx_write_byte(0xC0000004u, 1);
    EXPECT_EQ(e1 + 1, g_exp1_ignored_writes);
    EXPECT_EQ(un + 1, g_unmapped_ignored_writes);
    EXPECT_EQ(k2 + 1, g_kseg2_ignored_writes);
    // Still all ones: the word stored at this address above was not kept.
    EXPECT_EQ(0xFFFFFFFFu, psx_read_word(0x1F000010u));
}

TEST_F(MachineTest, CacheControlRegisterHoldsTheLastWordStored)
{
    psx_write_word(0xFFFE0130u, 0x0001E988u);
    EXPECT_EQ(0x0001E988u, psx_read_word(0xFFFE0130u));
    const uint64_t k2 = g_kseg2_ignored_writes;
    // The halfword falls into the ignored KSEG2 class and the register keeps its earlier word.
    psx_write_half(0xFFFE0130u, 0x1234); // only word stores reach it
    EXPECT_EQ(k2 + 1, g_kseg2_ignored_writes);
    EXPECT_EQ(0x0001E988u, memory_get_cache_ctrl());
}

TEST_F(MachineTest, IsolatedCacheStoresGoToTheScratchpadAndLeaveRamAlone)
{
    // Cache control is set up before the cache is isolated, since from then on it decides where
    // stores go.
    psx_write_word(0xFFFE0130u, 0x80u); // scratchpad selected, instruction cache not
    psx_write_word(0x80000010u, 0x01020304u);
    cpu.cop0[PSX_COP0_SR] |= 0x10000u; // isolate cache
    // The address is reduced to its low ten bits, 0x3FE, and the four bytes go to 0x3FE, 0x3FF,
    // 0x000 and 0x001.
    psx_write_word(0x800013FEu, 0xAABBCCDDu); // scratchpad offset 0x3FE: wraps at 0x3FF
    const uint8_t *sp = memory_get_scratchpad_ptr();
    EXPECT_EQ(0xDDu, sp[0x3FE]);
    EXPECT_EQ(0xCCu, sp[0x3FF]);
    EXPECT_EQ(0xBBu, sp[0x000]);
    EXPECT_EQ(0xAAu, sp[0x001]);
    // The aligned word that holds the store's first two bytes in RAM must still be zero.
    EXPECT_EQ(0u, *reinterpret_cast<const uint32_t *>(memory_get_ram_ptr() + 0x13FC));
    EXPECT_EQ(0u, memory_get_ram_ptr()[0x13FE]);

    // A host write on the guest's behalf still reaches RAM.
    psx_host_write_word(0x80000010u, 0x55667788u);
    // Isolation ends before the read back, so that it is an ordinary load from RAM. It must show
    // the host's word in place of 0x01020304.
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    EXPECT_EQ(0x55667788u, psx_read_word(0x80000010u));
}

TEST_F(MachineTest, StoresToTheWatchedTitleWordAreKeptInARing)
{
    psx_write_word(0x80079D44u, 5);
    g_debug_last_store_pc = 0x80012340u;
    // The same word through its KUSEG address; the watch goes by the location in RAM, not by the
    // view used.
    psx_write_word(0x00079D44u, 6);
    psx_write_half(0x80079D44u, 7); // only word stores are watched
    ASSERT_EQ(2u, g_d44_seq);
    // Entry 0 is the store of 5, so entry 1 holds the second store, with that 5 as its old value.
    const D44Record &r = g_d44_ring[1];
    EXPECT_EQ(1u, r.seq);
    EXPECT_EQ(6u, r.new_value);
    EXPECT_EQ(5u, r.old_value);
    EXPECT_EQ(0x80012340u, r.store_pc);
    // Stores made by the CPU carry -1 in place of a DMA channel number.
    EXPECT_EQ(-1, r.dma_channel);
}

// The count rises for each store made, whether it lands in RAM, is dropped by the ROM or hits an
// unanswered KSEG2 address.
TEST_F(MachineTest, StoreCountCountsEveryRawStore)
{
    const uint64_t before = g_guest_store_count;
    psx_write_word(0x80000000u, 1);
    psx_write_half(0xBFC00000u, 1); // dropped, still a store
    psx_write_byte(0xC0000000u, 1);
    EXPECT_EQ(before + 3, g_guest_store_count);
}

// Misaligned word and halfword accesses at the last bytes of a region wrap to the region's start
// (the RAM mirrors do the same) instead of running past the host buffer.
TEST(MemoryBus, MisalignedAccessesAtRegionEndsWrapInsideTheRegion)
{
    for (bool eight_mb : {false, true}) {
        // The size request is settled before boot_machine, which applies it, and ram_end is read
        // only afterwards. The same checks then run at the end of 2 MiB and of 8 MiB.
        psx_ram_reset_size_request();
        psx_mod_set_main_ram_8mb(eight_mb);
        auto rom = patterned_rom();
        CPUState cpu;
        vtest::boot_machine(&cpu, rom.data(), rom.size());
        const uint32_t ram_end = memory_get_ram_bytes();
        uint8_t *ram = memory_get_ram_ptr();

        psx_write_word(0x80000000u, 0x44332211u);
        psx_write_word(0x80000000u + ram_end - 4, 0x88776655u);
        // Word at end - 2: bytes end-2, end-1, 0, 1.
        EXPECT_EQ(0x22118877u, psx_read_word(0x80000000u + ram_end - 2)) << eight_mb;
        // The low byte is the last one of RAM, 0x88, and the high byte is the first one, 0x11.
        EXPECT_EQ(0x1188u, psx_read_half(0x80000000u + ram_end - 1)) << eight_mb;
        // Only the lowest byte, 0xD4, fits at the end; the other three go to offsets 0, 1 and 2.
        psx_write_word(0x80000000u + ram_end - 1, 0xA1B2C3D4u);
        EXPECT_EQ(0xD4u, ram[ram_end - 1]);
        EXPECT_EQ(0xC3u, ram[0]);
        EXPECT_EQ(0xB2u, ram[1]);
        EXPECT_EQ(0xA1u, ram[2]);
        psx_write_half(0x80000000u + ram_end - 1, 0x0F0Eu);
        EXPECT_EQ(0x0Eu, ram[ram_end - 1]);
        EXPECT_EQ(0x0Fu, ram[0]);

        // The fast RAM load of translated code takes the same wrap.
        cpu.load_which = 32;
        // Compared with the plain read of the same address, so both load paths must agree on the
        // wrapped bytes.
        EXPECT_EQ(psx_read_word(0x80000000u + ram_end - 3), psx_cyc_load_word(&cpu, 0x80000000u + ram_end - 3, 2, 0));
        EXPECT_EQ(psx_read_half(0x80000000u + ram_end - 1), psx_cyc_load_half(&cpu, 0x80000000u + ram_end - 1, 2, 0));

        // Scratchpad.
        uint8_t *sp = memory_get_scratchpad_ptr();
        // Three bytes fit, at 0x3FD to 0x3FF, and the fourth wraps to offset 0 of the scratchpad.
        psx_write_word(0x1F8003FDu, 0x04030201u);
        EXPECT_EQ(0x01u, sp[0x3FD]);
        EXPECT_EQ(0x02u, sp[0x3FE]);
        EXPECT_EQ(0x03u, sp[0x3FF]);
        EXPECT_EQ(0x04u, sp[0x000]);
        EXPECT_EQ(0x04030201u, psx_read_word(0x1F8003FDu));
        psx_write_half(0x1F8003FFu, 0xBEEF);
        EXPECT_EQ(0xEFu, sp[0x3FF]);
        EXPECT_EQ(0xBEu, sp[0x000]);
        EXPECT_EQ(0xBEEFu, psx_read_half(0x1F8003FFu));

        // ROM.
        const uint32_t expect = uint32_t(rom[0x7FFFE]) | uint32_t(rom[0x7FFFF]) << 8 | uint32_t(rom[0]) << 16 |
                                uint32_t(rom[1]) << 24;
        // With the pattern this is 0x0A03FCF5: the last two bytes, 0xF5 and 0xFC, then the first
        // two, 0x03 and 0x0A.
        EXPECT_EQ(expect, psx_read_word(0xBFC7FFFEu));
        EXPECT_EQ(uint32_t(rom[0x7FFFF]) | uint32_t(rom[0]) << 8, psx_read_half(0xBFC7FFFFu));
    }
}

TEST_F(MachineTest, PeekReadsAlignedWordsOfRamScratchpadAndRomOnly)
{
    psx_write_word(0x80001230u, 0x12345678u);
    psx_write_word(0x1F8003FCu, 0x9ABCDEF0u);
    uint32_t v = 0;
    EXPECT_EQ(1, psx_peek_word(0x00001230u, &v));
    EXPECT_EQ(0x12345678u, v);
    EXPECT_EQ(1, psx_peek_word(0x9F8003FCu, &v));
    EXPECT_EQ(0x9ABCDEF0u, v);
    // The output pointer may be null; the result still tells whether the address can be peeked.
    EXPECT_EQ(1, psx_peek_word(0xBFC7FFFCu, nullptr));
    const uint64_t io_reads = g_mmio_access_count;
    // In order: a misaligned RAM address, cache control, an I/O register, expansion region 1 and
    // the first address past the ROM. Each is refused with 0.
    for (uint32_t bad : {0x80001232u, 0xFFFE0130u, 0x1F801070u, 0x1F000000u, 0x1FC80000u})
        EXPECT_EQ(0, psx_peek_word(bad, &v)) << std::hex << bad;
    EXPECT_EQ(io_reads, g_mmio_access_count); // no side effects
}

// Writes a file of zeros of exactly the given size, replacing what an earlier run left under that
// name.
void write_file(const char *name, size_t bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::vector<char> zero(bytes, 0);
    out.write(zero.data(), std::streamsize(zero.size()));
}

TEST(MemoryBusDeathTest, BiosFileOfTheWrongSizeEndsTheProcessNamingFileAndSize)
{
    // One byte too few here and one too many below, so the check must be for the exact size and
    // not just a minimum.
    write_file("short.bin", 524287);
    // EXPECT_EXIT runs the call in a child process, so its exit does not end the test run. The
    // text is a regular expression matched against the child's error output, hence the escaped
    // dots and brackets.
    EXPECT_EXIT(memory_init("short.bin"), testing::ExitedWithCode(1),
                "FATAL: BIOS file short\\.bin is 524287 bytes \\(expected 524288\\)");
    write_file("long.bin", 524289);
    EXPECT_EXIT(memory_init("long.bin"), testing::ExitedWithCode(1),
                "FATAL: BIOS file long\\.bin is 524289 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("missing.bin"), testing::ExitedWithCode(1), "FATAL: cannot open BIOS file: missing\\.bin");
}

TEST(MemoryBus, BiosFileOfExactlyTheRomSizeLoads)
{
    std::vector<uint8_t> rom(vtest::kBiosBytes, 0);
    rom[0] = 0x42;
    // The first and last bytes are marked, so the checks show that the whole file was read and put
    // at the right offset.
    rom[vtest::kBiosBytes - 1] = 0x24;
    {
        // The inner block closes the stream, which writes out its buffer before memory_init opens
        // the file.
        std::ofstream out("exact.bin", std::ios::binary);
        out.write(reinterpret_cast<const char *>(rom.data()), std::streamsize(rom.size()));
    }
    memory_init("exact.bin");
    EXPECT_EQ(0x42u, psx_read_byte(0xBFC00000u));
    EXPECT_EQ(0x24u, psx_read_byte(0xBFC7FFFFu));
}

TEST(MemoryBus, BringUpClearsRamAndScratchpad)
{
    CPUState cpu;
    vtest::boot_machine(&cpu);
    psx_write_word(0x80100000u, 7);
    psx_write_word(0x1F800010u, 7);
    // The second bring-up has to wipe the two words stored after the first.
    vtest::boot_machine(&cpu);
    EXPECT_EQ(0u, psx_read_word(0x80100000u));
    EXPECT_EQ(0u, psx_read_word(0x1F800010u));
}

TEST(GuestTty, PrintsLinesAndBreaksOverlongOnesAt256Characters)
{
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    // The carriage return leaves no trace in the expected text; only the newline ends the line.
    for (char c : std::string("hi\r\n")) psx_guest_tty_putchar(c);
    std::string long_line;
    // 300 letters run past the limit once. The break falls after 256 characters, so the second
    // line starts with 'w' and holds the remaining 44.
    for (int i = 0; i < 300; i++) long_line += char('a' + i % 26);
    for (char c : long_line) psx_guest_tty_putchar(c);
    // Ends the second part, which is shorter than the limit and needs a newline to complete the
    // line.
    psx_guest_tty_putchar('\n');
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string expect = "tty: hi\ntty: " + long_line.substr(0, 256) + "\ntty: " + long_line.substr(256) + "\n";
    EXPECT_EQ(expect, err);
}

// The BIOS prints through the development console's transmit register: a byte store there (any
// segment) is one character of guest TTY output; stores of other widths or to the neighbouring
// bytes of expansion region 2 print nothing and are not open-bus accesses.
TEST(GuestTty, ByteStoresToTheConsoleTransmitRegisterPrint)
{
    CPUState cpu;
    vtest::boot_machine(&cpu);
    psx_guest_tty_reset();
    const uint64_t open_bus = g_io_openbus_writes;
    testing::internal::CaptureStderr();
    psx_write_byte(0xBF802023u, 'o');
    psx_write_byte(0x1F802023u, 'k');
    psx_write_byte(0x1F802022u, 'x');
    psx_write_byte(0x1F802024u, 'y');
    // This halfword covers the transmit register's byte as well, yet prints nothing; it is the
    // store that adds one to the open-bus count.
    psx_write_half(0x1F802022u, 'z');
    psx_write_word(0x1F802020u, 'w');
    // The newline, sent through a third view of the register, completes the line that the check
    // below expects.
    psx_write_byte(0x9F802023u, '\n');
    EXPECT_EQ("tty: ok\n", testing::internal::GetCapturedStderr());
    uint64_t total = 0;
    // A null buffer of size 0 asks for the total alone. It counts 'o', 'k' and the newline.
    psx_guest_tty_snapshot(nullptr, 0, &total);
    EXPECT_EQ(3u, total);
    EXPECT_EQ(open_bus + 1, g_io_openbus_writes) << "only the halfword store counts, as before";
}

TEST(GuestTty, SnapshotCopiesTheNewestBytesOldestFirst)
{
    psx_guest_tty_reset();
    // Keeps whatever the characters print out of the test's own error output.
    testing::internal::CaptureStderr();
    for (char c : std::string("abcdef")) psx_guest_tty_putchar(c);
    testing::internal::GetCapturedStderr();
    char buf[8] = {};
    uint64_t total = 0;
    // Four of the six bytes fit, so "ab" is left out and "cdef" comes in the order it was printed,
    // while the total still reports all six.
    EXPECT_EQ(4u, psx_guest_tty_snapshot(buf, 4, &total));
    EXPECT_EQ(6u, total);
    // The length is given because the snapshot is taken as raw bytes, not as a terminated string.
    EXPECT_EQ(std::string("cdef"), std::string(buf, 4));
    // Without a buffer the result is the number of bytes held, 6, not the 100 asked for; with a
    // buffer of size 0 it is 0. The total may be left out in both.
    EXPECT_EQ(6u, psx_guest_tty_snapshot(nullptr, 100, nullptr));
    EXPECT_EQ(0u, psx_guest_tty_snapshot(buf, 0, nullptr));
}

} // namespace
