// Debug commands: serial port, memory cards, SPU and audio output.
//
// Queries of the serial port's registers, counters and byte trace, the two card images, the SPU's
// registers, voices, sound RAM and event ring, and the audio taps, events and host output (the
// host output through the frontend's hook table). spu_events_reset empties the SPU event ring;
// nothing else changes state. The serial port keeps no program-counter, control-register or
// transfer-chain trace and no burst statistics: those commands answer their empty forms.
//
// audio_wav names its file inside the diagnostics folder; the audio trace writes no file, so the
// command always answers that the dump failed.

#include "debug/cmd_serial.h"

#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "devices/audio_trace.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "devices/spu.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Answers debug queries by taking snapshots through the device modules' debug accessors and
// printing them as JSON that carries the request id. Short replies go out in one formatted send.
// Longer listings grow in a DebugText and leave once complete, so a handler that catches an
// allocation failure can still answer with an error. The serial byte trace and the arm audit
// instead go out as several consecutive sends that together form one JSON object, so no other
// output may come between them.
constexpr uint32_t kCardBytes = 131072;

// Puts the message under "err" without escaping it, so text passed here must contain no quote or
// backslash. The callers pass fixed literals such as "alloc" and "missing path".
void send_err_member(int id, const char *text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

const char *spu_kind(uint8_t k)
{
    // The event kind is the index, so the order is fixed by the numbers the SPU ring stores and
    // the bound below must move with the table. Kind 3 gives "END_STOP"; 6 and above give "?", the
    // same text as kind 0.
    static const char *const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return k <= 5 ? names[k] : "?";
}

const char *audio_kind(uint16_t k)
{
    // Indexed by the stored kind in the same way as spu_kind, with eleven names for kinds 0 to 10.
    // Kind 7 gives "CD_PUSH" and kind 11 gives "?". A new kind needs both a name at its own index
    // and a higher bound.
    static const char *const names[] = {"?",   "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return k <= 10 ? names[k] : "?";
}

// One byte-trace record, as a piece of its own.
void send_sio_record(const SioTraceEntry &e)
{
    // Sends one complete object with no comma before or after it. The caller places the
    // separators, because it alone knows whether a record came before this one.
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,"
                          "\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.seq, e.byte, e.answer, e.mc_state_before, e.mc_state_after, e.device_before,
                          e.device_after, e.ctrl, e.func, e.aborted, e.countdown, e.in_exception, e.watch, e.sr,
                          e.slot_state[0], e.slot_state[1]);
}

// A required sequence argument: negative or absent counts as missing.
bool required_seq(const char *line, const char *key, int32_t *value)
{
    // The order matters: the value is tested only after debug_arg_int reports that it found one.
    // Zero passes, since it is the sequence of the first record. Callers can therefore cast the
    // value to unsigned without a negative number turning into a huge sequence.
    return debug_arg_int(line, key, value) && *value >= 0;
}

} // namespace

void cmd_sio_state(int id, const char *)
{
    // The values come from separate accessor calls matched to the format by position, so a new
    // member needs its specifier and its argument at the same place in both lists. The two control
    // values are masked to 16 bits because %04X sets a minimum width and would print higher bits
    // too.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
        "\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\","
        "\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,"
        "\"tx_gated\":%u,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
        sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
        sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl() & 0xFFFFu,
        sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx() & 0xFFFFu);
}

void cmd_mc_status(int id, const char *)
{
    // Both slots are reported even when one has no card, so a client can rely on finding "slot0"
    // and "slot1" and reads "present" to tell them apart.
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        const char *path = nullptr;
        // These start as zero and null so that a slot for which memcard_debug_info fills in
        // nothing reads as absent, not dirty, with an empty path and a magic of 0000.
        uint8_t magic[2] = {0, 0};
        int32_t present = 0, dirty = 0;
        memcard_debug_info(slot, &path, magic, &present, &dirty);
        char escaped[1024];
        // A file path may hold backslashes or quotes, which would break the JSON string, so it is
        // escaped before printing. A null path becomes an empty string and is never passed to the
        // escaper.
        debug_json_escape(path != nullptr ? path : "", escaped, sizeof escaped);
        // A byte outside the printable range, or one that would end or escape the JSON text,
        // shows as '?'.
        char m[3];
        for (int i = 0; i < 2; ++i) {
            const uint8_t c = magic[i];
            m[i] = c >= 32 && c <= 126 && c != '"' && c != '\\' ? static_cast<char>(c) : '?';
        }
        m[2] = '\0';
        out.add(",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}", slot,
                present ? "true" : "false", dirty ? "true" : "false", escaped, m, magic[0], magic[1]);
    }
    out.s += '}';
    debug_server_send_line(out.s.c_str());
}

