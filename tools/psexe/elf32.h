// A reader of the 32-bit little-endian MIPS ELF files the guest toolchain links, shared by the
// build-time tools that turn them into PS-X EXEs, ROM images and seed lists.
//
// It knows sections (with the load address that their program header gives them), symbols with
// their sizes and types, and the MIPS I instruction check. It reports problems on stderr with the
// tool's name and answers false; it never throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace guest_elf {

struct Section {
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0;
    uint32_t load_addr = 0; // where the section's bytes sit in the loaded image (LMA)
};

struct Symbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t type = 0; // STT_*
    uint8_t bind = 0; // STB_*: 0 local, 1 global, 2 weak
};

constexpr uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtNobits = 8;
constexpr uint32_t kShfWrite = 1, kShfAlloc = 2, kShfExec = 4;
constexpr uint8_t kSttNotype = 0, kSttFunc = 2;
constexpr uint8_t kStbGlobal = 1, kStbWeak = 2;

class Elf {
public:
    explicit Elf(std::string tool) : tool_(std::move(tool)) {}

    bool load(const std::string &path);

    uint32_t entry() const { return entry_; }
    const std::vector<Section> &sections() const { return sections_; }
    const std::vector<Symbol> &symbols() const { return symbols_; }
    const uint8_t *data(const Section &s) const { return bytes_.data() + s.offset; }

    // The value of a named symbol; false when the ELF has none of that name.
    bool symbol(const std::string &name, uint32_t &value) const;

    // Refuses (with up to 20 lines on stderr) any instruction of an executable section that an
    // R3000A with a GTE does not run (the shared decoder's MIPS I check).
    bool check_mips1() const;

    bool fail(const std::string &msg) const;

private:
    std::string tool_, path_;
    std::vector<uint8_t> bytes_;
    uint32_t entry_ = 0;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
    std::map<std::string, uint32_t> by_name_;
};

// Writes `bytes` to `path` through a temporary file renamed into place.
bool write_file_atomic(const std::string &path, const void *bytes, size_t size, const std::string &tool);

} // namespace guest_elf
