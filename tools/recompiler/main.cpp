// vandoriel-recomp: the MIPS-to-C recompiler run at build time.
//
//   vandoriel-recomp --flavour title|bios|overlay --out DIR --base NAME
//                    (--elf FILE | --exe FILE | --raw-rom FILE | --raw FILE --load ADDR)
//                    [--rom FILE] [--seeds FILE] [--prefix NAME] [--name TEXT] [--region ADDR]
//                    [--units N|auto] [--profile FILE] [--no-title-constants]
//                    [--discovery whole-image|reachable] [--trace] [--stats]
//
// Reads one guest image (a linked ELF with its symbols, a PS-X EXE, or a raw 512 KiB ROM), finds
// its functions, blocks and resume points, and writes C99 that follows the translated-code
// contract, with the image's dispatch tables and records (see emit.h for the files).
//
//   --flavour  title: the title image (func_XXXXXXXX, fixed table names, COP2, native run-on);
//              bios: a BIOS image (PREFIX_func_XXXXXXXX keyed by ROM/kernel address, checked
//              loads and stores, continuation stubs, kernel bodies, the backend record)
//              overlay: a native shard library's source (func_XXXXXXXX exports reaching the
//              runtime only through its service table), its range manifest and its file name
//   --raw      overlay: raw bytes that run at --load ADDR (an overlay as loaded into RAM)
//   --region   overlay: the overlay region base the library's file name carries (default: the
//              image's first page)
//   --rom      bios: the ROM file the image describes (digests; checked against the ELF's bytes);
//              taken from --raw-rom when that is the input
//   --seeds    further entries, one address per line ('#' starts a comment; the option may be
//              given more than once, one list each); a line
//              "block TARGET JUMP" names a block start (TARGET, reached by the indirect jump at
//              JUMP: a block of the function holding JUMP when it lies inside it, else an entry);
//              a line "patch START END" adds a kernel patch range (bios)
//   --prefix   bios: name prefix (default OpenBIOS); --name: the image's name (default: the
//              prefix in capitals for a BIOS, the base name for a title)
//   --units    number of function files to spread the code over by address (default 1; auto:
//              one per 4 KiB of code, at most 256)
//   --profile  title, overlay: the title profile (game.toml) whose site tables are compiled in;
//              its [recompiler] discovery is the default of --discovery
//   --no-title-constants  title: leave out the constants of the original title (its forced precise
//              slice), as for a title built from a player's own disc
//   --discovery  an image without function symbols (a PS-X EXE, a raw overlay): "reachable"
//              translates what control flow reaches from the entries found, "whole-image"
//              (default) also the plausible function starts the rest of the image points at or
//              holds between the code found
//   --trace    test builds only: every block end calls vandoriel_recomp_trace_block(ctx, next)
//   --stats    prints the guest instructions, functions and bytes of C the translation came to
//
// It prints one line saying how many entries each source gave ("discovery: ...").
//
// Exit code 0 on success; 1 with a message on stderr for bad input or a failed write.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "bios_layout.h"
#include "emit.h"
#include "image.h"

