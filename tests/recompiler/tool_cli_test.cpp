// The recompiler as the build runs it: bad input ends with exit code 1 and a message that names
// the problem, and nothing half-written is left where the outputs go.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tools/psexe/elf32.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int code = -1;
    std::string err;
};

// Runs the tool with the arguments (each quoted for the shell), its stderr captured.
ToolRun recomp(const std::vector<std::string> &args)
{
    std::string cmd = std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-recomp";
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.err.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

TEST(RecompTool, BadInputEndsWithCodeOneAndSaysWhy)
{
    write_file("not_elf.elf", "hello");
    write_file("short.rom", std::string(1000, '\0'));
    write_file("bad.seeds", "0x80010000\npatch 0x100\n");
    write_file("words.seeds", "main\n");
    write_file("block.seeds", "0x80010000\nblock 0x80010010\n");
    std::string exe(2048 + 4, '\0');
    exe.replace(0, 8, "PS-X EXE");
    exe[0x1C] = 0x10; // 16 bytes of text named, 4 present
    write_file("trunc.exe", exe);
    const std::string elf = std::string(VANDORIEL_GUEST_DIR) + "/recompiler_workload.elf";
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", "not_elf.elf"}, "not_elf.elf: not an ELF file"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", "missing.elf"}, "cannot open missing.elf"},
        {{"--flavour", "bios", "--out", ".", "--base", "x", "--raw-rom", "short.rom"},
         "short.rom: a BIOS ROM is 524,288 bytes, this file has 1000"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--exe", "trunc.exe"},
         "trunc.exe: the header names more text than the file holds"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", elf, "--seeds", "bad.seeds"},
         "bad.seeds:2: a patch range is \"patch START END\" with START < END"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", elf, "--seeds", "words.seeds"},
         "words.seeds:1: \"main\" is not an address"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", elf, "--seeds", "block.seeds"},
         "block.seeds:2: a block seed is \"block TARGET JUMP\""},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", elf, "--discovery", "some"},
         "--discovery must be whole-image or reachable"},
        {{"--flavour", "bios", "--out", ".", "--base", "x", "--elf", elf}, "the bios flavour needs the ROM file (--rom)"},
        {{"--flavour", "title", "--out", ".", "--base", "x-y", "--elf", elf}, "--base must be a C identifier"},
        {{"--flavour", "other", "--out", ".", "--base", "x", "--elf", elf}, "--flavour must be title, bios or overlay"},
        {{"--flavour", "overlay", "--out", ".", "--base", "x", "--raw", "short.rom"}, "--raw and --load go together"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--raw", "short.rom", "--load", "0x80140000"},
         "--raw applies to the overlay flavour only"},
        {{"--flavour", "title", "--out", ".", "--base", "x", "--elf", elf, "--region", "0x10000"},
         "--region applies to the overlay flavour only"},
        {{"--flavour", "overlay", "--out", ".", "--base", "x", "--raw", "short.rom", "--load", "0x807FFF00"},
         "short.rom: the image does not fit in guest RAM at its load address"},
        {{"--flavour", "overlay", "--out", ".", "--base", "x", "--elf", elf, "--trace"},
         "--trace does not apply to the overlay flavour"},
        {{"--flavour", "title", "--out", ".", "--base", "x"}, "give exactly one input"},
        {{"--flavour", "title", "--out", "no/such/dir", "--base", "x", "--elf", elf}, "cannot write no/such/dir/x.h.tmp"},
    };
    for (const Case &c : cases) {
        const ToolRun r = recomp(c.args);
        EXPECT_EQ(1, r.code) << c.message;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
    EXPECT_FALSE(fs::exists("x.h"));
    EXPECT_FALSE(fs::exists("x_tables.c"));
}

