// Guest image loaders (see image.h).
//
// ELF files are read with the guest tools' shared reader (tools/psexe/elf32): the allocated
// sections with the load address their program header gives (where code the guest copies before
// running it, such as a BIOS kernel, is stored in the ROM), and the symbols.

#include "image.h"

#include "tools/psexe/elf32.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace recomp {

namespace {

// An image of one code piece that runs where it is stored.
void single_piece(std::vector<uint8_t> bytes, uint32_t addr, uint32_t entry, const char *name, GuestImage *image)
{
    // The image is built in a local and moved out as the last step, once it is complete.
    GuestImage img;
    img.entry = entry;
    Piece pc;
    pc.vaddr = pc.load_addr = addr;
    pc.code = true;
    pc.name = name;
    // The bytes go in before the range is worked out, because `size()` is used for `load_hi` just
    // below.
    pc.bytes = std::move(bytes);
    img.load_lo = pc.phys();
    img.load_hi = pc.phys() + pc.size();
    img.pieces.push_back(std::move(pc));
    *image = std::move(img);
}

// Assembles the word byte by byte, so neither host byte order nor the pointer's alignment matters:
// 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    // Reading to the end sets the stream's eof state, which is normal here; only `bad()` marks a
    // read error. An empty file succeeds with an empty vector.
    return !in.bad();
}

// Masking off the top three address bits lets KUSEG, KSEG0 and KSEG1 addresses find the same
// piece. One unsigned compare tests both bounds: an address below the piece wraps to a huge offset
// and fails. Where pieces overlap, the first in the list wins.
const Piece *GuestImage::piece_at(uint32_t addr) const
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    for (const Piece &pc : pieces)
        if (p - pc.phys() < pc.size()) return &pc;
    return nullptr;
}

// Non-code pieces are passed over during the search, so a data piece listed earlier cannot hide
// code at the same address.
const Piece *GuestImage::code_at(uint32_t addr) const
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    for (const Piece &pc : pieces)
        if (pc.code && p - pc.phys() < pc.size()) return &pc;
    return nullptr;
}

// Rewrites an address into the segment its piece runs in: with a piece at 0x80010000, 0xA0010004
// becomes 0x80010004.
std::optional<uint32_t> GuestImage::canonical(uint32_t addr) const
{
    const Piece *pc = piece_at(addr);
    if (!pc) return std::nullopt;
    return pc->vaddr + ((addr & 0x1FFFFFFFu) - pc->phys());
}

std::optional<uint32_t> GuestImage::word(uint32_t addr) const
{
    if (addr & 3u) return std::nullopt;
    const Piece *pc = piece_at(addr);
    if (!pc) return std::nullopt;
    const uint32_t off = (addr & 0x1FFFFFFFu) - pc->phys();
    // The whole word must lie in one piece: in a 6-byte piece, offset 4 fails since 4 + 4 > 6. A
    // word is not joined across adjacent pieces.
    if (off + 4u > pc->size()) return std::nullopt;
    return le32(pc->bytes.data() + off);
}

std::optional<uint32_t> GuestImage::symbol(const std::string &name) const
{
    for (const Symbol &s : symbols)
        if (s.name == name) return s.value;
    return std::nullopt;
}

