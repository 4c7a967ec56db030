// Debug commands over the GPU's diagnostic state, the HD texture session, the internal scale and
// the GTE.
//
// Several sources are empty in this build and the commands still answer in full form: there is
// never an HD texture session (no pack can be opened, so reconfiguring is refused for want of a
// pack root), and the GP0 command ring and every GTE ring hold no records.

#include "debug/cmd_gpu.h"

#include "content/hd_textures.h"
#include "core/gte.h"
#include "core/gte_enhance.h"
#include "debug/debug_commands.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The handlers check their arguments, query or adjust the GPU, renderer, texture or GTE modules,
// and answer with JSON tagged with the request's id. The scale check combines two shared helpers:
// it steps the renderer through a list of levels and hashes VRAM after each one to see whether the
// contents survived. Quad capture takes two commands, one to arm it and a later one to read what
// the guest drew. The GTE listings share a template that sizes the buffers and wraps the entries.
// Hooks supplied by the frontend may be null, and the commands that use them have a fallback.
const char *backend_name(int backend)
{
    return backend == 1 ? "opengl" : (backend == 2 ? "vulkan" : "software");
}

// 64-bit FNV-1a over every VRAM pixel, low byte then high byte, from the CPU copy.
uint64_t vram_hash()
{
    // The sync has to come before the first peek, since the peeks read the CPU copy and would
    // otherwise miss drawing that exists only in the renderer.
    gl_renderer_sync_cpu();
    uint64_t h = 0x14650FB0739D0383ull;
    // Covers 1024 by 512 pixels of two bytes, which is 1048576 hash steps per call. The scale
    // check pays this once per step and twice more for its first and last hash.
    for (uint32_t y = 0; y < 512; ++y) {
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            // Splitting the pixel by value makes the result independent of host byte order: 0x1234
            // feeds 0x34 and then 0x12.
            h = (h ^ (p & 0xFFu)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    }
    return h;
}

// The current scale and the allocation scale of the OpenGL renderer (both 0 without one).
// The scale in use and the highest level of the renderer's dynamic resolution, with the last
// step's duration and kept rectangles.
DynresStats scale_stats(int *current, int *alloc)
{
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    *current = st.current_level;
    *alloc = st.ceiling;
    return st;
}

// A GTE ring listing: the ring's JSON objects embedded as an array.
template <typename Dump>
void gte_listing(int id, size_t per_entry, size_t entry_extra, size_t reply_extra, int count, const char *head,
                 const char *tail_fmt, Dump dump)
{
    // Both buffers are allocated inside the guard because their size follows the requested count.
    // Callers clamp count first, which bounds the product below.
    debug_guarded(id, [&] {
        // With 720 bytes per entry, a count of 64 and 256 extra, this is 46336 bytes. The zero
        // fill leaves a valid empty string if dump writes nothing.
        std::vector<char> entries(per_entry * size_t(count) + entry_extra, '\0');
        const int emitted = dump(entries.data(), entries.size());
        // The reply holds the entries plus the wrapper, so reply_extra has to cover the opening,
        // the head and the tail.
        std::vector<char> reply(entries.size() + reply_extra);
        // The head is pasted directly before the tail, so it must be empty or end in a comma.
        int n = std::snprintf(reply.data(), reply.size(), "{\"id\":%d,\"ok\":true,%s", id, head);
        // The tail is used as a format string and must contain one %d followed by one %s, in that
        // order, to match the arguments passed here.
        n += std::snprintf(reply.data() + n, reply.size() - size_t(n), tail_fmt, emitted, entries.data());
        debug_server_send_line(reply.data());
    });
}

} // namespace

