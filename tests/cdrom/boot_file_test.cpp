// The boot file of a disc as our BIOS's boot finds it, read on the host: SYSTEM.CNF's lines, the
// checks of the boot executable, the discs no PlayStation boots, and the identity a disc's boot
// file gives. (tests/bios/boot_rules_test.cpp runs the BIOS itself on discs read here too.)

#include "cdrom/boot_file.h"

#include "core/digest.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VandorielV4;
using test_disc::Bytes;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A PS-X EXE: header with the given code size at load, and `file_code` bytes of code after it.
Bytes exe(uint32_t load, uint32_t size, uint32_t file_code, uint32_t bss_addr = 0, uint32_t bss_size = 0)
{
    // The header takes the first 2048 bytes and all bytes start as zero, so fields not written
    // below read as 0 and the code is 0x00 filler. `size` goes only into the header while
    // `file_code` sets the real length, so a test can make the two disagree: size 0x800 with
    // file_code 0x7FF is one byte short.
    Bytes b(2048 + file_code, 0);
    const std::string magic = "PS-X EXE";
    std::copy(magic.begin(), magic.end(), b.begin());
    // Writes a header word low byte first, as the console's CPU reads it: 0x80010000 becomes 00 00
    // 01 80.
    const auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The start address at 0x10 and the load address at 0x18 get the same value, so execution
    // would begin at the first code byte.
    put(0x10, load);
    put(0x18, load);
    put(0x1C, size);
    put(0x28, bss_addr);
    put(0x2C, bss_size);
    return b;
}