bool load_elf(const std::string &path, GuestImage *image, std::string *error)
{
    guest_elf::Elf elf("vandoriel-recomp");
    if (!elf.load(path)) {
        *error = path + ": cannot load the ELF (see above)";
        return false;
    }
    GuestImage img;
    img.entry = elf.entry();
    // Inverted start values, so the first section kept sets both bounds; the empty check below
    // stops them from reaching the image.
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (const guest_elf::Section &s : elf.sections()) {
        // Only sections with stored bytes become pieces; zero-filled ones such as .bss are not
        // PROGBITS, so lookups there find nothing.
        if (s.type != guest_elf::kShtProgbits || !(s.flags & guest_elf::kShfAlloc) || s.size == 0) continue;
        Piece pc;
        pc.vaddr = s.addr;
        pc.load_addr = s.load_addr;
        pc.code = (s.flags & guest_elf::kShfExec) != 0;
        pc.writable = (s.flags & guest_elf::kShfWrite) != 0;
        pc.name = s.name;
        pc.bytes.assign(elf.data(s), elf.data(s) + s.size);
        lo = std::min(lo, pc.phys());
        hi = std::max(hi, pc.phys() + pc.size());
        img.pieces.push_back(std::move(pc));
    }
    if (img.pieces.empty()) {
        *error = path + ": no loaded sections";
        return false;
    }
    img.load_lo = lo;
    img.load_hi = hi;
    // Runs after every piece is in place, because `code_at` decides whether a symbol counts as a
    // function.
    for (const guest_elf::Symbol &es : elf.symbols()) {
        if (es.type != guest_elf::kSttFunc && es.type != guest_elf::kSttNotype) continue;
        Symbol s;
        s.name = es.name;
        s.value = es.value;
        s.size = es.size;
        // Functions are typed symbols; assembly often leaves its global entry labels untyped.
        s.function = img.code_at(es.value) != nullptr &&
                     (es.type == guest_elf::kSttFunc || es.bind == guest_elf::kStbGlobal || es.bind == guest_elf::kStbWeak);
        img.symbols.push_back(std::move(s));
    }
    *image = std::move(img);
    return true;
}

bool load_psx_exe(const std::string &path, GuestImage *image, std::string *error)
{
    std::vector<uint8_t> f;
    if (!read_file(path, &f)) {
        *error = "cannot read " + path;
        return false;
    }
    // The size test comes first, so the compare and the header reads below stay inside the buffer.
    if (f.size() < 2048 || std::memcmp(f.data(), "PS-X EXE", 8) != 0) {
        *error = path + ": not a PS-X EXE";
        return false;
    }
    const uint32_t pc0 = le32(&f[0x10]), load = le32(&f[0x18]), size = le32(&f[0x1C]);
    // Summed in 64 bits: a size of 0xFFFFFFFF would wrap to 0x7FF in 32 bits and pass. Bytes
    // beyond the named text are allowed and ignored.
    if (uint64_t(size) + 2048 > f.size()) {
        *error = path + ": the header names more text than the file holds";
        return false;
    }
    // The end is exclusive: a load at 0x807FF000 with size 0x1000 ends exactly at 0x800000 and
    // fits.
    if ((load & 0x1FFFFFFFu) + uint64_t(size) > 0x800000u) {
        *error = path + ": the image does not fit in guest RAM";
        return false;
    }
    single_piece(std::vector<uint8_t>(f.begin() + 2048, f.begin() + 2048 + size), load, pc0, "text", image);
    return true;
}

bool load_raw_rom(const std::string &path, GuestImage *image, std::string *error)
{
    std::vector<uint8_t> f;
    if (!read_file(path, &f)) {
        *error = "cannot read " + path;
        return false;
    }
    if (f.size() != 0x80000u) {
        *error = path + ": a BIOS ROM is 524,288 bytes, this file has " + std::to_string(f.size());
        return false;
    }
    // The entry is the ROM's first byte, 0xBFC00000, where the MIPS processor starts after reset.
    single_piece(std::move(f), 0xBFC00000u, 0xBFC00000u, "rom", image);
    return true;
}

bool load_raw_image(const std::string &path, uint32_t load_addr, GuestImage *image, std::string *error)
{
    std::vector<uint8_t> f;
    if (!read_file(path, &f)) {
        *error = "cannot read " + path;
        return false;
    }
    if (f.empty() || (load_addr & 3u)) {
        *error = path + (f.empty() ? ": the file is empty" : ": the load address is not word aligned");
        return false;
    }
    if ((load_addr & 0x1FFFFFFFu) + uint64_t(f.size()) > 0x800000u) {
        *error = path + ": the image does not fit in guest RAM at its load address";
        return false;
    }
    // A raw image has no header to name an entry, so its load address stands in for one.
    single_piece(std::move(f), load_addr, load_addr, "overlay", image);
    return true;
}

} // namespace recomp
