// BIOS module builder: which images can become modules, the toolchain probe, the module cache, the
// build job and the loader (see bios_module.h).
//
// The build is a child process (core/child_process) started with an argument vector (no shell) in a
// process group of its own, at a lower priority, with its standard output and error in one pipe
// that this module echoes to stdout and reads line by line for the progress callback; a build that
// runs past the time limit is stopped as a whole group. When it ends well the runtime puts the module's digest on
// the trusted-library list before loading it; nothing read from the cache extends that list.

#include "core/bios_module.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "core/bios_shortcuts.h"
#include "core/child_process.h"
#include "core/coherence.h"
#include "core/crash_trace.h"
#include "core/digest.h"
#include "core/dispatch.h"
#include "core/dynlib.h"
#include "core/emitter_identity.h"
#include "core/guest_marks.h"
#include "core/host_file.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_hooks.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "core/trusted_libs.h"
#include "translated/codegen.h"

// A dump is matched by the CRC-32 of the whole file, never by its name. The id goes into the name
// of the cached module, so the first entry ends up as SCPH1001_37157331.so, while the label is
// what psx_bios_module_known_id returns.
extern "C" const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

namespace {

// 0x80000 is 524,288 bytes, the size in every row of the table above. known_image compares against
// this constant and not against the row, so a row with another size would never match.
constexpr uint32_t kImageSize = 0x80000u;
// This is well above the 524,288 bytes of a known image, so a file of 1 MiB is still read and is
// then turned down as an unknown image, not as an unreadable one.
constexpr long kLargestIdentity = 8l << 20;
// The path buffers in this file have this size, and psx_bios_module_cache_path also stops here
// when a caller offers a larger buffer.
constexpr size_t kCachePathMax = 1400;
// The limit applies to the joined text that shown_command makes, with its spaces and quotes,
// although the child itself receives the separate arguments.
constexpr size_t kCommandMax = 6144;

// Null means that nobody listens, so both places that report progress test it first. The context
// is handed back untouched as the callback's first argument.
PsxBiosModuleProgressFn s_progress_fn = nullptr;
void *s_progress_ctx = nullptr;
// Each note overwrites this buffer and cuts its text to 511 characters.
// psx_bios_module_last_message returns its address, so a caller that wants to keep a text past the
// next note must copy it.
char s_last_msg[512] = "";
unsigned s_time_limit = 1800;
// The table has static storage because its address goes to a module's init export, and a loaded
// module may go on using it for as long as the process runs.
BiosModuleCallbacks s_callbacks_for_modules;
// The libraries of registered modules (at most one a registry slot): they stay loaded for the rest
// of the process.
PsxDynlib *s_loaded_modules[PSX_BIOS_REGISTRY_MAX];
size_t s_loaded_count = 0;

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_msg);
    std::fflush(stdout);
}

// A null buffer or a size of zero means the caller wants no reason. The text is passed through
// "%s" so that a percent sign in a path or loader message is not read as a format.
void fail(char *error, size_t size, const std::string &why)
{
    if (error && size) std::snprintf(error, size, "%s", why.c_str());
}

