// The layout of a BIOS ROM that comes without a link map (a console dump): where its boot puts the
// kernel and the shell in RAM, where each copy sits in the ROM, where the shell starts, and code
// addresses the boot left behind (vectors, call targets, pointer tables).
//
// Nothing about any particular BIOS is assumed. The ROM's boot runs from the reset vector in a
// small MIPS interpreter with a flat memory (RAM, scratchpad, the ROM, inert I/O registers) until
// it first runs code in upper RAM that it copied there from the ROM: that is the shell's entry.
// Every byte the boot stores keeps a note of the ROM byte it was loaded from, so the copies show
// up as runs of RAM whose source advances with it. The kernel is the copied run in the low 64 KiB
// that holds the targets of the exception vector and the A0/B0/C0 call vectors as the boot left
// them; the shell is the copied run holding its entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"
#include "image.h"

namespace recomp {

struct BiosLayout {
    uint32_t kernel_ram = 0, kernel_size = 0, kernel_rom = 0; // physical RAM start, bytes, ROM offset
    uint32_t shell_ram = 0, shell_size = 0, shell_rom = 0;
    uint32_t shell_entry = 0;     // physical address of the first shell instruction the boot ran
    std::vector<uint32_t> seeds;  // code addresses the boot called or left in RAM and the vectors
    uint64_t steps = 0;           // instructions the boot ran
};

// Runs the boot of a 512 KiB ROM and reads its layout. False with *error when the boot does not
// reach a shell it copied from the ROM within its instruction budget, stops on an instruction it
// cannot run, or leaves no kernel behind its vectors.
bool probe_bios_layout(const std::vector<uint8_t> &rom, BiosLayout *out, std::string *error);

// Replaces the one-piece image of a raw ROM by the pieces the layout names: the ROM code outside
// the two copies (run where it is stored), the kernel and the shell (run from RAM, stored in the
// ROM); the layout's seeds join the options' seed list.
void apply_bios_layout(const BiosLayout &layout, const std::vector<uint8_t> &rom, GuestImage *image, Options *options);

} // namespace recomp
