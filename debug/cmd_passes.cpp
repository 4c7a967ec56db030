// Debug commands: render passes, stereo pairs and OpenXR.
//
// The render-pass and stereo statistics come from framegen/render_pass and the renderer's pass
// module (its generations of in-between images and the planner's admission); the stereo and pass
// dumps and the refusal switch act on the renderer.
// OpenXR is not compiled in: its status reads "off" or "not_compiled".

#include "debug/cmd_passes.h"

#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_server.h"
#include "devices/pad_input.h"
#include "framegen/openxr.h"
#include "framegen/render_pass.h"
#include "overlay/slices.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Each handler takes snapshot structs from the owning modules, formats them as a JSON object
// headed by the request id, and sends it. Nothing is kept here between requests, so a reply shows
// the counters as they stand when it is built. Module texts are escaped into local buffers before
// they go between quotes. The stats and control commands for OpenXR end in the same status sender,
// so a control reply shows the state after its change. Both dump commands share one routine that
// checks the request, prepares the folder and only then arms the renderer.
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

// Supplies the braces and the id around xr_status_members, which writes bare members with no comma
// at either end. A member added before or after that call must bring its own comma.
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

// Uses fmt as the format string of each element, so it must hold exactly one conversion that takes
// a double. With "%.6f" the values 1, 0 and -0.5 give [1.000000,0.000000,-0.500000]; an n of 0
// gives [].
void float_array(DebugText &out, const float *v, int n, const char *fmt)
{
    out.add("[");
    for (int i = 0; i < n; ++i) {
        out.add(i ? "," : "");
        out.add(fmt, static_cast<double>(v[i]));
    }
    out.add("]");
}

// Prints the stored integers as they are, without scaling, so fixed-point values reach the client
// raw.
void int_array(DebugText &out, const int32_t *v, int n)
{
    out.add("[");
    for (int i = 0; i < n; ++i) out.add("%s%d", i ? "," : "", v[i]);
    out.add("]");
}

// The last refused attempt as the JSON value of `last_failure`: null while no attempt failed, else
// the attempt, its request and the renderer's begin diagnostics (absent texts print empty).
void last_failure_member(const RenderPassAttempt &a, char *out, size_t size)
{
    // The null pointer is the mark for "no failure", not an empty text: an attempt whose reason is
    // "" is still printed in full.
    if (!a.reason) {
        std::snprintf(out, size, "null");
        return;
    }
    char reason[96], gl_reason[96], resource[96];
    debug_json_escape(a.reason, reason, sizeof reason);
    debug_json_escape(a.gl.reason, gl_reason, sizeof gl_reason);
    debug_json_escape(a.gl.stage, resource, sizeof resource);
    const PassBeginDiag &g = a.gl;
    // The member names are not the field names. In particular requested_w and requested_h carry
    // capture_w and capture_h, while capture_w and capture_h carry interp_w and interp_h.
    // Arguments are matched to the format by position alone, so a new member needs its conversion
    // and its argument at the same place in both lists. The output is cut at size, so the caller's
    // buffer has to hold the longest attempt.
    std::snprintf(out, size,
                  "{\"reason\":\"%s\",\"attempt\":%" PRIu64 ",\"plan\":%" PRIu64 ",\"guest_cycle\":%" PRIu64
                  ",\"status\":%d,\"alpha_q16\":%u,\"struct_size\":%u,"
                  "\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                  "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%d,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},"
                  "\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
                  reason, a.serial, a.plan_serial, a.cycle, a.status, a.argument, a.size, a.x, a.y, a.w, a.h,
                  gl_reason, resource, g.unavailable, g.active, g.open, g.write_slot, g.slot_open, g.slot_promoted,
                  g.scale, g.out_scale, g.source_path, g.wide, g.capture_w, g.capture_h, g.interp_w, g.interp_h,
                  g.slot_rect[0], g.slot_rect[1], g.slot_rect[2], g.slot_rect[3], g.fbo_status, g.gl_error_before,
                  g.gl_error_after);
}

} // namespace