void cmd_spu_status(int id, const char *)
{
    // Two snapshots feed this reply: the first supplies volumes, frame counters and CD queue
    // figures, the second the per-voice masks, IRQ, reverb, noise and sweep state. Both are zeroed
    // first. They are taken one after the other, not as a single atomic picture.
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalDebug g{};
    spu_get_global_state(&g);
    // The voice masks print six hex digits because the SPU has 24 voices, one bit each, and sound
    // RAM addresses print five because 512 KiB ends at 0x7FFFF. The frame counters are 64-bit and
    // need the PRIu64 specifiers; a plain %u there would misalign the arguments after it.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,\"cd_r\":%d,"
        "\"key_on_count\":%u,\"render_frames\":%" PRIu64 ",\"nonzero_frames\":%" PRIu64 ",\"last_peak\":%u,\"peak\":%u,"
        "\"cd_frames\":%u,\"cd_push_frames\":%" PRIu64 ",\"cd_overflow_frames\":%" PRIu64 ",\"cd_underflow_frames\":%" PRIu64
        ",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\","
        "\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\","
        "\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.spucnt & 0xFFFFu, d.active_mask, d.main_vol_left, d.main_vol_right, d.cd_vol_left, d.cd_vol_right,
        d.key_on_count, d.frames_rendered, d.nonzero_frames, d.last_peak, d.peak, d.cd_frames_queued,
        d.cd_frames_pushed, d.cd_overflow_frames, d.cd_underflow_frames, g.pmon, g.non, g.eon, g.endx, g.irq_flag,
        g.irq_address, g.reverb_on, g.reverb_base, g.reverb_current, g.capture_pos, g.noise_lfsr, g.sweep_left_mask,
        g.sweep_right_mask, g.main_sweep);
}

void cmd_spu_voices(int id, const char *)
{
    // The whole listing is built inside the try block and sent as its last step. If the text
    // cannot grow, nothing has been sent yet and the client gets one "alloc" error in place of a
    // truncated object.
    try {
        SpuGlobalDebug g{};
        spu_get_global_state(&g);
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
                "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
                "\"active_mask\":\"0x%06X\",\"voices\":[",
                id, g.spucnt, g.main_vol_left, g.main_vol_right, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx,
                g.active_mask);
        // The bound is the SPU's fixed count of 24 voices. Idle voices are listed too, so entry v
        // describes voice v and "active" tells whether it is sounding.
        for (uint32_t v = 0; v < 24; ++v) {
            SpuVoiceDebug s{};
            spu_get_voice_state(v, &s);
            // The start and loop registers hold addresses in units of 8 bytes, so they are
            // multiplied to give byte addresses: a register value of 0x0200 prints as 0x01000. The
            // current and repeat addresses are printed as stored. "loop" is the register and
            // "repeat_addr" the address held in the voice's state, so the two can differ. The
            // register volumes print unsigned and the current volumes signed.
            out.add("%s{\"v\":%u,\"active\":%u,\"vol_l\":%u,\"vol_r\":%u,\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
                    "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
                    "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":%u,\"env\":\"0x%04X\","
                    "\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                    v ? "," : "", v, s.active, s.vol_left, s.vol_right, s.pitch, s.start_addr * 8u, s.repeat_reg * 8u,
                    s.adsr1, s.adsr2, s.current_address, s.repeat_address, s.block_flags, s.position, s.pitch_counter,
                    s.env_level, s.env_phase, s.eff_vol_left, s.eff_vol_right);
        }
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    } catch (const std::bad_alloc &) {
        send_err_member(id, "alloc");
    }
}

