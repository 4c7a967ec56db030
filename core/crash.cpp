// Crash report and fatal halt (see crash.h).
//
// The report is built in one static 8 MiB buffer and written to psx_last_run_report.json in the
// working directory, in place (a diagnostic, not player data), twice: first without the native
// stack, so a fault while scanning the stack still leaves a report, then whole. The writer
// allocates nothing and reads the guest state of the emulation thread without stopping it; memory
// it inspects (stacks, code bytes, module mappings) is checked against /proc/self/maps, read with
// plain system calls into static storage, so the scans never touch an unmapped page.
//
// Linux stands in for the platform facilities the report was designed around: signals and their
// siginfo/ucontext for the exception record (the "code" member is the signal number), dladdr and
// /proc/self/maps for modules, the executable's ELF section table for its ".text" bounds, and the
// x86-64 call encodings for return addresses on the native stack.

#include "core/crash.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/crash_trace.h"
#include "core/cycle_shares.h"
#include "core/debug_hooks.h"
#include "core/dispatch.h"
#include "core/freeze_watchdog.h"
#include "core/host_hooks.h"
#include "core/json_text.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/pass_guard.h"
#include "core/psx_inline.h"

extern "C" {
const char *volatile g_psx_fatal_reason = nullptr;
}

namespace {

// ---- Exit origin, fatal state, soft exit ------------------------------------------------------

const char *volatile s_exit_origin = "unknown";
volatile sig_atomic_t s_halted = 0;
// The halt's loop for post-mortem requests, once it runs, and its thread: a halt inside a request
// that loop serves ends that request and comes back here.
std::jmp_buf s_halt_loop;
bool s_halt_loop_running = false;
pthread_t s_halt_loop_thread;
volatile sig_atomic_t s_soft_exit_signal = 0;
char s_signal_reason[64]; // "signal_%d"

// ---- Report buffer ----------------------------------------------------------------------------

// Every section is bounded (texts cut to their escape buffers, at most 24 stack-scan entries, 256
// native-stack runs, 256 and 50 tail entries, the other modules' sections to their scratch
// buffers below), about 1.2 MiB together at most: a report always fits whole, so no piece of its
// structure is ever dropped and the file is JSON whatever the run left in the rings.
constexpr size_t kReportBytes = 0x800000;
char s_report[kReportBytes];
size_t s_pos = 0;

// Scratch for sections produced by other modules.
char s_reentry_buf[8 * 1024];
char s_stack_profile_buf[24 * 1024];
char s_xprobe_buf[1024 * 1024];
char s_ce_profile_buf[48 * 1024];

void appendf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void appendf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_report + s_pos, kReportBytes - s_pos, fmt, ap);
    va_end(ap);
    if (n >= 0 && s_pos + size_t(n) < kReportBytes)
        s_pos += size_t(n);
    else
        s_report[s_pos] = '\0'; // did not fit whole: dropped
}

void append_text(const char *text)
{
    const size_t n = std::strlen(text);
    if (s_pos + n > kReportBytes - 1) return;
    std::memcpy(s_report + s_pos, text, n + 1);
    s_pos += n;
}

void append_hex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n && s_pos + 2 < kReportBytes; i++) {
        s_report[s_pos++] = digits[bytes[i] >> 4];
        s_report[s_pos++] = digits[bytes[i] & 15];
    }
    s_report[s_pos] = '\0';
}

// A JSON string body: control characters dropped (or, with spaces set, turned into spaces),
// quotes and backslashes escaped, cut so the result fits in cap bytes (never inside a character).
void escape_into(char *out, size_t cap, const char *in, bool spaces)
{
    psx_json_string_body(out, cap, in, spaces ? PSX_JSON_CONTROLS_AS_SPACES : PSX_JSON_CONTROLS_DROPPED);
}

void write_report_file(const char *text, size_t len)
{
    if (FILE *f = std::fopen("psx_last_run_report.json", "wb")) {
        std::fwrite(text, 1, len, f);
        std::fclose(f);
    }
}

// ---- Memory map (read with system calls into static storage) -----------------------------------

struct MapEntry {
    uintptr_t start, end;
    bool readable, executable;
    const char *path; // into s_maps_text; "" for anonymous mappings
};

