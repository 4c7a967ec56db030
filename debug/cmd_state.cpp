// Debug commands: CPU, memory, GPU state and PGXP.
//
// Reads the bound CPU context and the interrupt controller, reads and pokes guest memory, reports
// the GPU's display and drawing state, switches the precise-geometry machinery and reads back what
// the server records per frame (the frame counter, the fingerprint ring, the read-watch records).
//
// Memory reads go through the guest read path at every address: device registers answer as the
// guest would read them, with the same side effects.
//
// The PGXP commands read PGXP's switches, statistics and rings (the store ring, the GPU's triangle
// records, the precise-word misses) and its shadows; pgxp's depth members are the OpenGL
// renderer's (its depth-buffer switch; it has no PGXP depth pass yet, so its depth and seam
// counters and depth-clear reasons stay 0). host_profile answers for a platform without a host
// sampler.

#include "debug/cmd_state.h"

#include "core/gte_enhance.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/frame_records.h"
#include "debug/phase_sampler.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns snapshots of the machine, or records kept for each frame, into JSON replies marked with
// the request id. Recording takes two steps: cmd_record_frame arms a frame, the guest runs it, and
// the two dump commands then page through the records. The PGXP ring commands share a scheme in
// which a record's sequence modulo the ring's capacity gives its slot, and the newest matching
// records are listed oldest first. Commands that change state apply their arguments before
// reporting, so their replies describe the result.
const char *access_kind(uint8_t kind)
{
    // The recorder's kind number is the index. cmd_record_frame_dump filters by the same numbers,
    // so a client asking for "mmior" passes kind 3. Numbers from 5 up print as "?".
    static const char *const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

} // namespace

void cmd_frame(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 "}", id, s_frame_count);
}

void cmd_frame_fingerprint(int id, const char *line)
{
    int32_t reset = 0;
    // Arming replaces the listing: a non-zero flag ends the command here and the other arguments
    // are not read. A flag of 0 counts as not given and the ring is listed as usual.
    if (debug_arg_int(line, "reset_on_load", &reset) && reset != 0) {
        frame_records_fp_arm_reset_on_load();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const int32_t count = debug_arg_clamped(line, "count", 1024, 1, 32768);
    const int32_t lo = debug_arg_int_or(line, "frame_lo", -1);
    const int32_t hi = debug_arg_int_or(line, "frame_hi", -1);
    const uint64_t total = frame_records_fp_total();
    // Until the ring has filled once, the entries occupy slots 0 to total - 1. After that every
    // slot is in use and the head, the next slot to be overwritten, holds the oldest entry. The
    // walk starts there, so both cases run from oldest to newest.
    const uint32_t available = total < FRAME_FP_RING_SIZE ? static_cast<uint32_t>(total) : FRAME_FP_RING_SIZE;
    const uint32_t start = total < FRAME_FP_RING_SIZE ? 0 : frame_records_fp_head();
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%u,\"entries\":[", id, total, available);
    int32_t listed = 0;
    // The walk stops at count matches counted from the oldest end, so a small count gives the
    // earliest entries and not the latest. To reach recent frames, raise frame_lo.
    for (uint32_t i = 0; i < available && listed < count; ++i) {
        FrameFingerprintEntry e;
        if (!frame_records_fp_get((start + i) % FRAME_FP_RING_SIZE, &e)) continue;
        // Both frame bounds are inclusive, and a negative bound is off. Testing the sign first
        // matters because the cast would turn -1 into the largest unsigned frame number, and this
        // test would then reject nearly everything.
        if (lo >= 0 && e.frame < static_cast<uint32_t>(lo)) continue;
        if (hi >= 0 && e.frame > static_cast<uint32_t>(hi)) continue;
        out.add("%s{\"frame\":%u,\"wr\":\"0x%016" PRIx64 "\",\"pc\":\"0x%016" PRIx64 "\",\"wc\":%" PRIu64
                ",\"ws\":\"0x%016" PRIx64 "\",\"mmio\":\"0x%016" PRIx64 "\",\"mc\":%" PRIu64 ",\"sp\":\"0x%016" PRIx64
                "\",\"sc\":%" PRIu64 ",\"qc\":%" PRIu64 ",\"cyc\":%" PRIu64 "}",
                listed ? "," : "", e.frame, e.fp.wr, e.fp.pc, e.fp.wc, e.fp.ws, e.fp.mmio, e.fp.mc, e.fp.sp, e.fp.sc,
                e.fp.qc, e.cycle);
        // Counts accepted entries and not slots visited. It also decides the comma, so skipped
        // entries leave no stray separator.
        ++listed;
    }
    out.add("]}\n");
    debug_server_send_line(out.s.c_str());
}

