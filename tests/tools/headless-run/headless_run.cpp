// headless-run --disc IMAGE [--bios FILE] [--exe FILE] [--game PROFILE] --frames N [--screenshot OUT.png]
//              [--vram OUT.png] [--screenshot-hires OUT.png] [--renderer software|opengl] [--memcard-dir DIR]
//              [--aspect NUM:DEN [--culling]] [--pad-script FILE] [--seeds-out FILE] [--after-frame N]
//
// Boots through start-up exactly as `vandoriel --headless` would (same executable folder: the
// title profile, the BIOS image and the settings beside this tool), wraps the VBlank callback,
// and after N guest frames writes the displayed picture (the display conversion screenshots use)
// and the whole 1024 x 512 VRAM, then leaves the way a quit event does: the orderly shutdown and
// exit code 0. The guest's console output goes to standard output as it is written.
//
// --renderer opengl (the default is software) runs start-up's hidden OpenGL mode instead
// (`--headless-opengl`: a hidden window with a real context; without a display SDL's offscreen driver
// gives the context, which start-up says in one line): the guest draws
// through the OpenGL renderer and the pictures are read back from it. At the end the tool prints
// how many drawing operations the software rasteriser ran, on standard error as "headless-run:
// software rasteriser draws: N", and with OpenGL the renderer's work per frame over the frames after
// the first 30 (the boot): "headless-run: opengl scale S: frame time T ms, draw calls D per frame,
// batch flushes B per frame". It also prints how many guest instructions the interpreter ran
// ("headless-run: interpreted instructions: N"), how many sector reads the disc image could not give
// (each reached the guest as zeros: "headless-run: disc sector reads the image could not give: N")
// and where the guest's cycles went: "headless-run:
// guest cycles N: title code T (translated a%, shards b%, interpreter c%), BIOS B, elsewhere E"
// (core/cycle_shares.h; the shares are of the title code's cycles). The internal scale comes from start-up's usual
// sources (for example PSX_INTERNAL_RESOLUTION=480 for scale 2). --window-shot presents every
// frame into the hidden window as the windowed frontend does (headless runs present nothing
// otherwise) and writes the window as the last frame's present drew it (the renderer's own window
// screenshot, taken before the swap).
//
// --screenshot-hires OUT.png (OpenGL only) also presents the displayed area through the renderer
// every frame, as a window would (so the high-resolution window's tiles follow the display), and at
// the end writes the displayed area as the renderer holds it, at the internal scale.
//
// --aspect selects a display aspect as a mod or the debug server does (4:3 or wider, each term
// 1..99: another is refused before the run, naming the option); the title's profile decides
// native-wide rendering or culling, and --culling asks for culling (the GTE's squeezed projection).
// The screenshot is the picture as presented at that aspect: the wide surface in native-wide
// rendering, the squeezed picture stretched back in culling mode.
//
// --exe boots a PS-X EXE through the BIOS as if it were the disc's boot file: the tool puts it on
// a disc image of its own (genisoimage, with a SYSTEM.CNF naming it) beside a title profile that
// names it, and boots that instead of --disc. Start-up sets the compiled-in title image (the
// demo's) aside for it, so the executable runs in the interpreter.
//
// --game PROFILE runs with that title profile instead of the one beside the tool, as vandoriel's
// --game does (not with --exe, which makes a profile of its own).
//
// --pad-script FILE presses port 1's buttons at given frames: each line "FRAME BUTTONS [COUNT]"
// holds BUTTONS (names joined by '+': up down left right cross circle square triangle l1 r1 l2 r2
// l3 r3 start select) for COUNT frames (default 1) from guest frame FRAME on; '#' starts a comment
// (pad_script.h). FILE may be a pipe or a device too; a folder, or a line it cannot read, is refused
// before the run, naming the file (and the line and the word, with the button names).
//
// --seeds-out FILE is the seeding pass: the run keeps the seeding record (core/seed_record.h) from
// the start and at the end writes what it saw inside the title's executable as a recompiler seed
// list, and prints "headless-run: seeds: N entries, M blocks".
//
// --after-frame N clears the interpreter's executed-word record at guest frame N and notes the
// cycle counts; at the end it prints how many words of the title's executable the interpreter ran
// since and where the title code's cycles went since: "headless-run: after frame N: title words
// interpreted K (the first at 0xADDR), title code T (translated a%, shards b%, interpreter c%)",
// and, when the overlay capture cleared the record since (it does after each capture), ", the
// record cleared C times since" (K then counts the words run since the last clear).
//
// Exit codes: 0 pictures written; 1 a picture or the seed list could not be written; 2 bad arguments or the disc
// could not be made; 3 the guest stopped before N frames; otherwise start-up's own code.

