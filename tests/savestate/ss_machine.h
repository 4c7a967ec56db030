// The machine the save-state tests run: the test machine with every device of machine bring-up
// initialised (GPU, MDEC, SPU, CD-ROM without a disc, a digital pad in port 1), an independent
// record of everything a machine state image covers, and a small reader of image files that
// walks their sections without the loader's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "tests/support/machine.h"

namespace sstest {

// Boots the test machine and brings up the devices the test machine leaves out.
void boot_full_machine(CPUState *cpu);

// Everything an image holds, read straight from the modules that own it.
struct MachineRecord {
    std::vector<uint8_t> cpu; // the CPU context's registers
    std::vector<uint8_t> ram, scratchpad, vram, spu_ram, icache;
    std::vector<uint8_t> gpu, spu, cdrom, dma, sio, mdec, cd_audio, timers;
    uint32_t istat = 0, imask = 0, since_vblank = 0;
    uint64_t clock = 0;
    int game_started = 0;
    bool operator==(const MachineRecord &) const = default;
};
MachineRecord record_machine(const CPUState &cpu);
// The names of the parts that differ ("" when none).
std::string record_diff(const MachineRecord &a, const MachineRecord &b);

// One section of an image file as the format defines it.
struct Section {
    uint32_t id = 0, flags = 0;
    std::vector<uint8_t> payload; // as stored (a compressed one starts with its plain length)
};
struct Image {
    uint32_t header[9] = {};
    std::vector<Section> sections;
};
// Parses the header and sections; false when the bytes do not hold a whole image.
bool parse_image(const std::vector<uint8_t> &bytes, Image *out);
std::vector<uint8_t> build_image(const Image &image); // section_count is taken from header[7]
// A section's plain payload (inflated with zlib for a compressed one).
std::vector<uint8_t> plain_payload(const Section &s);
// Stores a payload compressed the way the format says (u32 plain length, zlib stream).
Section compressed_section(uint32_t id, const std::vector<uint8_t> &plain);
Section *find_section(Image &image, uint32_t id);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// Machine content a test can tell apart: RAM, scratchpad, VRAM, SPU RAM and registers filled
// from the seed.
void fill_machine(CPUState *cpu, uint32_t seed);

} // namespace sstest
