// Debug commands: the write, boot-write, all-write, write-transition, call-focus, MMIO-write,
// MMIO-read and GP1 trace rings, and the two range tables that select what the write and read
// traces watch.
//
// The rings are allocated when the server starts; the hooks that would fill them record nothing,
// so every dump answers an empty listing of a fixed form and every statistics command fixed
// numbers. A dump of a ring that is not allocated says so. The range tables are real state: the
// arming, removal and listing commands here are their only writers besides server start-up,
// which installs the built-in ranges. Bounds are kept as physical addresses (low 29 bits).

#include "debug/cmd_wtrace.h"

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/trace_store.h"

#include <cstring>

namespace {

// Answers trace requests by picking arguments out of the request line by key and sending JSON that
// echoes the request id, so a client can pair answer and question. Range commands parse and mask
// their bounds before they touch the tables from trace_tables(), so a rejected request leaves
// those unchanged. The ranges in use fill the slots from 0 up to the count without gaps, and
// arming, removal and listing rely on that. Dumps test the ring first, then read their filters,
// then answer. The mask folds address mirrors together: 0x80010000 and 0xA0010000 both become
// 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

bool allocated(TraceRingId ring)
{
    return trace_ring(ring)->slots != nullptr;
}

// Reads both bounds of a range; answers the error and returns false when one is missing.
bool read_bounds(int id, const char *line, uint32_t *lo, uint32_t *hi)
{
    // lo is tested first and each failure returns at once, so a request lacking both bounds gets a
    // single error. Masking waits until both are present; on failure the outputs are not usable.
    if (!debug_arg_hex(line, "lo", 32, lo)) {
        send_error(id, "missing lo");
        return false;
    }
    if (!debug_arg_hex(line, "hi", 32, hi)) {
        send_error(id, "missing hi");
        return false;
    }
    *lo &= kPhys;
    *hi &= kPhys;
    return true;
}

// Appends a range to a table of capacity slots.
void arm(int id, const char *line, TraceRange *ranges, uint32_t *count, uint32_t capacity)
{
    // Capacity is tested before the arguments, so a full table answers "max ranges reached" even
    // when lo or hi is missing.
    if (*count >= capacity) return send_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!read_bounds(id, line, &lo, &hi)) return;
    // The slot is claimed only after both bounds have parsed, so a failed request leaves no hole.
    // With two ranges armed, the new one goes to slot 2 and the count becomes 3.
    const uint32_t slot = (*count)++;
    ranges[slot] = TraceRange{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

// Reads the named arguments and discards the values, so filters such as count or addr_lo are
// accepted but do not change the answer. The one text buffer is overwritten by each key in turn.
void read_unused(const char *line, std::initializer_list<const char *> texts, std::initializer_list<const char *> ints)
{
    char text[32];
    for (const char *k : texts) (void)json_get_str(line, k, text, sizeof text);
    for (const char *k : ints) (void)debug_arg_int_or(line, k, 0);
}

// The empty listing of a ring that records nothing, after the allocation test.
bool empty_dump(int id, TraceRingId ring, const char *missing)
{
    // True means nothing has been sent yet and the caller must still answer. False means the error
    // is already out, so the caller has to return without sending a second reply.
    if (allocated(ring)) return true;
    send_error(id, missing);
    return false;
}

// Clears the ring, then acknowledges. There is no allocation test as in the dumps; an unallocated
// ring is left to trace_ring_zero. The range tables are not touched here, so clearing a trace does
// not disarm it.
void reset(int id, TraceRingId ring)
{
    trace_ring_zero(ring);
    send_ok(id);
}

} // namespace

// Equal or overlapping ranges are not merged: arming the same bounds twice takes two slots.
void cmd_wtrace_arm(int id, const char *line)
{
    TraceTables *t = trace_tables();
    arm(id, line, t->wtrace_ranges, &t->wtrace_range_count, WTRACE_RANGE_SLOTS);
}

// Removal closes the gap, so higher slot numbers drop by one. After slot 0 of three is removed,
// the former slots 1 and 2 are 0 and 1; a client removing several should work from the highest
// slot down or list the ranges again.
void cmd_wtrace_disarm(int id, const char *line)
{
    TraceTables *t = trace_tables();
    int32_t slot = -1;
    // The slot is read as signed so that a negative number is refused before the cast, which would
    // otherwise turn it into a huge unsigned value. An empty table refuses every slot.
    if (!debug_arg_int(line, "slot", &slot) || slot < 0 || static_cast<uint32_t>(slot) >= t->wtrace_range_count)
        return send_error(id, "invalid slot");
    // The two areas overlap, hence memmove. With four ranges and slot 1, 4 - 1 - 1 = 2 entries
    // move down; for the last slot the length is zero and only the count changes.
    std::memmove(&t->wtrace_ranges[slot], &t->wtrace_ranges[slot + 1],
                 (t->wtrace_range_count - static_cast<uint32_t>(slot) - 1) * sizeof(TraceRange));
    --t->wtrace_range_count;
    send_ok(id);
}

// Dropping the count is enough, since entries beyond it are not listed and get overwritten by
// later arming. Ranges that start-up put in this table go too.
void cmd_wtrace_disarm_all(int id, const char *)
{
    trace_tables()->wtrace_range_count = 0;
    send_ok(id);
}

void cmd_wtrace_reset(int id, const char *)
{
    reset(id, TRACE_WTRACE);
}

void cmd_wtrace_ranges(int id, const char *)
{
    const TraceTables *t = trace_tables();
    // The listing has no fixed length, so it is gathered in one growing text and sent as a single
    // line once complete.
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, t->wtrace_range_count);
        for (uint32_t i = 0; i < t->wtrace_range_count; ++i)
            out.add("%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, t->wtrace_ranges[i].lo,
                    t->wtrace_ranges[i].hi);
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    });
}

