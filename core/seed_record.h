// The seeding record: while it is on, the interpreter notes the target of every JAL, JALR and JR
// (other than a return through ra or an exception return through k0/k1) it runs, and the
// dispatcher every call it is handed from native code (a BIOS calling into the title). A call's
// target is a function entry; a jump's target is a block of the function holding the jump. A
// seeding run writes what it saw inside the title's image as a recompiler seed list. Emulation
// thread only.
#pragma once

#include <cstdint>
#include <string>

// Tested before anything is recorded: 0 (off) unless a seeding run turned it on.
extern int g_psx_seed_record;

// A call (JAL, JALR, a dispatched call) or a jump (JR) at from to target; from 0 for a call
// handed over by native code.
void psx_seed_record_call(uint32_t from, uint32_t target);
void psx_seed_record_jump(uint32_t from, uint32_t target);

// Turns the record on (emptied) or off.
void psx_seed_record_start();
void psx_seed_record_stop();

// How many targets were recorded inside the physical range [lo, hi) (entries, blocks).
struct SeedRecordCounts {
    uint32_t entries = 0, blocks = 0;
};
SeedRecordCounts psx_seed_record_counts(uint32_t lo, uint32_t hi);

// Writes the targets inside [lo, hi) as a seed list: one entry address a line, and
// "block TARGET JUMP" for a jump whose source lies inside the range too (a jump from outside makes
// its target an entry). Sorted, each once. False with *error when the file cannot be written.
bool psx_seed_record_write(const std::string &path, uint32_t lo, uint32_t hi, std::string *error);