void cmd_record_frame(int id, const char *line)
{
    int32_t frame = debug_arg_int_or(line, "frame", -1);
    // Reduces every negative request to -1, so the recorder and the "armed_frame" member see a
    // single value for it. Such a request also passes the halt check below, which applies only
    // when a real frame is asked for.
    if (frame < 0) frame = -1;
    if (frame >= 0 && debug_server_refuse_halted(id)) return; // the frame's accesses are recorded as it runs
    frame_records_read_watch_record_frame(frame);
    // Returning "cur_frame" with the armed frame lets the client see how far off the recording is
    // before it asks for a dump.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%d,\"cur_frame\":%" PRIu64 "}", id, frame,
                          s_frame_count);
}

void cmd_record_frame_dump(int id, const char *line)
{
    int32_t offset = debug_arg_int_or(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t count = debug_arg_clamped(line, "count", 1500, 1, 4000);
    const int32_t kind = debug_arg_int_or(line, "kind", -1);
    const FrameAccessRecord *recs = frame_records_read_watch_records();
    const uint32_t total = frame_records_read_watch_count();
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRId64 ",\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
            frame_records_read_watch_frame(), total, frame_records_read_watch_overflow(), offset);
    int32_t listed = 0;
    // The offset is a position in the full record list, applied before the kind filter. Because
    // "i" reports that same position, the next page starts at the last "i" plus 1. With kinds 0,
    // 3, 0, 3, 3, filter 3 and count 2, the reply lists 1 and 3, and the next offset is 4.
    for (uint32_t i = static_cast<uint32_t>(offset); i < total && listed < count; ++i) {
        const FrameAccessRecord &r = recs[i];
        if (kind >= 0 && r.kind != kind) continue;
        out.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"cyc\":%" PRIu64 "}",
                listed ? "," : "", i, access_kind(r.kind), r.addr, r.val, r.pc, r.ra, r.cyc);
        ++listed;
    }
    out.add("]}\n");
    debug_server_send_line(out.s.c_str());
}

void cmd_record_reads_dump(int id, const char *line)
{
    int32_t offset = debug_arg_int_or(line, "offset", 0);
    // Any offset below 1 means start at the first match.
    if (offset < 1) offset = 0;
    const int32_t count = debug_arg_clamped(line, "count", 1500, 1, 4000);
    const FrameAccessRecord *recs = frame_records_read_watch_records();
    const uint32_t total = frame_records_read_watch_count();
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRId64 ",\"total\":%u,\"offset\":%d,\"entries\":[", id,
            frame_records_read_watch_frame(), total, offset);
    int32_t skipped = 0, listed = 0;
    for (uint32_t i = 0; i < total && listed < count; ++i) {
        const FrameAccessRecord &r = recs[i];
        // Kind 3 is the one access_kind names "mmior". RAM reads, kind 4, do not appear here;
        // cmd_record_frame_dump lists them with its kind argument.
        if (r.kind != 3) continue;
        // Unlike in cmd_record_frame_dump, the offset counts matching reads and not positions in
        // the record list. With kinds 0, 3, 0, 3, 3 an offset of 2 passes over records 1 and 3 and
        // starts at 4. The next page therefore begins at the offset plus the number of entries
        // received, and "i" must not be used for it.
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        out.add("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "", i, r.addr,
                r.val, r.pc);
        ++listed;
    }
    out.add("]}\n");
    debug_server_send_line(out.s.c_str());
}

void cmd_get_registers(int id, const char *)
{
    const CPUState *cpu = debug_cpu_ptr;
    // The context pointer is null while no CPU is bound, so this test has to come before any
    // register is read.
    if (cpu == nullptr) {
        send_error(id, "no cpu");
        return;
    }
    char gpr[512];
    size_t pos = 0;
    // The array text goes into the reply through an unquoted %s, so what is built here must be a
    // complete JSON array, brackets included.
    append_word_array(gpr, sizeof gpr, &pos, cpu->gpr, 32);
    // i_stat and i_mask come from the interrupt controller and not from the CPU context. Reading
    // them beside cop0_sr and cop0_cause shows whether a pending interrupt is held back by the
    // controller or by the CPU.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"gpr\":%s,\"hi\":\"0x%08X\",\"lo\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
                          "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                          id, s_frame_count, gpr, cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE],
                          cpu->cop0[PSX_COP0_EPC], i_stat, i_mask, cpu->pc);
}

