// Every A0, B0 and C0 function of the OpenBIOS, called by guest programs booted from discs made in
// the test, through the translated BIOS as the executable runs it. The programs print what each
// call answered; the expected lines are worked out here, with the host's C library where it
// computes the same thing, and by hand from the functions' definitions elsewhere.

#include "tests/bios/program_run.h"
#include "tests/support/own_process.h"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using test_disc::Bytes;

using bios_test::guest;
using bios_test::run_program;

template <typename... Args>
std::string fmt(const char *f, const Args &...args)
{
    return fmt::sprintf(f, args...);
}

std::string off(const char *base, const char *p)
{
    return std::to_string(p ? int(p - base) : -1);
}

int sign(int v)
{
    return v < 0 ? -1 : v > 0;
}

// The lines of the libc program, computed with the host's own functions.
std::vector<std::string> expected_libc_lines()
{
    std::vector<std::string> out = {"BIOS: booting cdrom:\\TEST_000.01;1"};
    const char *const words[] = {"", "a", "hello", "hello world"};
    for (int i = 0; i < 4; ++i) out.push_back(fmt("strlen %d: %zu", i, std::strlen(words[i])));
    const char *const pairs[][2] = {{"abc", "abd"}, {"abc", "abc"}, {"b", "abc"}, {"", "a"}};
    for (int i = 0; i < 4; ++i)
        out.push_back(fmt("strcmp %d: %d %d", i, sign(std::strcmp(pairs[i][0], pairs[i][1])),
                          sign(std::strncmp(pairs[i][0], pairs[i][1], 2))));
    char buf[64] = "base";
    std::strcat(buf, "+more");
    out.push_back(std::string("strcat: ") + buf);
    out.push_back(std::string("strncat: ") + buf + std::string("123456").substr(0, 3)); // at most 3 appended
    std::memset(buf, 'x', 8);
    std::strncpy(buf, "ab", 5);
    out.push_back(fmt("strncpy: %d %d %d %c", buf[0], buf[2], buf[4], buf[5]));
    const char *s = "one,two;;three";
    out.push_back("index: " + off(s, std::strchr(s, 'o')) + " rindex: " + off(s, std::strrchr(s, 'o')) +
                  " strchr: " + off(s, std::strchr(s, ';')) + " strrchr: " + off(s, std::strrchr(s, ';')) +
                  " none: " + off(s, std::strchr(s, 'z')));
    out.push_back("strpbrk: " + off(s, std::strpbrk(s, ";,")) + fmt(" strspn: %zu strcspn: %zu", std::strspn(s, "oen"),
                                                                        std::strcspn(s, ";")) +
                  " strstr: " + off(s, std::strstr(s, "two")) + " " + off(s, std::strstr(s, "four")));
    char tok[32] = "one,two;;three";
    for (char *t = std::strtok(tok, ",;"); t; t = std::strtok(nullptr, ",;")) out.push_back(std::string("strtok: ") + t);
    out.push_back(fmt("toupper: %c%c%c tolower: %c%c%c", std::toupper('a'), std::toupper('Z'), std::toupper('1'),
                      std::tolower('A'), std::tolower('z'), std::tolower('#')));
    // The BIOS works in 32 bits: values wrap as the host's are cut to 32 bits.
    const char *const numbers[] = {"42", "-17", "0x1F", "  +7z", "0755", "zz", "4294967295"};
    for (int i = 0; i < 7; ++i) {
        char *end;
        const uint32_t u = uint32_t(std::strtoul(numbers[i], &end, 0));
        const int32_t l = int32_t(std::strtol(numbers[i], nullptr, 10));
        out.push_back(fmt("number %d: %u %d %d %d %d", i, u, int(end - numbers[i]), l, l, l));
    }
    out.push_back(fmt("strtoul base 2: %lu base 36: %lu", std::strtoul("1011", nullptr, 2), std::strtoul("zz", nullptr, 36)));
    out.push_back(fmt("abs: %d %d labs: %ld", std::abs(-5), std::abs(9), std::labs(-123456)));
    unsigned char m[16];
    for (int i = 0; i < 16; ++i) m[i] = uint8_t(i);
    std::memcpy(m + 8, m, 4);
    std::memmove(m + 1, m, 6);
    out.push_back(fmt("memcpy memmove: %d %d %d %d %d", m[0], m[1], m[6], m[8], m[11]));
    std::memmove(m + 12, m + 2, 2);
    std::memset(m, 0, 2);
    out.push_back(fmt("bcopy bzero: %d %d %d %d", m[0], m[1], m[12], m[13]));
    out.push_back(fmt("memcmp: %d %d bcmp: %d %d", std::memcmp("abc", "abd", 3) < 0, std::memcmp("abc", "abd", 2),
                      std::memcmp("abc", "abd", 3) != 0, std::memcmp("abc", "abd", 2) != 0));
    out.push_back("memchr: " + off(s, static_cast<const char *>(std::memchr(s, 't', 14))) + " " +
                  off(s, static_cast<const char *>(std::memchr(s, 't', 4))));
    // rand: next = next * 1103515245 + 12345, answering bits 16-30.
    uint32_t next = 1;
    const auto rnd = [&] {
        next = next * 1103515245u + 12345u;
        return int((next >> 16) & 0x7FFF);
    };
    const int r1 = rnd(), r2 = rnd();
    out.push_back(fmt("rand: %d %d same: 1", r1, r2));
    int values[8] = {5, -2, 9, 0, 3, 3, -7, 1};
    std::sort(values, values + 8);
    out.push_back(fmt("qsort: %d %d %d %d %d %d %d %d", values[0], values[1], values[2], values[3], values[4], values[5],
                      values[6], values[7]));
    out.push_back("bsearch: 3 0");
    // The heap: 8-byte aligned blocks, a freed block reused first, zeroed calloc, realloc keeping
    // the contents, a request larger than the heap refused.
    out.insert(out.end(), {"malloc: 1 1 0", "reuse: 1", "calloc: 0 0", "realloc: kept", "too big: 1"});
    out.push_back(fmt("printf: [%5d] [%-4d] [%04x] [%X] [%c] [%s] [%.2s] [%3s] [%u] [%o] [%%] [%+d]", 42, 7, 0xBEEF,
                      0xABCDEF, 'q', "str", "abc", "z", 4000000000u, 8, 5));
    out.insert(out.end(), {"count", "printf count: 6", "p", "puts line", "BIOS: cdrom:\\TEST_000.01;1 returned 0"});
    return out;
}