char s_maps_text[512 * 1024];
MapEntry s_maps[4096];
size_t s_map_count = 0;

void load_maps()
{
    s_map_count = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t len = 0;
    for (;;) {
        const ssize_t n = read(fd, s_maps_text + len, sizeof s_maps_text - 1 - len);
        if (n <= 0) break;
        len += size_t(n);
        if (len == sizeof s_maps_text - 1) break;
    }
    close(fd);
    s_maps_text[len] = '\0';
    char *p = s_maps_text;
    while (*p && s_map_count < sizeof s_maps / sizeof s_maps[0]) {
        char *eol = std::strchr(p, '\n');
        if (eol) *eol = '\0';
        MapEntry e{};
        char *q = p;
        e.start = uintptr_t(std::strtoull(q, &q, 16));
        if (*q == '-') q++;
        e.end = uintptr_t(std::strtoull(q, &q, 16));
        while (*q == ' ') q++;
        e.readable = q[0] == 'r';
        e.executable = q[0] && q[1] && q[2] == 'x';
        // The path is the sixth field.
        int field = 1;
        while (*q && field < 5) {
            while (*q && *q != ' ') q++;
            while (*q == ' ') q++;
            field++;
        }
        while (*q && *q != ' ') q++;
        while (*q == ' ') q++;
        e.path = q;
        s_maps[s_map_count++] = e;
        if (!eol) break;
        p = eol + 1;
    }
}

const MapEntry *map_of(uintptr_t a)
{
    for (size_t i = 0; i < s_map_count; i++)
        if (a >= s_maps[i].start && a < s_maps[i].end) return &s_maps[i];
    return nullptr;
}

bool readable(uintptr_t a, size_t n)
{
    const MapEntry *m = map_of(a);
    return m && m->readable && a + n <= m->end;
}

// ---- The executable's text section (found once, at install) -------------------------------------

uintptr_t s_module_base = 0;  // first mapping of the executable
uintptr_t s_text_lo = 0, s_text_hi = 0; // absolute bounds of ".text"

int phdr_bias(struct dl_phdr_info *info, size_t, void *data)
{
    *static_cast<uintptr_t *>(data) = info->dlpi_addr; // the first entry is the executable
    return 1;
}

void find_text_section()
{
    Dl_info di{};
    if (dladdr(reinterpret_cast<void *>(&psx_crash_trace_dump), &di) && di.dli_fbase)
        s_module_base = uintptr_t(di.dli_fbase);
    uintptr_t bias = 0;
    dl_iterate_phdr(phdr_bias, &bias);
    FILE *f = std::fopen("/proc/self/exe", "rb");
    if (!f) return;
    Elf64_Ehdr eh;
    if (std::fread(&eh, sizeof eh, 1, f) == 1 && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum > 0 &&
        eh.e_shnum < 4096 && eh.e_shstrndx < eh.e_shnum) {
        static Elf64_Shdr sh[4096];
        if (std::fseek(f, long(eh.e_shoff), SEEK_SET) == 0 && std::fread(sh, sizeof(Elf64_Shdr), eh.e_shnum, f) == eh.e_shnum) {
            const Elf64_Shdr &strs = sh[eh.e_shstrndx];
            for (unsigned i = 0; i < eh.e_shnum; i++) {
                char name[8] = {};
                if (std::fseek(f, long(strs.sh_offset + sh[i].sh_name), SEEK_SET) != 0 ||
                    std::fread(name, 1, 6, f) != 6)
                    continue;
                if (std::strcmp(name, ".text") == 0) {
                    s_text_lo = bias + sh[i].sh_addr;
                    s_text_hi = s_text_lo + sh[i].sh_size;
                    break;
                }
            }
        }
    }
    std::fclose(f);
}

// ---- Raw reads of the native stack and code ------------------------------------------------------
//
// The scans read whatever the stack and the code hold, checked against the memory map first; the
// sanitizer's poisoned stack redzones are part of that, so these reads are not instrumented.

__attribute__((no_sanitize_address)) uintptr_t raw_word(uintptr_t a)
{
    return *reinterpret_cast<const volatile uintptr_t *>(a);
}

