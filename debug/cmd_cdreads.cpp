// Debug commands over CD-ROM reads, the disc roster and load acceleration.
//
// The read log is the DMA controller's record of CD-ROM sector transfers; bursts, timing, the
// roster and the instant-read budget are the controller's. The load-acceleration switches and the
// load-transition ring belong to the host frontend and are reached through its debug table;
// without a frontend the switches read 0 and the ring is empty. Listings are sent in pieces, one
// line an entry.

#include "debug/cmd_cdreads.h"

#include "cdrom/cdrom.h"
#include "debug/debug_commands.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "overlay/fntrace.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

void cmd_cd_read_log(int id, const char *line)
{
    const int32_t tail = debug_arg_int_or(line, "tail", 256);
    const int32_t lba_lo = debug_arg_int_or(line, "lba_lo", -1);
    const uint32_t lba_hi = static_cast<uint32_t>(debug_arg_int_or(line, "lba_hi", -1));
    const int32_t max_entries = debug_arg_int_or(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>({total, std::max(tail, 0), DMA_CD_LOG_RECORDS}));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
    int32_t listed = 0;
    for (uint32_t i = total - count; i < total && listed < max_entries; ++i) {
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        if (lba < 0 || lba < lba_lo || static_cast<uint32_t>(lba) > lba_hi) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", listed ? "," : "", lba, dest, size);
        ++listed;
    }
    debug_server_send_line("]}");
}

void cmd_disc_select(int id, const char *line)
{
    const int count = cdrom_disc_roster_count();
    if (count == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
        return;
    }
    const int32_t n = debug_arg_int_or(line, "n", 0);
    // A change of disc opens the lid, which closes again two seconds of guest time later.
    if (n != 0 && debug_server_refuse_halted(id)) return;
    const bool ok = n == 0 || cdrom_disc_select(n) != 0;
    DebugText out;
    out.add("{\"id\":%d,\"ok\":%s,", id, ok ? "true" : "false");
    if (!ok) {
        // Why the disc was not selected: the roster has no such disc, or the disc reader or
        // identification refused the image (its sentence names the file and why, and may quote the
        // image's own bytes, which are written as '?' where they are not UTF-8).
        const char *path = cdrom_disc_roster_path(n);
        const std::string why = path && *path
                                    ? std::string(cdrom_disc_select_error())
                                    : "no disc " + std::to_string(n) + " in the roster of " + std::to_string(count);
        char escaped[2048];
        debug_json_escape_utf8(why.c_str(), escaped, sizeof escaped);
        out.add("\"error\":\"%s\",", escaped);
    }
    out.add("\"count\":%d,\"selected\":%d,\"discs\":[", count, cdrom_disc_selected());
    for (int d = 1; d <= count && out.s.size() < 32704 - 2100; ++d) {
        char escaped[2048];
        debug_json_escape(cdrom_disc_roster_path(d), escaped, sizeof escaped);
        out.add("%s\"%s\"", d > 1 ? "," : "", escaped);
    }
    out.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
            cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    debug_server_send_line(out.s.c_str());
}

void cmd_cd_reinsert(int id, const char *)
{
    if (debug_server_refuse_halted(id)) return;
    debug_force_cd_reinsert();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

void cmd_cdrom_instant_rate(int id, const char *line)
{
    int32_t n = 0;
    if (debug_arg_int(line, "n", &n) && n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void cmd_cd_overwrite(int id, const char *)
{
    // Nothing counts interrupt overwrites in this controller, so every counter reads 0.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
                          "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}",
                          id);
}

void cmd_cdrom_bursts(int id, const char *line)
{
    const int count = debug_arg_clamped(line, "count", 32, 1, 128);
    std::vector<CdromBurst> bursts(static_cast<size_t>(count));
    const int got = cdrom_get_bursts(bursts.data(), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < got && i < count; ++i) {
        const CdromBurst &b = bursts[static_cast<size_t>(i)];
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%" PRIu64 ",\"sectors\":%u,"
                              "\"rate\":%d,\"divisor\":%d}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              b.last_tick_ms - b.first_tick_ms, b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}");
}

void cmd_cdrom_timing(int id, const char *line)
{
    if (debug_arg_int_or(line, "reset", 0) == 1) cdrom_timing_reset();
    char members[2048] = "";
    cdrom_timing_stats_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

namespace {

// Sets a frontend switch to 0 or 1 when n is one of those; other values change nothing.
void set_switch(const char *line, int *flag)
{
    int32_t n = -1;
    if (flag != nullptr && debug_arg_int(line, "n", &n) && (n == 0 || n == 1)) *flag = n;
}

} // namespace

void cmd_turbo_loads(int id, const char *line)
{
    const DebugFrontendHooks *f = debug_frontend();
    set_switch(line, f->turbo_loads_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%" PRIu64
                          "}",
                          id, f->turbo_loads_enabled != nullptr ? *f->turbo_loads_enabled : 0, cdrom_load_in_progress(),
                          fntrace_is_game_started(), f->turbo_loads_frames != nullptr ? *f->turbo_loads_frames : 0);
}

void cmd_turbo_audio_sink(int id, const char *line)
{
    const DebugFrontendHooks *f = debug_frontend();
    set_switch(line, f->turbo_audio_sink_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%" PRIu64 "}", id,
                          f->turbo_audio_sink_enabled != nullptr ? *f->turbo_audio_sink_enabled : 0,
                          f->turbo_audio_sink_active != nullptr ? *f->turbo_audio_sink_active : 0,
                          f->turbo_audio_sink_frames != nullptr ? *f->turbo_audio_sink_frames : 0);
}

void cmd_load_transitions(int id, const char *line)
{
    const DebugFrontendHooks *f = debug_frontend();
    const uint64_t count = static_cast<uint64_t>(debug_arg_clamped(line, "count", 128, 1, 512));
    const uint64_t total = f->load_transition_total != nullptr ? f->load_transition_total() : 0;
    const uint64_t n = std::min(total, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"edges\":[", id, total);
    bool first = true;
    for (uint64_t s = total - n; s < total; ++s) {
        DebugLoadTransition r{};
        if (f->load_transition_get == nullptr || !f->load_transition_get(s, &r)) continue;
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", s, r.frame, r.ms, r.read, r.loading, r.accelerated, r.run);
        first = false;
    }
    debug_server_send_line("]}");
}
