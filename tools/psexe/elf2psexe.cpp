// elf2psexe: turns a linked guest ELF into a PS-X EXE, after checking that its code is MIPS I.
//
//   elf2psexe [--stack ADDR] IN.elf OUT.exe
//   elf2psexe --check-only IN.elf
//   elf2psexe --seeds IN.elf OUT.seeds
//   elf2psexe --sites IN.elf [MORE.elf ...] BASE.toml OUT.toml
//
// The PS-X EXE is the 2048-byte header ("PS-X EXE", entry pc, load address, text size, bss) and the
// loaded image padded to a multiple of 2048 bytes, so the file is exactly 2048 + text size bytes.
// The image is every allocated, loaded section (the linker script makes them contiguous); bss comes
// from the __bss_start and _end symbols.
//
// The check decodes every word of every executable section and refuses anything outside the MIPS I
// instructions an R3000A with a GTE runs: Debian's cross compiler defaults to MIPS32r2, and one
// stray instruction from a wrong flag or a prebuilt object would only fail much later at run time.
// The check is the decoder's own (core/mips_decode), the one the interpreter and recompiler share.
//
// The seed list is what code discovery of the recompiler starts from: the entry point, then every
// function symbol of the program (callbacks that are reached only through pointers included), one
// address per line.
//
// The site tables are what the title profile tells the widescreen runtime and the draw-distance
// clamp about the program's own code: OUT.toml is BASE.toml followed by the tables made from the
// site labels of the program and of the overlays it loads (each linked on its own, MORE.elf), with
// the plain lists joining BASE.toml's own [widescreen.cull] and [netplay] tables when it has them,
// so they follow the code whenever it changes. A site label names the
// instruction it stands on and says what kind of site it is, with the kind's parameters, parts
// separated by two underscores and a tag last that keeps labels apart:
//   vsite__KIND__TAG                  KIND a plain list of [widescreen.cull] (slti, bltz, bias_lower,
//                                     ...: the key without "_sites"), or backdrop ([widescreen.
//                                     backdrop] x_sites), local_viewport_width ([netplay]
//                                     local_viewport_width_sites), sprite_tag ([widescreen]
//                                     sprite_tag_funcs: the label stands on a function's first
//                                     instruction), angle or signed_x_bound (address and the word
//                                     found there)
//   vsite__keep__RESULT__TAG          [[widescreen.cull.keep]] with result 0 or 1
//   vsite__scale__rs|rt__HALF__TAG    [[widescreen.cull.scale]] with the operand and half extent
//   vsite__masked_reject__MASK__TAG   [[widescreen.cull.masked_reject]] with the reject mask
//   vsite__clamp__REG__MAX__TAG       [[draw_distance.clamp]] (a negative MAX is written nNNN)
//   vsite__aspect_cone__TAG           [[widescreen.cull.aspect_cone.sites]] (an SLTI: its immediate is
//                                     the cosine threshold, the registers are the cone's, which
//                                     BASE.toml gives in [widescreen.cull.aspect_cone])

#include "elf32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using guest_elf::Elf;

const char kTool[] = "elf2psexe";

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

bool write_exe(const Elf &elf, const std::string &out_path, uint32_t stack)
{
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto &s : elf.sections()) {
        if (!(s.flags & guest_elf::kShfAlloc) || s.type == guest_elf::kShtNobits || s.size == 0) continue;
        lo = std::min(lo, s.addr);
        hi = std::max(hi, s.addr + s.size);
    }
    if (lo > hi) return elf.fail("no loadable sections");
    const uint32_t text_size = (hi - lo + 2047) & ~2047u;
    std::vector<uint8_t> file(2048 + text_size, 0);
    for (const auto &s : elf.sections()) {
        if (!(s.flags & guest_elf::kShfAlloc) || s.type == guest_elf::kShtNobits || s.size == 0) continue;
        std::memcpy(file.data() + 2048 + (s.addr - lo), elf.data(s), s.size);
    }
    std::memcpy(file.data(), "PS-X EXE", 8);
    put32(file, 0x10, elf.entry());
    put32(file, 0x18, lo);
    put32(file, 0x1C, text_size);
    uint32_t bss_lo = 0, bss_hi = 0;
    if (elf.symbol("__bss_start", bss_lo) && elf.symbol("_end", bss_hi) && bss_hi > bss_lo) {
        put32(file, 0x28, bss_lo);
        put32(file, 0x2C, bss_hi - bss_lo);
    }
    put32(file, 0x30, stack);
    const char tag[] = "Built by the Vandoriel guest toolchain";
    std::memcpy(file.data() + 0x4C, tag, sizeof tag - 1);
    return guest_elf::write_file_atomic(out_path, file.data(), file.size(), kTool);
}