#include "app/frontend/frontend_api.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_present.h"
#include "app/frontend/screenshot.h"
#include "app/startup/shutdown.h"
#include "app/startup/startup.h"
#include "cdrom/cdrom.h"
#include "core/coherence.h"
#include "core/cycle_shares.h"
#include "core/memory.h"
#include "core/seed_record.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"
#include "overlay/dirty_dispatch.h"
#include "render_gl/gl_host.h"
#include "render_gl/gl_renderer.h"
#include "tests/tools/headless-run/pad_script.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string disc, bios, exe, game, screenshot, vram, hires, memcard_dir, window_shot, seeds_out;
    std::vector<pad_script::Press> pad_script;
    unsigned long long frames = 0, after_frame = 0;
    bool opengl = false, culling = false;
    unsigned aspect_num = 0, aspect_den = 0;
};

Options s_opt;
unsigned long long s_frames_seen = 0;
// The renderer's counters and the clock at the first measured frame.
GlPerfCounters s_perf_start{};
std::chrono::steady_clock::time_point s_time_start;
constexpr unsigned long long kWarmupFrames = 30;
uint64_t s_tty_seen = 0;
fs::path s_scratch;
// The window shot: the frontend's host table with the screenshot hooks of this tool, armed for the
// last frame's present.
GlHostOps s_shot_host{};
bool s_shot_armed = false;
int s_shot_result = -1;

int shot_take(char *path, int size)
{
    if (!s_shot_armed) return 0;
    s_shot_armed = false;
    std::snprintf(path, size_t(size), "%s", s_opt.window_shot.c_str());
    return 1;
}

void shot_done(int ok) { s_shot_result = ok; }

int usage(const char *why)
{
    std::fprintf(stderr,
                 "headless-run: %s\nusage: headless-run --disc IMAGE [--bios FILE] [--exe FILE] [--game PROFILE] --frames N "
                 "[--screenshot OUT.png] [--vram OUT.png] [--screenshot-hires OUT.png] [--renderer software|opengl] "
                 "[--memcard-dir DIR] [--aspect NUM:DEN [--culling]] [--pad-script FILE] [--seeds-out FILE] "
                 "[--after-frame N]\n",
                 why);
    return 2;
}

// A display aspect as written, "NUM:DEN", that the frontend's setter takes; false otherwise.
bool parse_aspect(const std::string &text, unsigned *num, unsigned *den)
{
    const size_t colon = text.find(':');
    unsigned long long n = 0, d = 0;
    if (colon == std::string::npos || !pad_script::parse_number(text.substr(0, colon), 1, &n) ||
        !pad_script::parse_number(text.substr(colon + 1), 1, &d) || n != unsigned(n) || d != unsigned(d) ||
        !display_aspect_valid(unsigned(n), unsigned(d)))
        return false;
    *num = unsigned(n);
    *den = unsigned(d);
    return true;
}

// Reads the pad script; false with the refusal printed.
bool read_pad_script(const std::string &path, std::vector<pad_script::Press> *out)
{
    std::string text, refusal;
    if (pad_script::read(path, &text, out, &refusal)) return true;
    std::fprintf(stderr, "headless-run: %s\n", refusal.c_str());
    return false;
}

// Port 1's buttons for the frame about to run, after the frame's own pad sampling.
void apply_pad_script()
{
    if (s_opt.pad_script.empty()) return;
    uint16_t word = 0xFFFF;
    for (const pad_script::Press &p : s_opt.pad_script)
        if (s_frames_seen >= p.from && s_frames_seen < p.to) word &= p.word;
    sio_set_pad_state_slot(0, word);
}

// The seeding pass's list: the targets the run saw inside the title's executable.
bool write_seeds()
{
    if (s_opt.seeds_out.empty()) return true;
    psx_seed_record_stop();
    // The boot executable's bytes as start-up registered them (whether or not a title image runs).
    uint32_t lo = 0, hi = 0;
    if (!dirty_ram_text_image(&lo, &hi)) lo = hi = 0;
    std::string error;
    if (!psx_seed_record_write(s_opt.seeds_out, lo, hi, &error)) {
        std::fprintf(stderr, "headless-run: %s\n", error.c_str());
        return false;
    }
    const SeedRecordCounts n = psx_seed_record_counts(lo, hi);
    std::fprintf(stderr, "headless-run: seeds: %u entries, %u blocks\n", n.entries, n.blocks);
    return true;
}

