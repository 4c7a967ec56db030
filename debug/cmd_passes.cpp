// Debug commands: render passes, stereo pairs and OpenXR.
//
// Render passes, stereo pairs and local views are entered only through mod functions that nothing
// calls, and OpenXR is not compiled in, so these commands report counters at zero, an OpenXR
// status whose stage reads "off" or "not_compiled", and arm dumps that never fire. The OpenXR
// records come from framegen/openxr; the render-pass and stereo statistics, which have no module
// yet, answer their zero form here, and the dump and refusal switches are accepted without a
// renderer to act on them.

#include "debug/cmd_passes.h"

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "devices/pad_input.h"
#include "framegen/openxr.h"

#include <cinttypes>
#include <cstring>

namespace {

void xr_status_members(DebugText &out, const OpenXRStatus &s)
{
    char stage[64], runtime[128], failure[192];
    debug_json_escape(s.stage[0] != '\0' ? s.stage : "off", stage, sizeof stage);
    debug_json_escape(s.runtime, runtime, sizeof runtime);
    debug_json_escape(s.last_failure, failure, sizeof failure);
    out.add("\"compiled\":%d,\"enabled\":%d,\"initialized\":%d,\"running\":%d,\"state\":%d,\"tracking\":%d,"
            "\"frame_open\":%d,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
            "\"last_failure_result\":%d,\"view_flags\":%u,\"waits\":%" PRIu64 ",\"submitted\":%" PRIu64
            ",\"empty\":%" PRIu64 ",\"failures\":%" PRIu64 ",\"predicted_time\":%" PRId64
            ",\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%d,\"min_gl_version\":%d,\"max_gl_version\":%d,"
            "\"swapchain_format\":%d,\"submitted_layer\":%d,\"quad_submitted\":%d,\"submitted_source\":%d,"
            "\"native_submitted\":%d,\"submitted_native_frame\":%" PRIu64 ",\"quad_distance_m\":%.6f,"
            "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%" PRIu64,
            s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result, stage,
            runtime, failure, s.last_failure_result, s.view_flags, s.waits, s.submitted, s.empty, s.failures,
            s.predicted_time, static_cast<double>(s.ipd_m), static_cast<double>(s.units_per_meter), s.gl_version,
            s.min_gl_version, s.max_gl_version, s.swapchain_format, s.submitted_layer, s.quad_submitted,
            s.submitted_source, s.native_submitted, s.submitted_native_frame, static_cast<double>(s.quad_distance_m),
            static_cast<double>(s.quad_width_m), static_cast<double>(s.quad_height_m), s.losses);
}

void send_xr_stats(int id)
{
    OpenXRStatus s;
    psx_openxr_stats(&s);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,", id);
    xr_status_members(out, s);
    out.add("}");
    debug_server_send_line(out.s.c_str());
}

void float_array(DebugText &out, const float *v, int n, const char *fmt)
{
    out.add("[");
    for (int i = 0; i < n; ++i) {
        out.add(i ? "," : "");
        out.add(fmt, static_cast<double>(v[i]));
    }
    out.add("]");
}

void int_array(DebugText &out, const int32_t *v, int n)
{
    out.add("[");
    for (int i = 0; i < n; ++i) out.add("%s%d", i ? "," : "", v[i]);
    out.add("]");
}

} // namespace

void cmd_render_pass_stats(int id, const char *)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"plans\":0,\"planned\":0,\"wanted\":0,\"refused\":0,\"passes\":0,\"aborted\":0,"
        "\"discarded\":0,\"watchdog\":0,\"vram_leaks\":0,\"nesting_repairs\":0,\"device_reads\":0,"
        "\"last_device_read\":\"0x00000000\",\"last_device_read_width\":0,\"verify_checks\":0,\"verify_mismatch\":0,"
        "\"dropped\":{\"spu\":0,\"cd\":0,\"timer\":0,\"dma\":0,\"gpu\":0,\"other\":0},\"last_pass_ms\":0.000,"
        "\"avg_pass_ms\":0.000,\"avg_begin_ms\":0.000,\"avg_guest_ms\":0.000,\"avg_end_ms\":0.000,"
        "\"avg_restore_ms\":0.000,\"guest_cycles_last\":0,\"disabled\":0,\"promotions\":0,\"pass_presents\":0,"
        "\"blended_presents\":0,\"expired\":0,\"late_presents\":0,\"unmatched_flips\":0,\"early_presents\":0,"
        "\"cost_us\":0,\"cost_rewarms\":0,\"frame_images\":0,\"journaled\":0,\"image_textures\":0,\"image_bytes\":0,"
        "\"status\":0,\"backups_reused\":0,\"pass_attempts\":0,\"argument_refused\":0,\"status_refused\":0,"
        "\"begin_refused\":0,\"checkpoint_refused\":0,\"spans\":0,\"span_failures\":0,\"local_views\":0,"
        "\"local_attempts\":0,\"local_status\":0,\"admission\":{\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,"
        "\"idle_ms\":0.000,\"present_ms\":0.000,\"prior_pass_ms\":0.000,\"present_reserve_ms\":0.000,"
        "\"spare_ms\":0.000,\"frame_ms\":0.000,\"cost_ms\":0.000,\"budget_ms\":0.000,\"wanted\":0,\"planned\":0},"
        "\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{\"reason\":0,\"pc\":\"0x00000000\","
        "\"start\":\"0x00000000\",\"stop\":\"0x00000000\",\"ra\":\"0x00000000\",\"after\":\"0x00000000\","
        "\"insns\":0}}",
        id);
}