// stat follows symbolic links, so a link to a regular file counts, while a directory, a dangling
// link or an empty path does not.
bool regular_file(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// When use_gcc is set and compiler is empty, the build script is told to use gcc but is given no
// path for it. The tcc path is filled in whether or not the file exists, and tcc_present records
// which.
struct Toolchain {
    std::string dir, python, script, recompiler, tcc, compiler;
    bool tcc_present = false, use_gcc = false;
};

bool probe_toolchain(const char *base, Toolchain *t)
{
    if (!base || !*base) return false;
    t->dir = std::string(base) + "/overlay_toolchain";
    const std::string own_python = t->dir + "/python/python3";
    // The python3 inside the toolchain directory wins over the one found on the host.
    t->python = regular_file(own_python) ? own_python : psx_child_resolve_program("python3");
    t->script = t->dir + "/bios_module_build.py";
    t->recompiler = t->dir + "/vandoriel-bios";
    // The interpreter, the script and the recompiler are needed whichever C compiler is used, so
    // they are checked before the compiler is chosen.
    if (t->python.empty() || !regular_file(t->script) || !regular_file(t->recompiler)) return false;
    t->tcc = t->dir + "/tcc/tcc";
    t->tcc_present = regular_file(t->tcc);
    t->compiler.clear();
    // Only the first line of compiler.txt counts. For "/usr/bin/gcc \r\n" the cut at the newline
    // leaves "/usr/bin/gcc \r", and the loop then drops the carriage return and the space. A path
    // that is not a regular file is ignored, and the choice falls through to the checks below.
    if (FILE *f = std::fopen((t->dir + "/compiler.txt").c_str(), "rb")) {
        char line[1100] = "";
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strcspn(line, "\n");
            line[n] = 0;
            while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
            if (regular_file(line)) t->compiler = line;
        }
        std::fclose(f);
    }
    if (!t->compiler.empty()) {
        t->use_gcc = true;
        return true;
    }
    // Without a usable compiler.txt, gcc is still preferred when the overlay toolchain reports
    // itself available. The tcc beside the script is the last resort, and with neither the probe
    // fails.
    t->use_gcc = psx_overlay_toolchain_available() != 0;
    return t->use_gcc || t->tcc_present;
}

// The size and CRC-32 of a BIOS file read whole (1 byte to 8 MiB); false when it has none.
bool identity(const char *path, uint32_t *crc, uint64_t *size)
{
    std::vector<uint8_t> bytes;
    // An empty file is refused here, and the two outputs are written only on success, so a caller
    // must not use them after false.
    if (!path || !VandorielV4::host_read_file(path, uint64_t(kLargestIdentity), bytes) || bytes.empty()) return false;
    *crc = crc32_compute(bytes.data(), bytes.size());
    *size = bytes.size();
    return true;
}

const PsxKnownBiosImage *known_image(uint32_t crc, uint64_t size)
{
    if (size != kImageSize) return nullptr;
    for (const PsxKnownBiosImage &img : psx_known_bios_images)
        if (img.crc32 == crc) return &img;
    return nullptr;
}

// ---- The build job --------------------------------------------------------------------------------