bool write_seeds(const Elf &elf, const std::string &out_path)
{
    std::set<uint32_t> funcs;
    for (const auto &sym : elf.symbols())
        if (sym.type == guest_elf::kSttFunc && sym.value) funcs.insert(sym.value);
    std::string text = "# Code-discovery seeds: the entry point, then every function of the program.\n";
    char line[32];
    std::snprintf(line, sizeof line, "0x%08X\n", elf.entry());
    text += line;
    for (uint32_t a : funcs) {
        if (a == elf.entry()) continue;
        std::snprintf(line, sizeof line, "0x%08X\n", a);
        text += line;
    }
    return guest_elf::write_file_atomic(out_path, text.data(), text.size(), kTool);
}

std::vector<std::string> split_label(const std::string &name)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    for (size_t at; (at = name.find("__", pos)) != std::string::npos; pos = at + 2) parts.push_back(name.substr(pos, at - pos));
    parts.push_back(name.substr(pos));
    return parts;
}

bool parse_number(const std::string &text, long long *out)
{
    if (text.empty()) return false;
    const bool negative = text[0] == 'n';
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str() + (negative ? 1 : 0), &end, 0);
    if (*end) return false;
    *out = negative ? -v : v;
    return true;
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}

const std::set<std::string> kPlainKinds = {"bias", "slti", "range", "bias_lower", "slti_lower", "negsub", "vxrange",
                                           "depth", "plane_nx", "xclip_load", "bltz", "bgez", "branch_keep",
                                           "clip_edge_x_load"};

// Puts key lines into BASE.toml's own table `header` when it has one (a table is written once in
// TOML), else into a table of their own at the end.
void add_to_table(std::string &out, const std::string &header, const std::string &lines)
{
    if (lines.empty()) return;
    size_t at = out.rfind("\n" + header);
    if (at != std::string::npos) ++at;
    else if (out.starts_with(header)) at = 0;
    if (at != std::string::npos) out.insert(at + header.size(), lines);
    else out += "\n" + header + lines;
}