// Joins the pass counters, the last span failure, the renderer's generation counters and the
// planner's admission figures into one object. It is built in pieces: each piece but the last ends
// with a comma, so pieces can be added or moved before the last one without touching their
// neighbours.
void cmd_render_pass_stats(int id, const char *)
{
    RenderPassStats p{};
    render_pass_get_stats(&p);
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    char detail[1152];
    debug_json_escape(p.abort_detail, detail, sizeof detail);
    DebugText out;
    // Several counters are published under other names than their fields: planned is
    // phases_planned, wanted is candidates, refused is plans_none, passes is transactions, aborted
    // is faults and discarded is spans_zero. Search for the field, not the JSON name, when tracing
    // a number back.
    out.add("{\"id\":%d,\"ok\":true,\"plans\":%" PRIu64 ",\"planned\":%" PRIu64 ",\"wanted\":%" PRIu64
            ",\"refused\":%" PRIu64 ",\"passes\":%" PRIu64 ",\"aborted\":%" PRIu64 ",\"discarded\":%" PRIu64
            ",\"watchdog\":%" PRIu64 ",\"vram_leaks\":%" PRIu64 ",\"nesting_repairs\":%" PRIu64
            ",\"device_reads\":%" PRIu64 ",\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
            "\"verify_checks\":%" PRIu64 ",\"verify_mismatch\":%" PRIu64 ",",
            id, p.plans, p.phases_planned, p.candidates, p.plans_none, p.transactions, p.faults, p.spans_zero,
            p.watchdog_overruns, p.vram_leaks, p.aborts_nested, p.device_read_faults, p.last_device_address,
            p.last_device_size, p.verifications, p.verify_mismatches);
    // The names follow the index order of the dropped array: 0 spu, 1 cd, 2 timer, 3 dma, 4 gpu, 5
    // other. Reordering the array's indexes means reordering these names too.
    out.add("\"dropped\":{\"spu\":%" PRIu64 ",\"cd\":%" PRIu64 ",\"timer\":%" PRIu64 ",\"dma\":%" PRIu64
            ",\"gpu\":%" PRIu64 ",\"other\":%" PRIu64 "},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,"
            "\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,"
            "\"guest_cycles_last\":%" PRIu64 ",\"disabled\":%u,",
            p.dropped[0], p.dropped[1], p.dropped[2], p.dropped[3], p.dropped[4], p.dropped[5], p.last_ms, p.avg_ms,
            p.avg_prepare_ms, p.avg_run_ms, p.avg_end_ms, p.avg_restore_ms, p.span_cycles, p.disabled);
    PassGenDiag g{};
    gl_renderer_pass_diag(&g);
    // The call stands in its own statement because it also fills image_bytes. Inside the argument
    // list below, the order of evaluation would be unspecified and image_bytes could be read while
    // still 0.
    uint64_t image_bytes = 0;
    const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
    out.add("\"promotions\":%" PRIu64 ",\"pass_presents\":%" PRIu64 ",\"blended_presents\":%" PRIu64
            ",\"expired\":%" PRIu64 ",\"late_presents\":%" PRIu64 ",\"unmatched_flips\":%" PRIu64
            ",\"early_presents\":%" PRIu64 ",\"cost_us\":%.0f,\"cost_rewarms\":%" PRIu64 ",\"frame_images\":%u,",
            g.promotions, g.presents, g.blended, g.expired, g.late, g.unmatched, g.early, g.cost_us, g.rewarms, g.images);
    // Mixes two kinds of values: the attempt, refusal and span counters come from the snapshot p
    // taken at the top, while the journal count, the reused backups and both status values are
    // asked for at this point.
    out.add("\"journaled\":%" PRIu64 ",\"image_textures\":%u,\"image_bytes\":%" PRIu64 ",\"status\":%d,"
            "\"backups_reused\":%" PRIu64 ",\"pass_attempts\":%" PRIu64 ",\"argument_refused\":%" PRIu64
            ",\"status_refused\":%" PRIu64 ",\"begin_refused\":%" PRIu64 ",\"checkpoint_refused\":%" PRIu64
            ",\"spans\":%" PRIu64 ",\"span_failures\":%" PRIu64 ",\"local_views\":%" PRIu64
            ",\"local_attempts\":%" PRIu64 ",\"local_status\":%d,",
            gl_renderer_pass_journaled(), image_textures, image_bytes, psx_mod_render_pass_status(),
            gl_renderer_pass_backups_reused(), p.attempts, p.refused_arguments, p.refused_status, p.gl_begin_failures,
            p.checkpoint_failures, p.spans_run, p.spans_refused, p.local_views, p.local_view_requests,
            psx_mod_render_local_view_status());
    PassPlanDiag a{};
    gl_renderer_pass_plan_diag(&a);
    // The planner's figures repeat names of the outer object such as plans, wanted and planned, so
    // they go into a nested object to keep the keys distinct.
    out.add("\"admission\":{\"plans\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"zero_credit_refusals\":%" PRIu64
            ",\"idle_ms\":%.3f,\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,"
            "\"spare_ms\":%.3f,\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,"
            "\"planned\":%u},",
            a.plans, a.host_frame, a.refused_budget, a.idle_ms, a.present_ms, a.pass_ms, a.present_cost2_ms,
            a.available_ms, a.interval_ms, a.cost_ms, a.budget_ms, a.candidates, a.planned);
    char failure[2048];
    last_failure_member(p.last_refused, failure, sizeof failure);
    // last_failure_member writes a whole JSON value, either null or an object, so it is inserted
    // without quotes.
    out.add("\"last_failure\":%s,", failure);
    // The final "}}" closes span_fail first and then the reply itself, so a new top-level member
    // has to go before this piece.
    out.add("\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
            "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%" PRIu64 "}}",
            detail, f.code, f.pc, f.start, f.end, f.ra, f.stray, f.insns);
    debug_server_send_line(out.s.c_str());
}

