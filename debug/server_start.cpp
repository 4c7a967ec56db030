// Debug server start-up switches and diagnostic rings (see server_start.h).
//
// Writes the override state of frame_records, the watches of code_watch and the rings and
// tables of trace_store; arms the function-entry trace through overlay/fntrace. The built-in
// write-trace ranges are the original title's watched RAM spans, kept as given in one table.

#include "debug/server_start.h"

#include "core/pgxp.h"
#include "debug/code_watch.h"
#include "debug/debug_server.h"
#include "debug/frame_records.h"
#include "debug/trace_store.h"
#include "overlay/fntrace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns PSX_ environment variables into armed diagnostics and gives the trace tables their
// start-up contents. One entry point runs the readers for the pad, read watch, PC probes and cycle
// watch. The other allocates the rings, resets the function filter, copies the built-in ranges and
// then counts in the boot ranges. The readers keep no state here: results go to the trace tables,
// the frame records or the watch modules. Order matters in the second entry point, because the
// boot ranges add to counts stored just before.
const TraceRange kBuiltinWrite[WTRACE_BUILTIN_RANGES] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
    {0x7520, 0x7524},     {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
// The second range covers bytes 0x1F801070 to 0x1F801077, so it takes in the register demo.h calls
// I_MASK, at physical 0x1F801074.
const TraceRange kBuiltinRead[2] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

const char *env_value(const char *name)
{
    const char *v = std::getenv(name);
    // An empty variable counts as unset, so a non-null result holds at least one character.
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

void cold_boot_pad()
{
    const char *v = env_value("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (v == nullptr) return;
    char *end = nullptr;
    const long type = std::strtol(v, &end, 0);
    // "1x" is refused because parsing stops at the x. Text without digits leaves end at its start,
    // and since v is not empty it fails here too instead of passing as type 0.
    if (*end != '\0' || type < 0 || type > 2) {
        std::fprintf(stderr, "vandoriel: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    FrameInputOverrides &in = frame_records_input();
    in.input_override = 0xFFFF;
    in.input_frames = 0;
    in.axis_override = 1;
    in.axis_st = 0x80808080u;
    in.pad_type_override = static_cast<int32_t>(type);
    std::printf("vandoriel: debug cold-boot pad type=%ld\n", type);
}

void read_watch()
{
    if (const char *v = env_value("PSX_RECORD_FRAME")) {
        frame_records_read_watch_record_frame(std::strtoll(v, nullptr, 0));
    }
    const char *v = env_value("PSX_READ_WATCH");
    if (v == nullptr) return;
    // Cutting at the comma needs a writable copy, as the string from getenv must not be changed.
    // Text beyond 63 characters is dropped.
    char text[64];
    std::snprintf(text, sizeof text, "%s", v);
    char *comma = std::strchr(text, ',');
    if (comma == nullptr) return;
    *comma = '\0';
    frame_records_read_watch_set(static_cast<uint32_t>(std::strtoul(text, nullptr, 0)),
                                 static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0)));
}

void pc_probes()
{
    const char *intro = env_value("PSX_OSTREL_INTRO_PROBE");
    const char *list = env_value("PSX_PC_PROBE");
    PcProbeTable *t = pc_probe_table();
    // A preset value starting with '0' counts as off. With both variables in use the table is
    // cleared once, before the preset, and the list is parsed without a second clear.
    if (intro != nullptr && intro[0] != '0') {
        pc_probe_clear_table();
        t->sample_max = 48;
        pc_probe_arm_preset(static_cast<int>(std::strtol(intro, nullptr, 0)));
        if (list != nullptr) pc_probe_parse_list(list);
    } else if (list != nullptr) {
        pc_probe_clear_table();
        t->sample_max = 48;
        pc_probe_parse_list(list);
    } else {
        return;
    }
    if (t->n > 0) {
        t->armed = 1;
        std::printf("vandoriel: pc_probe armed (%d pcs)\n", t->n);
    }
}

void cycle_watch()
{
    const char *v = env_value("PSX_CYC_WATCH");
    if (v == nullptr) return;
    char *end = nullptr;
    const uint32_t anchor = static_cast<uint32_t>(std::strtoul(v, &end, 0));
    // The '-' must directly follow the anchor: "0x1000-0x1040" gives stop 0x1040, while "0x1000"
    // alone gives 0.
    const uint32_t stop = *end == '-' ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0)) : 0;
    long n = 16;
    if (const char *nv = env_value("PSX_CYC_WATCH_N")) n = std::strtol(nv, nullptr, 0);
    // A count of 1, 0, below zero or without digits becomes 1, and 5000 becomes 1024, so the cast
    // below cannot wrap.
    if (n < 2) n = 1;
    if (n > 1024) n = 1024;
    cyc_watch_arm(anchor, stop, static_cast<uint32_t>(n));
    std::printf("vandoriel: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop,
                static_cast<unsigned>(n));
}

void fn_filter()
{
    TraceTables *t = trace_tables();
    // The inactive, wide-open state is stored first, so each early return below leaves exactly
    // that.
    t->fn_trace_active = 0;
    t->fn_filter_lo = 0;
    t->fn_filter_hi = 0xFFFFFFFFu;
    const char *v = env_value("PSX_FN_FILTER");
    if (v == nullptr) return;
    const char *p = v;
    // Asking for a digit keeps out signs, which strtoul would accept, turning "-1" into a huge
    // value.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    char *end = nullptr;
    const unsigned long lo = std::strtoul(p, &end, 0);
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    const unsigned long hi = std::strtoul(p, nullptr, 0);
    // Equal or reversed bounds are refused. "0x1000 : 0x2000" passes as lo 0x1000 and hi 0x2000;
    // text after the second number is ignored.
    if (hi <= lo) return;
    t->fn_filter_lo = static_cast<uint32_t>(lo);
    t->fn_filter_hi = static_cast<uint32_t>(hi);
    t->fn_trace_active = 1;
}

void boot_ranges()
{
    TraceTables *t = trace_tables();
    t->wtrace_env_ranges = 0;
    t->wtrace_env_error[0] = '\0';
    const char *v = env_value("PSX_WTRACE_BOOT_RANGES");
    if (v == nullptr) return;
    const int n = wtrace_parse_boot_ranges(v, t->wtrace_env_error, sizeof t->wtrace_env_error);
    if (n < 0) {
        std::printf("vandoriel: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                    t->wtrace_env_error);
        std::fflush(stdout);
        return;
    }
    if (n > 0) {
        // Both counts already hold the 1 stored by debug_server_start_rings, so two parsed ranges
        // make each 3.
        t->wtrace_boot_range_count += static_cast<uint32_t>(n);
        t->wtrace_trans_range_count += static_cast<uint32_t>(n);
        t->wtrace_env_ranges = static_cast<uint32_t>(n);
    }
}

} // namespace

// The lambdas share the cursor p by reference and move it forward through the text. Blank text
// gives 0, and one bad range fails the whole text. The error buffer is written only on failure.
int wtrace_parse_boot_ranges(const char *text, char *error, unsigned error_size)
{
    const char *p = text;
    int n = 0;
    auto blanks = [&] { while (*p == ' ' || *p == '\t') ++p; };
    auto fail = [&](const char *fmt, int value) {
        std::snprintf(error, error_size, fmt, value);
        return -1;
    };
    auto hex = [&](uint32_t *out) {
        const char *start = p;
        // The prefix is skipped only when a hex digit follows. For "0xg" just the 0 is read, and
        // the caller then fails on the x.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
        if (!std::isxdigit(static_cast<unsigned char>(*p))) {
            p = start;
            return false;
        }
        char *end = nullptr;
        *out = static_cast<uint32_t>(std::strtoul(p, &end, 16));
        p = end;
        return true;
    };
    blanks();
    if (*p == '\0') return 0;
    for (;;) {
        // Reached only when another range is due, so eight ranges pass and the start of a ninth is
        // refused.
        if (n == WTRACE_ENV_MAX_RANGES) return fail("more than %d ranges", WTRACE_ENV_MAX_RANGES);
        const int number = n + 1;
        uint32_t lo = 0, hi = 0;
        blanks();
        if (!hex(&lo)) return fail("range %d: expected hex lo-hi", number);
        blanks();
        if (*p != '-') return fail("range %d: expected hex lo-hi", number);
        ++p;
        blanks();
        if (!hex(&hi)) return fail("range %d: expected hex lo-hi", number);
        // The mask drops the top three address bits, so 0x80010000-0x00010010 compares as 0x10000
        // and 0x10010 and passes. A hi of 0x20000000 masks to 0 and fails.
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) return fail("range %d: hi must exceed lo (physical)", number);
        ++n;
        blanks();
        if (*p == '\0') return n;
        if (*p != ',') return fail("range %d: expected hex lo-hi", number);
        ++p;
        blanks();
        // A trailing comma is an error blamed on the range that should follow: "1000-2000,"
        // reports range 2.
        if (*p == '\0') return fail("range %d: expected hex lo-hi", number + 1);
    }
}