TEST(RecompTool, WritesTheHeaderTheUnitsAndTheTables)
{
    const std::string elf = std::string(VANDORIEL_GUEST_DIR) + "/recompiler_workload.elf";
    const ToolRun r = recomp({"--flavour", "title", "--out", ".", "--base", "w", "--units", "3", "--elf", elf});
    ASSERT_EQ(0, r.code) << r.err;
    for (const char *f : {"w.h", "w_000.c", "w_001.c", "w_002.c", "w_tables.c"}) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists("w_003.c"));
    EXPECT_FALSE(fs::exists("w.h.tmp"));
}

// A PS-X EXE of one function with 70,000 conditional branches, each starting a block at the next
// pair of words: more rows than a 16-bit index counts. The tool says what each source gave and
// writes 32-bit index entries.
TEST(RecompTool, ATitleWithMoreRowsThanSixteenBitsCountTranslates)
{
    constexpr uint32_t kBlocks = 70000, kLoad = 0x80010000u;
    std::string exe(2048, '\0');
    exe.replace(0, 8, "PS-X EXE");
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = char(v >> (8 * i));
    };
    put32(exe, 0x10, kLoad);
    put32(exe, 0x18, kLoad);
    put32(exe, 0x1C, 8 * kBlocks + 8);
    for (uint32_t i = 0; i < kBlocks; i++) {
        std::string pair(8, '\0');
        put32(pair, 0, 0x10800001u); // beq a0, zero, +8
        exe += pair;
    }
    exe += std::string("\x08\x00\xE0\x03\x00\x00\x00\x00", 8); // jr ra; nop
    write_file("wide.exe", exe);
    const ToolRun r = recomp({"--flavour", "title", "--out", ".", "--base", "wide", "--exe", "wide.exe"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("discovery: 1 from the entry point; 1 functions, 0 jump tables with 0 case blocks, 0 seed blocks, "
                         "70001 dispatch rows\n"))
        << r.err;
    std::ifstream in("wide_tables.c");
    const std::string tables((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(std::string::npos, tables.find("k_psx_game_dispatch[70001]"));
    // One index entry per word up to the last row's (the last block's pair, at 8 * 70,000).
    EXPECT_NE(std::string::npos, tables.find("const uint32_t k_psx_game_dispatch_index[140001]"));
    EXPECT_NE(std::string::npos, tables.find(" 70001,"));
}

// The units cut the image's code (its executable sections one after the other) into stretches of
// one size by address, and a function's C is in the unit of the stretch its entry lies in. A seed
// that makes a new function inside one rewrites the units of the functions it touches; every other
// unit is left as it was, file time included, so the build compiles only those again.
TEST(RecompTool, UnitsHoldTheFunctionsOfTheirStretchOfCodeAndANewSeedRewritesOnlyTheUnitsItTouches)
{
    const std::string path = std::string(VANDORIEL_GUEST_DIR) + "/recompiler_workload.elf";
    guest_elf::Elf elf("test");
    ASSERT_TRUE(elf.load(path));
    std::vector<guest_elf::Section> code;
    for (const auto &sec : elf.sections())
        if ((sec.flags & guest_elf::kShfExec) && sec.size) code.push_back(sec);
    std::sort(code.begin(), code.end(), [](auto &a, auto &b) { return a.addr < b.addr; });
    uint64_t total = 0;
    for (const auto &sec : code) total += sec.size;
    constexpr unsigned kUnits = 4;
    const auto unit_of = [&](uint32_t a) {
        uint64_t before = 0;
        for (const auto &sec : code) {
            if (a >= sec.addr && a < sec.addr + sec.size) return unsigned((before + (a - sec.addr)) * kUnits / total);
            before += sec.size;
        }
        return ~0u;
    };
    const auto unit_file = [](unsigned u) {
        char f[16];
        std::snprintf(f, sizeof f, "w_%03u.c", u);
        return std::string(f);
    };
    const std::vector<std::string> args = {"--flavour", "title", "--out", ".", "--base", "w", "--units", "4", "--elf", path};
    ASSERT_EQ(0, recomp(args).code);

    // Every function symbol's C function sits in its entry's unit; take the largest as the one
    // the seed splits.
    std::vector<std::string> text(kUnits);
    for (unsigned u = 0; u < kUnits; u++) text[u] = read_text(unit_file(u));
    const guest_elf::Symbol *largest = nullptr;
    int checked = 0;
    for (const auto &sym : elf.symbols()) {
        if (sym.type != guest_elf::kSttFunc || !sym.size || unit_of(sym.value) == ~0u) continue;
        char def[64];
        std::snprintf(def, sizeof def, "void func_%08X(CPUState *ctx)\n{", sym.value);
        for (unsigned u = 0; u < kUnits; u++)
            EXPECT_EQ(u == unit_of(sym.value), text[u].find(def) != std::string::npos) << sym.name << " in unit " << u;
        checked++;
        if (!largest || sym.size > largest->size) largest = &sym;
    }
    ASSERT_GT(checked, 4);
    ASSERT_GE(largest->size, 16u);

    std::vector<fs::file_time_type> times(kUnits);
    for (unsigned u = 0; u < kUnits; u++) times[u] = fs::last_write_time(unit_file(u));
    const uint32_t seed = largest->value + (largest->size / 2 & ~3u);
    char line[32];
    std::snprintf(line, sizeof line, "0x%08X\n", seed);
    write_file("split.seeds", line);
    std::vector<std::string> seeded = args;
    seeded.insert(seeded.end(), {"--seeds", "split.seeds"});
    ASSERT_EQ(0, recomp(seeded).code);
    const std::set<unsigned> touched = {unit_of(largest->value), unit_of(seed)};
    int changed = 0;
    for (unsigned u = 0; u < kUnits; u++) {
        if (read_text(unit_file(u)) != text[u]) {
            changed++;
            EXPECT_TRUE(touched.count(u)) << "unit " << u << " holds nothing the seed touches";
        } else {
            EXPECT_TRUE(fs::last_write_time(unit_file(u)) == times[u]) << "unit " << u << " was written again unchanged";
        }
    }
    EXPECT_GE(changed, 1);
    EXPECT_LT(changed, int(kUnits));
}

// --units auto gives an image one unit per 4 KiB of code; --stats tells what the translation came
// to: the guest instructions (each instruction the units print, counted once) and the bytes of C.
TEST(RecompTool, StatsCountTheInstructionsAndTheBytesOfTheUnits)
{
    const std::string elf = std::string(VANDORIEL_GUEST_DIR) + "/recompiler_workload.elf";
    guest_elf::Elf image("test");
    ASSERT_TRUE(image.load(elf));
    uint64_t code = 0;
    for (const auto &sec : image.sections())
        if (sec.flags & guest_elf::kShfExec) code += sec.size;
    const unsigned units = unsigned((code + 4095) / 4096);
    const std::string cmd = std::string(VANDORIEL_BINARY_DIR) + "/tools/vandoriel-recomp --flavour title --out . --base a "
                            "--units auto --stats --elf '" + elf + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char buf[512] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    ASSERT_EQ(0, pclose(p));
    const std::string out(buf, n);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) guest instructions, (\d+) functions, (\d+) bytes of C in (\d+) units)")))
        << out;
    EXPECT_EQ(units, std::stoul(m[4].str()));
    std::string all;
    for (unsigned u = 0; u < units + 1; u++) {
        char f[16];
        std::snprintf(f, sizeof f, "a_%03u.c", u);
        EXPECT_EQ(u < units, fs::exists(f)) << f;
        if (u < units) all += read_text(f);
    }
    EXPECT_EQ(std::stoull(m[3].str()), all.size());
    // Each instruction's comment "/* ADDRESS: WORD mnemonic */" in its versions.
    std::set<std::string> seen;
    const std::regex comment(R"(/\* ([0-9A-F]{8}): [0-9A-F]{8} )");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), comment); it != std::sregex_iterator(); ++it)
        seen.insert((*it)[1].str());
    EXPECT_EQ(std::stoull(m[1].str()), seen.size());
    EXPECT_GT(seen.size(), 100u);
}