void cmd_openxr_stats(int id, const char *)
{
    send_xr_stats(id);
}

// The object goes out in four sends: the head, one per eye, and the closing "]}". Only together do
// they form complete JSON, so nothing may return early or send anything else once the head is out.
void cmd_openxr_views(int id, const char *)
{
    OpenXRStatus s;
    // One snapshot serves the head and both eyes, so the poses and the pair id printed with them
    // come from the same call.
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
    // One variable serves both arguments. This works because each condition reads v only after
    // debug_arg_int has reported that it found that argument.
    int32_t v = 0;
    // Recentring comes first and is not undone if the enable request below is refused: a request
    // with both can recentre and still get an error reply.
    if (debug_arg_int(line, "recenter", &v) && v != 0) psx_mod_openxr_recenter();
    // A missing or negative enable leaves the setting alone, so {"enable":-1} simply returns the
    // status. Zero switches off and any positive number switches on.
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
    // Pairs are printed in index order, 0 then 1. The last member, p1_source, is not part of the
    // input snapshot: it asks the pad input module whether a controller source is present for
    // index 0.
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
    // The size has to be set after the clearing above, which would otherwise wipe it, and before
    // the call below, which receives the struct.
    h.size = OPENXR_HANDS_SIZE;
    // On a false result nothing from h is printed; the client gets an error instead of a snapshot
    // of zeros.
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
    // The nesting mirrors the array: an outer list of two hands, each a list of two poses, as in
    // [[{..},{..}],[{..},{..}]]. The index is the only thing that identifies a hand or a pose.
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
    StereoStats st{};
    render_stereo_get_stats(&st);
    StereoDiag d{};
    gl_renderer_stereo_diag(&d);
    char reason[96], failed[96];
    // A null reason prints as an empty string, so both reason members here are JSON strings in
    // each reply. That differs from last_failure in the render pass statistics, which is null or
    // an object.
    debug_json_escape(st.reason ? st.reason : "", reason, sizeof reason);
    debug_json_escape(st.failed_reason ? st.failed_reason : "", failed, sizeof failed);
    DebugText out;
    // The eye hashes are sent as quoted text of 16 hex digits because many JSON readers hold
    // numbers as doubles, which cannot represent each 64-bit value exactly. Some names differ from
    // the fields: attempts is requested, pairs is published and shed is skipped.
    out.add("{\"id\":%d,\"ok\":true,\"attempts\":%" PRIu64 ",\"pairs\":%" PRIu64 ",\"refused\":%" PRIu64
            ",\"failed\":%" PRIu64 ",\"shed\":%" PRIu64 ",\"status\":%d,\"last_pair_id\":%" PRIu64
            ",\"last_guest_cycle\":%" PRIu64 ",\"eye_cycles\":[%" PRIu64 ",%" PRIu64 "],\"eye_hashes\":[\"%016" PRIx64
            "\",\"%016" PRIx64 "\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,\"last_failure\":\"%s\","
            "\"last_failed_attempt\":%" PRIu64 ",\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
            "\"retained_pair_id\":%" PRIu64 ",\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
            id, st.requested, st.published, st.refused, st.failed, st.skipped, psx_mod_render_stereo_status(),
            st.last_pair, st.last_cycle, st.eye_cycle[0], st.eye_cycle[1], st.eye_hash[0], st.eye_hash[1],
            st.eye_view[0].x, st.eye_view[0].y, st.eye_view[0].z, st.eye_view[1].x, st.eye_view[1].y,
            st.eye_view[1].z, st.eye, reason, st.failed_pair, st.failed_eye, failed, st.failed_last_published,
            st.last_ms, st.avg_ms);
    out.add("\"published\":{\"valid\":%d,\"pair_id\":%" PRIu64 ",\"guest_cycle\":%" PRIu64
            ",\"width\":%d,\"height\":%d,\"staged_mask\":%d,\"mode\":%d,\"presents\":%" PRIu64 "},\"captures\":[",
            d.published, d.pair, d.cycle, d.width, d.height, d.staged_mask, d.mode, d.presents);
    StereoCapture caps[100];
    // The limit passed here must not exceed the length of caps. It equals the largest count that
    // arm_dump accepts for a stereo dump.
    const int n = gl_renderer_stereo_capture_records(caps, 100);
    for (int i = 0; i < n; ++i)
        out.add("%s{\"pair_id\":%" PRIu64 ",\"guest_cycle\":%" PRIu64 ",\"width\":%d,\"height\":%d}", i ? "," : "",
                caps[i].pair, caps[i].cycle, caps[i].width, caps[i].height);
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

// Arms a dump from a request: its folder is a folder inside the diagnostics folder like every other
// file a request names (absolute names and ".." are refused), made on demand; the reply names it.
void arm_dump(int id, const char *line, bool stereo)
{
    char path[400];
    if (json_get_str(line, "path", path, sizeof path) == nullptr) {
        send_error(id, "missing path");
        return;
    }
    // Without a count one frame or pair is dumped. The 1..100 range binds stereo dumps only; a
    // render pass dump hands its count to the renderer as given, zero and negative numbers
    // included.
    const int32_t count = debug_arg_int_or(line, "count", 1);
    if (stereo && (count < 1 || count > 100)) {
        send_error(id, "count must be 1..100");
        return;
    }
    char folder[512];
    std::error_code ec;
    // The overload with an error code reports failure through ec instead of throwing. A folder
    // that already exists is no error, so a second dump may name the same one.
    if (debug_diag_path(path, folder, sizeof folder)) std::filesystem::create_directories(folder, ec);
    if (!folder[0] || ec) {
        send_error(id, "path must name a folder inside diagnostics/");
        return;
    }
    // A count of zero or less skips this test, so such a render pass request goes through even
    // while the guest is halted. When the test refuses, the command ends here with nothing armed,
    // though the folder has already been created.
    if (count > 0 && debug_server_refuse_halted(id)) return; // frames still to come are dumped
    if (stereo) gl_renderer_stereo_dump_arm(folder, count);
    else gl_renderer_pass_dump_arm(folder, count);
    // Twice the size of folder: 511 characters that each need a backslash take 1022 bytes plus the
    // terminator, which fits in 1024.
    char quoted[1024];
    debug_json_escape(folder, quoted, sizeof quoted);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"folder\":\"%s\"}", id, count, quoted);
}

void cmd_stereo_dump(int id, const char *line) { arm_dump(id, line, true); }

void cmd_render_pass_dump(int id, const char *line) { arm_dump(id, line, false); }

void cmd_render_pass_refuse(int id, const char *line)
{
    // A request without "on" switches the refusal on, so switching it off takes an explicit
    // "on":0. The reply prints the value the renderer returned rather than the one requested, and
    // the status is read after the switch.
    const int32_t on = gl_renderer_pass_force_refuse(debug_arg_int_or(line, "on", 1) != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on,
                          psx_mod_render_pass_status());
}
