// The BIOS programs that run translated (tests/bios/guest: irq_vblank.c, irq_cdrom.c, devices.c,
// printf.c, busy.c, unresolved.c, vectors.c; tests/bios/entry) booted through the translated BIOS,
// once translated (this executable links the program's title image) and once in the interpreter:
// both print the same lines. The expected lines are worked out by hand from what the kernel does
// (see the programs); what the programs read of the disc (sector contents, where files lie) is read
// here from the disc image the run made.

#include "cdrom/disc_image.h"
#include "core/cycle_shares.h"
#include "overlay/dirty_dispatch.h"
#include "tests/bios/program_run.h"
#include "tests/support/own_process.h"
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

#if defined(BIOS_DEVICES) || defined(BIOS_IRQ_CDROM)
// The sum of `count` bytes from byte `from` of a sector in the disc image the run made (raw
// sectors of 2352 bytes: 12 sync bytes, the 4-byte header, the 8-byte subheader of Mode 2, then
// the 2048 bytes of data).
unsigned sector_sum(uint32_t lba, size_t from, size_t count)
{
    const test_disc::Bytes image = test_disc::read_file("test.bin");
    EXPECT_GE(image.size(), (lba + 1) * 2352u);
    unsigned sum = 0;
    for (size_t i = 0; i < count && lba * 2352 + from + i < image.size(); ++i) sum += image[lba * 2352 + from + i];
    return sum;
}
#endif

#if defined(BIOS_IRQ_VBLANK)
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
#elif defined(BIOS_BUSY)
#define SUITE BiosTitleLoopBetweenInterrupts
// The cycles of 60 frames of the program's loop, from the frame after it says it starts: the
// loop's own and what the kernel's VBlank interrupt takes at each frame (its handler, the event's
// delivery and the title's tick), which is a small part of a frame's 564,480 cycles. So at least
// nine tenths of them go to the title's code, however it runs.
std::vector<std::string> run(const Env &env)
{
    uint32_t start = 0;
    PsxCycleShares from{}, to{};
    const std::vector<std::string> lines =
        bios_test::run_program("busy", {}, env, [&](uint32_t frame, const std::string &tty) {
            if (!start && tty.find("busy: start\n") != std::string::npos) {
                start = frame + 1;
            } else if (start && frame == start) {
                psx_cycle_shares(&from);
            } else if (start && frame == start + 60) {
                psx_cycle_shares(&to);
            }
        });
    EXPECT_GT(to.title, 0u) << "the loop ended before 60 frames had passed";
    uint64_t all = 0;
    for (int i = 0; i < PSX_RUNNER_COUNT; ++i) all += to.cycles[i] - from.cycles[i];
    EXPECT_GT(all, 59u * 564480u);
    const uint64_t title = to.title - from.title;
    EXPECT_GE(double(title), 0.9 * double(all))
        << "title code " << title << " of " << all << " cycles: BIOS " << to.cycles[PSX_RUNNER_BIOS] - from.cycles[PSX_RUNNER_BIOS]
        << ", elsewhere " << to.cycles[PSX_RUNNER_ELSEWHERE] - from.cycles[PSX_RUNNER_ELSEWHERE];
    return lines;
}

std::vector<std::string> expected()
{
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "busy: start",
        "busy: end, sum of squares to 100 is 338350, rounds 1",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
}
#elif defined(BIOS_DEVICES)
#define SUITE BiosDeviceTableDirectoriesAndWholeSectors
// The disc: the program's directories beside SYSTEM.CNF and the program.
std::vector<std::pair<std::string, test_disc::Bytes>> disc_files()
{
    std::vector<std::pair<std::string, test_disc::Bytes>> files = {
        {"DIR/ONE.DAT", test_disc::Bytes(100, 1)},     {"DIR/TWO.DAT", test_disc::Bytes(3000, 2)},
        {"DIR/README.TXT", test_disc::Bytes(20, 'r')}, {"DIR/SUB/THREE.TXT", test_disc::Bytes(5, 3)},
    };
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "MANY/F%02d.DAT", i);
        files.push_back({name, test_disc::Bytes(1, uint8_t(i))});
    }
    return files;
}

std::vector<std::string> run(const Env &env)
{
    return bios_test::run_program("devices", disc_files(), env);
}

