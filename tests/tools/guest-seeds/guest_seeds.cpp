// guest-seeds EXE OUT
//
// Boots the test machine, loads the guest test program EXE as the guest runner does, runs it to its
// end in the interpreter with the seeding record on, and writes the targets seen inside the
// executable's image to OUT as a seed list. Exit code 0 written; 1 the program did not end or the
// list could not be written; 2 bad arguments or an unreadable EXE.

#include <cstdio>
#include <string>

#include "core/seed_record.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: guest-seeds EXE OUT\n");
        return 2;
    }
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    std::string error;
    vtest::PsxExe exe;
    if (!vtest::load_psx_exe(argv[1], &exe, &error) || !vtest::load_guest_exe(&cpu, argv[1], &error)) {
        std::fprintf(stderr, "guest-seeds: %s\n", error.c_str());
        return 2;
    }
    psx_seed_record_start();
    uint32_t stopped = 0;
    const bool ended = vtest::run_guest(&cpu, 10000000, &stopped);
    psx_seed_record_stop();
    if (!ended) {
        std::fprintf(stderr, "guest-seeds: %s stopped at 0x%08X before its end\n", argv[1], stopped);
        return 1;
    }
    const uint32_t lo = exe.load_addr & 0x1FFFFFFFu, hi = lo + exe.text_size;
    if (!psx_seed_record_write(argv[2], lo, hi, &error)) {
        std::fprintf(stderr, "guest-seeds: %s\n", error.c_str());
        return 1;
    }
    const SeedRecordCounts n = psx_seed_record_counts(lo, hi);
    std::printf("guest-seeds: %u entries, %u blocks\n", n.entries, n.blocks);
    return 0;
}