TEST(BiosLibc, StringMemoryNumberSortHeapAndPrintFunctionsAnswerAsTheCLibrary)
{
    VTEST_IN_OWN_PROCESS();
    EXPECT_EQ(run_program("libc", {}), expected_libc_lines());
}

// The system program: conversions (the doubles worked out with the host's strtod, which rounds
// correctly), console input, the GPU helpers, the drive, card rename and undelete, the kernel's
// memory, the interrupt defaults and the call-table upkeep. The rest is worked out by hand from
// the functions' definitions.
std::string double_line(const char *label, const char *text)
{
    const double d = std::strtod(text, nullptr);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return fmt("%s %08X%08X", label, unsigned(bits >> 32), unsigned(bits));
}

TEST(BiosSystem, ConversionsGpuDriveCardMemoryAndTableFunctionsBehaveAsDefined)
{
    VTEST_IN_OWN_PROCESS();
    std::vector<std::string> expected = {"BIOS: booting cdrom:\\TEST_000.01;1", "todigit: 7 11 35 9999999 9999999",
                                         "atob: -123 6"};
    for (const char *t : {"1.5", "-0.25", "3.14159", "1e10", "2.5e-3", "123456789", "6.02214076e23", "1e-310", "1e400",
                          "0", "-0"})
        expected.push_back(double_line(t, t));
    expected.push_back(double_line("strtod:", "700") + " 8");
    expected.insert(expected.end(), {
        "strtod none: 0000000000000000 1",
        "lsearch: 2 1",
        "ioctl: 1 0 -1 errno 22 bad -1",
        "input: -1 1 []",
        "testdevice: 1 1 1 0",
        "gpu status ready: 1",
        "vram writes: 0 0 read back 1 1",
        "cwp: 0",
        "linked list: 0",
        "fills: 1 1",
        "cw mask 1 then 0, gp1 display off 1 then 0, abort 0 sync 0",
        "lbn: 1 missing -1",
        "read sector: 1 BOOT",
        "async: 1 1 1 1 same 1 status 1",
        "cd: 1 0",
        "rename: 1 old -1 new 1",
        "undelete: 1 1 open 1 again 0",
        "card status: 1 1",
        "dev tty",
        "tty in_out: 8",
        "dev cd: 0 4 2 [BOOT =] pos 6 size 1 lba 1 close 0",
        "dev card: format 1 open 0 write 128 read 128 same 1 rename 1 erase 1 undelete 1 first DEV2",
        "kernel memory: 1 1",
        "sys init memory: 1 1 0",
        "auto ack: old 0 event 1 line 0",
        "auto ack off: 1",
        "adjust a0 table: 1",
        "circ: abc -1 a scan 0",
        "card find mode: 5",
        "system info: OpenBIOS sys sp 801FFF00 krom -1",
        "zero: 0 0 0",
        "set mem: 1 0",
        "exception handler: 1",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    });
    EXPECT_EQ(run_program("system", {}), expected);
}