void cmd_read_ram(int id, const char *line)
{
    uint32_t addr = 0;
    if (!debug_arg_hex(line, "addr", 32, &addr)) {
        send_error(id, "missing addr");
        return;
    }
    // The length is limited to the size of guest RAM, but the start address is not restricted. A
    // range may therefore run into device registers, and each byte of it is then a separate guest
    // read with its side effects.
    const int32_t len = debug_arg_clamped(line, "len", 1, 1, static_cast<int32_t>(g_psx_ram_size));
    std::string hex;
    // Two characters per byte are reserved up front and filled by index, so the string does not
    // grow inside the loop.
    hex.resize(static_cast<size_t>(len) * 2);
    static const char digits[] = "0123456789abcdef";
    for (int32_t i = 0; i < len; ++i) {
        const uint8_t b = psx_read_byte(addr + static_cast<uint32_t>(i));
        // The high nibble goes first, so the text reads in memory order: a byte of 0xA5 becomes
        // "a5".
        hex[2 * static_cast<size_t>(i)] = digits[b >> 4];
        hex[2 * static_cast<size_t>(i) + 1] = digits[b & 15];
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, addr, len,
                          hex.c_str());
}

void cmd_write_ram(int id, const char *line)
{
    uint32_t addr = 0, val = 0;
    // Both arguments are checked before the write, so a request that lacks one leaves memory as it
    // was.
    if (!debug_arg_hex(line, "addr", 32, &addr)) {
        send_error(id, "missing addr");
        return;
    }
    if (!debug_arg_hex(line, "val", 32, &val)) {
        send_error(id, "missing val");
        return;
    }
    // One byte is written per request and higher bits of the value are dropped: 0x1234 stores
    // 0x34. A wider value needs one request per byte, in the guest's little-endian order.
    psx_host_write_byte(addr, static_cast<uint8_t>(val));
    send_ok(id);
}

void cmd_gpu_state(int id, const char *)
{
    // The reply gathers several snapshots, each cleared before its getter is called, so a field
    // that a getter leaves alone prints as zero and not as stack contents.
    GpuDisplayInfo d;
    std::memset(&d, 0, sizeof d);
    gpu_get_display_info(&d);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawAreaRecord area;
    std::memset(&area, 0, sizeof area);
    gpu_get_draw_area(&area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    WidescreenDebugInfo ws;
    std::memset(&ws, 0, sizeof ws);
    gpu_ws_get_debug(&ws);
    // Arguments match the format by position across some seventy members, so additions must go at
    // the same place in both. Several arrays are spread over named members: ws.view supplies the
    // left and right edges, the shift and the two paddings, and ws.cone[0] to ws.cone[7] supply
    // the eight aspect_cone counters from "calls" to "queue_reject". "depth" is derived from
    // "depth24", giving 24 when it is set and 15 otherwise.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%" PRIu64 ",\"gp0_nop\":%" PRIu64 ",\"gp0_fill\":%" PRIu64
        ",\"gp0_draw\":%" PRIu64 ",\"gp0_env\":%" PRIu64 ",\"gp0_copy\":%" PRIu64 ",\"draw_area\":[%d,%d,%d,%d],"
        "\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},"
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
        "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%" PRIu64 ","
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,"
        "\"candidates\":%" PRIu64 ",\"transforms\":%" PRIu64 "},\"aspect_cone\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64
        ",\"vanilla_keep\":%" PRIu64 ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64 ",\"hysteresis_keep\":%" PRIu64
        ",\"outside_reject\":%" PRIu64 ",\"queue_reject\":%" PRIu64 ",\"queue_highwater\":[%u,%u,%u]},"
        "\"terrain_angle\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64 ",\"max_vanilla\":%u,\"max_widened\":%u},"
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%d,\"rects\":%d,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,"
        "\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%d,\"evaluations\":%d,\"short_frames\":%d}}}",
        id, d.x, d.y, d.width, d.visible_height, d.v_center_offset, d.depth24 ? 24 : 15, d.depth24, d.display_off, x1,
        x2, y1, y2, hres1, hres2, gpu_read_gpustat(), gpu_get_gp0_count(), nop, fill, draw, env, copy, area.left,
        area.top, area.right, area.bottom, area.offset_x, area.offset_y, split, left_age, right_age,
        ws.ratio_configured, ws.ratio_active, ws.game_mode, ws.native43, ws.x_margin, ws.activation_margin, ws.xnum,
        ws.xden, ws.mode, ws.nw_extra, ws.view_anchor_active, ws.view[0], ws.view[1], ws.view[2], ws.view[3], ws.view[4],
        ws.bg2d_generation, ws.host_frame, ws.last_tag_stamp, ws.last_3d_stamp, ws.gte_prev_verts,
        ws.sust_world3d_stamp, ws.ovh_prev, ws.sust_ovh_stamp, ws.auto_ui_squash, ws.auto_ui_in_place, ws.hud_dense,
        ws.prepass_rank, ws.hud_candidates, ws.hud_transforms, ws.cone[0], ws.cone[1], ws.cone[2], ws.cone[3], ws.cone[4],
        ws.cone[5], ws.cone[6], ws.cone[7], ws.queue_high_water[0], ws.queue_high_water[1], ws.queue_high_water[2],
        ws.angle_calls, ws.angle_identities, ws.angle_max_vanilla, ws.angle_max_widened, ws.bdx_latch,
        ws.bdx_eval_frame, ws.bdx_rects, ws.bdx_coverage, ws.bdx_uncovered, ws.bdx_x_min, ws.bdx_x_max,
        ws.bdx_uncovered, ws.bdx_canon_pct, ws.bdx_left_pct, ws.bdx_right_pct, ws.bdx_last_verdict, ws.bdx_evaluations,
        ws.bdx_verdicts);
}