// Reports the HD texture session and, with arguments, switches replacements or dumping or reloads
// the pack. Replies with the session's diagnostics; a configure or reload that fails replies its
// error and the session keeps its previous configuration.
void cmd_hd_textures(int id, const char *line)
{
    // The diagnostics are read before the arguments are acted on, because the pack root and the
    // current dump setting are needed to decide what to do.
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    int32_t replacements = 0, dump = 0;
    // Presence is tracked apart from the value, so an explicit 0 switches a feature off while a
    // missing argument leaves it as it is.
    const bool has_replacements = debug_arg_int(line, "replacements", &replacements) != 0;
    const bool has_dump = debug_arg_int(line, "dump", &dump) != 0;
    const bool reload = debug_arg_int_or(line, "reload", 0) != 0;
    if (has_replacements || has_dump || reload) {
        // The values are checked before anything is changed, so a bad argument has no effect on
        // the session.
        if ((has_replacements && replacements != 0 && replacements != 1) || (has_dump && dump != 0 && dump != 1)) {
            send_error(id, "replacements and dump must be 0 or 1");
            return;
        }
        if (!d.root || !*d.root) {
            send_error(id, "no texture pack is configured; enable the mod and click Play");
            return;
        }
        char err[512] = "";
        if (has_replacements) {
            // The root is copied because d.root points at storage that is not owned here and that
            // reconfiguring might replace while the path is still in use.
            const std::string root = d.root;
            // Without a dump argument, the current dump setting is passed along so that changing
            // replacements does not alter it. The reload argument is looked at only in the other
            // branch.
            if (!gpu_hd_textures_configure(root.c_str(), replacements, has_dump ? dump : d.dump, err, sizeof err)) {
                send_error(id, err);
                return;
            }
        } else {
            if (has_dump) gpu_hd_textures_set_dump_enabled(dump);
            if (reload && !gpu_hd_textures_reload(err, sizeof err)) {
                send_error(id, err);
                return;
            }
        }
        // Read again so that the reply describes the session after the change and d.root is a
        // current pointer.
        gpu_hd_textures_get_diag(&d);
    }
    // Both strings are escaped into bounded buffers before they enter the JSON, and a null pointer
    // is reported as an empty string.
    std::vector<char> root(8192), diagnostic(4096);
    debug_json_escape(d.root ? d.root : "", root.data(), root.size());
    debug_json_escape(d.diagnostic ? d.diagnostic : "", diagnostic.data(), diagnostic.size());
    const int backend = gr_backend();
    const char *name = backend_name(backend);
    DebugText t;
    // The format is reported as 1 only when it is exactly 1, and any other value shows as 2.
    // Replacement support is reported as true only for the OpenGL backend.
    t.add("{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
          "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%" PRIu64,
          id, root.data(), d.active ? "true" : "false", d.replacements ? "true" : "false", d.dump ? "true" : "false",
          d.format == 1 ? 1 : 2, name, backend == 1 ? "true" : "false", d.replacement_count);
    t.add(",\"draw_queries\":%" PRIu64 ",\"matched_draws\":%" PRIu64 ",\"ready_draws\":%" PRIu64
          ",\"applied_draws\":%" PRIu64 ",\"dumped_textures\":%" PRIu64 ",\"pending_dump_sources\":%" PRIu64
          ",\"composition_hits\":%" PRIu64 ",\"composition_builds\":%" PRIu64 ",\"composition_pixels\":%" PRIu64
          ",\"gl_uploads\":%" PRIu64 ",\"gl_evictions\":%" PRIu64 ",\"decoded_images\":%" PRIu64
          ",\"decode_evictions\":%" PRIu64 ",\"decoded_bytes\":%" PRIu64 ",\"diagnostic\":\"%s\"}",
          d.draw_queries, d.matched_draws, d.ready_draws, d.applied_draws, d.dumped_textures, d.pending_dump_sources,
          d.composition_hits, d.composition_builds, d.composition_pixels, d.gl_uploads, d.gl_evictions,
          d.decoded_images, d.decode_evictions, d.decoded_bytes, diagnostic.data());
    debug_server_send_line(t.s.c_str());
}

