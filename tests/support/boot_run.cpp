// In-process boot runs for tests (see boot_run.h).

#include "tests/support/boot_run.h"

#include "app/frontend/host_frame.h"
#include "app/startup/host_paths.h"
#include "app/startup/startup.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "tests/support/test_disc_builder.h"

#include <climits>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vtest {

namespace {

// Shared by boot_disc and the callbacks, because on_vblank takes no arguments. Both pointers refer
// to objects that live only as long as the boot_disc call, so one run at a time can use it.
struct Live {
    const BootOptions *options = nullptr;
    BootRun *run = nullptr;
    uint64_t tty_seen = 0;
    uint32_t stop_frame = 0; // frame at which to end, 0 = not decided yet
    bool ending = false;
};

Live s_live;

void pump_tty()
{
    // The first call only asks for the running total; the buffer then holds just the bytes added
    // since the last pump. With 100 seen and a total of 140, 40 bytes are fetched and appended.
    uint64_t total = 0;
    psx_guest_tty_snapshot(nullptr, 0, &total);
    if (total <= s_live.tty_seen) return;
    std::string buf(static_cast<size_t>(total - s_live.tty_seen), '\0');
    const size_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), &total);
    s_live.run->tty.append(buf.data(), n);
    s_live.tty_seen = total;
}

void on_vblank()
{
    sdl_vblank_present();
    // Pumped before on_frame and the stop checks, so both see the text printed up to this frame.
    pump_tty();
    BootRun &run = *s_live.run;
    const BootOptions &opt = *s_live.options;
    ++run.frames;
    if (opt.on_frame) opt.on_frame(run.frames, run.tty);
    // Frames may still arrive after the end was requested: they are counted and reported, but the
    // request is not repeated.
    if (s_live.ending) return;
    const bool stop = (!opt.stop_text.empty() && run.tty.find(opt.stop_text) != std::string::npos) ||
                      (opt.stop_when && opt.stop_when(run.tty));
    // The stop frame is fixed at the first match. A match at frame 120 with frames_after_stop = 30
    // ends the run at 150, or at max_frames if that comes first; with 0 it ends in this same call.
    if (!s_live.stop_frame && stop) {
        run.stopped_on_text = true;
        s_live.stop_frame = run.frames + opt.frames_after_stop;
    }
    if (run.frames >= opt.max_frames || (s_live.stop_frame && run.frames >= s_live.stop_frame)) {
        s_live.ending = true;
        psx_request_return_to_lobby();
    }
}

void wrap_vblank(StartupSession &session, void *)
{
    if (s_live.options->before_guest) s_live.options->before_guest(session.cpu);
    gpu_set_vblank_callback(on_vblank);
}

std::string self_path()
{
    // readlink does not terminate the string, so the length it returns sets the end.
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("vandoriel");
}

} // namespace

std::vector<std::string> BootRun::tty_lines() const
{
    // Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", ""
    // and "b".
    std::vector<std::string> lines;
    std::istringstream in(tty);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

BootRun boot_disc(const BootOptions &options)
{
    BootRun run;
    // Overwrites existing values, and they stay set in the process after the run.
    for (const auto &[name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    s_live = Live{&options, &run, 0, 0, false};
    // The executable's own path: start-up finds the built-in BIOS, settings and profile beside it.
    namespace fs = std::filesystem;
    std::vector<std::string> args = {self_path(), "--headless", "--memcard-dir", fs::current_path().string(),
                                     "--disc", fs::absolute(options.disc).string()};
    if (options.hidden_opengl) args.insert(args.begin() + 2, {"--renderer", "opengl", "--headless-opengl"});
    if (!options.game.empty()) args.insert(args.end(), {"--game", fs::absolute(options.game).string()});
    // The pointers refer into the strings of args, so they are taken only after the last insert,
    // which could move them.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    startup_set_before_guest_hook(wrap_vblank, nullptr);
    run.exit_code = startup_main(static_cast<int>(args.size()), argv.data());
    // Collects what the guest printed after the last vblank.
    pump_tty();
    startup_set_before_guest_hook(nullptr, nullptr);
    return run;
}

std::string bin_dir()
{
    return VANDORIEL_BIN_DIR;
}

std::string write_test_disc(const std::string &name,
                            const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files)
{
    const test_disc::Bytes iso = test_disc::make_iso(files, "VANDORIEL_TEST");
    test_disc::write_file(name + ".bin", test_disc::wrap_mode2_form1(iso));
    test_disc::write_text(name + ".cue", "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return name + ".cue";
}

std::string write_test_profile(const std::string &id, const std::string &exe_path, const std::string &disc,
                               const std::string &seeds, const std::string &extra)
{
    namespace fs = std::filesystem;
    // The extra text follows the [recompiler] table, so keys placed before a table header of their
    // own would land in that table.
    const auto abs = [](const std::string &p) { return fs::absolute(p).string(); };
    const fs::path path = fs::absolute("game.toml");
    test_disc::write_text(path.string(), "[game]\nname = \"" + id + "\"\nid = \"" + id + "\"\nexe = \"" + abs(exe_path) +
                                             "\"\ndisc = \"" + abs(disc) + "\"\n\n[recompiler]\nseeds = \"" + abs(seeds) +
                                             "\"\n\n" + extra);
    return path.string();
}

void use_working_dir_as_exe_dir()
{
    namespace fs = std::filesystem;
    host_paths_set_exe_dir_for_tests(fs::current_path());
    test_disc::write_text("licenses/vandoriel-LICENSE", "licence");
    fs::create_directories("bios");
    // Throws if the link already exists, so call this once per working directory.
    fs::create_symlink(bin_dir() + "/bios/openbios.bin", "bios/openbios.bin");
}

} // namespace vtest