__attribute__((no_sanitize_address)) uint8_t raw_byte(uintptr_t a)
{
    return *reinterpret_cast<const volatile uint8_t *>(a);
}

// ---- Report sections ------------------------------------------------------------------------------

// Where the original title loads its overlays; the report always shows its first bytes (a read,
// harmless for any other title).
constexpr uint32_t kTitleOverlayPeek = 0x80165000u;

size_t guest_peek(uint32_t addr, uint32_t len, const uint8_t **bytes) { return psx_crash_guest_peek(addr, len, bytes); }

void peek(const char *prefix, const char *name, uint32_t addr, uint32_t len)
{
    const uint8_t *bytes = nullptr;
    const size_t n = guest_peek(addr, len, &bytes);
    appendf("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", prefix, name, addr, int(n));
    if (n) append_hex(bytes, n);
    append_text("\"}");
}

// What the report tells of the overlay layer, read afresh for each section.
const PsxOverlayCrashFacts &overlay_facts()
{
    static PsxOverlayCrashFacts facts;
    facts = PsxOverlayCrashFacts{};
    if (g_psx_overlay_hooks.crash_facts) g_psx_overlay_hooks.crash_facts(&facts);
    return facts;
}

void section_header(const char *reason)
{
    const PsxOverlayCrashFacts &f = overlay_facts();
    static char esc_reason[384];
    static char esc_degraded[640];
    escape_into(esc_reason, sizeof esc_reason, (reason && *reason) ? reason : "(unknown)", false);
    const char *degraded = f.autocompile_degraded_reason;
    escape_into(esc_degraded, sizeof esc_degraded, degraded ? degraded : "", true);
    char stamp[32] = "";
    const time_t t = std::time(nullptr);
    struct tm tmv;
    if (gmtime_r(&t, &tmv)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tmv);
    const char *ureason = f.unsupported_reason;
    static char esc_unsup[256];
    escape_into(esc_unsup, sizeof esc_unsup, ureason ? ureason : "(none)", false);
    appendf("{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
            "  \"autocompile_degraded_reason\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
            "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
            "  \"last_store_pc\": \"0x%08X\",\n  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n"
            "    \"pc\": \"0x%08X\",\n    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n"
            "    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n"
            "    \"insns_into_block\": %u\n  },\n",
            esc_reason, s_exit_origin, degraded ? 1 : 0, esc_degraded, "unknown (" __DATE__ " " __TIME__ ")", stamp,
            (unsigned long long)s_frame_count, int(g_psx_dispatch_depth), g_psx_last_fn_entry, g_debug_last_store_pc,
            (unsigned long long)f.unsupported_midblock, f.unsupported_pc, f.unsupported_insn, esc_unsup,
            f.unsupported_entry, f.unsupported_entry_ra, f.unsupported_entry_sp, f.unsupported_insns);
}

void module_name_of(uintptr_t a, char *out, size_t cap, uintptr_t *base, bool file_name_only)
{
    Dl_info di{};
    const char *name = "?";
    *base = 0;
    if (dladdr(reinterpret_cast<void *>(a), &di) && di.dli_fname) {
        name = di.dli_fname;
        *base = uintptr_t(di.dli_fbase);
    } else if (const MapEntry *m = map_of(a); m && m->path[0]) {
        name = m->path;
        *base = m->start;
    }
    if (file_name_only) {
        if (const char *slash = std::strrchr(name, '/')) name = slash + 1;
    }
    escape_into(out, cap, name, false);
}