void cmd_dynres(int id, const char *)
{
    // This text stands as the answer when the frontend supplies no status hook. A hook writes bare
    // members without braces, since the reply format adds them.
    char members[2048] = "\"enabled\":0";
    if (debug_frontend()->dynres_status_json != nullptr) debug_frontend()->dynres_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// Passes the wanted scale to the frontend, with 0 releasing an earlier force. A missing or
// negative scale is refused before the hook is called.
void cmd_dynres_force(int id, const char *line)
{
    int32_t scale = -1;
    if (!debug_arg_int(line, "scale", &scale) || scale < 0) {
        send_error(id, "need scale (0 releases)");
        return;
    }
    // A missing hook yields -1, so it gets the same error reply as a hook that returns a negative
    // level.
    const int level = debug_frontend()->dynres_force != nullptr ? debug_frontend()->dynres_force(scale) : -1;
    if (level < 0) {
        send_error(id, "dynamic resolution is not on");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// Steps through the comma-separated levels in seq, comparing VRAM with its starting hash after
// each, and then returns to the starting level. The comparison is always with the first hash, so
// damage from one step also marks later steps until the contents match again.
void cmd_dynres_check(int id, const char *line)
{
    char seq[256];
    if (json_get_str(line, "seq", seq, sizeof seq) == nullptr) {
        send_error(id, "need seq");
        return;
    }
    int current = 0, alloc = 0;
    scale_stats(&current, &alloc);
    // A ceiling of 1 or less leaves no second level to step to, so the check has nothing to test.
    if (alloc <= 1) {
        send_error(id, "runtime scale steps are not available");
        return;
    }
    // Saved before the loop, because scale_stats overwrites current at every step and this level
    // is needed for the way back.
    const int remembered = current;
    const uint64_t hash0 = vram_hash();
    DebugText steps;
    uint32_t mismatches = 0;
    bool first = true;
    // strtok_r cuts the local buffer in place and skips empty items, so "2,,4" gives 2 and 4. Text
    // that is not a number reaches the step call as 0.
    for (char *save = nullptr, *tok = strtok_r(seq, ",", &save); tok != nullptr; tok = strtok_r(nullptr, ",", &save)) {
        const int to = std::atoi(tok);
        // A refused step does not end the loop; its result is recorded and the VRAM comparison
        // still runs.
        const int ok = gl_renderer_step_internal_scale_now(to);
        // Fetched straight after the step so that the level, duration and rectangle count belong
        // to it. The level shows where the renderer ended up, which may differ from the request.
        const DynresStats st = scale_stats(&current, &alloc);
        const bool same = vram_hash() == hash0;
        if (!same) ++mismatches;
        // The budget limits only the listing. Later steps are still carried out and still counted
        // as mismatches.
        if (steps.s.size() < 3936) {
            steps.add("%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}", first ? "" : ",", to, ok,
                      current, same ? 1 : 0, st.total_ms, st.rects);
            first = false;
        }
    }
    gl_renderer_step_internal_scale_now(remembered);
    // The return step is checked too, so three listed steps can report up to four mismatches.
    if (vram_hash() != hash0) ++mismatches;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016" PRIx64 "\",\"mismatches\":%u,\"restored\":%d,\"steps\":[%s]}",
                          id, hash0, mismatches, remembered, steps.s.c_str());
}

void cmd_gpu_opcodes(int id, const char *)
{
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // Opcodes with a zero count are left out, so an absent key means a count of 0.
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (n == 0) continue;
        out.add("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    out.add("}}");
    debug_server_send_line(out.s.c_str());
}

void cmd_gpu_ring_stats(int id, const char *)
{
    uint32_t first = 0, last = 0;
    gpu_gp0_ring_frame_span(&first, &last);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), first, last);
}

