// vandoriel-title: the first step of scripts/build-title.sh, which builds an executable for the
// title on a player's own disc.
//
//   vandoriel-title --disc DISC --out DIR --stage STAGE [--game PROFILE] [--pad-script FILE]
//   vandoriel-title --disc DISC --print-id
//
// Reads the disc (a cue sheet, plain image or CHD, or a bare PS-X EXE) by our BIOS's boot rules
// (cdrom/boot_file.h) and refuses what our BIOS could not boot, and an image start-up's
// identification refuses as unreadable (cdrom/disc_id.h), naming the disc and the problem.
// Otherwise it fills STAGE, a folder of its own, with what the rest of the build needs:
//
//   boot.exe     the boot executable, which the recompiler translates
//   game.toml    the title profile: PROFILE when given, else the one DIR holds from an earlier
//                build (the player may have edited it), else one written from the disc
//   SEEDS        the seed list the profile names, from PROFILE's folder or DIR, else a new one
//   translations/ the tables of PROFILE's folder (none for a written profile)
//   files a given profile names beside itself (its local executable), so it reads in DIR alike
//   title.pad    FILE, the pad script of the seeding pass, checked first by the rules headless-run
//                reads it by (a line it cannot read is refused, naming FILE and the line, with exit
//                code 2) and read once, so that a pipe's presses reach the pass too
//
// and writes what it found as KEY=VALUE lines to STAGE/facts (id, name, disc, boot, bare,
// disc_file, seeds, units); progress goes to standard output, problems to standard error. Exit
// code 0, or 1 with the reason (nothing useful in STAGE then), 2 for bad arguments. With --print-id
// it only checks the disc and prints its id (id=...), which names the default DIR.
//
// The disc is never read whole: the disc reader refuses a file larger than a CD holds from its
// size, before any of it is read, and reads a disc a sector at a time; a bare executable is read no
// further than its header's code (it may be padded past it) and a program filling RAM; a seed list
// is copied a piece at a time up to a bound no list of code addresses reaches. So the build's
// memory stays small whatever the file.
//
// A written profile gives the title's id (from the boot file's name, see title_id_for_boot), its
// name (the volume id, else the boot file's name), its region (the executable's header text, else
// NTSC-U, which is said), the disc, no executable (start-up reads the boot file from the disc),
// our BIOS, the overlay cache, no site tables, and pads as the console powers them up (digital).
// A bare executable is put on a disc of its own by the script (disc_file names it), which the
// profile names relative to DIR.

#include "bios/openbios_image.h"
#include "cdrom/boot_file.h"
#include "cdrom/disc_id.h"
#include "config/game_config.h"
#include "core/host_file.h"
#include "tests/tools/headless-run/pad_script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char kSeedsName[] = "title.seeds";

std::string g_disc_label; // the disc as the player named it, in messages

int usage(const char *why)
{
    std::fprintf(stderr,
                 "build-title: %s\nusage: vandoriel-title --disc DISC --out DIR --stage STAGE [--game PROFILE] "
                 "[--pad-script FILE]\n",
                 why);
    return 2;
}

int refuse(const std::string &why)
{
    std::fprintf(stderr, "build-title: %s: %s\n", g_disc_label.c_str(), why.c_str());
    return 1;
}

// A file of the player's other than the disc that the build cannot take, named by why.
int refuse_input(const std::string &why)
{
    std::fprintf(stderr, "build-title: %s\n", why.c_str());
    return 1;
}

void note(const std::string &what)
{
    std::printf("build-title: %s\n", what.c_str());
    std::fflush(stdout);
}