// The cycle counts at --after-frame's frame.
PsxCycleShares s_after_start{};
uint32_t s_after_clears = 0;

void mark_after_frame()
{
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    psx_cycle_shares(&s_after_start);
    s_after_clears = g_dirty_ram_exec_clear_gen;
}

void print_after_frame()
{
    if (!s_opt.after_frame) return;
    uint32_t lo = 0, hi = 0;
    if (!dirty_ram_text_image(&lo, &hi)) lo = hi = 0;
    unsigned words = 0;
    uint32_t first = 0;
    for (uint32_t a = lo & ~3u; a < hi; a += 4) {
        const uint32_t p = a & 0x1FFFFFu;
        if (!((g_dirty_ram_exec_pc_bitmap[p >> 5] >> ((p >> 2) & 7u)) & 1u)) continue;
        if (!words++) first = a | 0x80000000u;
    }
    PsxCycleShares now{};
    psx_cycle_shares(&now);
    const uint64_t title = now.title - s_after_start.title;
    const auto pct = [&](int runner) {
        return title ? 100.0 * double(now.cycles[runner] - s_after_start.cycles[runner]) / double(title) : 0.0;
    };
    char cleared[64] = "";
    if (g_dirty_ram_exec_clear_gen != s_after_clears)
        std::snprintf(cleared, sizeof cleared, ", the record cleared %u times since",
                      unsigned(g_dirty_ram_exec_clear_gen - s_after_clears));
    std::fprintf(stderr,
                 "headless-run: after frame %llu: title words interpreted %u (the first at 0x%08X), title code %llu "
                 "(translated %.1f%%, shards %.1f%%, interpreter %.1f%%)%s\n",
                 s_opt.after_frame, words, first, (unsigned long long)title, pct(PSX_RUNNER_TRANSLATED),
                 pct(PSX_RUNNER_SHARD), pct(PSX_RUNNER_INTERPRETER), cleared);
}

void remove_scratch()
{
    std::error_code ec;
    if (!s_scratch.empty()) fs::remove_all(s_scratch, ec);
}

// The guest's console output written since the last call, to standard output.
void pump_tty()
{
    uint64_t total = 0;
    psx_guest_tty_snapshot(nullptr, 0, &total);
    if (total <= s_tty_seen) return;
    std::vector<char> buf(static_cast<size_t>(total - s_tty_seen));
    const size_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), &total);
    std::fwrite(buf.data(), 1, n, stdout);
    std::fflush(stdout);
    s_tty_seen = total;
}

bool write_pictures()
{
    bool ok = true;
    if (!s_opt.screenshot.empty()) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!screenshot_presented_rgb(rgb, w, h) || !screenshot_write_png(s_opt.screenshot, rgb, w, h)) {
            std::fprintf(stderr, "headless-run: cannot write the screenshot %s\n", s_opt.screenshot.c_str());
            ok = false;
        }
    }
    if (!s_opt.hires.empty()) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        const int s = std::max(gr_scale(), 1);
        std::vector<uint32_t> px(size_t(d.width * s) * size_t(d.visible_height * s));
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        if (d.width > 0 && d.visible_height > 0 &&
            gl_renderer_read_display_hires(d.x, d.y, d.width, d.visible_height, px.data(), int(px.size()), &w, &h) > 0) {
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
                rgb.insert(rgb.end(), {uint8_t(px[i] >> 16), uint8_t(px[i] >> 8), uint8_t(px[i])});
        }
        if (rgb.empty() || !screenshot_write_png(s_opt.hires, rgb, w, h)) {
            std::fprintf(stderr, "headless-run: cannot write the high-resolution screenshot %s\n", s_opt.hires.c_str());
            ok = false;
        }
    }
    if (!s_opt.vram.empty()) {
        std::vector<uint8_t> rgb;
        screenshot_vram_rgb(rgb);
        if (!screenshot_write_png(s_opt.vram, rgb, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT)) {
            std::fprintf(stderr, "headless-run: cannot write the VRAM picture %s\n", s_opt.vram.c_str());
            ok = false;
        }
    }
    return ok;
}

