// Boots a BIOS test program (build/guest/bios_<name>.exe) as the boot executable of a disc of its
// own (TEST_000.01, with the given further files), on a digital pad in port 1 and a memory card
// in port 1 only, through the translated BIOS. The program runs translated when the test
// executable links its title image, else in the interpreter (and always with PSX_FORCE_INTERP=1).
// Answers the lines the program printed, from the BIOS's boot line to its line on the program's
// return; on_frame, when given, is called at every frame as vtest::BootOptions says.
#pragma once

#include "tests/support/boot_run.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bios_test {

inline std::string guest(const std::string &name)
{
    return std::string(VANDORIEL_GUEST_DIR) + "/bios_" + name + ".exe";
}

inline std::vector<std::string> run_program(const std::string &name,
                                            std::vector<std::pair<std::string, test_disc::Bytes>> files,
                                            std::vector<std::pair<std::string, std::string>> env = {},
                                            std::function<void(uint32_t, const std::string &)> on_frame = {})
{
    const test_disc::Bytes exe = test_disc::read_file(guest(name));
    files.insert(files.begin(), {"TEST_000.01", exe});
    const std::string cnf = "BOOT = cdrom:\\TEST_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    files.insert(files.begin(), {"SYSTEM.CNF", test_disc::Bytes(cnf.begin(), cnf.end())});
    test_disc::write_file("TEST.EXE", exe);
    // A card file too short to be a card leaves the second port without one.
    test_disc::write_file("card2.mcd", test_disc::Bytes(1, 0));
    vtest::BootOptions opt;
    opt.disc = vtest::write_test_disc("test", files);
    opt.game = vtest::write_test_profile("TEST-00001", "TEST.EXE", opt.disc, "TEST.EXE",
                                         "[controller]\np1_device = \"keyboard\"\ndefault_mode = \"digital\"\n");
    opt.env = env;
    opt.on_frame = std::move(on_frame);
    opt.stop_text = "BIOS: cdrom:\\TEST_000.01;1 returned";
    opt.max_frames = 1500;
    const vtest::BootRun run = vtest::boot_disc(opt);
    EXPECT_TRUE(run.stopped_on_text) << "after " << run.frames << " frames:\n" << run.tty;
    return run.tty_lines();
}

} // namespace bios_test