TEST(SystemCnf, ReadsTheLinesAsTheBootDoes)
{
    // Numbers in SYSTEM.CNF are hexadecimal: EVENT = 10 expects 16 and TCB = 21 expects 33. A key
    // left out expects its default of 4, 16 or 0x801FFF00. The NUL row passes its length, 29,
    // because a plain literal would stop at the NUL and lose the BOOT line that must be ignored.
    const struct {
        const char *name;
        std::string cnf;
        bool has_boot;
        std::string boot;
        bool well_formed;
        uint32_t tcb, events, stack;
    } cases[] = {
        {"the usual form", "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n", true,
         "cdrom:\\SLUS_012.34;1", true, 4, 16, 0x801FFF00u},
        {"keys in any case, blanks and tabs", "\t boot\t=\tcdrom:A.EXE\nTcb=0x8\n", true, "cdrom:A.EXE", true, 8, 16,
         0x801FFF00u},
        {"defaults for what is left out", "BOOT=cdrom:\\X", true, "cdrom:\\X", true, 4, 16, 0x801FFF00u},
        {"a value ends at the first blank", "BOOT = cdrom:\\A B.EXE\n", true, "cdrom:\\A", true, 4, 16, 0x801FFF00u},
        {"the device in capitals is not cdrom:", "BOOT = CDROM:\\A.EXE\n", false, "", true, 4, 16, 0x801FFF00u},
        {"BOOT2 is not BOOT", "BOOT2 = cdrom0:\\SLPS_250.01;1\n", false, "", true, 4, 16, 0x801FFF00u},
        {"a key that is only a prefix", "BOOTX = cdrom:\\A.EXE\nBOOT = cdrom:\\B.EXE\n", true, "cdrom:\\B.EXE", true, 4,
         16, 0x801FFF00u},
        {"a NUL ends the file", std::string("TCB = 4\n\0BOOT = cdrom:\\A.EXE\n", 29), false, "", true, 4, 16,
         0x801FFF00u},
        {"TCB 0 is malformed", "BOOT = cdrom:\\A\nTCB = 0\n", true, "cdrom:\\A", false, 0, 16, 0x801FFF00u},
        {"TCB 33 is malformed", "BOOT = cdrom:\\A\nTCB = 21\n", true, "cdrom:\\A", false, 0x21, 16, 0x801FFF00u},
        {"EVENT 0x101 is malformed", "BOOT = cdrom:\\A\nEVENT = 101\n", true, "cdrom:\\A", false, 4, 0x101,
         0x801FFF00u},
        {"a hex value with letters past f", "BOOT = cdrom:\\A\nSTACK = 801FFG00\n", true, "cdrom:\\A", false, 4, 16,
         0x801FFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SystemCnf r = parse_system_cnf(c.cnf);
        EXPECT_EQ(r.has_boot, c.has_boot);
        EXPECT_EQ(r.boot, c.boot);
        EXPECT_EQ(r.well_formed, c.well_formed);
        EXPECT_EQ(r.tcb, c.tcb);
        EXPECT_EQ(r.events, c.events);
        // The stack column counts only for well-formed rows. TCB and EVENT are compared in every
        // row, so an out-of-range value must still come back as read, such as 0x21.
        if (c.well_formed) {
            EXPECT_EQ(r.stack, c.stack);
        }
    }
    // BOOT2 sets a flag of its own and leaves has_boot false, as the table's BOOT2 row expects.
    EXPECT_TRUE(parse_system_cnf("BOOT2 = cdrom0:\\SLPS_250.01;1\n").has_boot2);
    // Only the first 2047 bytes are read: a BOOT line after them is not seen.
    EXPECT_FALSE(parse_system_cnf(std::string(2047, '\n') + "BOOT = cdrom:\\A\n").has_boot);
    // The BOOT line is 16 bytes long, so after 2030 newlines it ends at byte 2046, just inside the
    // limit.
    EXPECT_TRUE(parse_system_cnf(std::string(2030, '\n') + "BOOT = cdrom:\\A\n").has_boot);
}

TEST(BootExe, IsCheckedAsTheLoadChecksIt)
{
    // The window starts at physical 0x1C0000, which the executables address as 0x801C0000. Code of
    // 0x800 bytes at 0x801BF800 ends exactly there and passes; 0x804 bytes reach four bytes into
    // it and must be refused.
    const BootRamWindow shell{0x1C0000u, 0x850u};
    std::string why;
    const struct {
        const char *name;
        Bytes file;
        BootProblem problem;
    } cases[] = {
        {"a sound executable", exe(0x80010000u, 0x800, 0x800), BootProblem::None},
        {"the code ends right below the shell", exe(0x801BF800u, 0x800, 0x800), BootProblem::None},
        {"no magic", text(std::string(3000, 'x')), BootProblem::NotExe},
        {"shorter than the header's words", Bytes(100, 0), BootProblem::NotExe},
        {"no code", exe(0x80010000u, 0, 0), BootProblem::NotExe},
        {"over the kernel's 64 KiB", exe(0x8000F000u, 0x800, 0x800), BootProblem::NotLoadable},
        {"into the shell", exe(0x801BF800u, 0x804, 0x804), BootProblem::NotLoadable},
        {"past 2 MiB", exe(0x801FF800u, 0x1000, 0x1000), BootProblem::NotLoadable},
        {"its BSS over the kernel", exe(0x80010000u, 0x800, 0x800, 0x80000000u, 0x100), BootProblem::NotLoadable},
        {"one byte short", exe(0x80010000u, 0x800, 0x7FF), BootProblem::Truncated},
        {"the header alone", exe(0x80010000u, 0x800, 0), BootProblem::Truncated},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This call also fills `why`, so it must come before the next check, which wants a reason
        // exactly when there is a problem.
        EXPECT_EQ(check_boot_exe(c.file, shell, &why), c.problem) << why;
        EXPECT_EQ(why.empty(), c.problem == BootProblem::None) << why;
    }
    EXPECT_EQ(check_boot_exe(exe(0x80010000u, 0x800, 0x7FF), shell, &why), BootProblem::Truncated);
    // Both counts are decimal and leave out the 2048-byte header: 0x800 is 2048 and 0x7FF is 2047.
    EXPECT_EQ(why, "it is truncated: its header gives 2048 bytes of code, the file holds 2047");
    // Without a BIOS window only the kernel and the end of RAM bound it.
    EXPECT_EQ(check_boot_exe(exe(0x801BF800u, 0x804, 0x804), {}, &why), BootProblem::None);
}

TEST(DiscBoot, FindsTheBootFileOrSaysWhyThereIsNone)
{
    const Bytes good = exe(0x80010000u, 0x800, 0x800);
    const std::string cnf = "BOOT = cdrom:\\GAME\\MAIN.EXE;1\r\n";
    // The path and name are expected even when the named file is missing or bad, but stay empty
    // when SYSTEM.CNF itself gives no usable boot line. The file name drops folders and the ";1"
    // and keeps the case SYSTEM.CNF wrote, so "main.exe" is expected although the disc holds
    // MAIN.EXE.
    const struct {
        const char *name;
        std::vector<std::pair<std::string, Bytes>> files;
        BootProblem problem;
        std::string boot_path, file_name;
    } cases[] = {
        {"a boot file in a folder, named in another case",
         {{"SYSTEM.CNF", text("BOOT = cdrom:\\game/main.exe;1\r\n")}, {"GAME/MAIN.EXE", good}}, BootProblem::None,
         "cdrom:\\game/main.exe;1", "main.exe"},
        {"no SYSTEM.CNF: PSX.EXE", {{"PSX.EXE", good}}, BootProblem::None, "cdrom:\\PSX.EXE;1", "PSX.EXE"},
        {"neither", {{"README.TXT", text("hi")}}, BootProblem::NoBootFile, "cdrom:\\PSX.EXE;1", "PSX.EXE"},
        {"SYSTEM.CNF wins over PSX.EXE", {{"SYSTEM.CNF", text(cnf)}, {"PSX.EXE", good}}, BootProblem::BootMissing,
         "cdrom:\\GAME\\MAIN.EXE;1", "MAIN.EXE"},
        {"a PlayStation 2 disc", {{"SYSTEM.CNF", text("BOOT2 = cdrom0:\\SLUS_200.01;1\r\nVER = 1.00\r\n")}},
         BootProblem::Ps2Disc, "", ""},
        {"no BOOT line", {{"SYSTEM.CNF", text("TCB = 4\r\n")}}, BootProblem::CnfNoBoot, "", ""},
        {"malformed", {{"SYSTEM.CNF", text(cnf + "TCB = 0\r\n")}, {"GAME/MAIN.EXE", good}}, BootProblem::CnfMalformed,
         "", ""},
        {"a folder where the file should be", {{"SYSTEM.CNF", text("BOOT = cdrom:\\GAME;1\r\n")}, {"GAME/MAIN.EXE", good}},
         BootProblem::BootMissing, "cdrom:\\GAME;1", "GAME"},
        {"not an executable", {{"SYSTEM.CNF", text(cnf)}, {"GAME/MAIN.EXE", text(std::string(4096, 'x'))}},
         BootProblem::NotExe, "cdrom:\\GAME\\MAIN.EXE;1", "MAIN.EXE"},
        {"truncated", {{"SYSTEM.CNF", text(cnf)}, {"GAME/MAIN.EXE", exe(0x80010000u, 0x1000, 0x800)}},
         BootProblem::Truncated, "cdrom:\\GAME\\MAIN.EXE;1", "MAIN.EXE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row overwrites the same image, so it must be written before the read that follows.
        test_disc::write_file("case.iso", test_disc::make_iso(c.files, "CASE_DISC"));
        const DiscBoot b = read_disc_boot("case.iso", {0x1C0000u, 0x850u});
        EXPECT_EQ(b.problem, c.problem) << b.message;
        EXPECT_EQ(b.ok(), b.message.empty()) << b.message;
        EXPECT_EQ(b.boot_path, c.boot_path);
        EXPECT_EQ(b.file_name, c.file_name);
        // The volume name is expected for failing rows too, since the volume can be read even when
        // nothing on it boots.
        EXPECT_EQ(b.volume_id, "CASE_DISC");
        if (b.ok()) {
            EXPECT_EQ(b.exe, good);
        }
    }
    // Not a data disc: sectors without an ISO9660 volume.
    test_disc::write_file("audio.iso", Bytes(2048 * 40, 0x55));
    // The image's 40 sectors reach past sector 16, where ISO9660 volume descriptors begin, so the
    // reader finds 0x55 bytes there and not the end of the file.
    EXPECT_EQ(read_disc_boot("audio.iso", {}).problem, BootProblem::NotDataDisc);
    EXPECT_EQ(read_disc_boot("nowhere.cue", {}).problem, BootProblem::CannotOpen);
}

TEST(DiscBoot, TheTitleIdAndRegionComeFromTheBootFile)
{
    const Bytes body = exe(0x80010000u, 4, 4);
    uint8_t sha[32];
    // The hash covers the whole file, header included, and its first four bytes become the eight
    // capital hex digits of the fallback ids.
    psx_sha256_compute(body.data(), body.size(), sha);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", sha[0], sha[1], sha[2], sha[3]);
    // Four letters, an underscore, three digits, a dot and two digits make a serial, given in
    // capitals without the dot. Other names lose their extension and punctuation and gain the
    // hash: "my-game.exe" gives MYGAME, and "__.EXE", with nothing left, gives TITLE.
    // "SLUS_012.345" has one digit too many, so it falls back as well.
    const struct {
        const char *file;
        std::string id;
    } ids[] = {
        {"SLUS_012.34", "SLUS-01234"},
        {"scus_944.55", "SCUS-94455"},
        {"SLUS_01234", std::string("SLUS01234-") + hex},
        {"PSX.EXE", std::string("PSX-") + hex},
        {"my-game.exe", std::string("MYGAME-") + hex},
        {"__.EXE", std::string("TITLE-") + hex},
        {"SLUS_012.345", std::string("SLUS012-") + hex},
    };
    for (const auto &c : ids) EXPECT_EQ(title_id_for_boot(c.file, body), c.id) << c.file;

    const auto with_text = [&body](const std::string &t) {
        Bytes b = body;
        // The copy does not grow the vector, so the text must fit in the 1976 bytes from 0x4C to
        // the end of the 2052-byte file. The zeros after it end the string.
        std::copy(t.begin(), t.end(), b.begin() + 0x4C);
        return b;
    };
    EXPECT_EQ(region_from_exe_header(with_text("Sony Computer Entertainment Inc. for North America area")), "NTSC-U");
    EXPECT_EQ(region_from_exe_header(with_text("Sony Computer Entertainment Inc. for Japan area")), "NTSC-J");
    EXPECT_EQ(region_from_exe_header(with_text("Sony Computer Entertainment Inc. for Europe area")), "PAL");
    // The plain body holds only zeros at 0x4C, so no region can be named and the answer is empty.
    EXPECT_EQ(region_from_exe_header(body), "");
}

} // namespace
