// The interrupt-chain programs (tests/bios/guest/irq_*.c) booted through the translated BIOS, once
// translated (this executable links the program's title image) and once in the interpreter: both
// print the same lines. The expected lines are worked out by hand from what the kernel's entries
// do with each line (see the programs); the sector the CD-ROM program reads is read here from the
// disc image.

#include "overlay/dirty_dispatch.h"
#include "tests/bios/program_run.h"
#include "translated/psx_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

#ifdef BIOS_IRQ_VBLANK
#define SUITE BiosVBlankAndCounterHandlers
// Root counter 2 runs ten periods a frame at 60 Hz and twelve at 50 Hz; over five frames the
// handler's count may differ from that by one where a period straddles the window's edge.
std::vector<std::string> checked_lines(std::vector<std::string> lines)
{
    int pal = -1;
    for (std::string &line : lines) {
        std::sscanf(line.c_str(), "pal: %d", &pal);
        unsigned seen = 0, events = 0;
        if (std::sscanf(line.c_str(), "counter handler: seen %u events %u", &seen, &events) == 2) {
            const int per_frame = pal == 1 ? 12 : 10;
            EXPECT_LE(std::abs(int(seen) - 5 * per_frame), 1) << line;
            EXPECT_EQ(seen, events) << "the kernel's entry delivers one event per interrupt the handler sees";
            line = "counter handler: seen N events N frames 5";
        }
    }
    EXPECT_NE(pal, -1);
    return lines;
}

std::vector<std::string> run(const Env &env)
{
    return checked_lines(bios_test::run_program("irq_vblank", {}, env));
}

std::vector<std::string> expected()
{
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "enqueue: 1",
        "kernel acknowledges: calls 1 seen 0",
        "clear rcnt 3: 1",
        "pad acknowledges: calls 1 seen 0",
        "clear pad: 1",
        "vblank handler: seen 5 of 5 frames, pad 00",
        "pal: 0",
        "counter acknowledged: seen 0 events 1",
        "clear rcnt 2: 1",
        "counter handler: seen N events N frames 5",
        "dequeue counter: 1 0",
        "order: 02ba",
        "dequeue: 1 1 1 wrong chain 0",
        "restore: 0 0",
        "dequeue vblank: 1",
        "removed: calls 0",
        "hook with kernel acknowledging: seen 0",
        "hook: seen 3 of 3 frames",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
}
#else
#define SUITE BiosCdromTakeOver
// The sum of the bytes of sector 16's user data in the disc image the run made (raw Mode 2
// sectors of 2352 bytes, the 2048 bytes of data after a 24-byte header).
unsigned sector16_sum()
{
    const test_disc::Bytes image = test_disc::read_file("test.bin");
    EXPECT_GE(image.size(), 17u * 2352u);
    unsigned sum = 0;
    for (size_t i = 0; i < 2048 && 16 * 2352 + 24 + i < image.size(); ++i) sum += image[16 * 2352 + 24 + i];
    return sum;
}

std::vector<std::string> run(const Env &env)
{
    return bios_test::run_program("irq_cdrom", {}, env);
}

std::vector<std::string> expected()
{
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "enqueue: 1",
        "kernel entry: event 1 own 0",
        "remove: 1",
        "own entry: int 3 event 0",
        "read: 3 3 3 sectors 1 paused 1",
        "sector 16: 01 CD001 sum " + std::to_string(sector16_sum()),
        "dequeue: 1",
        "init: 1",
        "kernel entry back: event 1 own 0",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
}
#endif

TEST(SUITE, TranslatedProgramPrintsTheExpectedLines)
{
    const std::vector<std::string> lines = run({});
    EXPECT_EQ(lines, expected());
    EXPECT_NE(psx_title_image(), nullptr);
    EXPECT_EQ(g_dirty_ram_insns_run, 0u) << "a title instruction was interpreted";
}

TEST(SUITE, InterpretedProgramPrintsTheSameLines)
{
    const std::vector<std::string> lines = run({{"PSX_FORCE_INTERP", "1"}});
    EXPECT_EQ(lines, expected());
    EXPECT_GT(g_dirty_ram_insns_run, 1000u) << "the program should have been interpreted";
}

} // namespace
