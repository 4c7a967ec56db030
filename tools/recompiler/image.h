// The guest image the recompiler translates: the bytes of its code and data as the guest sees them
// at run time, where each piece was stored (for a BIOS: its place in the ROM), and the symbols.
//
// Three inputs make one: a linked guest ELF (segments with their run-time and load addresses, the
// executable sections, function symbols with their sizes), a PS-X EXE (one image at its load
// address, no symbols), or a raw 512 KiB BIOS ROM (the ROM at 0xBFC00000, no symbols). The two
// symbol-less forms rely on the seed list for their functions.
//
// Addresses are guest virtual addresses as linked. Lookups by address compare physical addresses
// (address & 0x1FFFFFFF) against the run-time range, so a KSEG0 and a KSEG1 view of one byte find
// the same piece; `canonical` turns either into the address the piece was linked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recomp {

// One contiguous piece of the image as it sits in guest memory at run time.
struct Piece {
    uint32_t vaddr = 0;     // run-time address of the first byte, as linked
    uint32_t load_addr = 0; // where the bytes are stored before they run (equal to vaddr unless copied)
    std::vector<uint8_t> bytes;
    bool code = false;      // holds instructions (an executable section)
    bool writable = false;  // data the guest may change (not part of a copied code window)
    std::string name;       // section name, for messages

    uint32_t phys() const { return vaddr & 0x1FFFFFFFu; }
    uint32_t size() const { return uint32_t(bytes.size()); }
};

struct Symbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    bool function = false; // STT_FUNC, or a global label in code (hand-written assembly)
};

class GuestImage {
public:
    std::vector<Piece> pieces;
    std::vector<Symbol> symbols;
    uint32_t entry = 0;
    // The loaded range of a PS-X EXE or ELF (for the title's text window), physical.
    uint32_t load_lo = 0, load_hi = 0;

    // The piece holding the byte at addr (any segment view), or null.
    const Piece *piece_at(uint32_t addr) const;
    // The code piece holding addr, or null.
    const Piece *code_at(uint32_t addr) const;
    // addr re-expressed in the segment its piece was linked at; nullopt when outside every piece.
    std::optional<uint32_t> canonical(uint32_t addr) const;
    // The aligned word at addr in a code or data piece; nullopt outside them.
    std::optional<uint32_t> word(uint32_t addr) const;
    // The value of a named symbol.
    std::optional<uint32_t> symbol(const std::string &name) const;
};

// Loaders. On failure they return false and say why in *error.
bool load_elf(const std::string &path, GuestImage *image, std::string *error);
bool load_psx_exe(const std::string &path, GuestImage *image, std::string *error);
bool load_raw_rom(const std::string &path, GuestImage *image, std::string *error);
// Raw bytes that run at load_addr (an overlay as captured from guest RAM; no symbols).
bool load_raw_image(const std::string &path, uint32_t load_addr, GuestImage *image, std::string *error);

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const std::string &path, std::vector<uint8_t> *out);

} // namespace recomp
