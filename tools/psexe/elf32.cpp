// The guest ELF reader shared by the build-time tools (see elf32.h).

#include "elf32.h"

#include "core/mips_decode.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace guest_elf {

namespace {

// These four structs mirror the file's records and are filled by memcpy, so field order and widths
// are the format itself. Natural alignment leaves no padding: 52, 40, 32 and 16 bytes.
struct Elf32Header {
    uint8_t ident[16];
    uint16_t type, machine;
    uint32_t version, entry, phoff, shoff, flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct Elf32Section {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct Elf32Program {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct Elf32Symbol {
    uint32_t name, value, size;
    uint8_t info, other;
    uint16_t shndx;
};

constexpr uint32_t kPtLoad = 1;

} // namespace

// The constant false lets a caller report and give up in one statement, as in `return fail(...)`.
bool Elf::fail(const std::string &msg) const
{
    std::fprintf(stderr, "%s: %s\n", tool_.c_str(), msg.c_str());
    return false;
}

// Must succeed before the other queries mean anything. Sections and symbols are appended, never
// cleared, so one object serves one file.
bool Elf::load(const std::string &path)
{
    path_ = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    Elf32Header hdr{};
    if (bytes_.size() < sizeof hdr || std::memcmp(bytes_.data(), "\x7f" "ELF", 4) != 0)
        return fail(path + ": not an ELF file");
    std::memcpy(&hdr, bytes_.data(), sizeof hdr);
    if (hdr.ident[4] != 1 || hdr.ident[5] != 1 || hdr.machine != 8)
        return fail(path + ": not a 32-bit little-endian MIPS ELF");
    // The sums are 64-bit because 32 bits would wrap: shoff 0xFFFFFFF0 plus one 40-byte entry
    // would come to 0x18 and pass. The shstrndx test also refuses an empty table, which keeps
    // raw[hdr.shstrndx] in range.
    if (hdr.shentsize != sizeof(Elf32Section) ||
        uint64_t(hdr.shoff) + uint64_t(hdr.shnum) * sizeof(Elf32Section) > bytes_.size() ||
        hdr.shstrndx >= hdr.shnum)
        return fail(path + ": bad section table");
    if (hdr.phnum && (hdr.phentsize != sizeof(Elf32Program) ||
                      uint64_t(hdr.phoff) + uint64_t(hdr.phnum) * sizeof(Elf32Program) > bytes_.size()))
        return fail(path + ": bad program header table");
    entry_ = hdr.entry;

    std::vector<Elf32Section> raw(hdr.shnum);
    std::memcpy(raw.data(), bytes_.data() + hdr.shoff, hdr.shnum * sizeof(Elf32Section));
    std::vector<Elf32Program> progs(hdr.phnum);
    if (hdr.phnum) std::memcpy(progs.data(), bytes_.data() + hdr.phoff, hdr.phnum * sizeof(Elf32Program));

    const Elf32Section &shstr = raw[hdr.shstrndx];
    for (const auto &s : raw) {
        // A NOBITS section occupies no file bytes, so its offset and size are not held to the
        // file's length, and data() must not be read for it.
        if (s.type != kShtNobits && uint64_t(s.offset) + s.size > bytes_.size())
            return fail(path + ": section runs past the end of the file");
        Section out;
        if (s.name < shstr.size) out.name = reinterpret_cast<const char *>(bytes_.data() + shstr.offset + s.name);
        out.type = s.type;
        out.flags = s.flags;
        out.addr = s.addr;
        out.offset = s.offset;
        out.size = s.size;
        // Stays the run address when no loadable segment holds the section.
        out.load_addr = s.addr;
        // The load address comes from the segment that carries the section: a section linked to run
        // at one address and stored at another (code copied from ROM to RAM) differs here.
        for (const auto &p : progs) {
            if (p.type != kPtLoad || !(s.flags & kShfAlloc) || s.size == 0) continue;
            // Measured against memsz, not filesz, so bss at a segment's tail matches too. With
            // vaddr 0x80000500 and paddr 0x1FC10000, a section at 0x80000600 loads at 0x1FC10100.
            // The first matching segment wins.
            if (s.addr >= p.vaddr && uint64_t(s.addr) + s.size <= uint64_t(p.vaddr) + p.memsz) {
                out.load_addr = p.paddr + (s.addr - p.vaddr);
                break;
            }
        }
        sections_.push_back(out);
    }
    // A second pass, so the symbol table's own range has already been checked above.
    for (const auto &s : raw) {
        if (s.type != kShtSymtab || s.link >= raw.size()) continue;
        const Elf32Section &str = raw[s.link];
        for (uint32_t off = 0; off + sizeof(Elf32Symbol) <= s.size; off += sizeof(Elf32Symbol)) {
            Elf32Symbol sym;
            std::memcpy(&sym, bytes_.data() + s.offset + off, sizeof sym);
            if (!sym.name || sym.name >= str.size) continue;
            Symbol out;
            out.name = reinterpret_cast<const char *>(bytes_.data() + str.offset + sym.name);
            out.value = sym.value;
            out.size = sym.size;
            // The byte packs two fields: 0x12 gives type 2 (function) and bind 1 (global).
            out.type = sym.info & 0xF;
            out.bind = sym.info >> 4;
            // A repeated name keeps its last value here, while symbols_ keeps each occurrence. ELF
            // orders local symbols first, so a global beats a local of the same name.
            by_name_[out.name] = out.value;
            symbols_.push_back(out);
        }
    }
    return true;
}

// Leaves `value` untouched when the name is absent.
bool Elf::symbol(const std::string &name, uint32_t &value) const
{
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return false;
    value = it->second;
    return true;
}

bool Elf::check_mips1() const
{
    int bad = 0;
    for (const auto &s : sections_) {
        if (!(s.flags & kShfExec) || s.type != kShtProgbits) continue;
        for (uint32_t off = 0; off + 4 <= s.size; off += 4) {
            uint32_t w;
            std::memcpy(&w, bytes_.data() + s.offset + off, 4);
            char why[64];
            if (mips_is_mips1(w, why, sizeof why)) continue;
            // Counting goes on past the printing limit: 25 bad words give 20 lines and a total of
            // 25. The result of fail() is ignored here so that the scan continues.
            if (++bad <= 20) {
                char line[160];
                std::snprintf(line, sizeof line, "%s: %08X: %08X is not MIPS I (%s)", path_.c_str(),
                              s.addr + off, w, why);
                fail(line);
            }
        }
    }
    if (bad) return fail(path_ + ": " + std::to_string(bad) + " instruction(s) outside MIPS I");
    return true;
}

bool write_file_atomic(const std::string &path, const void *bytes, size_t size, const std::string &tool)
{
    // Sits beside the target, so the rename stays within one directory.
    const std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream, flushing its buffer, before the rename gives the file
        // its final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char *>(bytes), std::streamsize(size));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", tool.c_str(), tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot rename %s\n", tool.c_str(), tmp.c_str());
        return false;
    }
    return true;
}

} // namespace guest_elf