namespace {

// The PGXP member list of geom_correction and pgxp: its switches.
void pgxp_members(DebugText &out)
{
    // Emits members without braces and without a comma at either end. cmd_geom_correction opens an
    // object just before the call and cmd_pgxp puts the comma there, while both start what follows
    // with one.
    out.add("\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%d,"
            "\"culling\":%d",
            pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
            pgxp_preserve_projection(), pgxp_culling());
}

// Starts the reply of a ring listing: the sequences of the newest records (of total written into
// capacity slots) that keep(seq) accepts, at most count, oldest first, and the members total, count
// and the opening of the list. False after answering "oom" when the sequences cannot be held.
template <typename Keep>
bool ring_listing(int id, const char *list, uint64_t total, uint32_t capacity, int32_t count, Keep keep,
                  std::vector<uint64_t> *kept, DebugText *out)
{
    // Never more than what the ring still holds, so keep is not called for an overwritten
    // sequence. An empty ring gives 0, and then neither the ring pointer nor the modulo by
    // capacity is used.
    const uint64_t scan = total < capacity ? total : capacity;
    try {
        // Reserving for the full count here means the pushes below do not allocate, which confines
        // the memory failure for the sequence list to this one place. After false the caller must
        // return without sending, because the error reply has already gone out.
        kept->reserve(static_cast<size_t>(count));
    } catch (...) {
        send_error(id, "oom");
        return false;
    }
    for (uint64_t i = 0; i < scan && kept->size() < static_cast<size_t>(count); ++i) {
        // The scan runs from the newest record backwards so that a count limit keeps the latest
        // matches. With total 10, capacity 4 and count 2, and every record accepted, it collects 9
        // and 8, which the reversal turns into 8 and 9.
        const uint64_t seq = total - 1 - i;
        if (keep(seq)) kept->push_back(seq);
    }
    std::reverse(kept->begin(), kept->end());
    out->add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%zu,\"%s\":[", id, total, kept->size(), list);
    return true;
}

// A triangle record of the ring in the GPU's layout.
GpuPgxpTriangle triangle_at(const PgxpTriangleRecord *ring, uint32_t capacity, uint64_t seq)
{
    GpuPgxpTriangle t;
    // Copies the bytes across because the two record types are separate declarations of one
    // layout. Their fields must stay in the same order and size; a change to one alone would shift
    // every value read from here on.
    std::memcpy(&t, &ring[seq % capacity], sizeof t);
    return t;
}

