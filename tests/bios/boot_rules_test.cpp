// Our BIOS's boot and the host's reader of a disc's boot file (cdrom/boot_file.h, which the title
// build and start-up use) read a set of SYSTEM.CNF files alike: for each disc the BIOS boots the
// executable the reader names, or both refuse it. Each case is a disc made by the test; the
// expected outcome is worked out from the console's rules by hand.

#include "bios/openbios_image.h"
#include "cdrom/boot_file.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_disc::Bytes;

// Puts each case's files on a disc, asks the host's reader what the disc boots, then boots the
// same disc and compares the first console line with the same expectation. Both halves are checked
// against the table and not against each other, so an error they share still fails. The table's
// short words for executables are replaced by real bytes just before the disc is written.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct BootCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ between cases.
    const char *name;
    // "SHORT EXE" stands for the executable with its last 16 bytes cut off; other text is written
    // to the file as it is.
    std::vector<std::pair<std::string, std::string>> files; // "EXE" stands for a sound executable
    const char *boots;                                      // the path booted; null: refused
};

class BootRules : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootRules, TheBiosBootsWhatTheReaderNames)
{
    VTEST_IN_OWN_PROCESS();
    const BootCase &c = GetParam();
    const Bytes exe = test_disc::read_file(vtest::bin_dir() + "/DEMO.EXE");
    // A PS-X EXE starts with a 2048-byte header, so a larger file has a body too. Stopping here
    // also keeps the cut of 16 bytes within the data.
    ASSERT_GT(exe.size(), 2048u);
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto &[name, body] : c.files) {
        if (body == "EXE") files.emplace_back(name, exe);
        else if (body == "SHORT EXE") files.emplace_back(name, Bytes(exe.begin(), exe.end() - 16));
        else files.emplace_back(name, text(body));
    }
    vtest::BootOptions opt;
    opt.disc = vtest::write_test_disc("case", files);

    const VandorielV4::DiscBoot host =
        VandorielV4::read_disc_boot(opt.disc, {OPENBIOS_SHELL_RAM_START, OPENBIOS_SHELL_SIZE});
    // A null path means the reader must refuse the disc; its message is shown if the two disagree.
    EXPECT_EQ(host.ok(), c.boots != nullptr) << host.message;
    if (c.boots) {
        EXPECT_EQ(host.boot_path, c.boots);
    }

    opt.game = vtest::write_test_profile("TEST-00001", vtest::bin_dir() + "/DEMO.EXE", opt.disc, "none.seeds");
    opt.stop_text = "BIOS: ";
    // Bounds the run, so a BIOS that prints nothing ends at the empty check below.
    opt.max_frames = 240;
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::vector<std::string> lines = run.tty_lines();
    // Has to stop the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << "the BIOS says what it does";
    if (c.boots)
        EXPECT_EQ(lines.front(), std::string("BIOS: booting ") + c.boots);
    else
        EXPECT_EQ(lines.front().rfind("BIOS: booting", 0), std::string::npos) << lines.front();
}

// Numbers in SYSTEM.CNF are hexadecimal: EVENT = 10 asks for 16 event blocks.
const std::string kTail = "TCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";

// The expected path keeps the case, slashes and version exactly as the file wrote them, even where
// the disc stores the name in capitals. Keys may be in lower case, but the device may not be in
// capitals. The NUL case gives its length because a plain literal would end at the NUL: 9 bytes
// for the TCB line, 1 for the NUL and 23 for the BOOT line make 33.
INSTANTIATE_TEST_SUITE_P(
    Discs, BootRules,
    ::testing::Values(
        BootCase{"TheUsualForm", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_012.34;1\r\n" + kTail}, {"SLUS_012.34", "EXE"}},
                 "cdrom:\\SLUS_012.34;1"},
        BootCase{"KeysInLowerCaseWithTabsAndAFolder",
                 {{"SYSTEM.CNF", "\tboot\t=\tcdrom:\\game\\main.exe;1\ntcb = 4\n"}, {"GAME/MAIN.EXE", "EXE"}},
                 "cdrom:\\game\\main.exe;1"},
        BootCase{"ForwardSlashesAndNoVersion", {{"SYSTEM.CNF", "BOOT=cdrom:/GAME/MAIN.EXE\n"}, {"GAME/MAIN.EXE", "EXE"}},
                 "cdrom:/GAME/MAIN.EXE"},
        BootCase{"TheValueEndsAtABlank", {{"SYSTEM.CNF", "BOOT = cdrom:\\A.EXE;1 ; the main program\r\n"}, {"A.EXE", "EXE"}},
                 "cdrom:\\A.EXE;1"},
        BootCase{"APrefixKeyIsNotBoot",
                 {{"SYSTEM.CNF", "BOOTX = cdrom:\\B.EXE;1\r\nBOOT = cdrom:\\A.EXE;1\r\n"}, {"A.EXE", "EXE"}, {"B.EXE", "EXE"}},
                 "cdrom:\\A.EXE;1"},
        BootCase{"NoSystemCnfBootsPsxExe", {{"PSX.EXE", "EXE"}}, "cdrom:\\PSX.EXE;1"},
        BootCase{"NeitherSystemCnfNorPsxExe", {{"README.TXT", "hello"}}, nullptr},
        BootCase{"SystemCnfNamingAMissingFileDoesNotFallBack",
                 {{"SYSTEM.CNF", "BOOT = cdrom:\\NOPE.EXE;1\r\n"}, {"PSX.EXE", "EXE"}}, nullptr},
        BootCase{"APlayStation2Disc", {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_200.01;1\r\nVER = 1.00\r\n"}, {"SLUS_200.01", "EXE"}},
                 nullptr},
        BootCase{"TheDeviceInCapitals", {{"SYSTEM.CNF", "BOOT = CDROM:\\A.EXE;1\r\n"}, {"A.EXE", "EXE"}}, nullptr},
        BootCase{"ATcbOutOfRange", {{"SYSTEM.CNF", "BOOT = cdrom:\\A.EXE;1\r\nTCB = 21\r\n"}, {"A.EXE", "EXE"}}, nullptr},
        BootCase{"ANulBeforeTheBootLine", {{"SYSTEM.CNF", std::string("TCB = 4\r\n\0BOOT = cdrom:\\A.EXE;1\r\n", 33)}, {"A.EXE", "EXE"}},
                 nullptr},
        BootCase{"ATruncatedExecutable", {{"SYSTEM.CNF", "BOOT = cdrom:\\A.EXE;1\r\n"}, {"A.EXE", "SHORT EXE"}}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