void cmd_spu_ram(int id, const char *line)
{
    const int32_t addr = debug_arg_int_or(line, "addr", 0);
    // The clamp keeps the length between 1 and 4096, so the cast to size_t below cannot turn a
    // negative request into an enormous allocation.
    const int32_t len = debug_arg_clamped(line, "len", 16, 1, 4096);
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(len));
        // The buffer has exactly the requested size, which is also the limit passed to the peek.
        // The reply uses the returned count for both "len" and the hex text, so a client should
        // trust "len" and not the length it asked for.
        const uint32_t n = spu_ram_peek(static_cast<uint32_t>(addr), bytes.data(), static_cast<uint32_t>(len));
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, static_cast<uint32_t>(addr), n);
        out.hex(bytes.data(), n, true);
        out.s += "\"}";
        debug_server_send_line(out.s.c_str());
    } catch (const std::bad_alloc &) {
        send_err_member(id, "alloc");
    }
}

void cmd_spu_events(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, 4096);
    try {
        std::vector<SpuEvent> events(static_cast<size_t>(count));
        // The vector is sized to the clamped count and the same count limits the copy. The
        // returned n may be smaller when the ring holds fewer events, and only those n entries are
        // printed.
        const uint32_t n = spu_event_get(events.data(), static_cast<uint32_t>(count));
        DebugText out;
        // "total" comes from the ring's own counter and "count" is what this reply lists. The two
        // are read by separate calls. A total above the count tells the client that there were
        // events it is not seeing here.
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%u,\"events\":[", id, spu_event_total(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const SpuEvent &e = events[i];
            out.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                    "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                    i ? "," : "", e.seq, e.frame, spu_kind(e.kind), e.voice, e.pitch, e.address, e.adsr1, e.adsr2,
                    e.vol_left, e.vol_right);
        }
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    } catch (const std::bad_alloc &) {
        send_err_member(id, "alloc");
    }
}