// The overlay flavour on three words of raw code at 0x80140000 (v0 = a0 + 1; return).
TEST(RecompTool, TheOverlayFlavourWritesALibrarySourceItsManifestAndItsName)
{
    const uint32_t code[3] = {0x24820001u, 0x03E00008u, 0};
    write_file("ovl.bin", std::string(reinterpret_cast<const char *>(code), sizeof code));
    const ToolRun r = recomp({"--flavour", "overlay", "--out", ".", "--base", "s", "--raw", "ovl.bin", "--load",
                              "0x80140000", "--region", "0x10000"});
    ASSERT_EQ(0, r.code) << r.err;
    for (const char *f : {"s.h", "s_000.c", "s_tables.c", "s.ranges", "s.libname"}) EXPECT_TRUE(fs::exists(f)) << f;

    const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(code), sizeof code));
    char want[64];
    std::ifstream ranges("s.ranges");
    const std::string manifest((std::istreambuf_iterator<char>(ranges)), {});
    std::snprintf(want, sizeof want, "F 80140000 %08X\nR 80140000 0000000C\n", crc);
    EXPECT_NE(manifest.find(want), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("S 80000000\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\nP "), std::string::npos) << manifest;

    std::ifstream libname("s.libname");
    std::string name;
    std::getline(libname, name);
    std::snprintf(want, sizeof want, "00010000_%08x.so", crc);
    EXPECT_EQ(name, want) << "the name carries the region and the CRC of the overlay's bytes";

    std::ifstream unit("s_000.c");
    const std::string source((std::istreambuf_iterator<char>(unit)), {});
    EXPECT_NE(source.find("SHARD_EXPORT void func_80140000(CPUState *ctx)"), std::string::npos);
}

