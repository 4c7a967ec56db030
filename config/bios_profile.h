// BIOS profile: a TOML file describing one BIOS image for the code generator, the way game.toml
// describes the title: where the image is, its digest, where its code lies, and under [recompiler]
// its vector tables, address aliases, the ROM regions it copies to RAM, the slots where it
// installs code into RAM, and the two anchors the runtime's BIOS shortcuts key on.
//
// A profile describes an image, not a preference, so a [runtime] block is refused. Nothing at
// start-up loads a profile: the BIOS images the runtime knows are compiled-in records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

struct BiosVectorTable {
    uint32_t ram_addr = 0;       // RAM address of the vector's entry
    int32_t index_reg = 0;       // register carrying the function number
    uint32_t table_rom_addr = 0; // the function table in ROM
    int32_t table_count = 0;     // its number of entries
    uint32_t table_ram_addr = 0; // the table in RAM, 0 when none
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0; // the dispatch key the RAM address stands for
};

struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_key = false; // true: keyed by RAM address ("ram"); false: by ROM address ("rom")
    bool kernel_bless = false;
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    uint32_t resume = 0; // 0 "jalr", 1 "fallthrough", 2 "none"
};

struct BiosProfile {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path image_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_model_copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;  // non-zero enables the BIOS boot skip
    uint32_t deliver_event_ret = 0; // non-zero enables the kernel-call shortcut tier
};

// Reads a BIOS profile; throws std::runtime_error (or the TOML library's error) on the first
// problem, with the file's path at the start of its own messages.
BiosProfile load_bios_config(const std::filesystem::path &path);

} // namespace VandorielV4