void cmd_spu_events_reset(int id, const char *)
{
    // Empties the ring for every client of the debug server, so events not yet fetched through
    // cmd_spu_events are gone after this. Fetch first, then reset.
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_audio_stats(int id, const char *)
{
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    // The position in this table is the tap number that cmd_audio_wav takes as "tap" and that
    // indexes the statistics arrays: 0 is spu_out, 1 is cd_in and 2 is host.
    static const char *const taps[] = {"spu_out", "cd_in", "host"};
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (uint32_t t = 0; t < 3; ++t) {
        out.add("%s{\"name\":\"%s\",\"frames\":%" PRIu64 ",\"nonzero\":%" PRIu64 ",\"audible\":%" PRIu64 ",\"peak\":%d,\"rate\":%d}",
                t ? "," : "", taps[t], st.frames[t], st.nonzero[t], st.audible[t], st.peak[t], audio_trace_tap_rate(t));
    }
    double fill = 0, target = 0, adjust = 0;
    uint64_t underruns = 0, overflows = 0;
    // These values stand when the frontend offers no audio_out_stats hook. The reply then shows an
    // inactive output in "legacy-push" mode at 44100 Hz with zero fill, so "active" must be
    // checked before the other members of "out" mean anything.
    int legacy = 1, rate = 44100, active = 0;
    if (debug_frontend()->audio_out_stats != nullptr)
        active = debug_frontend()->audio_out_stats(&fill, &target, &underruns, &overflows, &adjust, &legacy, &rate);
    // "underruns" appears twice with different sources: the outer one is counted by the audio
    // trace, the one inside "out" by the host output. Likewise "spu_out" names a tap in the list
    // above and, here, the object describing the SPU's output queue.
    out.add("],\"pump_calls\":%" PRIu64 ",\"pump_skips\":%" PRIu64 ",\"underruns\":%" PRIu64 ",\"queue_hiwater\":%u,"
            "\"queue_lowater\":%u,\"mutes\":%" PRIu64 ",\"unmutes\":%" PRIu64 ",\"events_total\":%" PRIu64 ","
            "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%" PRIu64
            ",\"overflow_drops\":%" PRIu64 ",\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%" PRIu64 "}}",
            st.render_count, st.skip_count, st.underrun_count, st.queue_hiwater, st.queue_lowater, st.mute_count,
            st.unmute_count, st.events, active, legacy ? "legacy-push" : "bridge-pull", rate, fill, target, underruns,
            overflows, adjust, spu_output_available(), spu_output_overflow_drops());
    debug_server_send_line(out.s.c_str());
}

void cmd_audio_wav(int id, const char *line)
{
    char name[512];
    // The name is required and checked before the remaining arguments are looked at, so a request
    // without it gets "missing path" whatever else it holds.
    if (json_get_str(line, "path", name, sizeof name) == nullptr) {
        send_err_member(id, "missing path");
        return;
    }
    const int32_t tap = debug_arg_int_or(line, "tap", 0);
    int64_t start = -1;
    char text[32];
    // The start position can be given as text so that 64-bit values fit, which the 32-bit integer
    // argument cannot carry. Base 0 lets strtoll accept hexadecimal: "0x100" gives 256. When no
    // text is obtained the integer form is used, and -1 stands for no start given.
    if (json_get_str(line, "start", text, sizeof text) != nullptr) {
        start = std::strtoll(text, nullptr, 0);
    } else {
        start = debug_arg_int_or(line, "start", -1);
    }
    (void)debug_arg_int_or(line, "count", 0);
    // The file may only go to the diagnostics folder.
    char path[1024];
    // A name that debug_diag_path rejects never reaches the dump call. It becomes -1 here, so a
    // rejected name and a failed dump share the one error reply below.
    const int frames = debug_diag_path(name, path, sizeof path)
                           ? audio_trace_dump_wav(static_cast<uint32_t>(tap), path, static_cast<uint64_t>(start))
                           : -1;
    if (frames < 0) {
        send_err_member(id, "dump failed (bad tap/path or empty ring)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%d,\"rate\":%d,\"tap_total\":%" PRIu64 "}", id, tap,
                          frames, audio_trace_tap_rate(static_cast<uint32_t>(tap)),
                          audio_trace_tap_total(static_cast<uint32_t>(tap)));
}

void cmd_audio_events(int id, const char *line)
{
    // The limit is 8192 events, twice that of cmd_spu_events. Clamping at 1 from below also keeps
    // the vector from being empty.
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, 8192);
    try {
        std::vector<AudioTraceEvent> events(static_cast<size_t>(count));
        const uint32_t n = audio_trace_events_get(events.data(), static_cast<uint32_t>(count));
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%u,\"events\":[", id, audio_trace_events_total(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const AudioTraceEvent &e = events[i];
            // "smp" is the frame count of tap 0 when the event was stored, which places the event
            // on the same scale as the "frames" figure of spu_out in cmd_audio_stats. The cast on
            // "a" matches %X, which takes an unsigned value, so -1 would print as 0xFFFFFFFF.
            out.add("%s{\"seq\":%" PRIu64 ",\"smp\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                    i ? "," : "", e.seq, e.tap0_frames, e.frame, audio_kind(e.kind), static_cast<uint32_t>(e.a), e.b);
        }
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    } catch (const std::bad_alloc &) {
        send_err_member(id, "alloc");
    }
}

void cmd_card_buffer_dump(int id, const char *line)
{
    const int32_t slot = debug_arg_int_or(line, "slot", 0);
    // The cast folds two checks into one: a negative offset such as -1 becomes 0xFFFFFFFF and
    // fails the upper bound test below.
    const uint32_t offset = static_cast<uint32_t>(debug_arg_int_or(line, "offset", 0));
    const int32_t len = debug_arg_int_or(line, "len", 256);
    if (slot != 0 && slot != 1) return send_error(id, "bad slot");
    // This must come before the length is worked out, because kCardBytes - offset would wrap
    // around for a larger offset. An offset equal to the card size passes, but leaves nothing to
    // read and ends in the "slot empty or read failed" reply.
    if (offset > kCardBytes) return send_error(id, "bad offset");
    if (len <= 0) return send_error(id, "bad len");
    // Cuts the length to what remains of the 131072-byte card. Offset 131000 with length 256 gives
    // min(256, 72), so 72 bytes are read.
    const uint32_t n = std::min(std::min<uint32_t>(static_cast<uint32_t>(len), kCardBytes), kCardBytes - offset);
    debug_guarded(id, [&] {
        std::vector<uint8_t> bytes(n);
        // A zero length skips the read and counts as having got nothing. The reply then reports
        // the count actually read and not n.
        const uint32_t got = n > 0 ? memcard_debug_read_buffer(slot, offset, n, bytes.data()) : 0;
        if (got == 0) return send_error(id, "slot empty or read failed");
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%u,\"len\":%u,\"hex\":\"", id, slot, offset, got);
        out.hex(bytes.data(), got);
        out.s += "\"}";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_sio_arm_audit(int id, const char *)
{
    SioCardArmAudit a{};
    sio_get_card_arm_audit(&a);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    // The names table below runs in the same order as these pointers, and the loop pairs them by
    // index. Reordering one without the other would label the pad's counts as the card's.
    const SioCardArmGroup *groups[] = {&a.card, &a.pad, &a.none};
    static const char *const names[] = {"card", "pad", "none"};
    for (int i = 0; i < 3; ++i) {
        // The comma goes before each group except the first, and the closing braces are sent after
        // the loop. The pieces are valid JSON only when put together in this order.
        if (i) debug_server_send_line(",");
        const SioCardArmGroup &g = *groups[i];
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              names[i], g.bytes, g.ack_scheduled, g.not_acked, g.acked_without_irq_enable,
                              g.ctrl & 0xFFFFu, g.stat_before & 0xFFFFu, g.stat_after & 0xFFFFu);
    }
    debug_server_send_line("}}\n");
}

void cmd_sio_burst_stats(int id, const char *)
{
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    // Slot 8 holds the reason the last burst ended, while slots 0 to 7 are the counters printed in
    // order below. Zero, which is what the initialised structure holds, falls through to "n/a".
    const uint64_t reason = b.values[8];
    const char *why = reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%" PRIu64 ",\"iters_total\":%" PRIu64 ",\"iter_max\":%" PRIu64
                          ",\"break_idle\":%" PRIu64 ",\"break_mode_clear\":%" PRIu64 ",\"break_capped\":%" PRIu64
                          ",\"fires_in_burst\":%" PRIu64 ",\"last_iters\":%" PRIu64 ",\"last_break_reason\":\"%s\"}\n",
                          id, b.values[0], b.values[1], b.values[2], b.values[3], b.values[4], b.values[5], b.values[6],
                          b.values[7], why);
}

void cmd_pace_state(int id, const char *)
{
    SioPaceState p{};
    sio_get_pace_state(&p);
    // Owner numbers outside 0 to 2 print as "unknown", so a new owner value shows up in the reply
    // and is not mistaken for an idle bus.
    const char *owner = p.bus_owner == 0 ? "none" : p.bus_owner == 1 ? "card" : p.bus_owner == 2 ? "pad" : "unknown";
    // Two members, tx_writes_dropped_cross_device and cross_device_pad_during_card, are literal
    // zeros inside the format and have no argument. Keep that in mind when matching the specifiers
    // against the argument list.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%" PRIu64 ",\"timing_active\":%d,"
        "\"shift_active\":%" PRIu64 ",\"shift_remaining\":%" PRIu64 ",\"tx_buffered\":%" PRIu64 ",\"ack_active\":%" PRIu64
        ",\"ack_remaining\":%" PRIu64 ",\"bus_owner\":\"%s\",\"bus_byte_index\":%" PRIu64 ",\"tx_writes_buffered\":%" PRIu64
        ",\"tx_writes_dropped_busy\":%" PRIu64 ",\"tx_writes_dropped_cross_device\":0,\"tx_buffer_promoted\":%" PRIu64
        ",\"tx_buffer_promoted_during_card\":%" PRIu64 ",\"pad_byte_processed_in_card_data\":%" PRIu64
        ",\"cross_device_pad_during_card\":0}\n",
        id, p.paced ? "cycle_paced" : "access_legacy", p.tick_quantum, g_sio_timing_active, p.shift_active,
        p.shift_remaining, p.tx_buffered, p.pending_ack, p.ack_remaining, owner, p.bus_byte_index, p.bytes_buffered,
        p.bytes_dropped_full, p.buffer_promotions, p.buffer_promotions_card, p.pad_start_in_card_data);
}

void cmd_chain_trace(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    // Keeps the shape of a trace listing with zero totals, so a client that loops over "entries"
    // needs no special case.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void cmd_sio_trace(int id, const char *line)
{
    // Limiting the count to the ring size keeps the slot arithmetic below within one lap, so no
    // slot is listed twice.
    const int32_t count = debug_arg_clamped(line, "count", 64, 1, static_cast<int32_t>(SIO_TRACE_RING_SIZE));
    const SioTraceEntry *ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_trace(&ring, &index);
    const uint32_t n = std::min<uint32_t>(total, static_cast<uint32_t>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    for (uint32_t i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        // index is taken as the slot after the newest record, so the walk starts n slots back and
        // ends at index - 1, oldest first. Adding the ring size before the modulo handles the
        // wrap: with index 3 and n 5 the first slot is the ring size minus 2.
        send_sio_record(ring[(index - n + i + SIO_TRACE_RING_SIZE) % SIO_TRACE_RING_SIZE]);
    }
    debug_server_send_line("]}\n");
}

void cmd_sio_trace_window(int id, const char *line)
{
    int32_t seq = 0;
    if (!required_seq(line, "seq", &seq)) return send_error(id, "missing seq");
    const int32_t before = std::max(debug_arg_int_or(line, "before", 8), 0);
    const int32_t after = std::max(debug_arg_int_or(line, "after", 16), 0);
    const SioTraceEntry *ring = nullptr;
    uint32_t index = 0;
    const uint64_t total = sio_get_trace(&ring, &index);
    // Sequences below this have been overwritten. It goes into the reply so that a client can tell
    // a window cut short by age from one that was never recorded.
    const uint64_t oldest = total > SIO_TRACE_RING_SIZE ? total - SIO_TRACE_RING_SIZE : 0;
    const uint64_t s = static_cast<uint64_t>(seq);
    // The comparison comes before the subtraction because the values are unsigned: seq 5 with
    // before 8 must give 0 and not wrap around. The result is then raised to the oldest record
    // still held.
    const uint64_t lo = std::max(oldest, s > static_cast<uint64_t>(before) ? s - before : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"seq\":%d,\"entries\":[", id,
                          total, oldest, seq);
    uint32_t emitted = 0;
    // With an empty trace, total - 1 would wrap to the largest 64-bit value and the upper bound
    // would no longer limit the loop.
    if (total > 0) {
        // Both ends are included. With 100 records all still held, seq 50 and the default margins,
        // the window runs from 42 to 66. A seq beyond the newest record can leave the lower bound
        // above the upper one, and the list is then empty.
        const uint64_t hi = std::min(s + static_cast<uint64_t>(after), total - 1);
        for (uint64_t i = lo; i <= hi; ++i) {
            const SioTraceEntry &e = ring[i % SIO_TRACE_RING_SIZE];
            // A slot is trusted only if its stored sequence matches the one sought. A mismatch is
            // skipped, so "emitted" can be less than the width of the window.
            if (e.seq != static_cast<uint32_t>(i)) continue;
            if (emitted) debug_server_send_line(",");
            send_sio_record(e);
            ++emitted;
        }
    }
    debug_server_send_fmt("],\"emitted\":%u}\n", emitted);
}

void cmd_sio_pc_trace(int id, const char *line)
{
    char text[32];
    (void)debug_arg_int_or(line, "count", 0);
    (void)json_get_str(line, "addr_lo", text, sizeof text);
    (void)json_get_str(line, "addr_hi", text, sizeof text);
    // The arguments are read but select nothing, since there are no records to filter. The reply
    // is the same for any count and address range.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

// The empty window listings of the traces the serial port does not keep.
static void empty_window(int id, const char *line)
{
    int32_t byte_seq = 0;
    // The sequence is still demanded although the list is empty, so a malformed request gets an
    // error and not an empty success. The accepted value is echoed back to let the client match
    // the window to its request.
    if (!required_seq(line, "byte_seq", &byte_seq)) return send_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id, byte_seq);
    debug_server_send_line("],\"emitted\":0}\n");
}

void cmd_sio_pc_window(int id, const char *line)
{
    empty_window(id, line);
}

void cmd_sio_ctrl_reg_trace(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

void cmd_sio_ctrl_reg_window(int id, const char *line)
{
    empty_window(id, line);
}

void cmd_sio_ctrl_reg_clear(int id, const char *)
{
    // With no control-register trace kept there is nothing to empty, so the request succeeds
    // without changing any state.
    send_ok(id);
}