namespace {

// The program headers and one symbol of our BIOS's ELF, read here apart from the tool.
struct ElfSegment {
    uint32_t vaddr, paddr, filesz, flags;
};

uint32_t le32(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t le16(const std::string &b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

std::vector<ElfSegment> elf_loads(const std::string &elf)
{
    std::vector<ElfSegment> out;
    const uint32_t phoff = le32(elf, 0x1C), phentsize = le16(elf, 0x2A), phnum = le16(elf, 0x2C);
    for (uint32_t i = 0; i < phnum; i++) {
        const size_t ph = phoff + size_t(i) * phentsize;
        if (le32(elf, ph) == 1) out.push_back({le32(elf, ph + 8), le32(elf, ph + 12), le32(elf, ph + 16), le32(elf, ph + 24)});
    }
    return out;
}

uint32_t elf_symbol(const std::string &elf, const std::string &name)
{
    const uint32_t shoff = le32(elf, 0x20), shentsize = le16(elf, 0x2E), shnum = le16(elf, 0x30);
    for (uint32_t i = 0; i < shnum; i++) {
        const size_t sh = shoff + size_t(i) * shentsize;
        if (le32(elf, sh + 4) != 2) continue; // SHT_SYMTAB
        const size_t strtab = le32(elf, shoff + size_t(le32(elf, sh + 24)) * shentsize + 16);
        for (uint32_t at = le32(elf, sh + 16); at < le32(elf, sh + 16) + le32(elf, sh + 20); at += 16)
            if (elf.compare(strtab + le32(elf, at), name.size() + 1, name.c_str(), name.size() + 1) == 0)
                return le32(elf, at + 4);
    }
    return 0;
}

} // namespace

// The BIOS flavour given a ROM alone finds where its boot puts the kernel and the shell: for our
// ROM, the very places its link map gives them.
TEST(RecompTool, TheBiosFlavourFindsTheLayoutOfARomWithoutSymbols)
{
    std::ifstream in(std::string(VANDORIEL_BINARY_DIR) + "/bios/openbios.elf", std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(elf.size(), 0x34u);
    std::string kernel, shell;
    for (const ElfSegment &s : elf_loads(elf)) {
        if (!(s.flags & 1) || s.vaddr < 0x80000000u || s.vaddr >= 0xA0000000u) continue; // code run from RAM
        char line[160];
        const uint32_t ram = s.vaddr & 0x1FFFFFFFu, rom = s.paddr - 0xBFC00000u;
        if (ram < 0x10000u) {
            std::snprintf(line, sizeof line, "layout: kernel at RAM 0x%08X-0x%08X, copied from ROM offset 0x%05X\n",
                          ram, ram + s.filesz, rom);
            kernel = line;
        } else {
            std::snprintf(line, sizeof line,
                          "layout: shell at RAM 0x%08X-0x%08X, copied from ROM offset 0x%05X, entered at 0x%08X\n",
                          ram, ram + s.filesz, rom, elf_symbol(elf, "OpenBIOS_shell_entry") & 0x1FFFFFFFu);
            shell = line;
        }
    }
    ASSERT_FALSE(kernel.empty());
    ASSERT_FALSE(shell.empty());
    fs::create_directories("out");
    const ToolRun r = recomp({"--flavour", "bios", "--out", "out", "--base", "dump", "--prefix", "DUMP", "--name",
                              "DUMP", "--raw-rom", std::string(VANDORIEL_BIN_DIR) + "/bios/openbios.bin"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(kernel), std::string::npos) << kernel << r.err;
    EXPECT_NE(r.err.find(shell), std::string::npos) << shell << r.err;
    EXPECT_TRUE(fs::exists("out/dump_tables.c"));

    // ROMs whose boot never starts a shell are refused with the reason.
    const struct {
        uint32_t reset_word;
        const char *why;
    } cases[] = {
        {0x00000000u, "the boot ran into 0xBFC80000, where no code can be fetched"}, // nothing but nops
        {0x1000FFFFu, "the boot did not start a shell copied from the ROM within"},   // beq $0, $0, self
        {0xFC000000u, "the boot ran an undefined instruction FC000000 at 0xBFC00000"},
    };
    for (const auto &c : cases) {
        std::string rom(0x80000, '\0');
        for (int i = 0; i < 4; i++) rom[size_t(i)] = char(c.reset_word >> (8 * i));
        write_file("boot.rom", rom);
        const ToolRun bad = recomp({"--flavour", "bios", "--out", "out", "--base", "bad", "--raw-rom", "boot.rom"});
        EXPECT_EQ(bad.code, 1) << c.why;
        EXPECT_NE(bad.err.find(c.why), std::string::npos) << bad.err;
    }
}

// The original title's one forced precise slice (a 28-instruction block at 0x80073BF8) is a
// constant of that title: a title built from a player's own disc, which may hold any code there,
// is translated without it.
TEST(RecompTool, TheOriginalTitlesForcedSliceIsLeftOutOfAPlayersTitle)
{
    std::string exe(2048, '\0');
    exe.replace(0, 8, "PS-X EXE");
    const auto put = [&exe](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) exe[at + size_t(i)] = char(v >> (8 * i));
    };
    const uint32_t base = 0x80073BF8u;
    put(0x10, base);
    put(0x18, base);
    put(0x1C, 28 * 4);
    // 26 additions, then jr ra and its delay slot: one block of 28 instructions.
    for (int i = 0; i < 26; ++i) exe.append("\x01\x00\x42\x24", 4); // addiu v0, v0, 1
    exe.append("\x08\x00\xE0\x03", 4);                              // jr ra
    exe.append(4, '\0');
    write_file("slice.exe", exe);
    // The block hands the slice runner its address and its length, with the force flag in bit 16.
    const auto slice_call = [](const char *dir) {
        std::ifstream in(std::string(dir) + "/t_000.c");
        const std::string c((std::istreambuf_iterator<char>(in)), {});
        const size_t at = c.find("n_ = 0x80073BF8u;");
        if (at == std::string::npos) return std::string();
        const size_t sl = c.find("sl_ = ", at);
        return sl == std::string::npos ? std::string() : c.substr(sl, c.find(';', sl) - sl + 1);
    };
    fs::create_directories("original");
    fs::create_directories("own");
    ASSERT_EQ(0, recomp({"--flavour", "title", "--out", "original", "--base", "t", "--exe", "slice.exe"}).code);
    ASSERT_EQ(0, recomp({"--flavour", "title", "--out", "own", "--base", "t", "--exe", "slice.exe",
                         "--no-title-constants"}).code);
    EXPECT_EQ(slice_call("original"), "sl_ = " + std::to_string(28 | 1 << 16) + "u;");
    EXPECT_EQ(slice_call("own"), "sl_ = 28u;");
    EXPECT_EQ(1, recomp({"--flavour", "overlay", "--out", ".", "--base", "s", "--raw", "slice.exe", "--load",
                         "0x80140000", "--no-title-constants"}).code);
}

// A function of more than 2,000 instructions is compiled at -Og (its C function carries the unit's
// PSX_UNIT_LARGE), since gcc's time for one function grows much faster than its size; one of 2,000
// and the small entry that calls both keep the unit's level.
TEST(RecompTool, OnlyAFunctionOfMoreThanTwoThousandInstructionsIsCompiledAtTheLowerLevel)
{
    constexpr uint32_t kBase = 0x80010000u, kEntryWords = 6;
    struct Case {
        uint32_t words;
        bool large;
    };
    const Case cases[] = {{2000, false}, {2001, true}};
    std::string exe(2048, '\0');
    exe.replace(0, 8, "PS-X EXE");
    const auto put = [](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
    };
    const auto word = [&](uint32_t v) {
        std::string w(4, '\0');
        put(w, 0, v);
        exe += w;
    };
    // The entry calls each function; each runs additions up to its jr ra and delay slot.
    uint32_t at = kBase + 4 * kEntryWords;
    std::vector<uint32_t> entries;
    for (const Case &k : cases) {
        entries.push_back(at);
        at += 4 * k.words;
    }
    for (uint32_t e : entries) {
        word(0x0C000000u | ((e >> 2) & 0x03FFFFFFu)); // jal e
        word(0);
    }
    word(0x03E00008u); // jr ra
    word(0);
    for (const Case &k : cases) {
        for (uint32_t i = 0; i + 2 < k.words; i++) word(0x24420001u); // addiu v0, v0, 1
        word(0x03E00008u);
        word(0);
    }
    put(exe, 0x10, kBase);
    put(exe, 0x18, kBase);
    put(exe, 0x1C, uint32_t(exe.size() - 2048));
    write_file("large.exe", exe);
    ASSERT_EQ(0, recomp({"--flavour", "title", "--out", ".", "--base", "t", "--units", "1", "--exe", "large.exe"}).code);
    const std::string c = read_text("t_000.c");
    const auto defined = [&c](uint32_t entry, bool large) {
        char def[80];
        std::snprintf(def, sizeof def, "\n%svoid func_%08X(CPUState *ctx)\n{", large ? "PSX_UNIT_LARGE " : "", entry);
        return c.find(def) != std::string::npos;
    };
    EXPECT_TRUE(defined(kBase, false));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(defined(entries[i], cases[i].large)) << cases[i].words << " instructions";
        EXPECT_FALSE(defined(entries[i], !cases[i].large)) << cases[i].words << " instructions";
    }
    EXPECT_NE(std::string::npos, c.find("#define PSX_UNIT_LARGE __attribute__((optimize(\"Og\")))"));
}
