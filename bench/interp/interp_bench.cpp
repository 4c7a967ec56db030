// Interpreted guest instructions per second, three ways:
//
//   build/bench/bench_interp
//
// BM_InterpGuestLoop: a CPU-bound guest loop (ALU, shifts, a load and a store, a backward branch
// every 16 instructions) that stays in the interpreter, run through the dirty-RAM dispatcher as the
// core's dispatch loop drives it (each dispatch runs until the instruction guard yields). The
// target is at least 150 million a second.
//
// BM_InterpSceneNoSites, BM_InterpSceneWithSites: the demo's scene overlay (SCENE.OVL from its
// disc, at 0x80100000) stepping its 48 stars a frame, interpreted, with the widescreen runtime
// culling at 16:9: once after a title profile naming no sites, once after the demo's installed
// profile (its widescreen and draw-distance sites; two of them are the overlay's screen-edge test).
// The second also prints its rate over the first's (vs_no_sites); the target is at least 0.9.
//
// BM_InterpWholeDemo: the demo booted through start-up in a child process, headless and unpaced,
// every title instruction interpreted (PSX_FORCE_INTERP=1; the BIOS runs translated as always),
// with its installed profile's site tables; from frame 60 on, 600 frames: the interpreted
// instructions per second of the emulation thread's CPU time, and the frames as a multiple of
// real time (x_realtime, 59.94 frames a second).
#include <benchmark/benchmark.h>

#include "bench/support/bench_machine.h"
#include "bench/demo/child_run.h"
#include "core/cpu.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup/widescreen_tables.h"
#include "config/game_config.h"
#include "core/dispatch.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "tests/support/boot_run.h"
#include "translated/psx_image.h"

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timing.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "overlay/dirty_dispatch.h"

namespace {

constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh, uint32_t fn)
{
    return rs << 21 | rt << 16 | rd << 11 | sh << 6 | fn;
}

void boot(CPUState *cpu)
{
    vbench::boot_bare_machine();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_cpu_reset(cpu);
}

constexpr uint32_t kLoop = 0x80030000u;

void load_loop()
{
    // t0..t9 = r8..r15, r24, r25; sp = r29. An endless loop of 16 instructions.
    const std::initializer_list<uint32_t> code = {
        I(0x09, 8, 8, 1),          // addiu t0, t0, 1
        R(9, 8, 9, 0, 0x21),       // addu  t1, t1, t0
        R(10, 9, 10, 0, 0x26),     // xor   t2, t2, t1
        R(0, 10, 11, 3, 0x00),     // sll   t3, t2, 3
        R(0, 11, 12, 1, 0x02),     // srl   t4, t3, 1
        R(12, 8, 13, 0, 0x25),     // or    t5, t4, t0
        I(0x0C, 13, 14, 0xFF),     // andi  t6, t5, 0xFF
        R(14, 9, 15, 0, 0x23),     // subu  t7, t6, t1
        R(15, 8, 24, 0, 0x2A),     // slt   t8, t7, t0
        I(0x23, 29, 25, 0),        // lw    t9, 0(sp)
        I(0x2B, 29, 9, 4),         // sw    t1, 4(sp)
        R(25, 24, 25, 0, 0x21),    // addu  t9, t9, t8
        R(0, 25, 11, 2, 0x03),     // sra   t3, t9, 2
        I(0x0D, 11, 12, 0x1234),   // ori   t4, t3, 0x1234
        I(0x04, 0, 0, 0xFFF1),     // beq   r0, r0, loop (-15 words)
        R(12, 10, 13, 0, 0x24),    // and   t5, t4, t2 (delay slot)
    };
    uint32_t *ram = reinterpret_cast<uint32_t *>(memory_get_ram_ptr());
    uint32_t off = (kLoop & 0x1FFFFFFFu) >> 2;
    for (uint32_t w : code) ram[off++] = w;
}

namespace fs = std::filesystem;

