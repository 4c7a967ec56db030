// elf2psexe: turns a linked guest ELF into a PS-X EXE, after checking that its code is MIPS I.
//
//   elf2psexe [--stack ADDR] IN.elf OUT.exe
//   elf2psexe --check-only IN.elf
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

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mips_decode.h"

namespace {

struct Elf32Header {
    uint8_t ident[16];
    uint16_t type, machine;
    uint32_t version, entry, phoff, shoff, flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct Elf32Section {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct Elf32Symbol {
    uint32_t name, value, size;
    uint8_t info, other;
    uint16_t shndx;
};

constexpr uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtNobits = 8;
constexpr uint32_t kShfAlloc = 2, kShfExec = 4;

bool fail(const std::string &msg)
{
    std::fprintf(stderr, "elf2psexe: %s\n", msg.c_str());
    return false;
}

struct Elf {
    std::vector<uint8_t> bytes;
    Elf32Header hdr{};
    std::vector<Elf32Section> sections;
    std::map<std::string, uint32_t> symbols;

    std::string section_name(const Elf32Section &s) const
    {
        const Elf32Section &strtab = sections[hdr.shstrndx];
        return reinterpret_cast<const char *>(bytes.data() + strtab.offset + s.name);
    }

    bool load(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail("cannot open " + path);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() < sizeof hdr || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0)
            return fail(path + ": not an ELF file");
        std::memcpy(&hdr, bytes.data(), sizeof hdr);
        if (hdr.ident[4] != 1 || hdr.ident[5] != 1 || hdr.machine != 8)
            return fail(path + ": not a 32-bit little-endian MIPS ELF");
        if (hdr.shentsize != sizeof(Elf32Section) ||
            uint64_t(hdr.shoff) + uint64_t(hdr.shnum) * sizeof(Elf32Section) > bytes.size() ||
            hdr.shstrndx >= hdr.shnum)
            return fail(path + ": bad section table");
        sections.resize(hdr.shnum);
        std::memcpy(sections.data(), bytes.data() + hdr.shoff, hdr.shnum * sizeof(Elf32Section));
        for (const auto &s : sections) {
            if (s.type != kShtNobits && uint64_t(s.offset) + s.size > bytes.size())
                return fail(path + ": section runs past the end of the file");
        }
        for (const auto &s : sections) {
            if (s.type != kShtSymtab || s.link >= sections.size()) continue;
            const Elf32Section &str = sections[s.link];
            for (uint32_t off = 0; off + sizeof(Elf32Symbol) <= s.size; off += sizeof(Elf32Symbol)) {
                Elf32Symbol sym;
                std::memcpy(&sym, bytes.data() + s.offset + off, sizeof sym);
                if (sym.name && sym.name < str.size)
                    symbols[reinterpret_cast<const char *>(bytes.data() + str.offset + sym.name)] = sym.value;
            }
        }
        return true;
    }
};

bool check_mips1(const Elf &elf, const std::string &path)
{
    int bad = 0;
    for (const auto &s : elf.sections) {
        if (!(s.flags & kShfExec) || s.type != kShtProgbits) continue;
        for (uint32_t off = 0; off + 4 <= s.size; off += 4) {
            uint32_t w;
            std::memcpy(&w, elf.bytes.data() + s.offset + off, 4);
            char why[64];
            if (mips_is_mips1(w, why, sizeof why)) continue;
            if (++bad <= 20) {
                char line[160];
                std::snprintf(line, sizeof line, "%s: %08X: %08X is not MIPS I (%s)", path.c_str(),
                              s.addr + off, w, why);
                fail(line);
            }
        }
    }
    if (bad) return fail(path + ": " + std::to_string(bad) + " instruction(s) outside MIPS I");
    return true;
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

bool write_exe(const Elf &elf, const std::string &out_path, uint32_t stack)
{
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto &s : elf.sections) {
        if (!(s.flags & kShfAlloc) || s.type == kShtNobits || s.size == 0) continue;
        lo = std::min(lo, s.addr);
        hi = std::max(hi, s.addr + s.size);
    }
    if (lo > hi) return fail("no loadable sections");
    const uint32_t text_size = (hi - lo + 2047) & ~2047u;
    std::vector<uint8_t> file(2048 + text_size, 0);
    for (const auto &s : elf.sections) {
        if (!(s.flags & kShfAlloc) || s.type == kShtNobits || s.size == 0) continue;
        std::memcpy(file.data() + 2048 + (s.addr - lo), elf.bytes.data() + s.offset, s.size);
    }
    std::memcpy(file.data(), "PS-X EXE", 8);
    put32(file, 0x10, elf.hdr.entry);
    put32(file, 0x18, lo);
    put32(file, 0x1C, text_size);
    auto bss_lo = elf.symbols.find("__bss_start"), bss_hi = elf.symbols.find("_end");
    if (bss_lo != elf.symbols.end() && bss_hi != elf.symbols.end() && bss_hi->second > bss_lo->second) {
        put32(file, 0x28, bss_lo->second);
        put32(file, 0x2C, bss_hi->second - bss_lo->second);
    }
    put32(file, 0x30, stack);
    const char tag[] = "Built by the Vandoriel guest toolchain";
    std::memcpy(file.data() + 0x4C, tag, sizeof tag - 1);

    const std::string tmp = out_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        if (!out) return fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) return fail("cannot rename " + tmp);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    bool check_only = false;
    uint32_t stack = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check-only") check_only = true;
        else if (a == "--stack" && i + 1 < argc) stack = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else files.push_back(a);
    }
    if (files.size() != (check_only ? 1u : 2u)) {
        std::fprintf(stderr, "usage: elf2psexe [--stack ADDR] IN.elf OUT.exe | --check-only IN.elf\n");
        return 2;
    }
    Elf elf;
    if (!elf.load(files[0]) || !check_mips1(elf, files[0])) return 1;
    if (check_only) return 0;
    return write_exe(elf, files[1], stack) ? 0 : 1;
}
