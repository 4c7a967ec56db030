// elf2psexe: turns a linked guest ELF into a PS-X EXE, after checking that its code is MIPS I.
//
//   elf2psexe [--stack ADDR] IN.elf OUT.exe
//   elf2psexe --check-only IN.elf
//   elf2psexe --seeds IN.elf OUT.seeds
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

#include "elf32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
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

} // namespace

int main(int argc, char **argv)
{
    bool check_only = false, seeds = false;
    uint32_t stack = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check-only") check_only = true;
        else if (a == "--seeds") seeds = true;
        else if (a == "--stack" && i + 1 < argc) stack = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else files.push_back(a);
    }
    if (files.size() != (check_only ? 1u : 2u)) {
        std::fprintf(stderr, "usage: elf2psexe [--stack ADDR] IN.elf OUT.exe | --check-only IN.elf | "
                             "--seeds IN.elf OUT.seeds\n");
        return 2;
    }
    Elf elf(kTool);
    if (!elf.load(files[0]) || !elf.check_mips1()) return 1;
    if (check_only) return 0;
    if (seeds) return write_seeds(elf, files[1]) ? 0 : 1;
    return write_exe(elf, files[1], stack) ? 0 : 1;
}
