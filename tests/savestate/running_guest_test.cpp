// Save states and the self-check while a guest program runs in the interpreter under the scheduler,
// with the GPU, DMA, root counters, SPU, CD-ROM and the pad port busy every frame
// (guest/busy_machine.c). The test's VBlank callback stands in for the host frame: it asks for
// saves and loads, samples digests, feeds the self-check and stops the guest when done.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/savestate/savestate.h"
#include "app/savestate/selfcheck.h"
#include "app/savestate/state_digest.h"
#include "core/gte.h"
#include "core/scheduler.h"
#include "devices/pad_input.h"
#include "gpu/gpu.h"
#include "overlay/fntrace.h"
#include "tests/savestate/ss_machine.h"
#include "tests/support/guest_run.h"
#include "tests/support/own_process.h"

using namespace sstest;

namespace {

constexpr uint32_t kBios = 0x0BADF00Du;
constexpr uint32_t kEntry = 0x80010000u;
constexpr int kRows = 8;

// What the VBlank callback sees of the run.
struct DigestRow {
    CoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    SioDigestParts sio;
    bool operator==(const DigestRow &o) const
    {
        return core.core == o.core.core && av == o.av && aux == o.aux && cd == o.cd && spad == o.spad &&
               dma == o.dma && sio.sioR == o.sio.sioR && sio.sioP == o.sio.sioP && sio.sioM == o.sio.sioM &&
               sio.sioT == o.sio.sioT;
    }
};

CPUState *g_cpu = nullptr;
int g_frame = 0;

DigestRow take_row()
{
    DigestRow r{};
    CPUState copy = *g_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &r.core);
    r.av = netplay_av_digest();
    r.aux = netplay_aux_digest();
    r.cd = netplay_cdrom_digest();
    r.spad = netplay_spad_digest();
    r.dma = netplay_dma_digest();
    netplay_sio_digest_parts(&r.sio);
    return r;
}

std::string parts_diff(const DigestRow &a, const DigestRow &b)
{
    std::string s;
    auto n = [&](const char *name, uint32_t x, uint32_t y) {
        if (x != y) s += std::string(name) + " ";
    };
    n("cpu", a.core.cpu, b.core.cpu);
    n("clk", a.core.clk, b.core.clk);
    n("tim", a.core.tim, b.core.tim);
    n("ram", a.core.ram, b.core.ram);
    n("dirty", a.core.dirty, b.core.dirty);
    n("av", a.av, b.av);
    n("aux", a.aux, b.aux);
    n("cd", a.cd, b.cd);
    n("spad", a.spad, b.spad);
    n("dma", a.dma, b.dma);
    n("sioR", a.sio.sioR, b.sio.sioR);
    n("sioP", a.sio.sioP, b.sio.sioP);
    n("sioM", a.sio.sioM, b.sio.sioM);
    n("sioT", a.sio.sioT, b.sio.sioT);
    return s;
}

void stop_guest() { vtest::set_guest_input(0, 1); }

class RunningGuestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boot_full_machine(&cpu);
        std::string error;
        ASSERT_TRUE(vtest::load_guest(&cpu, "savestate", "busy_machine", &error)) << error;
        g_cpu = &cpu;
        g_frame = 0;
        fntrace_restore_game_started(1);
        // A zeroed context holds 0 in GTE register 31, which the GTE derives from register 30 (32
        // for 0); images store the derived word, so the run starts from the canonical form.
        gte_canonicalize_cpu_state(&cpu);
    }
    void run(void (*vblank)())
    {
        gpu_set_vblank_callback(vblank);
        psx_scheduler_run(&cpu);
        gpu_set_vblank_callback(nullptr);
    }
    // Runs the guest with the self-check's frame hooks; its stderr lines, and its totals in *t.
    std::string run_selfcheck(void (*vblank)(), SelfcheckTotals *t)
    {
        testing::internal::CaptureStderr();
        run(vblank);
        psx_selfcheck_get_totals(t);
        return testing::internal::GetCapturedStderr();
    }
    CPUState cpu{};
};

// ---- A slot saved and loaded at a safe resume point, and the frames after it ---------------------

enum class Step { BeforeSave, Saving, RecordA, Loading, RecordB, Done };
Step g_step;
std::vector<DigestRow> g_a, g_b;
uint32_t g_frames_at_save;

void slot_vblank()
{
    ++g_frame;
    switch (g_step) {
    case Step::BeforeSave:
        if (g_frame == 3 && savestate_request_save(5)) g_step = Step::Saving;
        break;
    case Step::Saving:
        if (savestate_pending()) break;
        g_frames_at_save = vtest::guest_result(0);
        g_step = Step::RecordA;
        [[fallthrough]];
    case Step::RecordA:
        g_a.push_back(take_row());
        if (g_a.size() == kRows && savestate_request_load(5)) g_step = Step::Loading;
        break;
    case Step::Loading:
        // The load resumes the guest where the save was taken; this VBlank is the first after it.
        if (!savestate_take_load_completed()) break;
        g_step = Step::RecordB;
        [[fallthrough]];
    case Step::RecordB:
        g_b.push_back(take_row());
        if (g_b.size() == kRows) {
            g_step = Step::Done;
            stop_guest();
        }
        break;
    case Step::Done: break;
    }
    if (g_frame > 200) stop_guest(); // a run that went wrong still ends
}

} // namespace