void print_opengl_figures()
{
    if (!s_opt.opengl || s_frames_seen <= kWarmupFrames) return;
    GlPerfCounters now{};
    gl_renderer_perf_counters(&now);
    const double frames = double(s_frames_seen - kWarmupFrames);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s_time_start).count();
    std::fprintf(stderr,
                 "headless-run: opengl scale %d: frame time %.3f ms, draw calls %.1f per frame, batch flushes %.1f "
                 "per frame\n",
                 gr_scale(), ms / frames, double(now.draw_calls - s_perf_start.draw_calls) / frames,
                 double(now.flat_flushes + now.textured_flushes - s_perf_start.flat_flushes -
                        s_perf_start.textured_flushes) /
                     frames);
}

void on_vblank()
{
    if (!s_opt.window_shot.empty() && s_frames_seen + 1 == s_opt.frames && gl_renderer_host()) {
        s_shot_host = *gl_renderer_host();
        s_shot_host.shot_take = shot_take;
        s_shot_host.shot_done = shot_done;
        gl_renderer_set_host(&s_shot_host);
        s_shot_armed = true;
    }
    sdl_vblank_present();
    apply_pad_script();
    if (!s_opt.window_shot.empty()) host_present_frame();
    pump_tty();
    if (!s_opt.hires.empty()) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (!d.display_off && d.width > 0 && d.visible_height > 0)
            gl_renderer_present_vram(d.x, d.y, d.width, d.visible_height, 0, 0);
    }
    if (++s_frames_seen == kWarmupFrames) {
        gl_renderer_perf_counters(&s_perf_start);
        s_time_start = std::chrono::steady_clock::now();
    }
    if (s_opt.after_frame && s_frames_seen == s_opt.after_frame) mark_after_frame();
    if (s_frames_seen < s_opt.frames) return;
    print_opengl_figures();
    print_after_frame();
    bool ok = write_pictures();
    ok = write_seeds() && ok;
    if (!s_opt.window_shot.empty() && s_shot_result != 1) {
        std::fprintf(stderr, "headless-run: the last present wrote no window shot %s\n", s_opt.window_shot.c_str());
        ok = false;
    }
    std::fprintf(stderr, "headless-run: %llu frames\n", s_frames_seen);
    std::fprintf(stderr, "headless-run: software rasteriser draws: %llu\n", (unsigned long long)sw_draw_count());
    std::fprintf(stderr, "headless-run: interpreted instructions: %llu\n", (unsigned long long)g_dirty_ram_insns_run);
    std::fprintf(stderr, "headless-run: disc sector reads the image could not give: %llu\n",
                 (unsigned long long)cdrom_failed_reads());
    char shares[256];
    psx_cycle_shares_text(shares, sizeof shares);
    std::fprintf(stderr, "headless-run: %s\n", shares);
    // The quit-event path: the orderly shutdown, then the process ends at once.
    shutdown_runtime();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(ok ? 0 : 1);
}

void wrap_vblank(StartupSession &, void *)
{
    gpu_set_vblank_callback(on_vblank);
    if (!s_opt.seeds_out.empty()) psx_seed_record_start();
    if (s_opt.aspect_num) {
        if (s_opt.culling) psx_ws_set_native_wide(0);
        if (!psx_debug_display_aspect(s_opt.aspect_num, s_opt.aspect_den, 0)) std::exit(2);
    }
}

