// A folder that stands beside the executable for start-up run in the test process: the test
// writes game.toml, settings.toml and the like into it, and may give it a BIOS the start-up
// accepts (a 512 KiB image of its own with a built-in backend registered for it) and a disc.
#pragma once

#include "app/startup/host_paths.h"
#include "app/startup/startup.h"
#include "app/startup/startup_settings.h"
#include "core/bios_backend.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace startup_rig {

namespace fs = std::filesystem;

inline void write_text(const fs::path &p, const std::string &text)
{
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A minimal title profile: the given [game] extras and further tables appended.
inline std::string profile(const std::string &game_extra = "", const std::string &tables = "")
{
    return "[game]\nname = \"Rig Title\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n" +
           game_extra + "\n[recompiler]\nseeds = \"none.seeds\"\n" + tables;
}

class Rig {
public:
    fs::path exe = fs::absolute("exe");
    StartupSession s;

    Rig()
    {
        // The licence file makes this folder the root that the profile's relative paths resolve against.
        write_text(exe / "licenses/vandoriel-LICENSE", "licence");
        host_paths_set_exe_dir_for_tests(exe);
        g_headless = 1;
    }
    ~Rig() { host_paths_set_exe_dir_for_tests({}); }

    void write(const std::string &rel, const std::string &text) { write_text(exe / rel, text); }

    // A 512 KiB BIOS at bios/openbios.bin and a built-in backend registered for exactly it.
    void install_builtin_bios()
    {
        std::vector<uint8_t> rom(524288);
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + 1);
        fs::create_directories(exe / "bios");
        std::ofstream(exe / "bios/openbios.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(rom.data()), static_cast<std::streamsize>(rom.size()));
        static BiosImage image{};
        static BiosBackend backend{};
        image.rom_size = 524288;
        image.rom_crc32 = static_cast<uint32_t>(crc32(0L, rom.data(), static_cast<uInt>(rom.size())));
        image.name = "OPENBIOS";
        image.built_in = 1;
        image.shell_entry_anchor = 0x30000;
        backend.image = &image;
        ASSERT_EQ(psx_bios_register(&backend), 1);
    }

    // A cooked ISO image with SYSTEM.CNF booting the given serial; returns its absolute path.
    fs::path make_disc(const std::string &name = "disc.iso", const std::string &serial_file = "SLUS_000.01")
    {
        const std::string cnf = "BOOT = cdrom:\\" + serial_file + ";1\r\nTCB = 4\r\n";
        test_disc::write_file(exe / name,
                              test_disc::make_iso({{"SYSTEM.CNF", test_disc::Bytes(cnf.begin(), cnf.end())},
                                                   {serial_file, test_disc::Bytes(4096, 0)}},
                                                  "RIGDISC"));
        return exe / name;
    }

    // Start-up's preparation with the given arguments (the program name is added).
    void prepare(std::vector<std::string> args)
    {
        args_.assign({(exe / "vandoriel").string()});
        args_.insert(args_.end(), args.begin(), args.end());
        argv_.clear();
        for (std::string &a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        startup_prepare(s, static_cast<int>(args_.size()), argv_.data());
    }

    // Runs the phases up to and including the numbered one (1 title profile ... 6 machine, 7 host);
    // the exit code of the first that fails, else 0.
    int run_phases(int last)
    {
        int (*const phases[])(StartupSession &) = {startup_phase_title_profile, startup_phase_player_settings,
                                                    startup_phase_overrides,      startup_phase_launch,
                                                    startup_phase_video,          startup_phase_machine,
                                                    startup_phase_host};
        for (int i = 0; i < last && i < 7; ++i)
            if (int rc = phases[i](s)) return rc;
        return 0;
    }

private:
    std::vector<std::string> args_;
    std::vector<char *> argv_;
};

} // namespace startup_rig
