// Debug commands for the movie path. The MDEC keeps no event trace (its event getters answer none
// and its clear changes nothing), so mdec_trace lists an empty window and trace_total is 0; the
// listing is still built the way a recording decoder would fill it. None of these changes state.

#include "debug/cmd_mdec.h"

#include "cdrom/cdrom.h"
#include "core/interrupts.h"
#include "debug/debug_commands.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "devices/mdec.h"
#include "devices/sio.h"

#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// One MDEC event as the decoder's copy hands it out.
struct MdecEvent {
    uint64_t seq;
    uint32_t frame, kind, value, command, input_count, expected, output_size, output_pos, macroblocks, blocks,
        stop_reason, underruns;
};

constexpr uint64_t kMdecEventRing = 4096;

const char *mdec_event_name(uint32_t kind)
{
    static const char *const names[] = {"reset",         "ctrl_write",  "cmd_begin",     "cmd_done",
                                        "decode_done",   "dma_in_start", "dma_in_end",   "dma_out_start",
                                        "dma_out_end",   "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "unknown";
}

uint64_t number_text(const char *line, const char *key, uint64_t def)
{
    char text[32];
    if (json_get_str(line, key, text, sizeof text) == nullptr) return def;
    return std::strtoull(text, nullptr, 0);
}

} // namespace

void cmd_mdec_state(int id, const char *)
{
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,\"decode_blocks\":%u,"
        "\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,"
        "\"dma_read_underflows\":%u,\"trace_total\":%" PRIu64 "}",
        id, s.command, s.expected, s.received, s.output_length, s.read_position, s.depth, s.is_signed, s.bit15, s.busy,
        s.spare, s.dma_in_enable, s.dma_out_enable, s.last_status, s.macroblocks, s.blocks_started, s.result, s.consumed,
        s.provided, s.dma_in_words, s.reads, s.reads_past_end, mdec_debug_get_event_total());
}

void cmd_mdec_trace(int id, const char *line)
{
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > kMdecEventRing ? total - kMdecEventRing : 0;
    uint64_t lo = number_text(line, "seq_lo", total > 256 ? total - 256 : 0);
    uint64_t hi = number_text(line, "seq_hi", total);
    if (hi > total) hi = total;
    if (lo < oldest) lo = oldest;
    const uint32_t count = static_cast<uint32_t>(debug_arg_clamped(line, "count", 256, 1, 4096));
    std::unique_ptr<MdecEvent[]> events(new (std::nothrow) MdecEvent[count]);
    const size_t budget = size_t(384) * count;
    std::unique_ptr<char[]> text(new (std::nothrow) char[budget + 256]);
    if (!events || !text) {
        send_error(id, "oom");
        return;
    }
    const uint32_t got = lo < hi ? mdec_debug_copy_events(lo, hi, events.get(), count) : 0;
    size_t pos = static_cast<size_t>(std::snprintf(text.get(), budget + 256,
                                                   "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64
                                                   ",\"seq_lo\":%" PRIu64 ",\"seq_hi\":%" PRIu64 ",\"entries\":[",
                                                   id, total, oldest, lo, hi));
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < got && i < count && pos < budget - 128; ++i) {
        const MdecEvent &e = events[i];
        pos += static_cast<size_t>(std::snprintf(
            text.get() + pos, budget + 256 - pos,
            "%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\",\"input_count\":%u,"
            "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,"
            "\"stop_reason\":%u,\"underruns\":%u}",
            emitted ? "," : "", e.seq, e.frame, mdec_event_name(e.kind), e.value, e.command, e.input_count, e.expected,
            e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns));
        ++emitted;
    }
    std::snprintf(text.get() + pos, budget + 256 - pos, "],\"emitted\":%u}", emitted);
    debug_server_send_line(text.get());
}

void cmd_fmv_state(int id, const char *)
{
    int auto_skip = -1, no_xa_hold = 0;
    uint32_t table = 0, movie = 0;
    const char *path = "(null)";
    if (debug_frontend()->fmv_config != nullptr) debug_frontend()->fmv_config(&auto_skip, &table, &movie, &no_xa_hold, &path);
    char escaped[1024];
    debug_json_escape(path != nullptr ? path : "(null)", escaped, sizeof escaped);
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%" PRIu64 ",\"cd_irq_delivered\":%" PRIu64 ",\"pad1\":\"0x%04X\"}",
                          id, escaped, auto_skip, no_xa_hold, table, movie, mdec_get_decode_count(), s.macroblocks,
                          s.reads, cdrom_xa_stream_active(), cdrom_get_dataready_fires(), g_cdrom_deliver_count,
                          sio_get_pad_buttons());
}

void cmd_mdec_trace_clear(int id, const char *)
{
    mdec_debug_clear();
    send_ok(id);
}
