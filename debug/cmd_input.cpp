// Debug commands that drive the guest's pads, queue save states and stop the process.
//
// Pad input, save states and the dirty break reach the guest only as the run goes on; after a
// fatal halt those requests are answered with the halt, the halt stops a running input route, and
// quit ends a halted run with code 1.
//
// The overrides, the host layer, the input route and the turbo switch live in frame_records, whose
// getters the host frame asks for the pads' buttons and sticks. The dirty break lives in
// code_watch. Save-state requests
// and the rewind and netplay state are the frontend's, reached through its debug table; without a
// frontend a request is refused and the rewind reports off. Pausing and single-stepping are not
// offered: their names answer a fixed error that points to the diagnostic rings.

#include "debug/cmd_input.h"

#include "core/crash.h"
#include "core/interrupts.h"
#include "debug/code_watch.h"
#include "debug/debug_commands.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "devices/sio.h"
#include "mods/mod_runtime.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// A stick byte: absent or negative is the centre 128, above 255 is 255. given reports whether
// the argument was a non-negative integer.
uint32_t stick_byte(const char *line, const char *key, bool *given)
{
    int32_t v = -1;
    debug_arg_int(line, key, &v);
    if (v >= 0) *given = true;
    return v < 0 ? 128u : (v > 255 ? 255u : static_cast<uint32_t>(v));
}

uint32_t trigger_byte(const char *line, const char *key, bool *given)
{
    int32_t v = -1;
    debug_arg_int(line, key, &v);
    if (v >= 0) *given = true;
    return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v));
}

// The four stick bytes packed lx, ly, rx, ry from the low byte up.
uint32_t stick_word(const char *line, bool *given)
{
    const uint32_t lx = stick_byte(line, "lx", given), ly = stick_byte(line, "ly", given);
    const uint32_t rx = stick_byte(line, "rx", given), ry = stick_byte(line, "ry", given);
    return lx | ly << 8 | rx << 16 | ry << 24;
}

// The pad type argument: -1 (automatic) unless given; 0 when it is out of range (error sent).
bool pad_type_arg(int id, const char *line, int32_t *type)
{
    *type = debug_arg_int_or(line, "pad_type", -1);
    if (*type >= -1 && *type <= 2) return true;
    send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return false;
}

// Port 1's override with its stick override, as set_input and press set it.
void set_port1(const char *line, int32_t pad_type, int32_t buttons, int32_t frames)
{
    FrameInputOverrides &in = frame_records_input();
    in.pad_type_override = pad_type;
    in.input_override = buttons;
    in.input_frames = frames;
    bool sticks = false;
    in.axis_st = stick_word(line, &sticks);
    in.axis_override = sticks ? 1 : 0;
}

void append_bytes(DebugText &out, uint32_t word)
{
    out.add("[%u,%u,%u,%u]", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24);
}

void pad_slot_json(DebugText &out, int port)
{
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(port, sticks);
    NegconState negcon{};
    sio_get_pad_negcon(port, &negcon);
    const int type = sio_get_pad_analog(port);
    out.add("{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
            "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
            sio_get_pad_buttons_slot(port), sio_get_pad_connected(port) ? "true" : "false", type != 0 ? "true" : "false",
            type, sticks[0], sticks[1], sticks[2], sticks[3], negcon.i_ii & 0xFF, negcon.i_ii >> 8, negcon.l,
            sio_get_pad_mode_locked(port) ? "true" : "false");
}

} // namespace

void cmd_set_input(int id, const char *line)
{
    FrameInputOverrides &in = frame_records_input();
    char layer[16];
    uint32_t buttons = 0;
    const bool has_buttons = debug_arg_hex(line, "buttons", 32, &buttons) != 0;
    if (json_get_str(line, "layer", layer, sizeof layer) != nullptr && std::strcmp(layer, "host") == 0) {
        if (debug_server_refuse_halted(id)) return;
        bool unused = false;
        in.host_buttons = static_cast<uint16_t>(has_buttons ? buttons : 0xFFFFu);
        in.host_axes = stick_word(line, &unused);
        in.host_lt = static_cast<uint8_t>(trigger_byte(line, "lt", &unused));
        in.host_rt = static_cast<uint8_t>(trigger_byte(line, "rt", &unused));
        in.host_layer = 1;
        send_ok(id);
        return;
    }
    if (!has_buttons) {
        send_error(id, "missing buttons");
        return;
    }
    int32_t pad_type = -1;
    if (!pad_type_arg(id, line, &pad_type)) return;
    if (debug_server_refuse_halted(id)) return;
    if (debug_arg_int_or(line, "port", 1) == 2) {
        in.input_override_p2 = static_cast<int32_t>(buttons & 0xFFFFu);
        in.input_frames_p2 = 0;
        send_ok(id);
        return;
    }
    set_port1(line, pad_type, static_cast<int32_t>(buttons), 0);
    bool triggers = false;
    in.trigger_lt = trigger_byte(line, "lt", &triggers);
    in.trigger_rt = trigger_byte(line, "rt", &triggers);
    in.trigger_override = triggers ? 1 : 0;
    send_ok(id);
}