bool write_sites(const std::vector<Elf> &elves, const std::string &base_path, const std::string &out_path)
{
    std::ifstream in(base_path, std::ios::binary);
    if (!in) return elves.front().fail("cannot read " + base_path);
    std::ostringstream text;
    text << in.rdbuf();
    std::map<std::string, std::set<uint32_t>> plain;
    std::map<uint32_t, std::string> records; // by address: the TOML of one record table
    std::set<uint32_t> seen;
    for (const Elf &elf : elves) {
        // The instruction word at a guest address, from the section holding it.
        auto word_at = [&](uint32_t a, uint32_t *w) {
            for (const auto &sec : elf.sections()) {
                if (!(sec.flags & guest_elf::kShfExec) || a < sec.addr || a + 4 > sec.addr + sec.size) continue;
                std::memcpy(w, elf.data(sec) + (a - sec.addr), 4);
                return true;
            }
            return false;
        };
        for (const auto &sym : elf.symbols()) {
            if (sym.name.rfind("vsite__", 0) != 0) continue;
            const std::vector<std::string> p = split_label(sym.name);
            const std::string &kind = p.size() >= 3 ? p[1] : std::string();
            uint32_t w = 0;
            if (!word_at(sym.value, &w)) return elf.fail(sym.name + " does not label an instruction");
            if (!seen.insert(sym.value).second) return elf.fail(sym.name + ": another site label names the same instruction");
            const std::string site = "address = " + hex(sym.value) + "\nexpected = " + hex(w) + "\n";
            long long a = 0, b = 0;
            if (p.size() == 3 && kPlainKinds.count(kind)) {
                plain[kind + "_sites"].insert(sym.value);
            } else if (p.size() == 3 && (kind == "backdrop" || kind == "local_viewport_width" || kind == "sprite_tag")) {
                plain[kind].insert(sym.value);
            } else if (p.size() == 3 && kind == "aspect_cone") {
                records[sym.value] = "[[widescreen.cull.aspect_cone.sites]]\n" + site;
            } else if (p.size() == 3 && (kind == "angle" || kind == "signed_x_bound")) {
                records[sym.value] = std::string(kind == "angle" ? "[[widescreen.cull.angle]]\n" : "[[widescreen.signed_x_bound]]\n") + site;
            } else if (p.size() == 4 && kind == "keep" && parse_number(p[2], &a)) {
                records[sym.value] = "[[widescreen.cull.keep]]\n" + site + "result = " + std::to_string(a) + "\n";
            } else if (p.size() == 5 && kind == "scale" && (p[2] == "rs" || p[2] == "rt") && parse_number(p[3], &b)) {
                records[sym.value] = "[[widescreen.cull.scale]]\n" + site + "operand = \"" + p[2] + "\"\nhalf_extent = " +
                                     std::to_string(b) + "\n";
            } else if (p.size() == 4 && kind == "masked_reject" && parse_number(p[2], &a)) {
                records[sym.value] = "[[widescreen.cull.masked_reject]]\n" + site + "reject_mask = " + hex(uint32_t(a)) + "\n";
            } else if (p.size() == 5 && kind == "clamp" && parse_number(p[2], &a) && parse_number(p[3], &b)) {
                records[sym.value] = "[[draw_distance.clamp]]\n" + site + "reg = " + std::to_string(a) + "\nmax = " +
                                     std::to_string(b) + "\n";
            } else {
                return elf.fail(sym.name + " is not a site label this tool knows");
            }
        }
    }
    std::string out = text.str();
    out += "\n# The site tables below are written by the build from the site labels in the code.\n";
    auto list = [](const std::set<uint32_t> &addrs) {
        std::string l = "[";
        for (uint32_t a : addrs) l += (l.size() > 1 ? ", " : "") + hex(a);
        return l + "]\n";
    };
    // The plain lists of [widescreen.cull], the sprite-tagging functions of [widescreen] and the width
    // sites of [netplay].
    std::string cull_lists;
    for (const auto &[key, addrs] : plain)
        if (key.size() > 6 && key.compare(key.size() - 6, 6, "_sites") == 0) cull_lists += key + " = " + list(addrs);
    add_to_table(out, "[widescreen.cull]\n", cull_lists);
    if (plain.count("sprite_tag")) add_to_table(out, "[widescreen]\n", "sprite_tag_funcs = " + list(plain["sprite_tag"]));
    if (plain.count("local_viewport_width"))
        add_to_table(out, "[netplay]\n", "local_viewport_width_sites = " + list(plain["local_viewport_width"]));
    // Keyed tables of [widescreen.cull] first, then the others, each in address order.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &[addr, rec] : records)
            if ((rec.rfind("[[widescreen.cull.", 0) == 0) == (pass == 0)) out += "\n" + rec;
    if (plain.count("backdrop")) out += "\n[widescreen.backdrop]\nx_sites = " + list(plain["backdrop"]);
    return guest_elf::write_file_atomic(out_path, out.data(), out.size(), kTool);
}

} // namespace

int main(int argc, char **argv)
{
    bool check_only = false, seeds = false, sites = false;
    uint32_t stack = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check-only") check_only = true;
        else if (a == "--seeds") seeds = true;
        else if (a == "--sites") sites = true;
        else if (a == "--stack" && i + 1 < argc) stack = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else files.push_back(a);
    }
    if (sites ? files.size() < 3u : files.size() != (check_only ? 1u : 2u)) {
        std::fprintf(stderr, "usage: elf2psexe [--stack ADDR] IN.elf OUT.exe | --check-only IN.elf | "
                             "--seeds IN.elf OUT.seeds | --sites IN.elf [MORE.elf ...] BASE.toml OUT.toml\n");
        return 2;
    }
    if (sites) {
        std::vector<Elf> elves;
        for (size_t i = 0; i + 2 < files.size(); ++i) {
            elves.emplace_back(kTool);
            if (!elves.back().load(files[i]) || !elves.back().check_mips1()) return 1;
        }
        return write_sites(elves, files[files.size() - 2], files.back()) ? 0 : 1;
    }
    Elf elf(kTool);
    if (!elf.load(files[0]) || !elf.check_mips1()) return 1;
    if (check_only) return 0;
    if (seeds) return write_seeds(elf, files[1]) ? 0 : 1;
    return write_exe(elf, files[1], stack) ? 0 : 1;
}
