// Traps in branch delay slots, in code a title copied into RAM and calls there (the program
// tests/demo/guest/slot_traps.c): a misaligned load or store of each width, a system call and a
// coprocessor word SR does not let run, each in the slot of a taken or untaken branch or of a call,
// raise their exception at the transfer (EPC at it, CAUSE's branch-delay bit set), so that the
// program's handler, which retries at EPC, runs the transfer again; an overflowing addition or
// subtraction in the slot of a branch or a J wraps (the interpreter takes no overflow trap) and the
// transfer still goes its way.
//
// The program runs from its disc, each time in a process of its own: wholly interpreted, and with
// the overlay pipeline, where the runtime captures the copied code, the compile job builds it into
// a shard library and the calls run natively from then on. Its last reports, made by the shard, are
// those worked out here, as are the interpreted run's. In test_demo the disc's executable is not the
// compiled-in title's, so its own code runs as the runtime takes it (the interpreter, or a shard of
// its own once its page is captured too); test_demo_slot_traps (SLOT_TRAPS_TRANSLATED) has the
// program translated as a title is, and there the title's translated code calls the copied code, as
// a title's own code calls what it copied.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/host_paths.h"
#include "core/cycle_shares.h"
#include "core/memory.h"
#include "overlay/shard_loader.h"
#include "tests/support/boot_run.h"
#include "tests/support/overlay_exe_dir.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"
#include "translated/psx_image.h"