// The signed-integer view of a float's bits.
int32_t float_bits(float f)
{
    int32_t bits;
    // Copying the bits is the well-defined way to view a float as an integer. It lets the reply
    // carry the exact value where decimal text could round it: 1.0f becomes 1065353216.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

void cmd_geom_correction(int id, const char *)
{
    uint32_t lookups = 0, hits = 0, stale = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    uint64_t calls = 0, thits = 0, off = 0, no_source = 0, misses = 0;
    gpu_texture_correction_stats(&calls, &thits, &off, &no_source, &misses);
    PgxpStats st;
    pgxp_get_stats(&st);
    const uint64_t *c = st.counter;
    DebugText out;
    // The misses are split by cause. In "texcorr" the attempts stand beside the armed count and
    // three reasons for not correcting. For the geometry lookups, "miss_unrecorded" prints the
    // value that the getter returns as stale.
    out.add("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
            "\"perspective_triangles\":%d,\"texcorr\":{\"attempts\":%" PRIu64 ",\"armed\":%" PRIu64
            ",\"no_correction\":%" PRIu64 ",\"no_source\":%" PRIu64 ",\"no_depth\":%" PRIu64 "},\"lookups\":%u,"
            "\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{",
            id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
            gpu_texture_correction_hits(), calls, thits, off, no_source, misses, lookups, stale, ambiguous);
    pgxp_members(out);
    // The counters in the order PGXP keeps them, the precise-word loads grouped under "word".
    static const char *const names[PGXP_STAT_WORD_LOADS] = {
        "lookups", "dataflow_hit", "fallback_hit", "native", "value_mismatch", "trunc_reject", "tolerance_reject",
        "depth_only", "w_valid", "produced", "swc2_stores", "ppp_produced", "ppp_window_fallback", "tri_precise",
        "tri_mixed", "tri_native", "rect_bypass", "rect_partial", "nclip_precise", "nclip_disagree", "nclip_corrected"};
    // The table is sized by PGXP_STAT_WORD_LOADS and printed by index, so its order must follow
    // the counter enumeration. Too many names fail to compile, but too few leave null pointers at
    // the end that would reach %s.
    for (int i = 0; i < PGXP_STAT_WORD_LOADS; ++i) out.add(",\"%s\":%" PRIu64, names[i], c[i]);
    // These six are addressed by their enumerators and not by position, so the order within "word"
    // does not depend on how PGXP numbers them. The last three braces close "word", "pgxp" and the
    // reply.
    out.add(",\"word\":{\"lookups\":%" PRIu64 ",\"hit\":%" PRIu64 ",\"untracked\":%" PRIu64 ",\"mismatch\":%" PRIu64
            ",\"partial\":%" PRIu64 ",\"no_z\":%" PRIu64 "}}}",
            c[PGXP_STAT_WORD_LOADS], c[PGXP_STAT_WORD_LOADS_DEPTH], c[PGXP_STAT_WORD_MISS_STALE],
            c[PGXP_STAT_WORD_MISS_WORD], c[PGXP_STAT_WORD_MISS_XY], c[PGXP_STAT_WORD_MISS_DEPTH]);
    debug_server_send_line(out.s.c_str());
}

void cmd_pgxp(int id, const char *line)
{
    int32_t v = 0;
    const int geometry_before = gte_geometry_correction_enabled();
    // An absent or negative argument leaves a switch alone, zero turns it off and a positive
    // number turns it on. The variable v is shared by the switches, but it is tested only after
    // debug_arg_int reports success, so a value from an earlier argument is not reused.
    if (debug_arg_int(line, "geometry", &v) && v >= 0) gte_geometry_correction_set(v != 0);
    if (debug_arg_int(line, "texture", &v) && v >= 0) {
        gpu_texture_correction_set(v != 0);
    } else if (gte_geometry_correction_enabled() != geometry_before) {
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    }
    if (debug_arg_int(line, "cpu_mode", &v) && v >= 0) pgxp_set_cpu_mode(v != 0);
    if (debug_arg_int(line, "position_fallback", &v) && v >= 0) pgxp_set_position_fallback(v != 0);
    if (debug_arg_int(line, "preserve_projection", &v) && v >= 0) pgxp_set_preserve_projection(v != 0);
    if (debug_arg_int(line, "culling", &v) && v >= 0) pgxp_set_culling(v != 0);
    double tolerance = 0;
    // No negative value stands for "leave alone" here: a tolerance that is present goes to the
    // setter as given, and leaving it out keeps the old one.
    if (debug_arg_real(line, "tolerance", &tolerance)) pgxp_set_tolerance(static_cast<float>(tolerance));
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,", id);
    // The switches are read back through their getters after the changes, so the reply shows the
    // state in force. A request without arguments changes nothing and serves as a query.
    pgxp_members(out);
    uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0, reasons[5] = {0, 0, 0, 0, 0};
    gl_renderer_pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    out.add(",\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%" PRIu64 ",\"depth_clears\":%" PRIu64
            ",\"seam_tris\":%" PRIu64 ",\"depth_clear_reasons\":{\"config\":%" PRIu64 ",\"area\":%" PRIu64
            ",\"fill\":%" PRIu64 ",\"threshold\":%" PRIu64 ",\"present\":%" PRIu64 "}}",
            pgxp_test_suppress_depth(), pgxp_test_active(), gl_renderer_get_pgxp_depth(), depth_tris, depth_clears,
            seam_tris, reasons[0], reasons[1], reasons[2], reasons[3], reasons[4]);
    debug_server_send_line(out.s.c_str());
}

void cmd_pgxp_tri_ring(int id, const char *line)
{
    const int32_t frame = debug_arg_int_or(line, "frame", -1);
    const int32_t pass = debug_arg_int_or(line, "pass", -1);
    // The presence of the "x0" key is what turns the area filter on. Giving just y0, x1 or y1 has
    // no effect, while x0 alone filters with the other three bounds at their defaults.
    const bool area = std::strstr(line, "\"x0\"") != nullptr;
    const int32_t x0 = debug_arg_int_or(line, "x0", -2048), y0 = debug_arg_int_or(line, "y0", -2048);
    const int32_t x1 = debug_arg_int_or(line, "x1", 2047), y1 = debug_arg_int_or(line, "y1", 2047);
    const int32_t count = debug_arg_clamped(line, "count", 4096, 1, 16384);
    const PgxpTriangleRecord *ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &capacity);
    auto keep = [&](uint64_t seq) {
        const GpuPgxpTriangle t = triangle_at(ring, capacity, seq);
        if (frame >= 0 && t.frame != static_cast<uint32_t>(frame)) return false;
        if (pass >= 0 && t.trace != static_cast<uint8_t>(pass)) return false;
        if (!area) return true;
        // One vertex inside the box, edges included, is enough to keep a triangle. A triangle that
        // covers the box without having a corner in it is not listed.
        for (const GpuPgxpVertex &v : t.v)
            if (v.native_x >= x0 && v.native_x <= x1 && v.native_y >= y0 && v.native_y <= y1) return true;
        return false;
    };
    std::vector<uint64_t> kept;
    DebugText out;
    if (!ring_listing(id, "tris", total, capacity, count, keep, &kept, &out)) return;
    for (size_t n = 0; n < kept.size(); ++n) {
        const GpuPgxpTriangle t = triangle_at(ring, capacity, kept[n]);
        out.add("%s{\"seq\":%" PRIu64 ",\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", n ? "," : "",
                t.sequence, t.frame, t.packet, t.opcode, t.trace);
        for (int k = 0; k < 3; ++k) {
            const GpuPgxpVertex &v = t.v[k];
            // A vertex is sent as a bare array to keep long listings short: source, packet word,
            // native x and y, precise x and y as float bits, flags and depth. Clients read it by
            // position, so new fields belong at the end.
            out.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", k ? "," : "", v.source, v.word, v.native_x, v.native_y,
                    float_bits(v.x), float_bits(v.y), v.flags, v.depth);
        }
        out.add("]}");
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_pgxp_store_ring(int id, const char *line)
{
    const PgxpStoreRecord *ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    // Without an allocated ring there is no capacity to take a modulo by, and the client gets an
    // explicit error in place of an empty list that would look like no stores.
    if (ring == nullptr || capacity == 0) {
        send_error(id, "pgxp store ring not allocated (engine never armed)");
        return;
    }
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    debug_arg_hex(line, "addr_lo", 32, &lo);
    debug_arg_hex(line, "addr_hi", 32, &hi);
    // Whether a pc was given is kept apart from its value, so a search for pc 0 is possible.
    const bool by_pc = debug_arg_hex(line, "pc", 32, &pc) != 0;
    const int32_t frame = debug_arg_int_or(line, "frame", -1);
    const int32_t count = debug_arg_clamped(line, "count", 1024, 1, 65536);
    auto keep = [&](uint64_t seq) {
        const PgxpStoreRecord &r = ring[seq % capacity];
        // The address range includes addr_lo and excludes addr_hi: 0x80010000 to 0x80010004
        // matches one word. Addresses are compared exactly as recorded, with no folding of the
        // guest's mirrored segments.
        return (frame < 0 || r.trace_frame == static_cast<uint32_t>(frame)) && r.address >= lo && r.address < hi &&
               (!by_pc || r.trace_pc == pc);
    };
    std::vector<uint64_t> kept;
    DebugText out;
    if (!ring_listing(id, "stores", total, capacity, count, keep, &kept, &out)) return;
    for (size_t n = 0; n < kept.size(); ++n) {
        const PgxpStoreRecord &r = ring[kept[n] % capacity];
        out.add("%s{\"seq\":%" PRIu64 ",\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                n ? "," : "", r.sequence, r.trace_frame, r.trace_pc, r.address, r.value, r.opcode, r.source,
                r.source_current, r.source_flags, r.shadow_flags, r.shadow_x, r.shadow_y);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_pgxp_shadow(int id, const char *line)
{
    char space[16] = "";
    json_get_str(line, "space", space, sizeof space);
    // The space selects the shadow table: 1 for "gpr", 2 for "gte", and 0, memory, for any other
    // text. The buffer starts empty, so a request without the argument also reads memory.
    const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
    const int32_t count = debug_arg_clamped(line, "count", 1, 1, 256);
    uint32_t key = 0;
    // Registers are selected by the integer "index", memory by the hexadecimal "addr". The
    // argument that does not belong to the chosen space is ignored.
    if (kind != 0) key = static_cast<uint32_t>(debug_arg_int_or(line, "index", 0));
    else debug_arg_hex(line, "addr", 32, &key);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // The text length is checked before each slot is added, so the reply can hold fewer slots than
    // requested. A client should count what it received and continue from the last key.
    for (int32_t i = 0; i < count && out.s.size() <= 28671; ++i) {
        int live = 0;
        uint32_t word = 0;
        uint16_t flags = 0, z = 0;
        int32_t x = 0, y = 0;
        // A failed lookup still yields an entry, marked as not live, so the slots stay in step
        // with the requested keys.
        if (!pgxp_debug_shadow(kind, key, &live, &word, &flags, &x, &y, &z)) live = 0;
        out.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                i ? "," : "", key, live, word, flags, x, y, z);
        // Registers advance by one and memory by one 4-byte word: a start of 0x80010000 with count
        // 3 reads 0x80010000, 0x80010004 and 0x80010008.
        key += kind != 0 ? 1 : 4;
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

void cmd_host_profile(int id, const char *line)
{
    (void)debug_arg_clamped(line, "top", 60, 1, 400);
    // The sample figures and the list are fixed as empty in the format, while "supported", "seq"
    // and "image_base" are asked of the sampler. A client should look at "supported" before
    // reading anything into the empty list.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%" PRIu64 ",\"image_base\":\"0x%" PRIX64
                          "\",\"samples\":0,\"unbinned\":0,\"top\":[]}",
                          id, host_sampler_supported(), host_sampler_seq(), host_sampler_image_base());
}

void cmd_pgxp_miss_ring(int id, const char *line)
{
    int32_t count = debug_arg_int_or(line, "count", 256);
    if (count < 0) count = 0;
    const PgxpMissRecord *ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
    // The number listed is the smallest of total, capacity and the requested count, so a large
    // count needs no clamp of its own. A missing ring forces it to 0, which keeps the loop below
    // from running and the null pointer from being used.
    uint64_t n = total < capacity ? total : capacity;
    if (n > static_cast<uint64_t>(count)) n = static_cast<uint64_t>(count);
    if (ring == nullptr) n = 0;
    static const char *const reasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    // No filter applies here, so the range follows directly from the total: with total 1000 and n
    // 10 it covers 990 to 999, oldest first. The first sequence, total - n, is the one printed
    // without a comma.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        const PgxpMissRecord &r = ring[seq % capacity];
        // "packet" is the word the lookup was made with and "shadow" the word the shadow held, so
        // a "mismatch" entry shows both sides. Reasons above 4 fall back to slot 0 and print as
        // "?".
        out.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                "\"live\":%u,\"reason\":\"%s\"}",
                seq != total - n ? "," : "", r.sequence, r.address, r.word, r.shadow_word, r.shadow_flags,
                r.generation_matched, reasons[r.reason <= 4 ? r.reason : 0]);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}