namespace {

int usage(const char *why)
{
    std::fprintf(stderr, "vandoriel-recomp: %s\n", why);
    std::fprintf(stderr,
                 "usage: vandoriel-recomp --flavour title|bios|overlay --out DIR --base NAME\n"
                 "       (--elf FILE | --exe FILE | --raw-rom FILE | --raw FILE --load ADDR)\n"
                 "       [--rom FILE] [--seeds FILE] [--prefix NAME] [--name TEXT] [--region ADDR]\n"
                 "       [--units N|auto] [--profile FILE] [--no-title-constants]\n"
                 "       [--discovery whole-image|reachable] [--trace] [--stats]\n");
    return 1;
}

int fail(const std::string &why)
{
    std::fprintf(stderr, "vandoriel-recomp: %s\n", why.c_str());
    return 1;
}

bool parse_u32(const std::string &text, uint32_t *out)
{
    if (text.empty()) return false;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

bool read_seeds(const std::string &path, recomp::Options *opt, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the seed list " + path;
        return false;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        uint32_t a = 0, b = 0;
        std::string s1, s2;
        if (first == "block") {
            if (!(words >> s1 >> s2) || !parse_u32(s1, &a) || !parse_u32(s2, &b)) {
                *error = path + ":" + std::to_string(n) + ": a block seed is \"block TARGET JUMP\"";
                return false;
            }
            opt->block_seeds.push_back({a, b});
        } else if (first == "patch") {
            if (!(words >> s1 >> s2) || !parse_u32(s1, &a) || !parse_u32(s2, &b) || b <= a) {
                *error = path + ":" + std::to_string(n) + ": a patch range is \"patch START END\" with START < END";
                return false;
            }
            opt->patch_ranges.push_back({a, b});
        } else if (parse_u32(first, &a)) {
            opt->seeds.push_back(a);
        } else {
            *error = path + ":" + std::to_string(n) + ": \"" + first + "\" is not an address";
            return false;
        }
    }
    return true;
}

// How many entries each source gave, the jump tables and their case blocks, and the block seeds
// that stayed blocks.
void print_discovery(const recomp::Program &p)
{
    std::string line = "discovery:";
    const char *sep = " ";
    for (size_t i = 0; i < size_t(recomp::Source::Count); i++) {
        if (!p.entries_from[i]) continue;
        line += sep + std::to_string(p.entries_from[i]) + " from " + recomp::source_name(recomp::Source(i));
        sep = ", ";
    }
    line += "; " + std::to_string(p.funcs.size()) + " functions, " + std::to_string(p.jump_tables.size()) +
            " jump tables with " + std::to_string(p.case_blocks) + " case blocks, " + std::to_string(p.seed_blocks) +
            " seed blocks, " + std::to_string(p.rows.size()) + " dispatch rows";
    if (p.gp) {
        char buf[32];
        std::snprintf(buf, sizeof buf, ", $gp 0x%08X", p.gp);
        line += buf;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    recomp::Options opt;
    recomp::EmitOptions eo;
    std::string flavour, elf, exe, raw, rom, name, raw_image, load, region, profile, discovery;
    std::vector<std::string> seeds;
    bool prefix_given = false, stats = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string units;
        bool ok = true;
        if (a == "--flavour") ok = value(&flavour);
        else if (a == "--out") ok = value(&eo.out_dir);
        else if (a == "--base") ok = value(&eo.base);
        else if (a == "--elf") ok = value(&elf);
        else if (a == "--exe") ok = value(&exe);
        else if (a == "--raw-rom") ok = value(&raw);
        else if (a == "--raw") ok = value(&raw_image);
        else if (a == "--load") ok = value(&load);
        else if (a == "--region") ok = value(&region);
        else if (a == "--rom") ok = value(&rom);
        else if (a == "--seeds") ok = value(&seeds.emplace_back());
        else if (a == "--prefix") ok = prefix_given = value(&opt.prefix);
        else if (a == "--name") ok = value(&name);
        else if (a == "--profile") ok = value(&profile);
        else if (a == "--discovery") ok = value(&discovery);
        else if (a == "--trace") eo.trace = true;
        else if (a == "--no-title-constants") eo.title_constants = false;
        else if (a == "--stats") stats = true;
        else if (a == "--units") {
            uint32_t n = 0;
            ok = value(&units) && (units == "auto" || (parse_u32(units, &n) && n >= 1 && n <= 256));
            if (!ok) return usage("--units takes a number from 1 to 256, or auto");
            eo.units = n;
        } else {
            return usage(("unknown option " + a).c_str());
        }
        if (!ok) return usage((a + " needs a value").c_str());
    }
    if (flavour != "title" && flavour != "bios" && flavour != "overlay")
        return usage("--flavour must be title, bios or overlay");
    opt.flavour = flavour == "bios" ? recomp::Flavour::Bios
                                    : (flavour == "overlay" ? recomp::Flavour::Overlay : recomp::Flavour::Title);
    const bool overlay = opt.flavour == recomp::Flavour::Overlay;
    if (eo.out_dir.empty() || eo.base.empty()) return usage("--out and --base are required");
    for (char c : eo.base)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return usage("--base must be a C identifier");
    for (char c : opt.prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return usage("--prefix must be a C identifier");
    if (prefix_given && opt.flavour != recomp::Flavour::Bios) return usage("--prefix applies to the bios flavour only");
    if (int(!elf.empty()) + int(!exe.empty()) + int(!raw.empty()) + int(!raw_image.empty()) != 1)
        return usage("give exactly one input: --elf, --exe, --raw-rom or --raw");
    if (!raw_image.empty() && !overlay) return usage("--raw applies to the overlay flavour only");
    if (!raw_image.empty() != !load.empty()) return usage("--raw and --load go together");
    if (!region.empty() && !overlay) return usage("--region applies to the overlay flavour only");
    if (overlay && eo.trace) return usage("--trace does not apply to the overlay flavour");
    if (!eo.title_constants && opt.flavour != recomp::Flavour::Title)
        return usage("--no-title-constants applies to the title flavour only");
    uint32_t load_addr = 0;
    if (!load.empty() && !parse_u32(load, &load_addr)) return usage("--load takes an address");
    if (!region.empty() && !parse_u32(region, &eo.region)) return usage("--region takes an address");
    eo.region_given = !region.empty();

    std::string error;
    recomp::GuestImage image;
    bool loaded = false;
    if (!elf.empty()) loaded = recomp::load_elf(elf, &image, &error), eo.source = elf;
    if (!exe.empty()) loaded = recomp::load_psx_exe(exe, &image, &error), eo.source = exe;
    if (!raw.empty()) loaded = recomp::load_raw_rom(raw, &image, &error), eo.source = raw;
    if (!raw_image.empty()) loaded = recomp::load_raw_image(raw_image, load_addr, &image, &error), eo.source = raw_image;
    if (!loaded) return fail(error);
    for (const std::string &list : seeds)
        if (!read_seeds(list, &opt, &error)) return fail(error);
    if (!profile.empty()) {
        if (opt.flavour == recomp::Flavour::Bios) return usage("--profile applies to the title and overlay flavours only");
        if (!recomp::load_site_table(profile, &eo.sites, &error, discovery.empty() ? &discovery : nullptr))
            return fail(error);
        eo.sites.shard = overlay;
    }
    if (!discovery.empty() && discovery != "whole-image" && discovery != "reachable")
        return usage("--discovery must be whole-image or reachable");
    if (discovery == "reachable") opt.discovery = recomp::Discovery::Reachable;

    if (opt.flavour == recomp::Flavour::Bios) {
        const std::string rom_path = rom.empty() ? raw : rom;
        if (rom_path.empty()) return fail("the bios flavour needs the ROM file (--rom)");
        if (!recomp::read_file(rom_path, &eo.rom)) return fail("cannot read " + rom_path);
        if (eo.rom.size() != 0x80000u)
            return fail(rom_path + ": a BIOS ROM is 524,288 bytes, this file has " + std::to_string(eo.rom.size()));
        if (!raw.empty()) {
            // A ROM without a link map: its boot shows where the kernel and the shell run.
            recomp::BiosLayout layout;
            if (!recomp::probe_bios_layout(eo.rom, &layout, &error)) return fail(raw + ": " + error);
            std::printf("layout: the boot ran %llu instructions before it started the shell\n",
                        (unsigned long long)layout.steps);
            std::printf("layout: kernel at RAM 0x%08X-0x%08X, copied from ROM offset 0x%05X\n", layout.kernel_ram,
                        layout.kernel_ram + layout.kernel_size, layout.kernel_rom);
            std::printf("layout: shell at RAM 0x%08X-0x%08X, copied from ROM offset 0x%05X, entered at 0x%08X\n",
                        layout.shell_ram, layout.shell_ram + layout.shell_size, layout.shell_rom, layout.shell_entry);
            std::printf("layout: %zu code addresses from the vectors, the boot's calls and pointers\n",
                        layout.seeds.size());
            std::fflush(stdout);
            recomp::apply_bios_layout(layout, eo.rom, &image, &opt);
        }
        // The translation must describe this very ROM: every piece's bytes sit at their load address.
        for (const recomp::Piece &pc : image.pieces) {
            const uint32_t off = (pc.load_addr & 0x1FFFFFFFu) - 0x1FC00000u;
            if (off >= 0x80000u || off + pc.size() > 0x80000u) continue;
            if (std::memcmp(eo.rom.data() + off, pc.bytes.data(), pc.size()) != 0)
                return fail(rom_path + " does not hold section " + pc.name + " of " + eo.source + " (a stale ROM?)");
        }
        eo.image_name = name;
        if (eo.image_name.empty())
            for (char c : opt.prefix) eo.image_name += char(std::toupper(static_cast<unsigned char>(c)));
    } else {
        if (!rom.empty()) return usage("--rom applies to the bios flavour only");
        eo.image_name = name.empty() ? eo.base : name;
    }

    recomp::find_auto_sites(image, &eo.sites);
    recomp::find_backdrop_sites(image, &eo.sites);
    recomp::Program program;
    if (!recomp::analyse(image, opt, &program, &error)) return fail(eo.source + ": " + error);
    for (const std::string &w : program.warnings) std::fprintf(stderr, "vandoriel-recomp: warning: %s\n", w.c_str());
    print_discovery(program);
    recomp::EmitStats st;
    if (!recomp::emit(program, eo, &error, &st)) return fail(error);
    if (stats)
        std::printf("vandoriel-recomp: %zu guest instructions, %zu functions, %zu bytes of C in %u units\n", st.instructions,
                    st.functions, st.c_bytes, st.units);
    return 0;
}
