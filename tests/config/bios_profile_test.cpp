// BIOS profile reader: image keys, the [recompiler] structure tables and every refusal.

#include "config/bios_profile.h"

#include "fixtures.h"

#include <gtest/gtest.h>
#include <toml.hpp>

using namespace VandorielV4;
using namespace config_test;

namespace {

// Feeds small BIOS profiles, written as TOML text, through load_bios_config and checks the fields
// it returns or the exact text it throws. The tests join kProgram, kRecompiler and extra tables
// into one profile; load stores it as proj/bios.toml and reads it back, and load_error turns a
// refusal into its message. Each load overwrites the previous profile in the same folder, while
// other files a test puts under proj stay there for its later loads.
const std::string kProgram = R"([program]
name = "OpenBIOS"
rom = "roms/openbios.bin"
load_address = "0xBFC00000"
text_size = "0x80000"
)";
// This header closes [program], so additional [program] keys must be placed before this string and
// [recompiler] subtables after it.
const std::string kRecompiler = "[recompiler]\nseeds = \"bios.seeds\"\n";

// The licence file makes proj the project root, against which relative paths in the profile
// resolve.
BiosProfile load(const std::string &text)
{
    write_file("proj/licenses/vandoriel-LICENSE", "MIT");
    return load_bios_config(write_file("proj/bios.toml", text));
}

// An accepted profile gives an empty string, so a comparison with a message then fails instead of
// passing unnoticed.
std::string load_error(const std::string &text)
{
    return thrown_text([&] { load(text); });
}

TEST(BiosProfile, ReadsImageKeysAndStructureTables)
{
    const BiosProfile p = load(kProgram + R"([program.image]
sha256 = "ABC"
redistributable = true
)" + kRecompiler + R"(
[[recompiler.bios_vectors]]
ram_addr = "0xA0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 192
[[recompiler.bios_aliases]]
ram_addr = "0x80001000"
target_key = "0xBFC02000"
[[recompiler.bios_aliases]]
ram_addr = "0x80001000"
target_key = "0xBFC02004"
[recompiler.address_model]
normalize_mask = "0x1fffffff"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC18000"
ram_lo = "0x500"
runtime_base = "0x500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.install_slots]]
ram_addr = "0x80"
[[recompiler.install_slots]]
ram_addr = "0xA0"
len = "0x20"
resume = "none"
[recompiler.runtime_exports]
shell_entry_phys = "0x30000"
)");
    const fs::path root = fs::absolute("proj");
    EXPECT_EQ(p.project_root, root);
    EXPECT_EQ(p.name, "OpenBIOS");
    EXPECT_EQ(p.image_path, root / "roms/openbios.bin"); // nothing found by token: the path itself
    // No entry_pc key is written; the expected entry is the load address.
    EXPECT_EQ(p.entry_pc, 0xBFC00000u);
    EXPECT_EQ(p.text_size, 0x80000u);
    EXPECT_EQ(p.sha256, "ABC");
    EXPECT_TRUE(p.redistributable);
    EXPECT_EQ(p.seeds, root / "bios.seeds");
    // Neither out_dir nor out_stem is in the text: the folder is the default, and the stem is the
    // rom's file name without its .bin suffix.
    EXPECT_EQ(p.out_dir, root / "generated");
    EXPECT_EQ(p.out_stem, "openbios");
    ASSERT_EQ(p.bios_vectors.size(), 1u);
    EXPECT_EQ(p.bios_vectors[0].index_reg, 9);
    EXPECT_EQ(p.bios_vectors[0].table_count, 192);
    // The key is absent from the table above and reads as 0.
    EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(p.bios_aliases.size(), 2u); // same address twice: both kept
    ASSERT_EQ(p.address_model_copies.size(), 1u);
    EXPECT_TRUE(p.address_model_copies[0].dispatch_key);
    EXPECT_TRUE(p.address_model_copies[0].kernel_bless);
    ASSERT_EQ(p.install_slots.size(), 2u);
    // The first slot states only its address, so this fixes the defaults: length 0x10 and resume
    // 0. The second slot's "none" reads as 2.
    EXPECT_EQ(p.install_slots[0].len, 0x10u);
    EXPECT_EQ(p.install_slots[0].resume, 0u);
    EXPECT_EQ(p.install_slots[1].resume, 2u);
    EXPECT_EQ(p.shell_entry_phys, 0x30000u);
    EXPECT_EQ(p.deliver_event_ret, 0u);
}