// Replaces the whole table with one range, unlike cmd_wtrace_arm, which appends.
void cmd_wtrace_range(int id, const char *line)
{
    uint32_t lo = 0, hi = 0;
    if (!read_bounds(id, line, &lo, &hi)) return;
    TraceTables *t = trace_tables();
    t->wtrace_ranges[0] = TraceRange{lo, hi};
    // Equal bounds switch the watch off. The comparison is made after masking, so lo 0x80010000
    // with hi 0x00010000 also clears the table. Slot 0 is written either way, but with a count of
    // 0 it is not in use.
    t->wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_WTRACE, "trace not initialized")) return;
    // Both pc bounds are optional and start as the full 32-bit span. They are echoed without the
    // physical mask, so the client sees the address form it sent.
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    debug_arg_hex(line, "pc_lo", 32, &pc_lo);
    debug_arg_hex(line, "pc_hi", 32, &pc_hi);
    read_unused(line, {"addr_lo", "addr_hi"}, {"frame_lo", "frame_hi", "newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                          "\"entries\":[],\"emitted\":0}",
                          id, pc_lo, pc_hi);
}

void cmd_wtrace_stats(int id, const char *)
{
    // The range count is the one live number. The capacity is literal text, not read from the
    // ring, so a change of ring size has to be repeated here.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%u}",
                          id, trace_tables()->wtrace_range_count);
}