void section_native_fault(const PsxNativeException *ex)
{
    const ucontext_t *uc = static_cast<const ucontext_t *>(ex->ucontext);
    const siginfo_t *si = static_cast<const siginfo_t *>(ex->info);
    uintptr_t rip = 0, rsp = 0;
    unsigned long long rax = 0, rcx = 0, rdx = 0, r8 = 0, r9 = 0, err = 0;
#if defined(__x86_64__)
    if (uc) {
        const greg_t *g = uc->uc_mcontext.gregs;
        rip = uintptr_t(g[REG_RIP]);
        rsp = uintptr_t(g[REG_RSP]);
        rax = g[REG_RAX], rcx = g[REG_RCX], rdx = g[REG_RDX], r8 = g[REG_R8], r9 = g[REG_R9];
        err = g[REG_ERR];
    }
#endif
    const char *access = "?";
    uintptr_t fault = 0;
    if (si && (ex->signo == SIGSEGV || ex->signo == SIGBUS)) {
        fault = uintptr_t(si->si_addr);
        if (ex->signo == SIGSEGV) access = (err & 16) ? "execute" : (err & 2) ? "write" : "read";
    }
    const MapEntry *stack = map_of(rsp);
    appendf("  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"0x%llX\",\n    \"access\": \"%s\",\n"
            "    \"fault_addr\": \"0x%llX\",\n    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n"
            "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n",
            (unsigned long)ex->signo, (unsigned long long)rip, access, (unsigned long long)fault,
            (unsigned long long)rip, (unsigned long long)rsp, (unsigned long long)(stack ? stack->end : 0),
            (unsigned long long)(stack ? stack->start : 0));
    appendf("    \"thread_id\": %lu,\n    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\","
            "\"r8\":\"0x%llX\",\"r9\":\"0x%llX\"},\n",
            (unsigned long)syscall(SYS_gettid), rax, rcx, rdx, r8, r9);
    static char mod[520];
    uintptr_t base = 0;
    module_name_of(rip, mod, sizeof mod, &base, false);
    appendf("    \"module\": \"%s\",\n    \"module_base\": \"0x%llX\",\n    \"module_offset\": \"0x%llX\",\n", mod,
            (unsigned long long)base, (unsigned long long)(rip - base));
    append_text("    \"stack_scan\": [");
    int entries = 0;
    uintptr_t a = rsp & ~uintptr_t(7);
    for (int i = 0; i < 512 && entries < 24 && readable(a, 8); i++, a += 8) {
        const uintptr_t v = raw_word(a);
        if (v <= 0xFFFF) continue;
        const MapEntry *m = map_of(v);
        if (!m || !m->executable || !m->path[0] || m->path[0] == '[') continue;
        static char name[520];
        uintptr_t mbase = 0;
        module_name_of(v, name, sizeof name, &mbase, true);
        appendf("%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", entries ? "," : "", name,
                (unsigned long long)(v - mbase));
        entries++;
    }
    append_text("\n    ]\n  },\n");
}

void section_cpu()
{
    const CPUState *c = debug_cpu_ptr;
    if (!c) {
        append_text("  \"cpu\": null,\n");
        return;
    }
    const uint32_t sr = c->cop0[PSX_COP0_SR];
    appendf("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n    \"sr\": \"0x%08X\",\n"
            "    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
            c->pc, c->hi, c->lo, sr, c->cop0[PSX_COP0_CAUSE], c->cop0[PSX_COP0_EPC], sr & 1u, (sr >> 10) & 1u);
    for (int r = 0; r < 32; r++) appendf("%s\"0x%08X\"", r ? "," : "", c->gpr[r]);
    append_text("]\n  },\n");
}