void debug_server_start_switches(void)
{
    cold_boot_pad();
    read_watch();
    pc_probes();
    cycle_watch();
    std::fflush(stdout);
}

void debug_server_start_rings(void)
{
    frame_records_history_start();
    // The result is not checked here or below: a ring that cannot be allocated stays null and
    // start-up goes on.
    trace_ring_ensure(TRACE_WTRACE);
    trace_ring_ensure(TRACE_WTRACE_BOOT);
    trace_tables()->wtrace_boot_range_count = 0;
    trace_ring_ensure(TRACE_WTRACE_ALL);
    trace_ring_ensure(TRACE_WTRACE_TRANS);
    trace_tables()->wtrace_trans_range_count = 0;
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    trace_ring_ensure(TRACE_FN_ENTRY);
    trace_ring_ensure(TRACE_FN_EXIT);
    fn_filter();
    trace_ring_ensure(TRACE_CALL_FOCUS);
    pgxp_set_trace_sources(&g_debug_last_store_pc, &s_frame_count);
    trace_ring_ensure(TRACE_EVCB);

    TraceTables *t = trace_tables();
    std::memcpy(t->wtrace_ranges, kBuiltinWrite, sizeof kBuiltinWrite);
    // Slots past the copied rows keep their old contents; the count is what takes them out of use
    // on a repeated start.
    t->wtrace_range_count = WTRACE_BUILTIN_RANGES;
    t->wtrace_boot_range_count = 1;
    t->wtrace_trans_range_count = 1;
    boot_ranges();

    trace_ring_ensure(TRACE_MMIO);
    trace_ring_ensure(TRACE_GP1);
    trace_ring_ensure(TRACE_MMIO_READ);
    std::memcpy(t->rtrace_ranges, kBuiltinRead, sizeof kBuiltinRead);
    t->rtrace_range_count = 2;
    std::memset(t->watchpoints, 0, sizeof t->watchpoints);
    for (uint32_t i = 0; i < 4; ++i) frame_records_set_snapshot_window(i, 0, 0);
}