// The kernel program's lines: events by their block states, threads switching through ChangeTh,
// critical sections by SR, the configuration, setjmp/longjmp, the interrupt-exit hook and the
// tables. Worked out by hand from the kernel's definitions (16 event blocks and 4 threads from
// SYSTEM.CNF; handles 0xF1000000 and 0xFF000000 OR the block's index).
std::vector<std::string> expected_kernel_lines()
{
    return {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "open: F1000000",
        "deliver while disabled: 0 0",
        "enable: 1",
        "other spec: 0",
        "test twice: 1 0",
        "wait: 1",
        "undeliver: 0",
        "disable: 1 wait disabled: 0",
        "free slot: 1",
        "handler: F1000001 2",
        "close: 1 1 reopen: F1000000",
        "bad handle: 0 0 0",
        "exhausted: 15 FFFFFFFF -1",
        "vblank events: 3",
        "timer irq: 1",
        "timer event: 1",
        "timer mask off: 0",
        "syscall event: 1",
        "cdrom event: 1",
        "dma event: 1 ot 00FFFFFF 1",
        "serial event: 1",
        "free tcb: 1",
        "open thread: FF000001 free tcb: 2",
        "worker: step 1",
        "main: back 1 after step 1",
        "worker: step 2",
        "main: back 1 after step 2",
        "change to self: 1",
        "change to bad: 0",
        "close thread: 1",
        "change to closed: 0",
        "critical: 1 0 sr 0",
        "exit critical: 1 1",
        "conf: 16 4 801FFF00",
        "set conf: 8 2 801FF000 free 0 1",
        "setjmp: 0 pass 1",
        "setjmp: 77 pass 2",
        "hook: 1 mask 0",
        "tables: 1 1",
        "BIOS: A0(4F) is not provided",
        "BIOS: B0(5E) is not provided",
        "unprovided: -1 -1",
        "again: -1",
        "by number: 7",
        "BIOS: cdrom:\\TEST_000.01;1 returned 3",
    };
}

// The same calls with the kernel-call shortcuts answering the event functions, and with the
// legacy scheduler running each guest thread on a fiber of its own.
class BiosKernel : public ::testing::TestWithParam<std::pair<const char *, std::vector<std::pair<std::string, std::string>>>> {};