void fail(const char *why)
{
    std::fprintf(stderr, "bench_interp: %s\n", why);
    std::exit(1);
}

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The demo's title image is linked in for the whole-demo run; the bare-machine runs keep it out of
// the way (no text window, nothing to hand back to) and put it back afterwards.
struct NoTitleImage {
    const PsxTitleImageRecord *saved = psx_title_image();
    NoTitleImage() { psx_title_image_install(nullptr); }
    ~NoTitleImage() { psx_title_image_install(saved); }
};

// ---- Title profiles ---------------------------------------------------------------------------

// The demo's installed profile from its [widescreen] table on, where the build writes the site
// tables.
std::string installed_site_tables()
{
    std::ifstream in(vtest::bin_dir() + "/game.toml");
    const std::string installed{std::istreambuf_iterator<char>(in), {}};
    const size_t at = installed.find("\n[widescreen]\n");
    if (at == std::string::npos) fail("the installed game.toml has no [widescreen] table");
    return installed.substr(at + 1);
}

// A title profile for the demo with `extra` after its [game] and [recompiler] tables, written in a
// folder of its own; answers its path.
std::string write_profile(const std::string &folder, const std::string &extra)
{
    fs::create_directories(folder);
    const fs::path back = fs::current_path();
    fs::current_path(folder);
    const std::string bin = vtest::bin_dir();
    const std::string path =
        vtest::write_test_profile("VNDR-00001", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds", extra);
    fs::current_path(back);
    return path;
}

// ---- The whole demo (first: its child must start before this process reads a PSX_ switch) ----

struct DemoRate {
    double insns = 0, cpu_seconds = 0, wall_seconds = 0;
    uint32_t frames = 0;
    bool ok = false;
};

// Boots the demo in a child process inside `folder` and measures frames [60, 660).
DemoRate run_whole_demo(const fs::path &folder)
{
    constexpr uint32_t kFirst = 60, kFrames = 600;
    return demo_bench::run_in_child<DemoRate>(folder, [&] {
        vtest::use_working_dir_as_exe_dir();
        vtest::BootOptions opt;
        opt.disc = vtest::bin_dir() + "/demo.cue";
        opt.game = write_profile(folder.string(), "[runtime]\nopenbios = true\n\n" + installed_site_tables());
        opt.env.emplace_back("PSX_FORCE_INTERP", "1");
        opt.env.emplace_back("PSX_OVERLAY_AUTOCOMPILE_OFF", "1");
        opt.max_frames = kFirst + kFrames + 10;
        opt.frames_after_stop = 0;
        DemoRate r;
        uint64_t insns0 = 0;
        double cpu0 = 0;
        timespec wall0{};
        opt.on_frame = [&](uint32_t frame, const std::string &) {
            if (frame == kFirst) {
                insns0 = g_dirty_ram_insns_run;
                cpu0 = thread_seconds();
                clock_gettime(CLOCK_MONOTONIC, &wall0);
            } else if (frame == kFirst + kFrames) {
                timespec wall{};
                clock_gettime(CLOCK_MONOTONIC, &wall);
                r.insns = double(g_dirty_ram_insns_run - insns0);
                r.cpu_seconds = thread_seconds() - cpu0;
                r.wall_seconds = double(wall.tv_sec - wall0.tv_sec) + double(wall.tv_nsec - wall0.tv_nsec) * 1e-9;
                r.frames = kFrames;
                r.ok = true;
            }
        };
        opt.stop_when = [&](const std::string &) { return r.ok; };
        vtest::boot_disc(opt);
        return r;
    });
}

void BM_InterpWholeDemo(benchmark::State &state)
{
    const fs::path folder = fs::temp_directory_path() / ("bench_interp_demo_" + std::to_string(getpid()));
    DemoRate r;
    for (auto _ : state) {
        r = run_whole_demo(folder);
        if (!r.ok) {
            state.SkipWithError("the demo did not run 660 frames (see run.stderr in the bench folder)");
            return;
        }
        state.SetIterationTime(r.cpu_seconds);
    }
    fs::remove_all(folder);
    state.counters["guest_insns_per_s"] = r.insns / r.cpu_seconds;
    state.counters["x_realtime"] = double(r.frames) / r.wall_seconds / 59.94;
}
BENCHMARK(BM_InterpWholeDemo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_InterpGuestLoop(benchmark::State &state)
{
    static CPUState cpu;
    const NoTitleImage no_title;
    boot(&cpu);
    load_loop();
    cpu.gpr[29] = 0x80100000u;
    uint32_t pc = kLoop;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    for (auto _ : state) {
        cpu.pc = 0;
        dirty_ram_dispatch(&cpu, pc, 0);
        pc = cpu.pc;
    }
    const double insns = (double)(g_dirty_ram_insns_run - insns0);
    state.counters["guest_insns_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
    state.SetItemsProcessed((int64_t)insns);
}
BENCHMARK(BM_InterpGuestLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- The scene overlay ----------------------------------------------------------------------

constexpr uint32_t kScene = 0x80100000u; // scene_step's entry stub
constexpr uint32_t kStars = 0x80120000u; // the 48 stars it steps
constexpr uint32_t kStarCount = 48;
constexpr uint32_t kExit = 0x80000400u;
double g_scene_plain_rate = 0;

// The machine with the overlay in RAM, its stars as the demo sets them, and the site tables of a
// profile with `extra` handed to the runtime as start-up hands them.
void boot_scene(CPUState *cpu, const std::string &extra)
{
    vbench::boot_guest_machine(cpu);
    std::ifstream in(BENCH_SCENE_OVL, std::ios::binary);
    const std::vector<char> ovl{std::istreambuf_iterator<char>(in), {}};
    if (ovl.size() < 16) fail("cannot read " BENCH_SCENE_OVL);
    std::memcpy(memory_get_ram_ptr() + (kScene & 0x1FFFFFu), ovl.data(), ovl.size());
    uint32_t *stars = reinterpret_cast<uint32_t *>(memory_get_ram_ptr() + (kStars & 0x1FFFFFu));
    for (uint32_t i = 0; i < kStarCount; i++) stars[i] = i * 0x9E3779B9u;
    const std::string folder = (fs::temp_directory_path() / ("bench_interp_" + std::to_string(getpid()))).string();
    apply_widescreen_tables(VandorielV4::load_game_config(write_profile(folder, extra)));
    fs::remove_all(folder);
    gpu_write_gp1(0x08000001u); // a 320-pixel display
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1); // culling at 16:9
}

// Runs scene_step(stars, 48, frame) once per iteration; answers guest instructions per second of
// the thread's CPU time.
double run_scene(benchmark::State &state, CPUState *cpu)
{
    const uint64_t insns0 = g_dirty_ram_insns_run;
    uint32_t frame = 0;
    const double t0 = thread_seconds();
    for (auto _ : state) {
        cpu->gpr[4] = kStars;
        cpu->gpr[5] = kStarCount;
        cpu->gpr[6] = frame++;
        cpu->gpr[29] = 0x801FFF00u;
        cpu->gpr[31] = kExit;
        for (uint32_t pc = kScene; pc != kExit; pc = cpu->pc) {
            cpu->pc = 0;
            if (!dirty_ram_dispatch(cpu, pc, kExit)) fail("a dispatch declined");
        }
    }
    const double seconds = thread_seconds() - t0;
    const double insns = double(g_dirty_ram_insns_run - insns0);
    state.counters["guest_insns_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
    return seconds > 0 ? insns / seconds : 0;
}

void BM_InterpSceneNoSites(benchmark::State &state)
{
    static CPUState cpu;
    const NoTitleImage no_title;
    boot_scene(&cpu, "");
    g_scene_plain_rate = run_scene(state, &cpu);
}
BENCHMARK(BM_InterpSceneNoSites)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_InterpSceneWithSites(benchmark::State &state)
{
    static CPUState cpu;
    const NoTitleImage no_title;
    boot_scene(&cpu, installed_site_tables());
    const double rate = run_scene(state, &cpu);
    if (g_scene_plain_rate > 0) state.counters["vs_no_sites"] = rate / g_scene_plain_rate;
}
BENCHMARK(BM_InterpSceneWithSites)->Unit(benchmark::kMicrosecond)->MinTime(2.0);


} // namespace