bool run_argv(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts the executable on a disc of its own with a title profile naming it; false with a message.
bool make_exe_disc(fs::path &disc, fs::path &profile)
{
    char templ[] = "/tmp/headless-run-XXXXXX";
    if (!mkdtemp(templ)) {
        std::fprintf(stderr, "headless-run: cannot make a scratch folder: %s\n", std::strerror(errno));
        return false;
    }
    s_scratch = templ;
    std::atexit(remove_scratch);
    const fs::path tree = s_scratch / "tree";
    std::error_code ec;
    fs::create_directories(tree, ec);
    fs::copy_file(s_opt.exe, tree / "PSX.EXE", ec);
    if (ec) {
        std::fprintf(stderr, "headless-run: cannot read %s: %s\n", s_opt.exe.c_str(), ec.message().c_str());
        return false;
    }
    std::ofstream(tree / "SYSTEM.CNF", std::ios::binary) << "BOOT = cdrom:\\PSX.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n"
                                                            "STACK = 801FFF00\r\n";
    disc = s_scratch / "exe.iso";
    if (!run_argv({"genisoimage", "-quiet", "-V", "HEADLESS_RUN", "-sysid", "PLAYSTATION", "-o", disc.string(),
                   tree.string()})) {
        std::fprintf(stderr, "headless-run: genisoimage could not make the disc image\n");
        return false;
    }
    profile = s_scratch / "game.toml";
    std::ofstream(profile, std::ios::binary)
        << "[game]\nname = \"headless-run\"\nexe = \"" << (tree / "PSX.EXE").string()
        << "\"\n\n[recompiler]\nseeds = \"none.seeds\"\n";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--disc" && has_value) s_opt.disc = argv[++i];
        else if (a == "--bios" && has_value) s_opt.bios = argv[++i];
        else if (a == "--exe" && has_value) s_opt.exe = argv[++i];
        else if (a == "--game" && has_value) s_opt.game = argv[++i];
        else if (a == "--screenshot" && has_value) s_opt.screenshot = argv[++i];
        else if (a == "--vram" && has_value) s_opt.vram = argv[++i];
        else if (a == "--screenshot-hires" && has_value) s_opt.hires = argv[++i];
        else if (a == "--frames" && has_value) {
            if (!pad_script::parse_number(argv[++i], 1, &s_opt.frames)) return usage("--frames N (N at least 1) is required");
        }
        else if (a == "--memcard-dir" && has_value) s_opt.memcard_dir = argv[++i];
        else if (a == "--window-shot" && has_value) s_opt.window_shot = argv[++i];
        else if (a == "--culling") s_opt.culling = true;
        else if (a == "--seeds-out" && has_value) s_opt.seeds_out = argv[++i];
        else if (a == "--after-frame" && has_value) {
            if (!pad_script::parse_number(argv[++i], 1, &s_opt.after_frame))
                return usage("--after-frame N takes a guest frame N of at least 1");
        }
        else if (a == "--pad-script" && has_value) {
            if (!read_pad_script(argv[++i], &s_opt.pad_script)) return 2;
        }
        else if (a == "--aspect" && has_value) {
            if (!parse_aspect(argv[++i], &s_opt.aspect_num, &s_opt.aspect_den))
                return usage("--aspect NUM:DEN takes a display aspect of 4:3 or wider, each term 1..99");
        } else if (a == "--renderer" && has_value) {
            const std::string r = argv[++i];
            if (r != "software" && r != "opengl") return usage(("unknown renderer " + r).c_str());
            s_opt.opengl = r == "opengl";
        }
        else return usage(("unexpected argument " + a).c_str());
    }
    if (s_opt.frames == 0) return usage("--frames N (N at least 1) is required");
    if (s_opt.after_frame >= s_opt.frames) return usage("--after-frame comes before the last of --frames");
    if (!s_opt.hires.empty() && !s_opt.opengl) return usage("--screenshot-hires needs --renderer opengl");
    if (s_opt.disc.empty() && s_opt.exe.empty()) return usage("--disc IMAGE or --exe FILE is required");
    if (!s_opt.window_shot.empty() && !s_opt.opengl) return usage("--window-shot needs --renderer opengl");
    if (!s_opt.game.empty() && !s_opt.exe.empty()) return usage("--exe makes a title profile of its own; leave out --game");

    std::vector<std::string> args = {argv[0], s_opt.opengl ? "--headless-opengl" : "--headless"};
    if (!s_opt.exe.empty()) {
        fs::path disc, profile;
        if (!make_exe_disc(disc, profile)) return 2;
        args.insert(args.end(), {"--game", profile.string(), "--disc", disc.string()});
    } else {
        args.insert(args.end(), {"--disc", s_opt.disc});
        if (!s_opt.game.empty()) args.insert(args.end(), {"--game", s_opt.game});
    }
    if (!s_opt.bios.empty()) args.insert(args.end(), {"--bios", s_opt.bios});
    if (!s_opt.memcard_dir.empty()) args.insert(args.end(), {"--memcard-dir", s_opt.memcard_dir});
    std::vector<char *> start_argv;
    for (std::string &s : args) start_argv.push_back(s.data());
    start_argv.push_back(nullptr);

    startup_set_before_guest_hook(wrap_vblank, nullptr);
    const int rc = startup_main(static_cast<int>(args.size()), start_argv.data());
    pump_tty();
    if (rc != 0) return rc;
    std::fprintf(stderr, "headless-run: the guest stopped after %llu of %llu frames\n", s_frames_seen, s_opt.frames);
    return 3;
}