void section_ram_peeks()
{
    PsxCrashPeeks p;
    psx_crash_peek_addresses(debug_cpu_ptr, &p);
    append_text("  \"ram_peeks\": {");
    peek("", "ra", p.ra, 64);
    peek(",", "s0", p.s0, 48);
    if (p.has_jal_target)
        peek(",", "jal_target", p.jal_target, 64);
    else
        append_text(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    peek(",", "overlay_80165000", p.overlay, 64);
    const uint8_t *sp = memory_get_scratchpad_ptr();
    appendf(",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%d,\"hex\":\"", sp ? 1024 : 0);
    if (sp) append_hex(sp, 1024);
    append_text("\"}},\n");
}

void section_overlay_loader()
{
    const PsxOverlayCrashFacts &f = overlay_facts();
    const int frozen = f.loader_frozen;
    const int resimulating = 0; // no netplay transport in this build
    appendf("  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
            "    \"resimulating\": %d,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n"
            "    \"registered\": %d,\n    \"regions_checked\": %d,\n    \"last_crc\": \"0x%08X\",\n"
            "    \"last_file_found\": %d,\n    \"loads\": %u,\n    \"invalidations\": %u,\n    \"revalidations\": %u,\n"
            "    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
            psx_overlay_native_inprogress(), frozen, resimulating, (!frozen && !resimulating) ? 1 : 0, f.loader_active,
            f.loader_valid, int(f.loader_registered), f.loader_regions_checked, f.loader_last_crc,
            f.loader_last_file_found, f.loader_loads, f.loader_invalidations, f.loader_revalidations,
            (unsigned long long)f.loader_stale_blocked, (unsigned long long)f.loader_disp_native,
            (unsigned long long)f.loader_disp_interp);
    // Nothing fills the recent-function ring or the recursion address in this system.
    append_text("  \"recursion_func\": \"0x00000000\",\n  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n"
                "    \"addrs\": []\n  },\n");
}

void section_optional()
{
    // Where the guest's cycles went: the title's own code by runner, the BIOS, elsewhere.
    static char shares[512];
    if (psx_cycle_shares_json(shares, sizeof shares) > 0) {
        append_text("  \"guest_cycles\": ");
        append_text(shares);
        append_text(",\n");
    }
    if (g_psx_overlay_hooks.crash_reentry_json &&
        g_psx_overlay_hooks.crash_reentry_json(s_reentry_buf, sizeof s_reentry_buf) > 0)
        append_text(s_reentry_buf);
    if (g_psx_host_hooks.stack_profile_json &&
        g_psx_host_hooks.stack_profile_json(s_stack_profile_buf, sizeof s_stack_profile_buf) > 0) {
        append_text("  \"stack_profile\": ");
        append_text(s_stack_profile_buf);
        append_text(",\n");
    }
    if (g_psx_overlay_hooks.crash_xprobe_json &&
        g_psx_overlay_hooks.crash_xprobe_json(s_xprobe_buf, sizeof s_xprobe_buf) > 0) {
        append_text("  \"xprobe\": ");
        append_text(s_xprobe_buf);
        append_text(",\n");
    }
    if (ce_profile_json(s_ce_profile_buf, sizeof s_ce_profile_buf) > 0) {
        append_text("  \"ce_profile\": ");
        append_text(s_ce_profile_buf);
        append_text(",\n");
    }
}

// x86-64: the bytes before v hold a call (rel32, indirect through a register or memory).
bool follows_call(uintptr_t v)
{
    auto b = [v](int back) { return raw_byte(v - uintptr_t(back)); };
    if (b(5) == 0xE8) return true;
    if (b(3) == 0xFF && ((b(2) & 0xF8) == 0x10 || (b(2) & 0xF8) == 0xD0)) return true;
    if (b(6) == 0xFF && b(5) == 0x15) return true;
    if (b(4) == 0xFF && (b(3) & 0xF8) == 0x50) return true;
    return false;
}

void section_native_stack(uintptr_t start)
{
    appendf("  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
            "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
            (unsigned long long)s_module_base, (unsigned long long)(s_text_lo ? s_text_lo - s_module_base : 0),
            (unsigned long long)(s_text_hi ? s_text_hi - s_module_base : 0));
    int total = 0, runs = 0;
    struct Hist {
        uint32_t rva;
        uint32_t n;
    };
    static Hist hist[24];
    int hist_n = 0;
    if (s_text_lo && s_text_hi > s_text_lo && readable(s_text_lo, s_text_hi - s_text_lo)) {
        const MapEntry *stack = map_of(start);
        uint32_t run_rva = 0;
        int run_n = 0;
        for (uintptr_t a = start & ~uintptr_t(7); stack && a + 8 <= stack->end && total < 300000; a += 8) {
            const uintptr_t v = raw_word(a);
            if (v < s_text_lo + 7 || v >= s_text_hi || !follows_call(v)) continue;
            const uint32_t rva = uint32_t(v - s_module_base);
            total++;
            if (run_n && rva == run_rva) {
                run_n++;
            } else {
                if (run_n && runs < 256) appendf("%s{\"rva\":\"0x%X\",\"n\":%d}", runs++ ? "," : "", run_rva, run_n);
                run_rva = rva;
                run_n = 1;
            }
            int h = 0;
            while (h < hist_n && hist[h].rva != rva) h++;
            if (h < hist_n)
                hist[h].n++;
            else if (hist_n < 24)
                hist[hist_n++] = Hist{rva, 1};
        }
        if (run_n && runs < 256) appendf("%s{\"rva\":\"0x%X\",\"n\":%d}", runs++ ? "," : "", run_rva, run_n);
    }
    appendf("],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total, runs);
    for (int h = 0; h < hist_n; h++) appendf("%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", hist[h].rva, hist[h].n);
    append_text("]\n  },\n");
}

void section_tails()
{
    const uint64_t dtotal = crash_trace_dispatch_seq_get();
    uint64_t dcount = dtotal < 256 ? dtotal : 256;
    appendf("  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"addrs\": [", (unsigned long long)dtotal,
            int(dcount));
    for (uint64_t i = 0; i < dcount; i++)
        appendf("%s\"0x%08X\"", i ? "," : "", crash_trace_dispatch_ring_get((dtotal - dcount + i) % 65536));
    append_text("]\n  },\n");

    const uint64_t utotal = crash_trace_unknown_seq_get();
    const uint64_t ucount = utotal < 50 ? utotal : 50;
    appendf("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
            (unsigned long long)utotal, int(ucount));
    for (uint64_t i = 0; i < ucount; i++) {
        UnknownDispatchRecord r;
        crash_trace_unknown_get(&r, utotal - ucount + i);
        appendf("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"frame\":%u}",
                i ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
    }
    append_text("]\n  },\n");

    static uint32_t pcs[50], homes[50], kinds[50];
    static uint64_t counts[50];
    const PsxOverlayCrashFacts &f = overlay_facts();
    const PsxOverlayHooks &h = g_psx_overlay_hooks;
    const uint32_t n = h.crash_segment_misses ? h.crash_segment_misses(pcs, homes, counts, kinds, 50) : 0;
    appendf("  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
            (unsigned long long)f.segment_miss_total, f.segment_miss_unique);
    for (uint32_t i = 0; i < n && i < 50; i++)
        appendf("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                homes[i], (unsigned long long)counts[i],
                h.crash_segment_miss_kind_name ? h.crash_segment_miss_kind_name(kinds[i]) : "");
    append_text("]\n  },\n");

    const uint64_t btotal = f.block_count;
    appendf("  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
            (unsigned long long)btotal, btotal ? 1 : 0);
    if (btotal) {
        appendf("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                (unsigned long long)f.block_seq, f.block_target, f.block_ra, f.block_a0, f.block_a1, f.block_frame);
    }
    append_text("]\n  }\n}\n");
}

// ---- Handlers -------------------------------------------------------------------------------------

// The soft exit's keeper: a thread that wakes on the first request and sees that the run ends on
// the emulation thread, never on its own: exit handlers and static destructors that ran beside a
// guest still running would flush a memory card the guest is writing. The emulation thread takes
// a request at its next host poll; when it has not within kSoftExitGraceMs, or a second request
// came, the keeper asks every interrupt check to take it (a guest stuck where no host poll runs,
// inside its interrupt handler with interrupts off, say, still ends through the exit handlers).
// When even that is not taken within kSoftExitGraceMs the emulation thread is stuck in host code;
// the keeper then ends the run as an uncaught signal would: the report and the fatal freeze dump
// (both read the emulation thread's state without touching its devices), no exit handlers.
constexpr int kSoftExitGraceMs = 2000;
sem_t s_soft_exit_sem;
std::atomic<pid_t> s_soft_exit_keeper{0}; // the process the keeper runs in (a fork has none)
std::atomic<int> s_soft_exit_taken{0};
volatile sig_atomic_t s_soft_exit_count = 0;

const char *soft_exit_origin(int sig)
{
    return sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : sig == SIGHUP ? "console_close" : "signal_soft";
}

// Waits up to kSoftExitGraceMs (less once `requests` requests came) for the emulation thread to
// take the request; true when it did.
bool soft_exit_taken_within_grace(int requests)
{
    for (int waited = 0; waited < kSoftExitGraceMs && s_soft_exit_count < requests; waited += 10) {
        if (s_soft_exit_taken.load()) return true;
        usleep(10000);
    }
    return s_soft_exit_taken.load() != 0;
}

void psx_signal_handler(int sig);

void soft_exit_keeper()
{
    while (sem_wait(&s_soft_exit_sem) != 0) {
    }
    if (soft_exit_taken_within_grace(2)) return;
    __atomic_store_n(&g_psx_irq_check.exit_wanted, uint8_t(1), __ATOMIC_RELAXED);
    if (soft_exit_taken_within_grace(3)) return;
    int expected = 0;
    if (!s_soft_exit_taken.compare_exchange_strong(expected, 1)) return;
    const int sig = s_soft_exit_signal;
    psx_crash_trace_set_exit_origin(soft_exit_origin(sig));
    psx_signal_handler(sig);
}

void psx_soft_exit_handler(int sig)
{
    const int count = s_soft_exit_count + 1;
    s_soft_exit_count = count;
    if (count == 1) s_soft_exit_signal = sig;
    if (s_soft_exit_keeper.load() != getpid()) {
        // No keeper: a second request while the first waits for the emulation thread ends now.
        if (count >= 2) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        return;
    }
    if (count <= 2) {
        sem_post(&s_soft_exit_sem); // async-signal-safe
        return;
    }
    // A third request: even the keeper's exit is not getting through.
    signal(sig, SIG_DFL);
    raise(sig);
}

void psx_signal_handler(int sig)
{
    // A run that already stopped for a fatal reason keeps that reason's report and freeze dump: a
    // halt kept alive for the debug server, say, that a termination request then ends through the
    // keeper (the halt's loop takes no soft exit). The signal only ends the process.
    if (!g_psx_fatal_reason) {
        std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
        psx_crash_trace_dump(s_signal_reason, nullptr);
        g_psx_fatal_reason = s_signal_reason;
        freeze_heartbeat_fatal_dump(s_signal_reason);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void psx_seh_handler(int sig, siginfo_t *info, void *uc)
{
    const PsxNativeException ex{sig, info, uc};
    psx_crash_trace_dump("seh", &ex);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = "seh";
    freeze_heartbeat_fatal_dump("seh");
    // Returning re-runs the faulting instruction with the default action, which ends the process.
    signal(sig, SIG_DFL);
}

void psx_atexit_handler()
{
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", nullptr);
}

// The alternate stack the fault handlers run on (a stack overflow leaves no room on the faulting
// stack).
alignas(16) char s_alt_stack[256 * 1024];

} // namespace

extern "C" int psx_crash_trace_install_handlers(void)
{
    find_text_section();
    stack_t ss{};
    ss.ss_sp = s_alt_stack;
    ss.ss_size = sizeof s_alt_stack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    if (s_soft_exit_keeper.load() != getpid() && sem_init(&s_soft_exit_sem, 0, 0) == 0) {
        try {
            std::thread(soft_exit_keeper).detach();
            s_soft_exit_keeper = getpid();
        } catch (...) {
        }
    }
    sa.sa_handler = psx_soft_exit_handler;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    sa.sa_handler = psx_signal_handler;
    sigaction(SIGABRT, &sa, nullptr);

    struct sigaction fault{};
    sigemptyset(&fault.sa_mask);
    fault.sa_sigaction = psx_seh_handler;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &fault, nullptr);
    return std::atexit(psx_atexit_handler);
}

extern "C" void psx_crash_trace_set_exit_origin(const char *origin)
{
    if (origin) s_exit_origin = origin;
}

extern "C" const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

extern "C" int psx_crash_trace_soft_exit_requested(void) { return s_soft_exit_signal != 0; }

extern "C" void psx_crash_trace_soft_exit_poll(void)
{
    const int sig = s_soft_exit_signal;
    if (!sig) return;
    int expected = 0;
    if (!s_soft_exit_taken.compare_exchange_strong(expected, 1)) return; // the keeper is ending the run
    psx_crash_trace_set_exit_origin(soft_exit_origin(sig));
    std::exit(0); // the exit handlers write the report and flush the memory cards
}

extern "C" void psx_crash_trace_dump(const char *reason, const PsxNativeException *exception)
{
    load_maps();
    s_pos = 0;
    s_report[0] = '\0';
    section_header(reason);
    if (exception) section_native_fault(exception);
    section_cpu();
    section_ram_peeks();
    section_overlay_loader();
    section_optional();

    // First write: everything so far, with no native stack.
    static const char kNoStack[] = "  \"native_stack\": null\n}\n";
    if (s_pos + sizeof kNoStack <= kReportBytes) {
        std::memcpy(s_report + s_pos, kNoStack, sizeof kNoStack);
        write_report_file(s_report, s_pos + sizeof kNoStack - 1);
        s_report[s_pos] = '\0';
    }

    uintptr_t start = reinterpret_cast<uintptr_t>(&start);
#if defined(__x86_64__)
    if (exception && exception->ucontext)
        start = uintptr_t(static_cast<const ucontext_t *>(exception->ucontext)->uc_mcontext.gregs[REG_RSP]);
#endif
    section_native_stack(start);
    section_tails();
    write_report_file(s_report, s_pos);
}

extern "C" void psx_fatal_halt(const char *message)
{
    const char *reason = message ? message : "(fatal)";
    // A halt inside a render pass's span ends that span for good. The pass no longer guards the
    // machine, and above all can no longer jump back into its transaction: a device read after
    // this point (a post-mortem request's, or one made while the process ends) would otherwise
    // unwind the halt and resume the run from the pass's abort path, and the debug server, which
    // serves nothing while a span runs, would answer nothing again.
    psx_pass_halted();
    if (!s_halted) {
        s_halted = 1;
        std::fprintf(stderr, "vandoriel: emulation halted: %s\n", reason);
        std::fflush(stderr);
        if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
        psx_crash_trace_dump(reason, nullptr);
        freeze_heartbeat_fatal_dump(reason);
    }
    int running = 0, port = 0;
    psx_debug_server_status(&running, &port, nullptr);
    if (!running) std::exit(1);
    // A halt inside a debug command (a request whose register write made a device fail) leaves
    // that command's handler for good: the server ends the command with a reply naming the halt,
    // or the loop below would poll a server still in the command and answer nothing again.
    psx_debug_server_halted(reason);
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 reason, port);
    std::fflush(stderr);
    // A request that the loop below serves and that halts again has been answered so; its
    // handler's frames are given up as the first halt's are, and the loop already running goes on.
    // A loop of its own inside each such request would grow the stack by one loop a halt, until a
    // long run of them overflowed it and the process died of the fault.
    if (s_halt_loop_running && pthread_equal(s_halt_loop_thread, pthread_self())) std::longjmp(s_halt_loop, 1);
    s_halt_loop_thread = pthread_self();
    setjmp(s_halt_loop);
    s_halt_loop_running = true;
    for (;;) {
        psx_debug_server_poll();
        usleep(1000);
    }
}

// Guest memory without side effects: scratchpad, then main RAM; anything else reads nothing.
extern "C" size_t psx_crash_guest_peek(uint32_t addr, uint32_t len, const uint8_t **bytes)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p < 0x1F800400u) {
        const uint8_t *sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const uint32_t off = p - 0x1F800000u;
        *bytes = sp + off;
        return len < 1024 - off ? len : 1024 - off;
    }
    if (p < 0x800000u) {
        const uint8_t *ram = memory_get_ram_ptr();
        if (!ram || g_psx_ram_size == 0) return 0;
        const uint32_t off = p & g_psx_ram_mask;
        *bytes = ram + off;
        return len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
    }
    return 0;
}

extern "C" void psx_crash_peek_addresses(const CPUState *c, PsxCrashPeeks *out)
{
    const uint32_t ra = c ? c->gpr[31] : 0;
    const uint32_t s0 = c ? c->gpr[16] : 0;
    const uint32_t ra4 = ra & ~3u, s04 = s0 & ~3u;
    out->ra = ra < 32 ? ra4 : ra4 - 32;
    out->s0 = s0 < 16 ? s04 : s04 - 16;
    out->jal_target = 0;
    out->has_jal_target = 0;
    out->overlay = kTitleOverlayPeek;
    if (c && ra >= 8) {
        const uint32_t at = ra4 - 8;
        const uint8_t *b = nullptr;
        if (psx_crash_guest_peek(at, 4, &b) == 4) {
            uint32_t w;
            std::memcpy(&w, b, 4);
            const uint32_t op = w >> 26;
            if (op == 2 || op == 3) {
                out->jal_target = (at & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
                out->has_jal_target = 1;
            }
        }
    }
}