// Where each file and directory lies, read with the runtime's own ISO9660 reader.
struct Disc {
    PS1::ISOReader reader;
    Disc() { EXPECT_TRUE(reader.Open("test.cue")); }
    PS1::ISOFileEntry at(const std::string &path)
    {
        PS1::ISOFileEntry e;
        EXPECT_TRUE(reader.FindFile(path, e)) << path;
        return e;
    }
    std::string entry(const std::string &path, const std::string &shown)
    {
        const PS1::ISOFileEntry e = at(path);
        return "  " + shown + (e.is_directory ? " 2 " : " 0 ") + std::to_string(e.size) + " " + std::to_string(e.lba);
    }
};

std::vector<std::string> expected()
{
    Disc disc;
    const PS1::ISOFileEntry sub = disc.at("DIR/SUB");
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "add: 1 again 0 inits 1 testdevice 1",
        "open: 1 disk 1A",
        "write 5 seek 3 read 13 [lo56789ABCDEF] transfer 1 end 16 ioctl 12",
        "open missing: -1 errno 13",
        "tty\tconsole",
        "cdrom\tCD-ROM",
        "bu\tmemory card",
        "ram\tRAM disk",
        "table: added 6 removed 6",
        "delete: 1 closes 1 removes 1 read -1 errno 9",
        "gone: open -1 errno 19 testdevice 0 delete again 0",
        "back: 1 inits 2",
        "cdrom: delete 1 open -1 errno 19 add 1 again 0 open 1",
        "list cdrom:\\*",
        disc.entry("DIR", "DIR"),
        disc.entry("MANY", "MANY"),
        disc.entry("SYSTEM.CNF", "SYSTEM.CNF;1"),
        disc.entry("TEST_000.01", "TEST_000.01;1"),
        "list cdrom:\\DIR\\???.DAT",
        disc.entry("DIR/ONE.DAT", "ONE.DAT;1"),
        disc.entry("DIR/TWO.DAT", "TWO.DAT;1"),
        "list cdrom:\\DIR\\t*",
        disc.entry("DIR/TWO.DAT", "TWO.DAT;1"),
        "list cdrom:\\DIR\\readme.txt",
        disc.entry("DIR/README.TXT", "README.TXT;1"),
        "list cdrom:\\NODIR\\*",
        "list cdrom:\\DIR\\NONE.*",
        "many: 60 first F00.DAT;1 last F59.DAT;1 after end 0",
        "dev list",
        disc.entry("DIR/ONE.DAT", "ONE.DAT;1"),
        disc.entry("DIR/README.TXT", "README.TXT;1"),
        "  SUB 2 " + std::to_string(sub.size) + " " + std::to_string(sub.lba),
        disc.entry("DIR/TWO.DAT", "TWO.DAT;1"),
        "relative: cd 1 THREE.TXT;1 5",
        "whole: 1 1 header 00 02 16 02 data 01 CD001 next 00 02 17 guard EE",
        "whole sums: " + std::to_string(sector_sum(16, 12, 2340)) + " " + std::to_string(sector_sum(17, 12, 2340)),
        "kept mode: 1 1 header 00 02 18 sum " + std::to_string(sector_sum(18, 12, 2340)),
        "data mode: 1 sum " + std::to_string(sector_sum(19, 24, 2048)),
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
}
#elif defined(BIOS_PRINTF)
#define SUITE BiosPrintf
// The table's loop is short: the kernel's printf (translated) does the work.
#define INTERPRETED_AT_LEAST 500u
std::vector<std::string> run(const Env &env)
{
    return bios_test::run_program("printf", {}, env);
}

// printf's table (tests/bios/guest/printf.c): each row's text as the kernel's printf must print it,
// written out by hand, then " =" and the number of characters, which is that text's length.
std::vector<std::string> expected()
{
    const std::vector<std::string> rows = {
        "[42]", "[  -42]", "[42   |]", "[-0042]", "[+5 -5]", "[ 5 -5]", "[+5]", "[-3]", "[007]", "[    -007]",
        "[     007]", "[5       |]", "[7 |ab  | +5|]", "[|]", "[-2147483648]", "[4294967295]", "[beef BEEF]",
        "[0xff 0XFF 0]", "[010 10 0 0010]", "[0x000000ab]", "[00a 00010       00ab]", "[4464 32768 5678]",
        "[-1 deadbeef 7]", "[    42|7   ]", "[42    ]", "[0003 3]", "[ab  cd  |]", "[text]", "[    ab|cd    |]",
        "[ab |]", "[   p]", "[<NULL>]", "[00001234 0x80010000]", "[|5]", "[100%]", "[%q %5k]", "tail %",
    };
    std::vector<std::string> lines = {"BIOS: booting cdrom:\\TEST_000.01;1"};
    for (const std::string &row : rows) lines.push_back(row + " =" + std::to_string(row.size()));
    lines.push_back("n target: 77");
    lines.push_back("BIOS: cdrom:\\TEST_000.01;1 returned 0");
    return lines;
}
#elif defined(BIOS_ENTRY)
#define SUITE BiosExecEntryRegisters
#define INTERPRETED_AT_LEAST 300u
std::vector<std::string> run(const Env &env)
{
    return bios_test::run_program("entry", {}, env);
}