TEST_P(BiosKernel, EventsThreadsCriticalSectionsHooksAndTablesBehaveAsDefined)
{
    VTEST_IN_OWN_PROCESS();
    EXPECT_EQ(run_program("kernel", {}, GetParam().second), expected_kernel_lines());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BiosKernel,
    ::testing::Values(std::make_pair("Translated", std::vector<std::pair<std::string, std::string>>{{"PSX_BIOS_HLE", "0"}}),
                      std::make_pair("Shortcuts", std::vector<std::pair<std::string, std::string>>{{"PSX_BIOS_HLE", "1"}}),
                      std::make_pair("FiberThreads", std::vector<std::pair<std::string, std::string>>{
                                                         {"PSX_BIOS_HLE", "0"}, {"PSX_HLE_SCHEDULER", "0"}})),
    [](const auto &info) { return std::string(info.param.first); });

// The text file the files program reads: the alphabet over and over, 3000 bytes (two sectors).
Bytes text_file()
{
    Bytes t(3000);
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t('A' + i % 26);
    return t;
}

std::string text_at(size_t pos, size_t n)
{
    const Bytes t = text_file();
    return std::string(t.begin() + long(pos), t.begin() + long(pos + n));
}

TEST(BiosFiles, ConsoleCdromCardPadTimerAndProgramFunctionsBehaveAsDefined)
{
    VTEST_IN_OWN_PROCESS();
    const std::vector<std::string> expected = {
        "BIOS: booting cdrom:\\TEST_000.01;1",
        "isatty: 1 1 0",
        "to stdout",
        "write: 10",
        "!putc: 33",
        "",
        "getc: -1 read: 0",
        "b0 open: 1",
        "b0 lseek: 26",
        "b0 read: 3 [" + text_at(26, 3) + "]",
        "b0 close: 1",
        "b0 isatty: 1 getc: -1",
        "b0 write",
        "b0 puts",
        "a0 70: 1",
        "cd open: 1",
        "cd read: 10 [" + text_at(0, 10) + "]",
        "cd seek: 2040",
        "cd across sectors: 16 [" + text_at(2040, 16) + "]",
        "cd seek end: 2995",
        "cd tail: 5 [" + text_at(2995, 5) + "]",
        "cd at end: 0",
        "cd write: -1 error 22",
        "cd close: 1 -1",
        "cd missing: -1 errno 2",
        "cd name forms: 1",
        "no device: -1 errno 19",
        "format: 1",
        "create: 1",
        "write odd size: -1",
        "write: 384",
        "create again: -1 errno 17",
        "seek: 128",
        "read back: 256 1",
        "file: BATEST-00001A 16384",
        "file: BATEST-00001B 8192",
        "pattern: 1",
        "erase: 1 0",
        "after erase: -1 errno 2",
        "files left: 1",
        "no card: -1 errno 19",
        "card init: 1 1 1 1",
        "card info: 1 1 0",
        "card info port 2: 1 0 1",
        "card load: 1 1 chan 00",
        "card read: 1 1 MC",
        "card write: 1 1",
        "card read back: 1 1",
        "card bad sector: 0",
        "card stop: 1 1",
        "init pad: 1",
        "start pad: 1",
        "pad 1: 00 41 FF FF",
        "pad 2: FF",
        "stop pad: 1",
        "init timer: 1 0",
        "timer runs: 1",
        "restart timer: 1",
        "timer irq bad: 0 0",
        "load test: 80100000",
        "load: 1 80100000",
        "child: argc 1 bss 0",
        "exec: 5",
        "child: argc 2 bss 0",
        "exec again: 6",
        "child: argc 0 bss 0",
        "load exec: 9",
        "load missing: 0",
        "load not exe: 0",
        "BIOS: cdrom:\\TEST_000.01;1 returned 0",
    };
    EXPECT_EQ(run_program("files", {{"TEXT.TXT", text_file()}, {"CHILD.EXE", test_disc::read_file(guest("child"))}}),
              expected);
    // The card the program formatted and wrote: one file left, its sectors as written.
    const Bytes card = test_disc::read_file("card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card[0], 'M');
    for (int i = 0; i < 128; ++i) ASSERT_EQ(card[1000 * 128 + i], uint8_t(255 - i));
}

} // namespace