void cmd_wtrace_boot_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_WTRACE_BOOT, "boot trace not initialized")) return;
    read_unused(line, {"addr_lo", "addr_hi"}, {"newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_wtrace_boot_summary(int id, const char *line)
{
    if (!empty_dump(id, TRACE_WTRACE_BOOT, "boot trace not initialized")) return;
    read_unused(line, {"addr_lo", "addr_hi"}, {"max_addrs"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

void cmd_wtrace_boot_stats(int id, const char *)
{
    const TraceTables *t = trace_tables();
    char error[256];
    // The error is free text; a quote or backslash in it would break the JSON string, so it is
    // escaped first.
    debug_json_escape(t->wtrace_env_error, error, sizeof error);
    // The range count comes from the boot trace's own counter. Arming and disarming change a
    // different one, so this number does not follow them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":%u,"
                          "\"full\":false,\"env_ranges\":%u,\"env_error\":\"%s\"}",
                          id, t->wtrace_boot_range_count, t->wtrace_env_ranges, error);
}

void cmd_wtrace_boot_reset(int id, const char *)
{
    reset(id, TRACE_WTRACE_BOOT);
}

void cmd_wtrace_all_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_WTRACE_ALL, "wtrace_all not initialized")) return;
    read_unused(line, {"addr_lo", "addr_hi"}, {"newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// No allocation test is made, so this answers even when the matching dump reports that the ring is
// not initialized.
void cmd_wtrace_all_stats(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void cmd_wtrace_all_reset(int id, const char *)
{
    reset(id, TRACE_WTRACE_ALL);
}

void cmd_wtrace_trans_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_WTRACE_TRANS, "wtrace_trans not initialized")) return;
    read_unused(line, {"addr_lo", "addr_hi", "seq_lo"}, {"newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// The env fields are the same shared values that cmd_wtrace_boot_stats reports; only the range
// count belongs to the transition trace.
void cmd_wtrace_trans_stats(int id, const char *)
{
    const TraceTables *t = trace_tables();
    char error[256];
    debug_json_escape(t->wtrace_env_error, error, sizeof error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%u,"
                          "\"env_ranges\":%u,\"env_error\":\"%s\"}",
                          id, t->wtrace_trans_range_count, t->wtrace_env_ranges, error);
}

void cmd_wtrace_trans_reset(int id, const char *)
{
    reset(id, TRACE_WTRACE_TRANS);
}

void cmd_call_focus_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_CALL_FOCUS, "call_focus not initialized")) return;
    read_unused(line, {"seq_lo", "seq_hi", "func", "func_lo", "func_hi", "frame_lo", "frame_hi"}, {"newest", "count"});
    // seq_lo and seq_hi are fixed zeros here, not an echo of the requested bounds, in contrast to
    // pc_lo and pc_hi in cmd_wtrace_dump.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
                          "\"emitted\":0}",
                          id);
}

void cmd_call_focus_stats(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void cmd_call_focus_reset(int id, const char *)
{
    reset(id, TRACE_CALL_FOCUS);
}

// Takes a single addr where the write-trace dumps take an address pair.
void cmd_mmio_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_MMIO, "mmio trace not initialized")) return;
    read_unused(line, {"addr"}, {"frame_lo", "frame_hi", "newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_mmio_clear(int id, const char *)
{
    reset(id, TRACE_MMIO);
}

// Follows the same append rules as cmd_wtrace_arm on a separate table. No command here removes a
// read range, so slot numbers stay stable and a full table stays full.
void cmd_rtrace_arm(int id, const char *line)
{
    TraceTables *t = trace_tables();
    arm(id, line, t->rtrace_ranges, &t->rtrace_range_count, RTRACE_RANGE_SLOTS);
}

void cmd_rtrace_ranges(int id, const char *)
{
    const TraceTables *t = trace_tables();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, t->rtrace_range_count);
    for (uint32_t i = 0; i < t->rtrace_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, t->rtrace_ranges[i].lo,
                              t->rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%u}",
                          id, trace_tables()->rtrace_range_count);
}

// Reads and writes of MMIO have separate rings, so cmd_mmio_clear leaves this one alone and
// cmd_rtrace_clear leaves the write ring alone.
void cmd_rtrace_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_MMIO_READ, "rtrace not initialized")) return;
    read_unused(line, {"addr"}, {"frame_lo", "frame_hi", "newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_rtrace_clear(int id, const char *)
{
    reset(id, TRACE_MMIO_READ);
}

// The first key list is empty because this dump takes no address filter, only frame bounds and
// counts.
void cmd_gp1_dump(int id, const char *line)
{
    if (!empty_dump(id, TRACE_GP1, "gp1 trace not initialized")) return;
    read_unused(line, {}, {"frame_lo", "frame_hi", "newest", "count"});
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}
