// The recompiler as the build runs it: bad input ends with exit code 1 and a message that names
// the problem, and nothing half-written is left where the outputs go.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

} // namespace

TEST(RecompTool, BadInputEndsWithCodeOneAndSaysWhy)
{
    write_file("not_elf.elf", "hello");
    write_file("short.rom", std::string(1000, '\0'));
    write_file("bad.seeds", "0x80010000\npatch 0x100\n");
    write_file("words.seeds", "main\n");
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