uint32_t exe_word(uint32_t offset)
{
    const test_disc::Bytes exe = test_disc::read_file(bios_test::guest("entry"));
    EXPECT_GE(exe.size(), 2048u);
    return exe.size() < 2048 ? 0 : uint32_t(exe[offset]) | uint32_t(exe[offset + 1]) << 8 |
                                       uint32_t(exe[offset + 2]) << 16 | uint32_t(exe[offset + 3]) << 24;
}

// The program reports every register but zero, k0 and k1 (the kernel's), s0 and ra (what they
// lead to instead) as Exec entered it: from the boot (the stack SYSTEM.CNF names, argc and argv
// 0, gp0 from the executable's header) and from its own Exec of the same entry (argc 7, argv
// 0x80170000, a stack of 0x1000 bytes at 0x80180000, gp0 0x80123400). Every other register is 0:
// nothing of the code that ran before shows through. Exec answers what the entry returned (33).
std::vector<std::string> expected()
{
    const char *const names[32] = {
        "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
        "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
    };
    struct Entry {
        const char *who;
        uint32_t a0, a1, gp, sp;
    };
    const uint32_t entry = exe_word(0x10);
    std::vector<std::string> lines = {"BIOS: booting cdrom:\\TEST_000.01;1"};
    for (const Entry &e : {Entry{"boot", 0, 0, exe_word(0x14), 0x801FFF00u},
                           Entry{"nested", 7, 0x80170000u, 0x80123400u, 0x80181000u}}) {
        for (int r = 1; r < 32; ++r) {
            if (r == 16 || r == 26 || r == 27 || r == 31) continue;
            uint32_t v = 0;
            if (r == 4) v = e.a0;
            if (r == 5) v = e.a1;
            if (r == 25) v = entry;
            if (r == 28) v = e.gp;
            if (r == 29 || r == 30) v = e.sp;
            char line[64];
            std::snprintf(line, sizeof line, "%s %s %08x", e.who, names[r], v);
            lines.push_back(line);
        }
        lines.push_back(std::string(e.who) + " hi 00000000 lo 00000000");
        lines.push_back(std::string(e.who) + " s0 names its exec header: 1");
        lines.push_back(std::string(e.who) + " ra in the kernel: 1");
    }
    lines.push_back("nested exec: 33");
    lines.push_back("save area: sp 1 ra 1");
    lines.push_back("BIOS: cdrom:\\TEST_000.01;1 returned 0");
    return lines;
}
#elif defined(BIOS_UNRESOLVED)
#define SUITE BiosUnresolvedExceptions
#define INTERPRETED_AT_LEAST 300u
// An exception the translated code raises enters the kernel through the general exception vector,
// four words the kernel put in low RAM that the interpreter runs: at most that for each of the
// four exceptions, and no word of the program's own.
#define INTERPRETED_WHEN_TRANSLATED_AT_MOST (4u * 4u)
std::vector<std::string> run(const Env &env)
{
    std::vector<std::string> lines = bios_test::run_program("unresolved", {}, env);
    // Where the load the kernel's own entry reports lies, as the program says.
    char report[64] = "";
    for (std::string &line : lines) {
        unsigned at = 0;
        if (std::sscanf(line.c_str(), "kernel's own at %x", &at) == 1) {
            std::snprintf(report, sizeof report, "BIOS: exception 4 at %08x", at);
            line = "kernel's own at the load";
        } else if (report[0] && line == report)
            line = "BIOS: exception 4 at the load";
    }
    return lines;
}