void cmd_press(int id, const char *line)
{
    int32_t buttons = -1;
    debug_arg_int(line, "buttons", &buttons);
    if (buttons < 0) {
        send_error(id, "missing buttons");
        return;
    }
    const int32_t frames = debug_arg_int_or(line, "frames", 2);
    int32_t pad_type = -1;
    if (!pad_type_arg(id, line, &pad_type)) return;
    if (debug_server_refuse_halted(id)) return;
    FrameInputOverrides &in = frame_records_input();
    if (debug_arg_int_or(line, "port", 1) == 2) {
        in.input_override_p2 = buttons & 0xFFFF;
        in.input_frames_p2 = frames;
    } else {
        set_port1(line, pad_type, buttons, frames);
    }
    send_ok(id);
}

void cmd_pad_status(int id, const char *)
{
    const FrameInputOverrides &in = frame_records_input();
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":", id, sio_get_pad_buttons_slot(0));
    pad_slot_json(out, 0);
    out.add(",\"slot1\":");
    pad_slot_json(out, 1);
    out.add(",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,"
            "\"override_axes\":",
            in.input_override, in.input_frames, in.pad_type_override, in.input_override_p2, in.input_frames_p2);
    append_bytes(out, in.axis_st);
    out.add(",\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":",
            in.axis_override ? "true" : "false", in.host_layer ? "true" : "false", in.host_buttons);
    append_bytes(out, in.host_axes);
    out.add(",\"host_lt\":%u,\"host_rt\":%u}", in.host_lt, in.host_rt);
    debug_server_send_line(out.s.c_str());
}

void cmd_rewind_status(int id, const char *)
{
    const DebugFrontendHooks *f = debug_frontend();
    const auto flag = [](int (*get)(void)) { return get != nullptr && get() != 0 ? "true" : "false"; };
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d}", id,
                          flag(f->rewind_enabled), flag(f->rewind_is_open), flag(f->rewind_title_blocked),
                          f->rewind_snap_count != nullptr ? f->rewind_snap_count() : 0);
}

void cmd_clear_input(int id, const char *line)
{
    FrameInputOverrides &in = frame_records_input();
    in.input_override_p2 = -1;
    in.input_frames_p2 = 0;
    if (debug_arg_int_or(line, "port", 1) != 2) {
        in.route_active = 0;
        in.route_index = 0;
        in.route_remaining = 0;
        in.input_override = -1;
        in.input_frames = 0;
        in.axis_override = 0;
        in.pad_type_override = -1;
        in.axis_st = 0x80808080u;
        in.host_layer = 0;
        in.host_buttons = 0xFFFF;
        in.host_axes = 0x80808080u;
        in.host_lt = in.host_rt = 0;
    }
    send_ok(id);
}

void cmd_input_route_clear(int id, const char *)
{
    FrameInputOverrides &in = frame_records_input();
    in.route_active = 0;
    in.route_count = in.route_index = in.route_remaining = 0;
    send_ok(id);
}

void cmd_input_route_append(int id, const char *line)
{
    FrameInputOverrides &in = frame_records_input();
    if (in.route_active) {
        send_error(id, "input route is active");
        return;
    }
    const int32_t frames = debug_arg_int_or(line, "frames", 0);
    if (frames <= 0) {
        send_error(id, "frames must be positive");
        return;
    }
    const int32_t buttons = debug_arg_int_or(line, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) {
        send_error(id, "buttons must be a 16-bit pad word");
        return;
    }
    if (in.route_count >= FRAME_INPUT_ROUTE_MAX) {
        send_error(id, "input route is full");
        return;
    }
    in.route[in.route_count++] = FrameInputStep{static_cast<uint32_t>(frames), static_cast<uint16_t>(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}", id, in.route_count);
}

void cmd_input_route_start(int id, const char *line)
{
    FrameInputOverrides &in = frame_records_input();
    if (in.route_count == 0) {
        send_error(id, "input route is empty");
        return;
    }
    if (debug_server_refuse_halted(id)) return;
    in.input_override = -1;
    in.input_frames = 0;
    in.axis_override = 0;
    in.pad_type_override = -1;
    in.route_index = 0;
    in.route_remaining = in.route[0].frames;
    const int32_t at = debug_arg_int_or(line, "at_frame", 0);
    uint64_t start = s_frame_count;
    if (at > 0 && static_cast<uint64_t>(at) > s_frame_count) {
        in.route_start_frame = static_cast<uint64_t>(at);
        start = in.route_start_frame;
    } else {
        in.route_start_frame = 0;
    }
    in.route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%" PRIu64 "}", id, in.route_count, start);
}