TEST_F(RunningGuestTest, ASlotSavedWhileTheGuestRunsLoadsAndRunsOnIdentically)
{
    savestate_configure("states", kBios, kEntry, "openbios", 0);
    g_step = Step::BeforeSave;
    run(slot_vblank);
    ASSERT_EQ(g_step, Step::Done) << "frame " << g_frame;
    EXPECT_GE(vtest::guest_result(0), 5u) << "the guest ran frames";
    EXPECT_NE(savestate_last_save_pc(), 0u);
    // The frames after the load are the frames after the save, part by part.
    ASSERT_EQ(g_a.size(), g_b.size());
    for (size_t i = 0; i < g_a.size(); ++i) EXPECT_TRUE(g_a[i] == g_b[i]) << "frame " << i << " after the save: " << parts_diff(g_a[i], g_b[i]);
    // And they were frames in which the machine moved: every row differs from the one before.
    for (size_t i = 1; i < g_a.size(); ++i) {
        EXPECT_NE(g_a[i].core.ram, g_a[i - 1].core.ram) << i;
        EXPECT_NE(g_a[i].av, g_a[i - 1].av) << i;
        EXPECT_NE(g_a[i].core.clk, g_a[i - 1].core.clk) << i;
    }
}

// ---- The self-check over the same guest ---------------------------------------------------------

namespace {

void selfcheck_vblank()
{
    ++g_frame;
    // Pad input as the host frame gives it: generated by the self-check, replayed during re-runs.
    if (!psx_selfcheck_replay_input()) {
        uint16_t word = 0xFFFF;
        psx_selfcheck_mash_override(&word);
        const PsxNetPad pad{word, {0x80, 0x80, 0x80, 0x80}, 0, 1};
        psx_pad_apply_to_sio(0, &pad);
        psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
    }
    psx_selfcheck_finish_frame(0);
    SelfcheckTotals t;
    psx_selfcheck_get_totals(&t);
    if (t.windows_pass + t.windows_fail + t.aborted > 0 || g_frame > 400) stop_guest();
    psx_selfcheck_flush_load();
}

void start_selfcheck(CPUState *cpu)
{
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "6", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH_RATE", "100", 1);
    psx_selfcheck_init(cpu, kBios, kEntry);
    ASSERT_EQ(psx_selfcheck_enabled(), 1);
    psx_selfcheck_set_first_window(3);
}

} // namespace

TEST_F(RunningGuestTest, TheSelfCheckWindowPassesFrameByFrame)
{
    VTEST_IN_OWN_PROCESS();
    start_selfcheck(&cpu);
    SelfcheckTotals t;
    const std::string err = run_selfcheck(selfcheck_vblank, &t);
    EXPECT_EQ(t.aborted, 0u) << err;
    EXPECT_EQ(t.windows_fail, 0u) << err;
    ASSERT_EQ(t.windows_pass, 1u) << err;
    EXPECT_EQ(t.last_mismatches, 0u);
    EXPECT_EQ(t.last_cold_mismatches, 0u) << err;
    // The re-runs from the loaded snapshot agree with the recorded run itself, frame by frame.
    EXPECT_EQ(t.last_drift, 0u) << err;
    EXPECT_NE(err.find("vandoriel: selfcheck win#1 PASS warm-resim(#2vs#3) 6/6; cold(#1vs#2) mismatched=0/6; "
                       "restore-drift 0/6"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ambient-prime begin"), std::string::npos) << "one warm-up replay by default";
    EXPECT_NE(err.find("replay#3 begin"), std::string::npos);
    EXPECT_NE(err.find("post_load MATCH"), std::string::npos) << err;
    EXPECT_NE(err.find("mash_edges="), std::string::npos);
}

TEST_F(RunningGuestTest, AnInjectedFaultIsReportedAsOneColdMismatchInRam)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
    start_selfcheck(&cpu);
    SelfcheckTotals t;
    const std::string err = run_selfcheck(selfcheck_vblank, &t);
    ASSERT_EQ(t.windows_pass, 1u) << err;
    EXPECT_EQ(t.last_cold_mismatches, 1u);
    EXPECT_EQ(t.last_cold_first_idx, 3u) << "span / 2";
    EXPECT_NE(err.find("fault injected idx=3"), std::string::npos) << err;
    EXPECT_NE(err.find("COLD idx=3 parts=ram "), std::string::npos) << err;
}

namespace {

void selfcheck_with_user_save_vblank()
{
    // The player asks for a save while the window records: the window gives way.
    if (psx_selfcheck_resim_active() && !psx_selfcheck_replay_input()) savestate_request_save(0);
    selfcheck_vblank();
}

} // namespace

TEST_F(RunningGuestTest, APlayerSaveDuringRecordingAbortsTheWindow)
{
    VTEST_IN_OWN_PROCESS();
    savestate_configure("states", kBios, kEntry, "openbios", 0);
    start_selfcheck(&cpu);
    SelfcheckTotals t;
    const std::string err = run_selfcheck(selfcheck_with_user_save_vblank, &t);
    EXPECT_EQ(t.aborted, 1u) << err;
    EXPECT_NE(err.find("vandoriel: selfcheck win#1 aborted (user savestate during record)"), std::string::npos) << err;
}