// One line of the builder's output: its progress, and the text the player sees.
void report_line(const char *raw)
{
    while (*raw == ' ') raw++;
    // Blank lines and these opcode lines are kept from the player only. run_build has already
    // echoed the raw bytes to stdout, so the log still has them.
    if (!*raw || std::strstr(raw, "opcode 0x2F")) return;
    struct Stage {
        const char *prefix;
        float fraction;
        const char *text;
    };
    // The prefix must stand at the start of the line once leading spaces are skipped. A null text
    // means the builder's own line is shown, so "dump: reading" gives 0.05 with that same text,
    // while "emit: ..." gives 0.15 with the fixed sentence.
    static const Stage stages[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    // A line that matches no stage keeps -1, which tells the callback to change the text and leave
    // the bar where it is.
    float fraction = -1.0f;
    const char *text = nullptr;
    for (const Stage &s : stages) {
        if (std::strncmp(raw, s.prefix, std::strlen(s.prefix)) == 0) {
            fraction = s.fraction;
            text = s.text;
            break;
        }
    }
    if (!s_progress_fn) return;
    char line[200];
    std::snprintf(line, sizeof line, "%s", raw);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
    s_progress_fn(s_progress_ctx, fraction, text ? text : line);
}

// Seconds on the monotonic clock.
double now_seconds()
{
    timespec ts;
    // The deadline is a difference between two of these readings, so setting the wall clock during
    // a build does not move it.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the build: its exit code, -1 when it cannot be started, -2 when it ran past the time limit
// (it is stopped then, with everything it started).
int run_build(const std::vector<std::string> &args)
{
    PsxChildSpec spec;
    spec.argv = args;
    spec.env = psx_child_environment({});
    spec.lower_priority = true; // the player's machine stays usable
    PsxChild child;
    int err = 0;
    if (!psx_child_start(spec, &child, &err)) return -1;

    const double deadline = now_seconds() + s_time_limit;
    bool timed_out = false, reaped = false;
    int code = -1;
    std::string line;
    char chunk[512];
    for (;;) {
        // Zero is the end of the pipe, a positive count is output, and a negative result is taken
        // as nothing to read yet. That last case gives the loop its chance to look at the child
        // and at the clock.
        const long n = psx_child_read(child, chunk, sizeof chunk - 1, 100);
        if (n == 0) break;
        if (n > 0) {
            std::fwrite(chunk, 1, size_t(n), stdout);
            std::fflush(stdout);
            for (long i = 0; i < n; i++) {
                // A line may be spread over several reads, so it is gathered in a string that
                // outlives the chunk: "comp" followed by "ile: x\n" is reported once, as "compile:
                // x". Characters past 1,023 are dropped, and the line is still reported at its
                // newline.
                if (chunk[i] == '\n') {
                    report_line(line.c_str());
                    line.clear();
                } else if (line.size() < 1023) {
                    line += chunk[i];
                }
            }
            continue;
        }
        // Nothing came: the builder may have ended while something it started holds the pipe.
        if (!reaped && psx_child_wait(child, &code, false)) {
            reaped = true;
            // Ending the rest of the group closes its copies of the pipe, so a later read can
            // reach the end of the output. The exit code is already in code, and reaped keeps the
            // loop below from waiting for the same child twice.
            psx_child_kill_tree(child);
        }
        if (now_seconds() >= deadline) {
            timed_out = true;
            break;
        }
    }
    psx_child_close_output(child);
    // The builder's last words may lack a newline. After a timeout the fragment is dropped, since
    // the line was cut off by the stop.
    if (!line.empty() && !timed_out) report_line(line.c_str());
    // The builder closed its output (or ran out of time): wait for it, within the same limit.
    while (!reaped) {
        if (!timed_out && now_seconds() >= deadline) timed_out = true;
        if (timed_out) psx_child_kill_tree(child);
        reaped = psx_child_wait(child, &code, timed_out);
        if (!reaped) {
            // This is 10 milliseconds, which keeps the wait from spinning while the builder shuts
            // down.
            struct timespec pause = {0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    psx_child_kill_tree(child); // whatever the builder left running ends with it
    // A timeout wins over whatever exit code the stopped builder left in code.
    if (timed_out) return -2;
    return code;
}

// The command line as the log shows it.
std::string shown_command(const std::vector<std::string> &args)
{
    // This text is only for reading. An argument with a space, such as /home/a b/x.bin, is shown
    // in double quotes, and an empty one as a pair of quotes so that it stays visible.
    std::string s;
    for (const std::string &a : args) {
        if (!s.empty()) s += ' ';
        const bool quote = a.find_first_of(" \t\"'\\$") != std::string::npos || a.empty();
        s += quote ? "\"" + a + "\"" : a;
    }
    return s;
}

bool build(const std::string &bios, const Toolchain &t, const char *id, const std::string &module, char *error,
           size_t size)
{
    std::vector<std::string> args = {t.python,   t.script, "--dump", bios, "--toolchain", t.dir, "--stem", id,
                                     "--out",    module,   "--flavor", std::to_string(PSX_BIOS_MODULE_FLAVOUR),
                                     "--arch-abi", OVERLAY_ARCH_ABI, "--compiler", t.use_gcc ? "gcc" : "tcc"};
    // tcc is always named by its path in the toolchain. gcc is named only when compiler.txt gave a
    // path, otherwise the script has to find it.
    if (!t.use_gcc) {
        args.insert(args.end(), {"--tcc", t.tcc});
    } else if (!t.compiler.empty()) {
        args.insert(args.end(), {"--gcc", t.compiler});
    }
    const std::string command = shown_command(args);
    if (command.size() >= kCommandMax) {
        fail(error, size, "build command too long");
        return false;
    }
    note("building %s backend from %s with %s (one-time; this can take a while)", id, bios.c_str(),
         t.use_gcc ? "gcc" : "tcc");
    // This small step shows the player that something has started before the first stage line,
    // which reports 0.05.
    if (s_progress_fn) s_progress_fn(s_progress_ctx, 0.01f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", command.c_str());
    std::fflush(stdout);
    const int code = run_build(args);
    char why[256];
    if (code == -2) {
        std::snprintf(why, sizeof why, "bios_module_build.py did not finish within %u seconds and was stopped",
                      s_time_limit);
        fail(error, size, why);
        return false;
    }
    if (code != 0) {
        std::snprintf(why, sizeof why, "bios_module_build.py exited %d (see log above)", code);
        fail(error, size, why);
        return false;
    }
    // An exit code of zero is not enough, because the caller goes on to publish and load this
    // exact path.
    if (!regular_file(module)) {
        fail(error, size, "builder reported success but wrote no module");
        return false;
    }
    return true;
}

// Every directory of path (each prefix ending at a slash).
void make_directories(const std::string &path)
{
    if (path.size() >= 1200) return;
    // Starting at 1 skips the root slash: "/a/b/c.so" makes "/a" and then "/a/b", and the file
    // name itself is left alone. The results of mkdir are ignored because most of these
    // directories usually exist.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

} // namespace

extern "C" void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void *context)
{
    s_progress_fn = fn;
    s_progress_ctx = context;
}

extern "C" const char *psx_bios_module_last_message(void) { return s_last_msg; }

// Zero is raised to one second, so it does not mean "no limit".
extern "C" void psx_bios_module_set_build_time_limit(unsigned seconds) { s_time_limit = seconds ? seconds : 1; }

extern "C" int psx_bios_module_supported(const char *base_dir)
{
    Toolchain t;
    // The bundled backend is required here because psx_bios_module_acquire refuses to work without
    // one.
    return psx_bios_bundled() != nullptr && probe_toolchain(base_dir, &t);
}

extern "C" const char *psx_bios_module_known_id(uint32_t crc32, uint64_t size)
{
    const PsxKnownBiosImage *img = known_image(crc32, size);
    return img ? img->label : nullptr;
}

extern "C" int psx_bios_module_cache_path(const char *base_dir, const char *id, uint32_t crc32, char *buffer,
                                          size_t size)
{
    if (!base_dir || !id || !buffer || size == 0) return 0;
    // Whatever a module depends on is part of its path: the architecture, the generation, the
    // code-generation hash, the flavour and the image's CRC-32. When one of them changes the
    // lookup goes to a new path, and the older module is simply not found.
    const int n = std::snprintf(buffer, std::min(size, kCachePathMax), "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so",
                                base_dir, OVERLAY_ARCH_ABI, PSX_BIOS_MODULE_GENERATION, OVERLAY_CODEGEN_HASH,
                                PSX_BIOS_MODULE_FLAVOUR, id, crc32);
    // snprintf returns the length the full path would need, so a result at or above the limit
    // means the path was cut. The buffer then holds a shortened path that must not be used.
    return n > 0 && size_t(n) < std::min(size, kCachePathMax);
}

extern "C" int psx_bios_module_is_cached(const char *bios_path, const char *base_dir)
{
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!identity(bios_path, &crc, &size)) return 0;
    const PsxKnownBiosImage *img = known_image(crc, size);
    char path[kCachePathMax];
    // The test of img comes first because an unknown image has no id to build a path from. Only
    // the file's presence is checked, so psx_bios_module_load may still turn the module down.
    return img && psx_bios_module_cache_path(base_dir, img->id, crc, path, sizeof path) && regular_file(path);
}

extern "C" void psx_bios_module_fill_callbacks(BiosModuleCallbacks *t)
{
    // Modules are compiled against this layout, so a slot added, removed or resized has to stop
    // the build here: 24 times 8 is 192.
    static_assert(sizeof(BiosModuleCallbacks) == 192, "24 slots of 8 bytes");
    t->size = sizeof(BiosModuleCallbacks);
    t->arith_overflow = psx_arith_overflow;
    t->break_trap = psx_break;
    t->unaligned_access = psx_unaligned_access;
    t->rfe_escape_check = psx_rfe_escape_check;
    t->dirty_ram_dispatch = psx_overlay_dirty_dispatch_entry();
    t->dirty_ram_is_dirty = dirty_ram_is_dirty;
    t->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    t->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    t->game_address_in_text = psx_game_address_in_text;
    t->is_game_started = psx_overlay_game_started;
    t->fntrace_record = psx_overlay_fntrace_record_entry();
    t->trace_dispatch = debug_server_trace_dispatch;
    t->log_probe = debug_server_log_probe;
    t->segment_miss_record_kind = psx_overlay_segment_miss_record_entry();
    // From here on most slots hold the address of a runtime variable and not its value, so a
    // module sees later changes, such as a hook that psx_bios_hle_configure installs after the
    // module was loaded.
    t->bios_hle_hook = &g_psx_bios_hle_hook;
    t->dispatch_depth = &g_psx_dispatch_depth;
    t->static_hits = &g_dispatch_static_hits;
    t->current_func_addr = &g_debug_current_func_addr;
    t->bail_flattened = &g_psx_bail_flattened;
    t->ram_mask = &g_psx_ram_mask;
    t->frame_count = &s_frame_count;
    t->mod_guest_functions = &g_psx_mod_guest_functions;
    t->mod_dispatch_guest_function = psx_mod_call_guest_function;
}

namespace {

// psx_bios_module_load, and whether a module it did not load was turned away only because the
// process is short of file descriptors (*short_of_descriptors): the module itself may be sound.
const BiosBackend *load_module(const char *module_path, char *error, size_t size, bool *short_of_descriptors)
{
    *short_of_descriptors = false;
    char why[320];
    if (!module_path || !regular_file(module_path)) {
        fail(error, size, "module file missing");
        return nullptr;
    }
    unsigned long err = 0;
    PsxDynlib *lib = psx_dynlib_open(module_path, &err);
    if (!lib) {
        *short_of_descriptors = err == EMFILE || err == ENFILE;
        if (err == EACCES)
            std::snprintf(why, sizeof why, "not on the trusted-library list (changed since this runtime built it)");
        else if (err == ENOEXEC || err == EMFILE || err == ENFILE)
            std::snprintf(why, sizeof why, "LoadLibrary failed (%lu): %s", err, psx_dynlib_last_loader_error());
        else
            std::snprintf(why, sizeof why, "LoadLibrary failed (%lu)", err);
        fail(error, size, why);
        return nullptr;
    }
    auto abi = reinterpret_cast<PsxBiosModuleAbiFn>(psx_dynlib_symbol(lib, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<PsxBiosModuleCodegenHashFn>(psx_dynlib_symbol(lib, "psx_bios_module_codegen_hash"));
    // (A module without an emitter export is from before modules named theirs: another emitter.)
    auto emitter = reinterpret_cast<PsxBiosModuleEmitterFn>(psx_dynlib_symbol(lib, "psx_bios_module_emitter"));
    auto init = reinterpret_cast<PsxBiosModuleInitFn>(psx_dynlib_symbol(lib, "psx_bios_module_init"));
    auto backend_fn = reinterpret_cast<PsxBiosModuleBackendFn>(psx_dynlib_symbol(lib, "psx_bios_module_backend"));
    const BiosBackend *backend = nullptr;
    // The order of this chain matters. The tags are compared before init runs, so a module with
    // another ABI never receives the callback table, and registration comes last, so the registry
    // never holds a module that failed a check. A missing emitter export does not fail here; it
    // counts as identity 0 in the comparison below.
    if (!abi || !hash || !init || !backend_fn) {
        std::snprintf(why, sizeof why, "not a BIOS module (exports missing)");
    } else if (const uint32_t tag = abi(); tag != PSX_BIOS_MODULE_ABI) {
        std::snprintf(why, sizeof why, "ABI tag %08x != host %08x", tag, PSX_BIOS_MODULE_ABI);
    } else if (const uint32_t h = hash(); h != OVERLAY_CODEGEN_HASH) {
        std::snprintf(why, sizeof why, "codegen hash %08x != host %08x", h, OVERLAY_CODEGEN_HASH);
    } else if (const uint32_t e = emitter ? emitter() : 0u; e != psx_emitter_identity()) {
        std::snprintf(why, sizeof why, "built by another recompiler (emitter %08x != host %08x)", e,
                      psx_emitter_identity());
    } else if (psx_bios_module_fill_callbacks(&s_callbacks_for_modules),
               !init(psx_overlay_shard_service_table(), &s_callbacks_for_modules)) {
        std::snprintf(why, sizeof why, "module init refused the callback tables");
    } else if (backend = backend_fn(), !backend || !backend->image || !backend->dispatch || !backend->dispatch_call) {
        std::snprintf(why, sizeof why, "module descriptor incomplete");
        // The condition has already stored the incomplete descriptor, so it is cleared to send the
        // module down the failure path.
        backend = nullptr;
    } else if (!psx_bios_register(backend)) {
        std::snprintf(why, sizeof why, "backend registry full");
        backend = nullptr;
    }
    if (!backend) {
        // Closing is allowed because no rejected module was registered, so the registry has no
        // pointer into this library.
        psx_dynlib_close(lib);
        fail(error, size, why);
        return nullptr;
    }
    // The registered backend points into the library's own memory, so the library must stay open
    // as long as the registry can hand it out.
    if (s_loaded_count < PSX_BIOS_REGISTRY_MAX) s_loaded_modules[s_loaded_count++] = lib;
    note("loaded %s (%s, CRC %08X)", module_path, backend->image->name ? backend->image->name : "?",
         backend->image->rom_crc32);
    return backend;
}

} // namespace

extern "C" const BiosBackend *psx_bios_module_load(const char *module_path, char *error, size_t size)
{
    bool short_of_descriptors = false;
    return load_module(module_path, error, size, &short_of_descriptors);
}

extern "C" const BiosBackend *psx_bios_module_acquire(const char *bios_path, const char *base_dir, int allow_build,
                                                      char *error, size_t size)
{
    if (!psx_bios_bundled()) {
        fail(error, size, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t crc = 0;
    uint64_t bytes = 0;
    if (!identity(bios_path, &crc, &bytes)) {
        fail(error, size, "cannot read the BIOS file");
        return nullptr;
    }
    const PsxKnownBiosImage *img = known_image(crc, bytes);
    if (!img) {
        fail(error, size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    const uint32_t count = psx_bios_registry_seeded_count();
    // A backend already registered for this image is returned at once, so a second call neither
    // opens the cached file nor starts a build.
    for (uint32_t i = 0; i < count; i++) {
        const BiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->rom_crc32 == crc && b->image->rom_size == kImageSize) return b;
    }
    char module[kCachePathMax];
    if (!psx_bios_module_cache_path(base_dir, img->id, crc, module, sizeof module)) {
        fail(error, size, "cache path too long");
        return nullptr;
    }
    // Reasons from a cached module go into a local buffer first, since its rejection is not yet
    // the caller's failure: a build may still succeed.
    char why[320];
    if (regular_file(module)) {
        bool short_of_descriptors = false;
        if (const BiosBackend *b = load_module(module, why, sizeof why, &short_of_descriptors)) return b;
        // A module turned away for want of descriptors is kept: it loads once the process has them,
        // and a module built again would be turned away the same.
        if (short_of_descriptors) {
            fail(error, size, why);
            return nullptr;
        }
        note("cached module %s rejected: %s (rebuilding)", module, why);
        // The rejected file is removed before allow_build is looked at, so a call that may not
        // build still clears it and then reports "not built yet".
        std::remove(module);
    }
    if (!allow_build) {
        fail(error, size, "not built yet");
        return nullptr;
    }
    Toolchain t;
    if (!probe_toolchain(base_dir, &t)) {
        fail(error, size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    // The directories must exist before the builder is asked to write the module into them.
    make_directories(module);
    if (!build(bios_path, t, img->id, module, error, size)) return nullptr;
    // The runtime's own build made this file: its bytes join the trusted list now, and only now.
    if (!psx_trusted_library_publish(module)) {
        fail(error, size, "the built module cannot be put on the trusted-library list");
        return nullptr;
    }
    // The new module passes through the same checks as a cached one, so a builder that made the
    // wrong ABI or hash is caught here. The file stays in the cache after a rejection, and the
    // next call then meets it as a cached module.
    if (const BiosBackend *b = psx_bios_module_load(module, why, sizeof why)) return b;
    fail(error, size, std::string("freshly built module rejected: ") + why);
    return nullptr;
}