// The program's own entry sees each exception once, in order, with the code CAUSE gives it (6 bus
// error on a fetch, 4 address error on a load, 11 coprocessor unusable with coprocessor 2), EPC at
// the instruction that faulted, and the marker its code left in t3; the thread resumes where the
// entry pointed the TCB, with the v0 it wrote there (0x100 + the call's number). The kernel's own
// entry prints the exception and the load's next word runs (v0 0x55); the program's is not called.
std::vector<std::string> expected()
{
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "fetch: calls 1 code 6 epc 1 t3 1111 v0 101",
        "address: calls 2 code 4 epc 1 t3 2222 v0 102",
        "coprocessor: calls 3 code 11 cop 2 epc 1 t3 3333 v0 103",
        "kernel's own at the load",
        "BIOS: exception 4 at the load",
        "address: v0 055 calls 3",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
}
#elif defined(BIOS_VECTORS)
#define SUITE BiosProgramCodeInKernelRam
// The words the program writes in low RAM run interpreted, about a hundred over the run: the vector
// at 0x80 (four words a system call through the stub, two through the jump, six an exception
// through the handler in place), the jumps at 0xA0, 0xB0 and 0xC0 and over the kernel's abs, two
// each; the program's own functions they lead to run translated.
#define INTERPRETED_WHEN_TRANSLATED_AT_MOST 200u
std::vector<std::string> run(const Env &env)
{
    return bios_test::run_program("vectors", {}, env);
}

// The program's code in low RAM runs in place of the kernel's, each case as it is written: its
// exception handler sees the system call (through the stub or the jump; the handler written in
// place counts it with the interrupts) and the interrupts of the two VBlanks after it, and the kernel's
// handler it goes on to still delivers the VBlank event and resumes the program. Each call vector
// leads once to the program's code, which goes on into the kernel's dispatcher (abs 5,
// Krom2RawAdd's -1, SetIrqAutoAck's 0 for a line beyond 10); the program's table entries answer
// 1000 + v, 0x77 and 11 + 0 + 0x60; the kernel's abs, blessed by its first call and then rewritten
// to jump to the program's, answers 2000 - 7. With the kernel's words back, its code answers again.
std::vector<std::string> expected()
{
    const std::string answers = " abs 5 krom2 -1 ack 0", kernel = ": a0 0 b0 0 c0 0" + answers;
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "kernel's vector: syscall 0 interrupts 0 in place 0",
        "stub: syscall 1 interrupts 1 in place 0",
        "in place: syscall 0 interrupts 0 in place 1",
        "jump: syscall 1 interrupts 1 in place 0",
        "kernel's vector back: syscall 0 interrupts 0 in place 0",
        "kernel's vectors" + kernel,
        "jump: a0 1 b0 0 c0 0" + answers,
        "stub: a0 1 b0 0 c0 0" + answers,
        "jump: a0 0 b0 1 c0 0" + answers,
        "stub: a0 0 b0 1 c0 0" + answers,
        "jump: a0 0 b0 0 c0 1" + answers,
        "stub: a0 0 b0 0 c0 1" + answers,
        "kernel's vectors back" + kernel,
        "own table entries: a0 0 b0 0 c0 0 abs 995 krom2 119 ack 107",
        "kernel's table entries" + kernel,
        "patched abs: 1993",
        "abs back: 7",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
}
#else
#define SUITE BiosCdromTakeOver
unsigned sector16_sum()
{
    return sector_sum(16, 24, 2048);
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

#ifndef INTERPRETED_AT_LEAST
#define INTERPRETED_AT_LEAST 1000u
#endif
#ifndef INTERPRETED_WHEN_TRANSLATED_AT_MOST
#define INTERPRETED_WHEN_TRANSLATED_AT_MOST 0u
#endif

TEST(SUITE, TranslatedProgramPrintsTheExpectedLines)
{
    const std::vector<std::string> lines = run({});
    EXPECT_EQ(lines, expected());
    EXPECT_NE(psx_title_image(), nullptr);
    EXPECT_LE(g_dirty_ram_insns_run, INTERPRETED_WHEN_TRANSLATED_AT_MOST) << "a title instruction was interpreted";
}

TEST(SUITE, InterpretedProgramPrintsTheSameLines)
{
    VTEST_IN_OWN_PROCESS(); // the switch is read once per process
    const std::vector<std::string> lines = run({{"PSX_FORCE_INTERP", "1"}});
    EXPECT_EQ(lines, expected());
    EXPECT_GT(g_dirty_ram_insns_run, INTERPRETED_AT_LEAST) << "the program should have been interpreted";
}

} // namespace
