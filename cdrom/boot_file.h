// The boot file of a disc, read on the host by the rules our BIOS's boot follows.
//
// Our BIOS boots a disc by reading SYSTEM.CNF from its root (the BOOT line naming a "cdrom:"
// executable, and TCB, EVENT and STACK in hexadecimal with their defaults), or PSX.EXE when the
// disc has no SYSTEM.CNF, as the console's BIOS does; it looks the file up through the ISO9660
// directories (letters in either case, ";1" versions and a bare trailing '.' ignored) and loads the
// PS-X EXE only when its header is sound, its code and BSS land in RAM a program may use (above the
// kernel's 64 KiB, below 2 MiB, off the shell's window) and the file holds all of its code. The
// same rules are kept here (bios/rom_boot.c, kernel_cdrom.c and kernel_exec.c hold the guest's
// side), so that what the title build translates and what start-up checks is the executable the
// BIOS runs. The shell's window is a parameter: it belongs to the BIOS image in use.
//
// Beyond the BIOS, the reader names the discs no PlayStation can boot: an image that is no data
// disc (no ISO9660 volume), a PlayStation 2 disc (its SYSTEM.CNF names BOOT2 and no BOOT).
//
// It also derives the identity the title build and start-up give a disc: the id from the boot
// file's name in the serial form (SLUS_012.34 is SLUS-01234), else from the name and the
// executable's SHA-256, and the region the executable's header text names.
//
// Nothing here prints or throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PS1 { class ISOReader; }

namespace VandorielV4 {

// SYSTEM.CNF as the boot reads it: at most 2047 bytes, up to the first NUL.
struct SystemCnf {
    bool has_boot = false;   // a BOOT line whose value starts with "cdrom:"
    std::string boot;        // that value as written, at most 95 characters ("cdrom:\SLUS_012.34;1")
    bool has_boot2 = false;  // a BOOT2 line: what a PlayStation 2 disc boots
    bool well_formed = true; // TCB, EVENT and STACK hexadecimal, TCB 1-32 and EVENT at most 256
    uint32_t tcb = 4, events = 16, stack = 0x801FFF00u;
};
SystemCnf parse_system_cnf(const std::string &text);

// Where the BIOS in use keeps code of its own in RAM, which no program may load over.
struct BootRamWindow {
    uint32_t lo = 0;   // physical address
    uint32_t size = 0; // 0: none
};

enum class BootProblem {
    None,
    CannotOpen,   // the image cannot be read as a disc (a sector it holds cannot be given, say)
    NotDataDisc,  // no ISO9660 volume
    Ps2Disc,      // SYSTEM.CNF names BOOT2 only
    NoBootFile,   // neither SYSTEM.CNF nor PSX.EXE
    CnfUnreadable,
    CnfNoBoot,    // SYSTEM.CNF names no cdrom: BOOT executable
    CnfMalformed,
    BootMissing,  // the boot file is not on the disc
    NotExe,       // no PS-X EXE header
    NotLoadable,  // code or BSS where no program may be loaded
    Truncated,    // the file holds less code than its header says
};

struct DiscBoot {
    BootProblem problem = BootProblem::None;
    std::string message;        // the problem in words (empty when there is none)
    bool from_system_cnf = false; // false: PSX.EXE, booted without SYSTEM.CNF
    std::string boot_path;      // as the BIOS loads it: "cdrom:\SLUS_012.34;1"
    std::string file_name;      // its last component without the version: "SLUS_012.34"
    std::string volume_id;      // the ISO9660 volume identifier, trailing blanks removed
    std::vector<uint8_t> exe;   // the whole file (header and code)
    SystemCnf cnf;
    bool ok() const { return problem == BootProblem::None; }
};

// The most of a boot executable's file that the boot reads: its 2048-byte header and code filling
// all of the 2 MiB of RAM. A disc's directory entry claiming more is read only that far; a file
// larger than this holds no more of a program.
inline constexpr uint32_t kBootExeLargestFile = 2048 + 0x200000;

// Reads the boot file of the disc image at `disc` (cue sheet, plain image or CHD).
DiscBoot read_disc_boot(const std::string &disc, const BootRamWindow &reserved);
DiscBoot read_disc_boot(PS1::ISOReader &reader, const BootRamWindow &reserved);

// Checks a PS-X EXE file as the BIOS's load does; the problem and its words (None, "" when sound).
BootProblem check_boot_exe(const std::vector<uint8_t> &file, const BootRamWindow &reserved, std::string *message);

// The load address, code size and entry point of a checked executable's header.
struct BootExeLayout {
    uint32_t entry = 0, load = 0, size = 0, stack = 0;
};
BootExeLayout boot_exe_layout(const std::vector<uint8_t> &file);

// The title id of a boot file: "SLUS-01234" for SLUS_012.34 (four letters, '_', three digits,
// '.', two digits, in either case), else the name without its extension in capitals, letters and
// digits only ("TITLE" when none are left), '-' and the first 8 hex digits (capitals) of the
// executable's SHA-256.
std::string title_id_for_boot(const std::string &file_name, const std::vector<uint8_t> &exe);

// What an id of the second form names of its executable: the 8 hex digits after its '-' (in
// capitals), when the id is letters and digits, '-' and 8 hex digits; else empty (a serial, or an
// id of the player's own making).
std::string title_id_exe_tag(const std::string &id);
// The executable's part of such an id: the first 8 hex digits (capitals) of its SHA-256.
std::string exe_tag(const std::vector<uint8_t> &exe);

// The region the executable's header text names ("NTSC-U" for North America, "NTSC-J" for Japan,
// "PAL" for Europe), or empty.
std::string region_from_exe_header(const std::vector<uint8_t> &exe);

} // namespace VandorielV4