// The frame is required and echoed back. The entries array is a literal empty one, so count agrees
// with it only while the dump call returns 0.
void cmd_gpu_frame_dump(int id, const char *line)
{
    int32_t frame = -1;
    if (!debug_arg_int(line, "frame", &frame) || frame < 0) {
        send_error(id, "missing frame");
        return;
    }
    (void)debug_arg_clamped(line, "count", 8192, 1, 65536);
    // The command ring records nothing, so no record comes back for any frame.
    const int got = gpu_gp0_ring_dump_frame();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%u,\"entries\":[]}", id, frame, got,
                          gpu_gp0_ring_max_words());
}

void cmd_a0_history(int id, const char *)
{
    // This listing's out-of-memory reply has its own spelling.
    try {
        // The text is built inside the try block and sent as its last action, so an allocation
        // failure while building leads to one error reply and not to a second one after partial
        // output.
        DebugText out;
        const uint32_t count = gpu_get_a0_count();
        out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", id, count);
        // The size test runs before each upload is added, so the text can exceed the limit by one
        // entry. A failed lookup also ends the listing early, while count keeps the reported
        // number.
        for (uint32_t i = 0; i < count && out.s.size() < 65036; ++i) {
            uint16_t x = 0, y = 0, w = 0, h = 0;
            uint32_t w0 = 0, w1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
            uint32_t stk[10] = {};
            if (!gpu_get_a0_history(i, &x, &y, &w, &h, &w0, &w1, &words)) break;
            // The results of these two calls are not tested; the locals start at zero so that the
            // members always have a defined value.
            gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
            gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
            out.add("%s{\"i\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%u,"
                    "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
                    "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                    i ? "," : "", i, x, y, w, h, w0, w1, words, func, sp, ra, s1, s2, a0, a1, frame);
            for (int k = 0; k < 10; ++k) out.add("%s\"0x%08X\"", k ? "," : "", stk[k]);
            out.add("]}");
        }
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    } catch (const std::bad_alloc &) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    }
}

// Reports both the number of listed reads and the running total, which may be larger. The frame of
// each read comes from its own accessor, using the same index as the other fields.
void cmd_c0_history(int id, const char *)
{
    debug_guarded(id, [&] {
        DebugText out;
        const uint32_t count = gpu_get_c0_count();
        out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%" PRIu64 ",\"reads\":[", id, count, gpu_get_c0_total());
        for (uint32_t i = 0; i < count && out.s.size() < 65236; ++i) {
            uint16_t x = 0, y = 0, w = 0, h = 0;
            uint32_t func = 0, sp = 0, s1 = 0, w0 = 0, w1 = 0, words = 0;
            if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words)) break;
            out.add("%s{\"i\":%u,\"frame\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
                    i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, w0, w1, words);
        }
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    });
}

// Only arms the capture and confirms it. The quads are fetched later with cmd_get_quads, once the
// guest has drawn.
void cmd_capture_quads(int id, const char *)
{
    if (debug_server_refuse_halted(id)) return; // the quads come from the guest's next drawing
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void cmd_get_quads(int id, const char *)
{
    const GpuShadedQuadRecord *quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // The null test keeps the array empty when no record pointer was supplied, whatever the count
    // says.
    for (int i = 0; i < count && quads != nullptr && out.s.size() < 7936; ++i) {
        const GpuShadedQuadRecord &q = quads[i];
        // Vertices are written as x,y pairs in record order. The mask keeps the low 24 bits of a
        // colour, so 0x2C112233 is printed as 0x112233 and fits the six digits.
        out.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
                q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0] & 0xFFFFFF,
                q.colour[1] & 0xFFFFFF, q.colour[2] & 0xFFFFFF, q.colour[3] & 0xFFFFFF);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_gte_state(int id, const char *)
{
    // Until a CPU state is attached there are no registers to copy, so the command answers with an
    // error.
    if (debug_cpu_ptr == nullptr) {
        send_error(id, "no cpu");
        return;
    }
    uint32_t ctrl[32], data[32];
    // Each copy takes 128 bytes, the size of the local array, so the source must hold at least 32
    // words.
    std::memcpy(ctrl, debug_cpu_ptr->gte_ctrl, sizeof ctrl);
    std::memcpy(data, debug_cpu_ptr->gte_data, sizeof data);
    char buf[2048];
    size_t pos = static_cast<size_t>(
        std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"gte_exec\":%" PRIu64 ",\"gte_ctrl\":", id, gte_get_exec_count()));
    // The helper advances pos, and the next piece is written there. The space left is an unsigned
    // subtraction, so pos must not pass the buffer size.
    append_word_array(buf, sizeof buf, &pos, ctrl, 32);
    pos += static_cast<size_t>(std::snprintf(buf + pos, sizeof buf - pos, ",\"gte_data\":"));
    append_word_array(buf, sizeof buf, &pos, data, 32);
    std::snprintf(buf + pos, sizeof buf - pos, "}");
    debug_server_send_line(buf);
}

