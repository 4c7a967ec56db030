// The function-entry trace of the demo (every dispatch the function-entry hub sees, with its
// frame, target, return address, arguments and stack pointer) over 200 frames, translated and
// interpreted. The interpreter runs calls between the title's own functions inline, without the
// hub, so the interpreted trace is the shorter one; everything it lists, the translated trace lists
// too, in the same order and with the same values, and the calls into the BIOS are the same calls
// in both. The interpreted run is made in a child process (start-up runs once per process).
//
// Both runs keep the title's own text: the text translation swaps a string at the function entry
// the hub sees, and the interpreter, which runs the title's calls inline, never shows it the
// greeting's print routine, so with a language in force the two runs would draw different strings
// (different work, and the frame's interrupts land at other places).

#include "overlay/fntrace.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 200;

bool operator==(const FnTraceRecord &x, const FnTraceRecord &y)
{
    return x.frame == y.frame && x.target == y.target && x.ra == y.ra && x.a0 == y.a0 && x.a1 == y.a1 && x.a2 == y.a2 &&
           x.a3 == y.a3 && x.s3 == y.s3 && x.sp == y.sp;
}

std::string describe(const FnTraceRecord &r)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "frame %u target %08X ra %08X a0-a3 %08X %08X %08X %08X s3 %08X sp %08X", r.frame, r.target,
                  r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp);
    return buf;
}

// The BIOS: the kernel area of RAM and the ROM.
bool in_bios(uint32_t a)
{
    const uint32_t p = a & 0x1FFFFFFFu;
    return p < 0x10000u || p >= 0x1FC00000u;
}

// Boots the demo for kFrames frames with every function entry recorded; the records of the frames
// before the last (the run ends somewhere inside the last one).
std::vector<FnTraceRecord> run_demo(bool translated)
{
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.max_frames = kFrames;
    opt.env.push_back({"PSX_FNTRACE_ALL", "1"});
    opt.env.push_back({"PSX_LANG", "jp"});
    if (!translated) opt.env.push_back({"PSX_FORCE_INTERP", "1"});
    const vtest::BootRun run = vtest::boot_disc(opt);
    std::vector<FnTraceRecord> v;
    if (run.exit_code != 0 || run.frames != kFrames || !g_fntrace_ring || g_fntrace_seq > FNTRACE_RING_SIZE) return v;
    uint32_t last = 0;
    for (uint64_t i = 0; i < g_fntrace_seq; i++) last = std::max(last, g_fntrace_ring[i].frame);
    for (uint64_t i = 0; i < g_fntrace_seq; i++)
        if (g_fntrace_ring[i].frame < last) v.push_back(g_fntrace_ring[i]);
    return v;
}

// The interpreted run's records, from a child process through a file.
std::vector<FnTraceRecord> interpreted_records()
{
    const std::string path = "interpreted_fn_entries.bin";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A folder of its own: the demo saves a record on the memory card, which the translated
        // run must not find.
        if (mkdir("interpreted", 0700) != 0 || chdir("interpreted") != 0) _exit(2);
        const std::vector<FnTraceRecord> v = run_demo(false);
        FILE *f = std::fopen(("../" + path).c_str(), "wb");
        const bool ok = f && !v.empty() && std::fwrite(v.data(), sizeof v[0], v.size(), f) == v.size();
        if (f) std::fclose(f);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<FnTraceRecord> v;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    FnTraceRecord r{};
    while (std::fread(&r, sizeof r, 1, f) == 1) v.push_back(r);
    std::fclose(f);
    return v;
}

} // namespace

TEST(DemoFunctionEntries, TheTranslatedRunListsEveryCallTheInterpretedRunLists)
{
    VTEST_IN_OWN_PROCESS();
    const std::vector<FnTraceRecord> interpreted = interpreted_records();
    ASSERT_FALSE(interpreted.empty()) << "the interpreted run did not run its frames or recorded nothing";
    const std::vector<FnTraceRecord> translated = run_demo(true);
    ASSERT_FALSE(translated.empty()) << "the translated run did not run its frames or recorded nothing";

    // Translated code leaves every function through the dispatcher: more entries of title
    // functions than the interpreter shows, which runs most calls inline.
    const auto title_calls = [](const std::vector<FnTraceRecord> &v) {
        size_t n = 0;
        for (const FnTraceRecord &r : v) n += !in_bios(r.target) && (r.target & 0x1FFFFFFFu) < 0x100000u;
        return n;
    };
    EXPECT_GT(title_calls(translated), 2 * title_calls(interpreted));

    // Every interpreted record, in order, among the translated ones.
    size_t j = 0;
    for (const FnTraceRecord &r : translated)
        if (j < interpreted.size() && r == interpreted[j]) j++;
    EXPECT_EQ(j, interpreted.size()) << "the translated run never lists the interpreted run's entry " << j << ": "
                                     << describe(interpreted[std::min(j, interpreted.size() - 1)]);

    // The calls into the BIOS, one for one.
    std::vector<FnTraceRecord> bios_t, bios_i;
    for (const FnTraceRecord &r : translated)
        if (in_bios(r.target)) bios_t.push_back(r);
    for (const FnTraceRecord &r : interpreted)
        if (in_bios(r.target)) bios_i.push_back(r);
    EXPECT_GT(bios_i.size(), 1000u);
    ASSERT_EQ(bios_t.size(), bios_i.size());
    for (size_t i = 0; i < bios_t.size(); i++)
        ASSERT_TRUE(bios_t[i] == bios_i[i]) << "call " << i << " into the BIOS: translated " << describe(bios_t[i])
                                            << ", interpreted " << describe(bios_i[i]);
}
