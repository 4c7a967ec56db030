// Debug commands over the guest-code watches the server keeps: eight byte watchpoints (the byte
// under each address is read once, when it is armed), the cycle watch of code_watch and its hit
// ring, and the PC-probe table with its presets. Nothing that dispatches guest code counts cycle
// hits or samples probes, so the hit list stays empty and the probe counters stay 0; the commands
// still arm, report and clear exactly what they are given.

#include "debug/cmd_watch.h"

#include "core/memory.h"
#include "debug/code_watch.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/trace_store.h"

#include <cinttypes>
#include <cstring>

namespace {

// The watchpoint address argument; false (error sent) without one.
bool addr_arg(int id, const char *line, uint32_t *addr)
{
    if (debug_arg_hex(line, "addr", 32, addr)) return true;
    // The error reply has already gone out when this returns false, so the caller must simply
    // return; a second send would answer the same id twice.
    send_error(id, "missing addr");
    return false;
}

} // namespace

void cmd_watch(int id, const char *line)
{
    uint32_t addr = 0;
    if (!addr_arg(id, line, &addr)) return;
    Watchpoint *w = trace_tables()->watchpoints;
    // The lowest free slot is taken, so one released by unwatch is used again before a higher one.
    // Active slots are not compared with the address: arming the same address twice fills two
    // slots.
    for (uint32_t i = 0; i < WATCHPOINT_SLOTS; ++i) {
        if (w[i].active) continue;
        // The whole slot is replaced, so nothing of an earlier watch survives in it.
        w[i] = Watchpoint{addr, psx_read_byte(addr), 1};
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    send_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char *line)
{
    uint32_t addr = 0;
    if (!addr_arg(id, line, &addr)) return;
    Watchpoint *w = trace_tables()->watchpoints;
    for (uint32_t i = 0; i < WATCHPOINT_SLOTS; ++i) {
        // A released slot keeps its old address, so active has to be tested along with it. Only
        // the first match is released; an address armed twice needs two unwatch calls.
        if (!w[i].active || w[i].addr != addr) continue;
        w[i].active = 0;
        send_ok(id);
        return;
    }
    send_error(id, "watchpoint not found");
}

void cmd_cyc_watch(int id, const char *line)
{
    uint32_t pc = 0, end = 0;
    if (!debug_arg_hex(line, "pc", 64, &pc)) {
        send_error(id, "cyc_watch requires pc");
        return;
    }
    // The result is ignored because end is optional: it stays 0 when omitted, and the reply then
    // tells a single-address watch from a region by end_phys being nonzero.
    debug_arg_hex(line, "end", 64, &end);
    cyc_watch_arm(pc, end, static_cast<uint32_t>(debug_arg_clamped(line, "n", 16, 1, static_cast<int32_t>(CYC_WATCH_RING))));
    const CycWatchState *w = cyc_watch_state();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, w->anchor_raw, w->anchor_phys, w->end_raw, w->end_phys, w->end_phys != 0 ? 1 : 0, w->max_hits);
}

void cmd_cyc_watch_dump(int id, const char *)
{
    const CycWatchState *w = cyc_watch_state();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, w->anchor_raw, w->anchor_phys, w->end_raw, w->end_phys, w->end_phys != 0 ? 1 : 0,
                          w->armed ? 1 : 0, w->max_hits, w->hits);
    // The hit counter may run past the ring, so the loop is capped: with hits at CYC_WATCH_RING +
    // 5 it still stops at CYC_WATCH_RING. The reply goes out in pieces that form one JSON object
    // only when joined, so nothing may return early between the header and the closing line.
    const uint32_t n = w->hits < CYC_WATCH_RING ? w->hits : CYC_WATCH_RING;
    for (uint32_t i = 0; i < n; ++i) {
        const CycWatchHit &h = w->ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%" PRIu64 "}", i ? "," : "", h.index, h.pc,
                              h.cycles);
    }
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char *)
{
    // Resets the anchor, the region and the hits but leaves max_hits alone, so a later dump still
    // shows the last limit armed.
    CycWatchState *w = cyc_watch_state();
    w->armed = 0;
    w->hits = 0;
    w->anchor_raw = w->anchor_phys = 0;
    w->end_raw = w->end_phys = 0;
    w->in_region = 0;
    w->region_start = 0;
    std::memset(w->ring, 0, sizeof w->ring);
    send_ok(id);
}

void cmd_pc_probe_arm(int id, const char *line)
{
    // The old table goes first, because the preset and the list both fill it afterwards. A request
    // that then fails has already dropped the earlier probes.
    pc_probe_clear_table();
    PcProbeTable *t = pc_probe_table();
    t->sample_max = debug_arg_clamped(line, "n", 32, 1, 64);
    int32_t preset = 0;
    if (debug_arg_int(line, "ostrel_intro", &preset) && preset != 0) pc_probe_arm_preset(preset);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs, sizeof pcs) != nullptr) pc_probe_parse_list(pcs);
    // The slot count is tested and not the arguments, so a list that yields no address fails just
    // like a missing one. armed is set only past this point.
    if (t->n == 0) {
        send_error(id, "pc_probe_arm needs pcs=... and/or ostrel_intro=1..5");
        return;
    }
    t->armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"ostrel_intro\":%d}", id, t->n,
                          t->sample_max, preset);
}

void cmd_pc_probe_dump(int id, const char *)
{
    const PcProbeTable *t = pc_probe_table();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":0,\"slots\":[", id,
                          t->armed ? 1 : 0, t->n, t->sample_max);
    // Walks the filled slots only; the sample list that follows is written empty to agree with the
    // constant samples_n of 0.
    for (int i = 0; i < t->n; ++i) {
        const PcProbeSlot &s = t->slot[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%" PRIu64 ",\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":%u,\"last_depth\":%u,"
                              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":%u,\"last_frame\":%u}",
                              i ? "," : "", s.pc, s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                              s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char *)
{
    pc_probe_clear_table();
    send_ok(id);
}
