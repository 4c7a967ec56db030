// Boots a disc through the executable's own start-up path, in the test's process, without a
// window: the BIOS (the built-in one unless the test says otherwise), the disc's boot executable,
// every frame's host work. The run ends after a number of guest frames, or a few frames after the
// guest's console shows a given text; start-up then returns as after a quit request. The test
// binary must link the BIOS image it boots (and the title image, for a translated title).
//
//   vtest::BootOptions opt;
//   opt.disc = vtest::bin_dir() + "/demo.cue";
//   opt.stop_text = "demo: running";
//   const vtest::BootRun run = vtest::boot_disc(opt);
//   EXPECT_NE(run.tty.find("demo: ready\n"), std::string::npos);
//
// One run per process: start-up keeps process-wide state, so a test that boots starts with
// VTEST_IN_OWN_PROCESS() (tests/support/own_process.h); its working folder also takes the memory
// cards.
#pragma once

#include "core/cpu_state.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

struct BootOptions {
    std::string disc;             // cue sheet or image to boot
    std::string game;             // title profile; empty: the one beside the executable
    std::vector<std::pair<std::string, std::string>> env; // set before start-up reads them
    // Start-up's hidden OpenGL mode (--renderer opengl --headless-opengl) instead of --headless:
    // the OpenGL renderer draws in a hidden window, so the test needs an X server (XvfbServer).
    bool hidden_opengl = false;
    std::string stop_text;        // end once the console output holds this (or stop_when says so)...
    std::function<bool(const std::string &tty)> stop_when;
    uint32_t frames_after_stop = 2; // ...and this many frames more have passed,
    uint32_t max_frames = 900;    // or after this many frames in any case
    // Called at every frame after the host work, with the frame number (from 1) and the console
    // output so far: the place to set pad buttons (sio_set_pad_state_slot), which the BIOS reads at
    // this frame's VBlank.
    std::function<void(uint32_t frame, const std::string &tty)> on_frame;
    // Called once with the CPU context start-up prepared, right before the guest is entered.
    std::function<void(const CPUState &cpu)> before_guest;
};

struct BootRun {
    int exit_code = -1;    // start-up's
    uint32_t frames = 0;   // guest frames run
    bool stopped_on_text = false;
    std::string tty;       // the guest's console output
    std::vector<std::string> tty_lines() const;
};

BootRun boot_disc(const BootOptions &options);

// build/bin, where the executable, its BIOS, the demo disc and the title profile are.
std::string bin_dir();

// Writes a disc image of `files` (name on the disc -> contents) as name.bin and name.cue in the
// working directory, with raw Mode 2 sectors; answers the cue sheet's path.
std::string write_test_disc(const std::string &name, const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files);

// Makes the working directory the executable's folder for start-up (its mods root, licence and
// BIOS, the built-in one linked in).
void use_working_dir_as_exe_dir();
// A title profile in the working directory: [game] with the given id, local executable and disc,
// seeds, and `extra` appended verbatim (further tables); answers its absolute path.
std::string write_test_profile(const std::string &id, const std::string &exe_path, const std::string &disc,
                               const std::string &seeds, const std::string &extra = "");

} // namespace vtest