void cmd_input_route_stop(int id, const char *)
{
    frame_records_input_route_stop();
    send_ok(id);
}

void cmd_input_route_status(int id, const char *)
{
    const FrameInputOverrides &in = frame_records_input();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}", id,
                          in.route_active ? "true" : "false", in.route_count, in.route_index, in.route_remaining);
}

void cmd_savestate(int id, const char *line)
{
    int32_t slot = -1;
    debug_arg_int(line, "slot", &slot);
    if (slot < 0) {
        send_error(id, "missing slot");
        return;
    }
    if (slot > 11) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, 11);
        return;
    }
    char op[16];
    if (json_get_str(line, "op", op, sizeof op) == nullptr) {
        send_error(id, "missing op");
        return;
    }
    const bool load = std::strcmp(op, "load") == 0;
    if (!load && std::strcmp(op, "save") != 0) {
        send_error(id, "op must be save|load");
        return;
    }
    // The slot is saved or loaded later, at a safe resume point of the run.
    if (debug_server_refuse_halted(id)) return;
    const DebugFrontendHooks *f = debug_frontend();
    int (*request)(int) = load ? f->savestate_request_load : f->savestate_request_save;
    if (f->netplay_active != nullptr && f->netplay_active()) {
        if (f->netplay_is_host == nullptr || !f->netplay_is_host()) {
            send_error(id, "savestate refused (netplay guest; host-only)");
            return;
        }
        request = load ? f->netplay_request_load : f->netplay_request_save;
    }
    if (request == nullptr || !request(slot)) {
        send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void cmd_savestate_status(int id, const char *)
{
    char members[256];
    if (debug_frontend()->savestate_status_json != nullptr) {
        debug_frontend()->savestate_status_json(members, sizeof members);
    } else {
        std::snprintf(members, sizeof members, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1");
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_snapshot_status(int id, const char *)
{
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%d,\"site\":%d,\"pc\":\"0x%08X\","
                          "\"safe\":%d}",
                          id, psx_mod_function_entry_active() ? "true" : "false", psx_snapshot_host_call_depth(),
                          psx_irq_resume_context_snapshot_site(), pc, psx_irq_resume_context_snapshot_safe_at(pc));
}

void cmd_turbo(int id, const char *line)
{
    int32_t v = -1;
    if (!debug_arg_int(line, "enabled", &v) || v < 0) {
        v = -1;
        if (!debug_arg_int(line, "on", &v) || v < 0) {
            send_error(id, "missing enabled");
            return;
        }
    }
    frame_records_input().turbo_enabled = v != 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, frame_records_input().turbo_enabled);
}

void cmd_turbo_state(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, frame_records_input().turbo_enabled);
}

void cmd_pause(int id, const char *)
{
    send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                   "synthesizing a snapshot");
}

void cmd_continue(int id, const char *)
{
    send_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char *)
{
    send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                   "synchronously");
}

void cmd_run_to_frame(int id, const char *)
{
    send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void cmd_dirty_break_range(int id, const char *line)
{
    uint32_t lo = 0, hi = 0;
    if (!debug_arg_hex(line, "lo", 32, &lo)) {
        send_error(id, "missing lo");
        return;
    }
    if (!debug_arg_hex(line, "hi", 32, &hi)) {
        send_error(id, "missing hi");
        return;
    }
    if (lo >= hi) {
        send_error(id, "invalid range");
        return;
    }
    if (debug_server_refuse_halted(id)) return; // the break waits for guest code to run there
    DirtyBreakState *b = dirty_break_state();
    b->target = b->ra = b->a0 = b->a1 = b->a2 = b->a3 = b->sp = b->frame = 0;
    dirty_break_arm(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char *)
{
    dirty_break_state()->active = 0;
    send_ok(id);
}

void cmd_dirty_break_state(int id, const char *)
{
    const DirtyBreakState *b = dirty_break_state();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%" PRIu64
                          ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, b->active ? "true" : "false", b->lo, b->hi, b->hits, b->target, b->ra, b->a0, b->a1, b->a2,
                          b->a3, b->sp, b->frame);
}

void cmd_quit(int id, const char *)
{
    send_ok(id);
    debug_server_flush_reply();
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    // A run that a fatal halt stopped ends as it would have without the server: with code 1.
    std::exit(g_psx_fatal_reason != nullptr ? 1 : 0);
}