namespace {

namespace fs = std::filesystem;
using test_disc::Bytes;

// What the handler noted for one case, and the value the case's function returned.
struct Report {
    unsigned v0 = 0, exceptions = 0, code = 0, ce = 0, bd = 0, epc = 0, bad = 0;
};

// The program's cases in order (see the program): the exception each raises, where EPC points
// (from the case's function: the transfer is its second word, the call its third, the system call's
// branch its fourth), BadVaddr from the base it was given, and v0 as the program sees it: 0 when the
// handler returned from the function, 0x100 when it returned behind the call (to ra, which the call
// had set), 1 from the branch's target when nothing trapped. Where the program's own code is not
// the compiled-in title's (test_demo), the interpreter runs it and calls the cases within its own
// run, so the runtime sees a case's function dispatched (and a library gets an entry there) only
// where the call follows the return from the program's handler: the overflow cases after the first
// follow none and stay interpreted there (native_from_interpreter false).
struct Case {
    const char *what;
    unsigned v0, code, epc, bad;
    bool exception = true;
    bool native_from_interpreter = true;
};
const std::vector<Case> &cases()
{
    constexpr unsigned kAdEL = 4, kAdES = 5, kSys = 8, kCpU = 11;
    static const std::vector<Case> all = {
        {"LW in a taken BEQ's slot", 0, kAdEL, 4, 1},
        {"LH in an untaken BNE's slot", 0, kAdEL, 4, 3},
        {"LHU in a taken BGEZ's slot", 0, kAdEL, 4, 1},
        {"SW in a taken BLEZ's slot", 0, kAdES, 4, 2},
        {"SH in an untaken BGTZ's slot", 0, kAdES, 4, 1},
        {"SW in a BGEZAL call's slot", 0x100, kAdES, 8, 1},
        {"SYSCALL in a taken BEQ's slot", 0, kSys, 12, 0},
        {"MFC2 in a taken BEQ's slot, COP2 unusable", 0, kCpU, 4, 0},
        {"overflowing ADD in a taken BEQ's slot", 1, 0, 0, 0, false},
        {"overflowing SUB in a taken BEQ's slot", 1, 0, 0, 0, false, false},
        {"overflowing ADDI in a taken BEQ's slot", 1, 0, 0, 0, false, false},
        {"overflowing ADD in a J's slot", 1, 0, 0, 0, false, false},
    };
    return all;
}

// The program's reports of pass `pass`, case by case (fewer when the pass is not complete).
std::vector<Report> reports_of_pass(const std::string &tty, unsigned pass)
{
    std::vector<Report> out;
    std::istringstream in(tty);
    for (std::string line; std::getline(in, line);) {
        unsigned p = 0, c = 0;
        Report r;
        if (std::sscanf(line.c_str(), "slot traps: pass %u case %u v0 %u exceptions %u code %u ce %u bd %u epc +%u bad +%u",
                        &p, &c, &r.v0, &r.exceptions, &r.code, &r.ce, &r.bd, &r.epc, &r.bad) != 9 ||
            p != pass)
            continue;
        if (c == out.size()) out.push_back(r);
    }
    return out;
}

// The last pass the program completed (0 before the first).
unsigned last_complete_pass(const std::string &tty)
{
    unsigned last = 0;
    std::istringstream in(tty);
    for (std::string line; std::getline(in, line);) {
        unsigned p = 0, c = 0;
        if (std::sscanf(line.c_str(), "slot traps: pass %u case %u", &p, &c) == 2 && c + 1 == cases().size()) last = p;
    }
    return last;
}

// The word the program reads to make its system call (RAM offset of 0x80180000), and where its
// cases' functions are.
constexpr uint32_t kSyscallGo = 0x180000u;
constexpr uint32_t kCases = 0x80100000u, kCaseBytes = 64;

// How a run takes the program.
enum class Mode {
    Interpreted,        // everything in the interpreter
    Shard,              // the overlay pipeline on, the program's own code as the runtime takes it
    FromTheTranslation, // the overlay pipeline on, the program's own code translated as a title's
};

// Whether the run has case i's function run natively once the library of the copied code is loaded.
bool native_in(Mode run, uint32_t i)
{
    return run == Mode::FromTheTranslation || (run == Mode::Shard && cases()[i].native_from_interpreter);
}

// Whether every case's function the run has run natively is a native candidate: the shard of the
// copied code is loaded.
bool cases_are_native(Mode run)
{
    for (uint32_t i = 0; i < cases().size(); i++)
        if (native_in(run, i) && overlay_loader_is_candidate(kCases + i * kCaseBytes) != 1) return false;
    return true;
}

uint64_t native_calls()
{
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    return n;
}

class SlotTraps : public ::testing::TestWithParam<Mode> {};

TEST_P(SlotTraps, RaiseTheirExceptionAtTheTransferAsInterpreted)
{
    VTEST_IN_OWN_PROCESS();
    const Mode how = GetParam();
    const bool shard = how != Mode::Interpreted;
    const Bytes exe = test_disc::read_file(std::string(VANDORIEL_GUEST_DIR) + "/demo_slot_traps.exe");
    const std::string cnf = "BOOT = cdrom:\\SLOT_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    const std::string disc =
        vtest::write_test_disc("slot", {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {"SLOT_000.01", exe}});
    test_disc::write_text("slot.seeds", "");
    host_paths_set_exe_dir_for_tests(vtest::make_overlay_exe_dir("exe"));

    vtest::BootOptions opt;
    opt.disc = disc;
    opt.game = vtest::write_test_profile("SLOT-00001", std::string(VANDORIEL_GUEST_DIR) + "/demo_slot_traps.exe", disc,
                                         "slot.seeds",
                                         std::string("[runtime]\nopenbios = true\noverlay_cache = ") +
                                             (shard ? "true" : "false") + "\n");
    opt.max_frames = 20000;
    opt.frames_after_stop = 1;
    // The program makes its system call once told to (from the start interpreted, else once the
    // shard of its cases is loaded), and the run ends when it has completed two passes since.
    const auto start = std::chrono::steady_clock::now();
    unsigned go_pass = 0;
    bool timed_out = false;
    opt.on_frame = [&](uint32_t, const std::string &tty) {
        if (go_pass || !cases_are_native(how)) return;
        const uint32_t go = 1;
        std::memcpy(memory_get_ram_ptr() + kSyscallGo, &go, sizeof go);
        go_pass = last_complete_pass(tty) + 1;
    };
    opt.stop_when = [&](const std::string &tty) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(240)) return timed_out = true;
        return go_pass && last_complete_pass(tty) >= go_pass + 2;
    };
    const vtest::BootRun run = vtest::boot_disc(opt);
    const std::string tail = run.tty.substr(run.tty.size() > 4000 ? run.tty.size() - 4000 : 0);
    ASSERT_FALSE(timed_out) << tail;
    ASSERT_TRUE(run.stopped_on_text) << tail;
    if (shard) {
        // The last native calls, those of the last passes among them, entered every case the run
        // has run natively (the ring notes an entry by its physical address).
        std::vector<char> ring(1u << 21);
        overlay_loader_dump_native_ring(ring.data(), ring.size());
        const std::string recent(ring.data());
        for (uint32_t i = 0; i < cases().size(); i++) {
            if (!native_in(how, i)) continue;
            char entry[32];
            std::snprintf(entry, sizeof entry, "\"addr\":\"0x%08X\"", (kCases + i * kCaseBytes) & 0x1FFFFFFFu);
            EXPECT_NE(recent.find(entry), std::string::npos) << cases()[i].what << " ran natively";
        }
    } else {
        EXPECT_EQ(native_calls(), 0u);
    }
    if (how == Mode::FromTheTranslation) {
        // The program's own code, the calls included, ran translated.
        ASSERT_NE(psx_title_image(), nullptr);
        EXPECT_GT(g_psx_runner_cycles[PSX_RUNNER_TRANSLATED], 0u);
    }

    const unsigned pass = last_complete_pass(run.tty);
    const std::vector<Report> got = reports_of_pass(run.tty, pass);
    ASSERT_EQ(got.size(), cases().size()) << tail;
    for (size_t i = 0; i < got.size(); i++) {
        const Case &c = cases()[i];
        const Report &r = got[i];
        EXPECT_EQ(r.v0, c.v0) << c.what;
        EXPECT_EQ(r.exceptions, c.exception ? 1u : 0u) << c.what;
        if (!c.exception) continue;
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.bd, 1u) << c.what << ": CAUSE's branch-delay bit";
        EXPECT_EQ(r.epc, c.epc) << c.what << ": EPC at the transfer";
        if (c.code == 4 || c.code == 5) {
            EXPECT_EQ(r.bad, c.bad) << c.what << ": BadVaddr";
        }
        if (c.code == 11) {
            EXPECT_EQ(r.ce, 2u) << c.what << ": the coprocessor in CAUSE";
        }
    }
}

#ifdef SLOT_TRAPS_TRANSLATED
INSTANTIATE_TEST_SUITE_P(Runs, SlotTraps, ::testing::Values(Mode::FromTheTranslation),
                         [](const testing::TestParamInfo<Mode> &) {
                             return std::string("ShardCalledFromTheTranslation");
                         });
#else
INSTANTIATE_TEST_SUITE_P(Runs, SlotTraps, ::testing::Values(Mode::Interpreted, Mode::Shard),
                         [](const testing::TestParamInfo<Mode> &info) {
                             return std::string(info.param == Mode::Shard ? "Shard" : "Interpreted");
                         });
#endif

} // namespace