TEST(BiosProfile, GameTableAndRomOverExeAndTheImageFoundByItsModelToken)
{
    // The profile asks for scph1001.bin in the project root, but the image lies in proj/bios under
    // an upper-case name. The path comes from the file found, the stem from the spelling in the
    // profile.
    write_file("proj/bios/SCPH1001.BIN", "rom");
    const BiosProfile p = load("[game]\nname = \"B\"\nrom = \"scph1001.bin\"\nexe = \"ignored.exe\"\n"
                               "load_address = \"0xBFC00000\"\ntext_size = \"0x80000\"\n" + kRecompiler);
    EXPECT_EQ(p.image_path, fs::absolute("proj/bios/SCPH1001.BIN"));
    EXPECT_EQ(p.out_stem, "scph1001");
    // The field is reported as program.load_address even though the table is [game]. Only the
    // start of the message is compared; the text after the bracket is left open.
    const std::string hex = load_error("[game]\nname = \"B\"\nrom = \"x.bin\"\nload_address = \"q\"\n" + kRecompiler);
    EXPECT_EQ(hex.rfind("config field 'program.load_address': expected hex string, got 'q' (", 0), 0u) << hex;
}

TEST(BiosProfile, EachRefusalHasItsMessage)
{
    const std::string P = fs::absolute("proj/bios.toml").string();
    const struct {
        // The first row has neither [program] nor [recompiler], so it also fixes that the
        // [runtime] refusal comes before those for missing blocks.
        std::string text, message;
    } cases[] = {
        {"[runtime]\nfast_boot = true\n",
         P + ": a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
             "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)"},
        {kRecompiler, P + ": missing [program] (or [game]) block"},
        {"[program]\nname = \"B\"\n" + kRecompiler, P + ": [program] missing 'rom' or 'exe' field"},
        {kProgram, P + ": missing [recompiler] block"},
        {kProgram + "[recompiler]\nstrict = false\n", P + ": [recompiler] missing 'seeds' field"},
        {kProgram + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"0x1FFFFFFC\"\n",
         P + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {kProgram + kRecompiler +
             "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\n"
             "runtime_base = \"0\"\ndispatch_key = \"RAM\"\n",
         P + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {kProgram + kRecompiler + "[[recompiler.install_slots]]\nram_addr = \"0xA0\"\nresume = \"jump\"\n",
         P + ": install_slots 0x000000A0: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), c.message) << c.text;
    EXPECT_EQ(thrown_text([] { load_bios_config("none.toml"); }),
              "config file not found: " + fs::absolute("none.toml").string());
    const std::string syntax = load_error("[program\n");
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + P + ": ", 0), 0u) << syntax;
    EXPECT_EQ(load_error(kProgram + "x = " + std::string(100, '{') + "\n"),
              "TOML syntax error in " + P + ": line 6: arrays and inline tables are nested more than 64 levels deep");
    // Found by fuzzing: the TOML library's report of bad UTF-8 in a literal-string key read past
    // its buffer; such text is refused before parsing.
    EXPECT_EQ(load_error("'ramUN4toml12sybiUN\xB4tl(5iases'rae"),
              "TOML syntax error in " + P + ": line 1: not valid UTF-8 text");
    // Wrong types and missing required keys surface as exceptions of their own types, so the type
    // is checked here and not the text.
    EXPECT_THROW(load(kProgram + "[recompiler]\nseeds = 5\n"), toml::type_error);
    EXPECT_THROW(load("[program]\nrom = \"x.bin\"\n" + kRecompiler), std::out_of_range);
}

} // namespace