void cmd_gte_ring_dump(int id, const char *line)
{
    const int count = debug_arg_clamped(line, "count", 64, 1, 4096);
    const int newest = debug_arg_int_or(line, "newest", 1) != 0 ? 1 : 0;
    // When no frame is given, -1 becomes 0xFFFFFFFF in the cast at the dump call below.
    const int32_t frame = debug_arg_int_or(line, "frame", -1);
    const int offset = std::max(0, debug_arg_int_or(line, "offset", 0));
    int render = debug_arg_int_or(line, "render", -1);
    // Any value other than 0 or 1 is treated like a missing argument.
    if (render != 0 && render != 1) render = -1;
    char head[64];
    std::snprintf(head, sizeof head, "\"total\":%" PRIu64 ",", gte_rtp_ring_total());
    gte_listing(id, 720, 256, 512, count, head, "\"emitted\":%d,\"entries\":[%s]}", [&](char *buf, size_t size) {
        return gte_rtp_ring_dump_json(buf, size, count, newest, static_cast<uint32_t>(frame), offset, render);
    });
}

void cmd_gte_intpl_dump(int id, const char *line)
{
    const int count = debug_arg_clamped(line, "count", 64, 1, 512);
    const int newest = debug_arg_int_or(line, "newest", 1) != 0 ? 1 : 0;
    const int32_t frame = debug_arg_int_or(line, "frame", -1);
    const int offset = std::max(0, debug_arg_int_or(line, "offset", 0));
    char head[96];
    std::snprintf(head, sizeof head, "\"total\":%" PRIu64 ",", gte_intpl_ring_total());
    char tail[64];
    // The doubled percent signs survive this call as single ones. An offset of 8 is written in
    // now, leaving %d and %s for gte_listing to fill.
    std::snprintf(tail, sizeof tail, "\"emitted\":%%d,\"offset\":%d,\"entries\":[%%s]}", offset);
    gte_listing(id, 420, 256, 512, count, head, tail, [&](char *buf, size_t size) {
        return gte_intpl_ring_dump_json(buf, size, count, newest, static_cast<uint32_t>(frame), offset);
    });
}

void cmd_gte_frame_stats(int id, const char *line)
{
    const int frames = debug_arg_clamped(line, "frames", 120, 1, 512);
    // The empty head is valid because the wrapper's own text already ends in a comma.
    gte_listing(id, 96, 256, 384, frames, "", "\"emitted\":%d,\"frames\":[%s]}",
                [&](char *buf, size_t size) { return gte_fstat_dump_json(buf, size, frames); });
}

// Offers neither an offset nor a frame filter; count alone decides how many records are asked for,
// up to 256.
void cmd_gte_latch_dump(int id, const char *line)
{
    const int count = debug_arg_clamped(line, "count", 64, 1, 256);
    char head[64];
    std::snprintf(head, sizeof head, "\"latch_total\":%" PRIu64 ",", gte_latch_total());
    gte_listing(id, 720, 256, 384, count, head, "\"emitted\":%d,\"entries\":[%s]}",
                [&](char *buf, size_t size) { return gte_latch_dump_json(buf, size, count); });
}
