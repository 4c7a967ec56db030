// Analysis: from a guest image and its seeds to plain tables of functions, blocks and resume
// points, ready for the emitter to print. Nothing here writes C.
//
// Functions. Accepted entries start functions: function symbols, the entry point, the exception
// vectors (BIOS), the seed list, and every target control flow reaches outside the function it
// leaves (a JAL/JALR/BAL target, a branch or jump out of the function, running off its end). A
// function with a symbol size spans exactly those bytes, and a further entry inside it (a call into
// its middle) makes it an alias group; a function without a size spans up to the next entry, so a
// new entry inside it splits it.
//
// Code addresses the code builds in registers are found by following the registers along every
// path of a function (LUI with ADDIU or ORI, also when the halves sit in different blocks or the low
// half in a delay slot, and addresses relative to $gp as the start-up code sets it). In an image
// with function symbols each such address in code is an entry, and so is every code address stored
// in its data sections. An image without them (a PS-X EXE, a raw overlay) has no map of its code:
// code is what control flow reaches from accepted entries, and the rest is data. There an address
// built in a register becomes an entry only when it is a plausible function start (its words, as
// far as control flow from it goes, are instructions a compiler writes, ending in returns or
// jumps, and none is known data); so does a word of data that points at one, found by scanning
// forward from each data address the code references (pointer tables, C++ virtual tables,
// structures handed to the BIOS). The profile's `discovery` "whole-image" also takes every word of
// data that points at a plausible start and the plausible starts in the gaps between found code;
// "reachable" takes nothing more.
//
// Jump tables. An indirect jump through a word loaded from a table whose index the code bounds
// first (gcc's switch: sltiu/sltu and a branch around the jump, then the scaled index added to the
// table's address, the load, the JR) reaches each word of the table: the targets are blocks of the
// function holding the jump, and the table is data.
//
// Blocks. A block starts at a function entry, a branch or jump target inside the function, a jump
// table's targets, the address after a transfer's delay slot (a branch's fall-through path, a
// call's return address), the instruction after a SYSCALL or after a word that does nothing but
// raise coprocessor unusable (LWC0, SWC0, the words of coprocessors 1 and 3), and the block seeds
// (addresses a run saw reached by an indirect jump inside the function holding the jump). Every
// block start but the entry is a resume point: the dispatcher can re-enter the function there.
//
// Unknown targets: a target inside the image where no instruction decodes gets a stub that hands
// it to the runtime's unknown-dispatch trap.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "image.h"

namespace recomp {

enum class Flavour { Title, Bios, Overlay };

// What an image without function symbols translates (the profile's `[recompiler] discovery`).
enum class Discovery { WholeImage, Reachable };

// Where an entry came from, for the counts the recompiler prints (the first source that names an
// address counts it).
enum class Source : uint8_t {
    EntryPoint, Symbol, Vector, Seed, Call, Jump, AddressPair, Gp, DataWord, WholeImage, Count
};
const char *source_name(Source s);

struct Options {
    Flavour flavour = Flavour::Title;
    Discovery discovery = Discovery::WholeImage;
    std::string prefix = "OpenBIOS";      // BIOS flavour: name prefix of functions and records
    std::vector<uint32_t> seeds;          // further entries from the seed list
    // Block seeds: (target, jump) pairs; the target is a block of the function holding the jump when
    // it lies inside it, else an entry.
    std::vector<std::pair<uint32_t, uint32_t>> block_seeds;
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges; // BIOS: kernel ranges the guest may patch
};

struct Func {
    uint32_t entry = 0;
    uint32_t start = 0, end = 0;     // extent [start, end)
    bool sized = false;              // the extent comes from a symbol's size
    std::vector<uint32_t> further;   // further entries of an alias group (ascending), else empty
    std::set<uint32_t> blocks;       // block starts reachable from the entry
    std::set<uint32_t> body_blocks;  // alias groups: block starts reachable from any entry
    std::set<uint32_t> seed_blocks;  // block seeds inside the function (walked from as well)
    uint32_t code_lo = 0, code_hi = 0; // bytes of the instructions the function (group) was made from
};

// A row of the dispatch table the emitter writes: the run-time address that dispatch finds, and
// the function (or alias stub) that runs it. For a resume point, resume is true.
struct Row {
    uint32_t addr = 0;   // canonical run-time address
    uint32_t func = 0;   // function entry whose C function (or stub) runs it
    bool resume = false;
    bool unknown = false; // an unknown-target stub
};

// BIOS windows: where the kernel and the shell run, and where their copies sit in the ROM.
struct BiosWindows {
    uint32_t kernel_ram_start = 0, kernel_ram_end = 0, kernel_rom_offset = 0;
    uint32_t shell_ram_start = 0, shell_size = 0, shell_rom_base = 0; // shell_rom_base physical
    uint32_t shell_entry_anchor = 0, deliver_event_anchor = 0;
    uint32_t restore_state = 0;  // the state-restore routine (canonical), 0 = none
};

// A jump table found at an indirect jump: `count` words at `table`, each a target of the JR at `jump`.
struct JumpTable {
    uint32_t jump = 0, table = 0, count = 0;
};

struct Program {
    Options options;
    const GuestImage *image = nullptr;
    std::map<uint32_t, Func> funcs;      // by entry (ordinary functions; alias entries live in `further`)
    std::map<uint32_t, uint32_t> alias_of; // further entry -> the group's first entry
    std::set<uint32_t> unknown;          // targets in the image without code
    std::vector<Row> rows;               // sorted by the flavour's key
    BiosWindows bios;
    std::vector<std::string> warnings;
    std::vector<JumpTable> jump_tables;  // by jump address
    uint32_t gp = 0;                     // $gp as the start-up code sets it (0: not found)
    uint32_t entries_from[size_t(Source::Count)] = {}; // entries by the source that gave them
    uint32_t case_blocks = 0;            // jump-table targets that are blocks of their function
    uint32_t seed_blocks = 0;            // block seeds that are blocks of their function
    // Word and halfword loads whose base register holds an I/O register's address wherever the
    // function's walk reaches them (what the walk knows of the registers: a hint, not a proof).
    std::set<uint32_t> io_loads;

    // Decoded word at a code address (the analysis only asks for addresses it has checked).
    uint32_t word(uint32_t addr) const { return *image->word(addr); }
    // The function (or alias group first entry) whose extent holds addr; 0 when none.
    uint32_t function_holding(uint32_t addr) const;
    bool is_entry(uint32_t addr) const { return funcs.count(addr) || alias_of.count(addr); }

    // BIOS keys and labels (see analysis.cpp).
    uint32_t bios_key(uint32_t addr) const;
    uint32_t bios_label(uint32_t addr) const;
};

// True for the words an instruction stream can hold: everything the shared decoder knows, plus
// the SPECIAL function codes the R3000A runs as no-ops.
bool translatable(uint32_t word);
bool special_noop(uint32_t word);
// A conditional branch whose registers decide it alone: 1 always taken (beq r, r; bgez r0, the
// assembler's B and BAL), -1 never taken (bne r, r; bltz r0), 0 decided at run time.
int branch_outcome(uint32_t word);

// Runs the analysis. False with *error on input the translation cannot take (a BIOS window that
// breaks the layout rules, too many kernel keys).
bool analyse(const GuestImage &image, const Options &options, Program *out, std::string *error);

} // namespace recomp