std::vector<uint8_t> read_all(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_all(const fs::path &p, const void *data, size_t n)
{
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

bool write_text(const fs::path &p, const std::string &text) { return write_all(p, text.data(), text.size()); }

// A TOML basic string.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool starts_with_magic(const std::vector<uint8_t> &b) { return b.size() >= 8 && std::memcmp(b.data(), "PS-X EXE", 8) == 0; }

// How much of a bare PS-X EXE's file the load reads, from its header: the header and the code it
// gives, never more than a program filling RAM (a header giving more is refused by the load's own
// check). A file may run on past that, padded to a sector or a block: the padding is not read.
uint64_t bare_exe_extent(const std::vector<uint8_t> &header)
{
    const VandorielV4::BootExeLayout l = VandorielV4::boot_exe_layout(header);
    return std::min<uint64_t>(2048ull + l.size, VandorielV4::kBootExeLargestFile);
}

// A seed list names code addresses, one a line: at most every word of a program filling RAM, some
// 512 Ki lines or 6 MiB of text. A file larger than this is no seed list.
constexpr uint64_t kLargestSeedList = 64ull << 20;

// Copies the seed list at from to `to` a piece at a time; false with *why when it is larger than
// kLargestSeedList (from its size, or as it is read) or cannot be written. A list that cannot be
// opened is copied as an empty one.
bool copy_seed_list(const fs::path &from, const fs::path &to, std::string *why)
{
    std::ifstream in(from, std::ios::binary);
    std::error_code ec;
    const uintmax_t size = fs::file_size(from, ec);
    const auto too_large = [&] {
        *why = "the seed list " + from.string() + " is larger than " + std::to_string(kLargestSeedList) +
               " bytes, far more than a list of every word of a program filling RAM";
        return false;
    };
    if (!ec && size > kLargestSeedList) return too_large();
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::vector<char> piece(size_t(1) << 16);
    for (uint64_t copied = 0; in;) {
        in.read(piece.data(), std::streamsize(piece.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        copied += uint64_t(got);
        if (copied > kLargestSeedList) return too_large();
        out.write(piece.data(), got);
    }
    if (!out.flush()) {
        *why = "cannot write " + to.string();
        return false;
    }
    return true;
}

// The name a bare executable gets on its disc: its own when ISO9660 level 1 takes it unchanged
// (eight letters, digits or '_', an extension of at most three), else PSX.EXE.
std::string disc_name_for(const std::string &file)
{
    std::string up;
    for (char c : file) up += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    const size_t dot = up.find('.');
    const std::string stem = up.substr(0, dot), ext = dot == std::string::npos ? "" : up.substr(dot + 1);
    const auto ok = [](const std::string &part, size_t most) {
        if (part.size() > most) return false;
        for (char c : part)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
        return true;
    };
    if (!stem.empty() && ok(stem, 8) && ok(ext, 3) && (dot == std::string::npos || !ext.empty())) return up;
    return "PSX.EXE";
}

std::string written_profile(const std::string &id, const std::string &name, const std::string &region,
                            const std::string &disc)
{
    return "# The title profile of " + id + ", written by scripts/build-title.sh from its disc. Edit it and run\n"
           "# the build again to change the translation; the run reads it too.\n"
           "#\n"
           "# No exe: start-up reads the boot executable SYSTEM.CNF names from the disc, its layout from\n"
           "# its header. No widescreen or draw-distance tables: none are known for this title.\n"
           "\n[game]\n"
           "name = " + quoted(name) + "\n"
           "id = " + quoted(id) + "\n"
           "region = " + quoted(region) + "\n"
           "disc = " + quoted(disc) + "\n"
           "\n[recompiler]\n"
           "# Where code discovery starts besides the entry point (one address a line), and what is\n"
           "# translated: \"whole-image\" or \"reachable\".\n"
           "seeds = " + quoted(kSeedsName) + "\n"
           "discovery = \"whole-image\"\n"
           "\n[runtime]\n"
           "openbios = true\n"
           "overlay_cache = true\n"
           "\n[controller]\n"
           "# As the console powers the pads up: a DualShock starts digital.\n"
           "p1_device = \"keyboard\"\n"
           "default_mode = \"digital\"\n";
}

const char kSeedsText[] = "# Code addresses the recompiler starts discovery from, one a line ('#' starts a comment),\n"
                          "# besides the entry point and what it finds by itself.\n";

// A file a profile names, copied into STAGE at the same place relative to it when it lies in the
// profile's folder (nothing outside the folder is copied).
void copy_beside(const fs::path &root, const fs::path &file, const fs::path &stage)
{
    std::error_code ec;
    if (file.empty() || !VandorielV4::host_is_regular_file(file)) return;
    const fs::path rel = file.lexically_relative(root);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return;
    fs::create_directories((stage / rel).parent_path(), ec);
    fs::copy_file(file, stage / rel, fs::copy_options::overwrite_existing, ec);
}

} // namespace

int main(int argc, char **argv)
{
    std::string disc_arg, out_arg, stage_arg, game_arg, pad_arg;
    bool print_id = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--print-id") {
            print_id = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing the value of " + a).c_str());
        if (a == "--disc") disc_arg = argv[++i];
        else if (a == "--out") out_arg = argv[++i];
        else if (a == "--stage") stage_arg = argv[++i];
        else if (a == "--game") game_arg = argv[++i];
        else if (a == "--pad-script") pad_arg = argv[++i];
        else return usage(("unknown argument " + a).c_str());
    }
    if (disc_arg.empty() || (!print_id && (out_arg.empty() || stage_arg.empty())))
        return usage("--disc, and --out and --stage or --print-id, are required");
    g_disc_label = disc_arg;
    const fs::path disc = fs::absolute(disc_arg).lexically_normal();
    const fs::path out = print_id ? fs::path() : fs::absolute(out_arg).lexically_normal();
    const fs::path stage = print_id ? fs::path() : fs::absolute(stage_arg).lexically_normal();
    const VandorielV4::BootRamWindow shell{OPENBIOS_SHELL_RAM_START, OPENBIOS_SHELL_SIZE};

    // The pad script is read first and once (a pipe gives its presses only once), and checked as
    // the seeding pass reads it, so that a line the pass could not read stops every build.
    std::string pad_text;
    if (!pad_arg.empty()) {
        std::vector<pad_script::Press> presses;
        std::string refusal;
        if (!pad_script::read(pad_arg, &pad_text, &presses, &refusal)) {
            std::fprintf(stderr, "build-title: %s\n", refusal.c_str());
            return 2;
        }
    }

    std::string why;
    if (!VandorielV4::host_is_regular_file(disc, &why)) return refuse(why.empty() ? "not a file" : why);

    // A bare PS-X EXE, or a disc.
    VandorielV4::DiscBoot boot;
    bool bare = false;
    {
        std::ifstream in;
        uint64_t size = 0;
        if (!VandorielV4::host_open_stream(disc, in, &size, &why)) return refuse(why);
        const auto read_to = [&](uint64_t n) {
            boot.exe.resize(size_t(std::min(n, size)));
            in.clear();
            in.seekg(0);
            in.read(reinterpret_cast<char *>(boot.exe.data()), std::streamsize(boot.exe.size()));
            return uint64_t(in.gcount()) == boot.exe.size();
        };
        // The header; anything else is a disc, which the disc reader opens.
        if (!read_to(2048)) return refuse("the file cannot be read");
        if (starts_with_magic(boot.exe)) {
            bare = true;
            if (!read_to(bare_exe_extent(boot.exe))) return refuse("the executable cannot be read");
            boot.file_name = disc.filename().string();
            boot.boot_path = "cdrom:\\" + disc_name_for(boot.file_name) + ";1";
            if (VandorielV4::check_boot_exe(boot.exe, shell, &why) != VandorielV4::BootProblem::None)
                return refuse("the executable cannot be loaded: " + why);
        }
    }
    if (!bare) {
        if (!print_id) note("reading " + disc_arg);
        // The disc reader's sentences name the image by its full path; the line names it once, as
        // the player named it.
        const auto named_once = [reader_head = disc.string() + ": "](std::string message) {
            for (size_t at = message.find(reader_head); at != std::string::npos; at = message.find(reader_head, at))
                message.erase(at, reader_head.size());
            return message;
        };
        boot = VandorielV4::read_disc_boot(disc.string(), shell);
        if (!boot.ok()) return refuse(named_once(boot.message));
        // Start-up identifies the disc before it plays it, and reads more of it than the boot does
        // (the sectors it scans for the serial): an image whose sectors it cannot read is refused
        // here as start-up refuses it.
        const VandorielV4::DiscIdentity id = VandorielV4::identify_disc(disc, "", 0, false, false, nullptr);
        if (id.image_unreadable) return refuse(named_once(id.error));
    }
    if (print_id) {
        std::printf("id=%s\n", VandorielV4::title_id_for_boot(boot.file_name, boot.exe).c_str());
        return 0;
    }
    const VandorielV4::BootExeLayout layout = VandorielV4::boot_exe_layout(boot.exe);
    note("boot file " + boot.boot_path + (boot.from_system_cnf || bare ? "" : " (the disc has no SYSTEM.CNF)") + ": " +
         std::to_string(layout.size) + " bytes at 0x" + [&] {
             char h[9];
             std::snprintf(h, sizeof h, "%08X", layout.load);
             return std::string(h);
         }());

    std::error_code ec;
    fs::create_directories(stage, ec);
    if (!write_all(stage / "boot.exe", boot.exe.data(), boot.exe.size())) return refuse("cannot write into " + stage.string());

    std::string id = VandorielV4::title_id_for_boot(boot.file_name, boot.exe);
    std::string name = !boot.volume_id.empty() ? boot.volume_id : boot.file_name;
    std::string seeds = kSeedsName;
    const std::string disc_file = bare ? "disc.iso" : "";
    try {
        if (!game_arg.empty()) {
            // The player's profile: the build uses its seeds and its translation tables, and DIR
            // gets it with the files it names beside itself.
            const fs::path game = fs::absolute(game_arg);
            const VandorielV4::GameConfig cfg = VandorielV4::load_game_config(game);
            const std::vector<uint8_t> text = read_all(cfg.config_path);
            if (!write_all(stage / "game.toml", text.data(), text.size())) return refuse("cannot write the profile");
            copy_beside(cfg.project_root, cfg.exe_path, stage);
            if (!cfg.seeds.empty()) {
                seeds = cfg.seeds.filename().string();
                if (!copy_seed_list(cfg.seeds, stage / seeds, &why)) return refuse_input(why);
            }
            const fs::path tables = cfg.project_root / "translations";
            if (fs::is_directory(tables, ec)) fs::copy(tables, stage / "translations", fs::copy_options::recursive, ec);
            if (!cfg.id.empty()) id = cfg.id;
            name = cfg.name;
            note("title profile " + cfg.config_path.string());
        } else if (VandorielV4::host_is_regular_file(out / "game.toml")) {
            // The profile an earlier build wrote, which the player may have edited since.
            const VandorielV4::GameConfig cfg = VandorielV4::load_game_config(out / "game.toml");
            fs::copy_file(out / "game.toml", stage / "game.toml", fs::copy_options::overwrite_existing, ec);
            if (!cfg.seeds.empty()) seeds = cfg.seeds.filename().string();
            if (!cfg.id.empty()) id = cfg.id;
            name = cfg.name;
            note("title profile " + (out / "game.toml").string() + " (from an earlier build; delete it to write a new one)");
        } else {
            std::string region = VandorielV4::region_from_exe_header(boot.exe);
            if (region.empty()) {
                region = "NTSC-U";
                note("region: the executable's header names none; NTSC-U");
            } else {
                note("region " + region + " (from the executable's header)");
            }
            if (!write_text(stage / "game.toml", written_profile(id, name, region, bare ? disc_file : disc.string())))
                return refuse("cannot write the profile");
            note("title profile written for " + id + " (" + name + ")");
        }
    } catch (const std::exception &e) {
        return refuse(std::string("the title profile cannot be read: ") + e.what());
    }
    if (!fs::exists(stage / seeds)) {
        if (!VandorielV4::host_is_regular_file(out / seeds)) write_text(stage / seeds, kSeedsText);
        else if (!copy_seed_list(out / seeds, stage / seeds, &why)) return refuse_input(why);
    }
    if (!pad_arg.empty() && !write_text(stage / "title.pad", pad_text)) return refuse("cannot write into " + stage.string());

    // The translation spreads over one C file per 4 KiB of code (each byte of code becomes some
    // 200 bytes of C, and gcc takes about a minute a megabyte at -O2), at most 64, so the compile
    // runs them side by side.
    const uint32_t units = std::min<uint32_t>(64, layout.size / 4096u + 1);
    const std::string facts = "id=" + id + "\nname=" + name + "\ndisc=" + (bare ? std::string() : disc.string()) +
                              "\nboot=" + boot.boot_path + "\nbare=" + (bare ? "1" : "0") + "\ndisc_file=" + disc_file +
                              "\nseeds=" + seeds + "\nunits=" + std::to_string(units) + "\n";
    if (!write_text(stage / "facts", facts)) return refuse("cannot write into " + stage.string());
    return 0;
}