void cmd_openxr_stats(int id, const char *)
{
    send_xr_stats(id);
}

void cmd_openxr_views(int id, const char *)
{
    OpenXRStatus s;
    psx_openxr_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%" PRId64 ",\"submitted_pair_id\":%" PRIu64
                          ",\"submitted_guest_cycle\":%" PRIu64 ",\"submitted_predicted_time\":%" PRId64 ",\"eyes\":[",
                          id, s.predicted_time, s.submitted_pair_id, s.submitted_guest_cycle,
                          s.submitted_predicted_time);
    for (int eye = 0; eye < 2; ++eye) {
        const OpenXREye &e = s.eyes[eye];
        DebugText out;
        out.add("%s{\"eye\":%d,\"position_m\":", eye ? "," : "", eye);
        float_array(out, e.position_m, 3, "%.6f");
        out.add(",\"orientation_xyzw\":");
        float_array(out, e.orientation_xyzw, 4, "%.6f");
        out.add(",\"fov_lrud\":");
        float_array(out, e.fov_lrud, 4, "%.6f");
        out.add(",\"rotation_q12\":");
        int_array(out, e.rotation_q12, 9);
        out.add(",\"translation\":");
        int_array(out, e.translation, 3);
        out.add(",\"projection_q16\":");
        int_array(out, e.projection_q16, 4);
        out.add("}");
        debug_server_send_line(out.s.c_str());
    }
    debug_server_send_line("]}");
}

void cmd_openxr_control(int id, const char *line)
{
    int32_t v = 0;
    if (debug_arg_int(line, "recenter", &v) && v != 0) psx_mod_openxr_recenter();
    if (debug_arg_int(line, "enable", &v) && v >= 0 && !psx_mod_openxr_enable(v != 0)) {
        send_error(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    send_xr_stats(id);
}

void cmd_openxr_input(int id, const char *)
{
    OpenXRInputSnapshot in;
    psx_openxr_input_snapshot(&in);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%" PRIu64 ",\"synthetic\":%d,\"focused\":%d,\"active\":[%d,%d],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%d,%d],\"squeeze_active\":[%d,%d],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, in.sequence, in.synthetic, in.focused, in.active[0], in.active[1], static_cast<double>(in.stick[0][0]),
        static_cast<double>(in.stick[0][1]), static_cast<double>(in.stick[1][0]), static_cast<double>(in.stick[1][1]),
        static_cast<double>(in.trigger[0]), static_cast<double>(in.trigger[1]), static_cast<double>(in.squeeze[0]),
        static_cast<double>(in.squeeze[1]), in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0],
        in.squeeze_active[1], in.buttons[0], in.buttons[1], in.buttons_active[0], in.buttons_active[1],
        mod_controller_source_present(0) ? 1 : 0);
}

void cmd_openxr_hands(int id, const char *)
{
    OpenXRHands h;
    std::memset(&h, 0, sizeof h);
    h.size = OPENXR_HANDS_SIZE;
    if (!psx_openxr_hands(&h)) {
        send_error(id, "hand snapshot unavailable");
        return;
    }
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"sequence\":%" PRIu64 ",\"synthetic\":%d,\"focused\":%d,\"origin_valid\":%d,"
            "\"predicted_time\":%" PRId64 ",\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
            "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
            id, h.sequence, h.synthetic, h.focused, h.origin_valid, h.predicted_time, h.age_ms, h.origin_position_m[0],
            h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1],
            h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    for (int hand = 0; hand < 2; ++hand) {
        out.add("%s[", hand ? "," : "");
        for (int j = 0; j < 2; ++j) {
            const OpenXRHandPose &p = h.pose[hand][j];
            out.add("%s{\"active\":%d,\"flags\":%u,\"position_m\":", j ? "," : "", p.active, p.flags);
            float_array(out, p.position_m, 3, "%.6f");
            out.add(",\"orientation_xyzw\":");
            float_array(out, p.orientation_xyzw, 4, "%.6f");
            out.add("}");
        }
        out.add("]");
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_stereo_stats(int id, const char *)
{
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,\"status\":0,"
        "\"last_pair_id\":0,\"last_guest_cycle\":0,\"eye_cycles\":[0,0],\"eye_hashes\":[\"0000000000000000\","
        "\"0000000000000000\"],\"eye_view\":[[0,0,0],[0,0,0]],\"last_eye\":0,\"last_failure\":\"\","
        "\"last_failed_attempt\":0,\"last_failed_eye\":0,\"last_failed_reason\":\"\",\"retained_pair_id\":0,"
        "\"last_pair_ms\":0,\"avg_pair_ms\":0.000,\"published\":{\"valid\":0,\"pair_id\":0,\"guest_cycle\":0,"
        "\"width\":0,\"height\":0,\"staged_mask\":0,\"mode\":0,\"presents\":0},\"captures\":[]}",
        id);
}

void cmd_stereo_dump(int id, const char *line)
{
    char path[400];
    if (json_get_str(line, "path", path, sizeof path) == nullptr) {
        send_error(id, "missing path");
        return;
    }
    const int32_t count = debug_arg_int_or(line, "count", 1);
    if (count < 1 || count > 100) {
        send_error(id, "count must be 1..100");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_render_pass_dump(int id, const char *line)
{
    char path[400];
    if (json_get_str(line, "path", path, sizeof path) == nullptr) {
        send_error(id, "missing path");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, debug_arg_int_or(line, "count", 1));
}

void cmd_render_pass_refuse(int id, const char *line)
{
    const int32_t on = debug_arg_int_or(line, "on", 1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":0}", id, on != 0 ? 1 : 0);
}
