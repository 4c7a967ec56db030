// Debug commands over what the server records each frame and over the guest display.
//
// The frame history (36,000 records, one a recorded frame) and its four RAM windows live in
// frame_records; the display ring in display_ring. The picture commands write 8-bit RGB PNG files
// with the server's own PNG writer. A file name from a request is placed in the diagnostics folder
// (absolute names and ".." are refused as "cannot open file"), and replies name the path written.
// Before reading VRAM the pictures bring the CPU copy up to date from the OpenGL renderer, which
// does nothing when it is not the renderer in use.

#include "debug/cmd_frames.h"

#include "debug/debug_commands.h"
#include "debug/debug_diag.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "debug/display_ring.h"
#include "debug/png_writer.h"
#include "debug/wide_capture.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed open needs no special case.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The path argument (511 characters at most) or its default.
void path_arg(const char *line, const char *def, char *out, size_t size)
{
    // The default is used only when json_get_str returns null. snprintf cuts a long default to fit
    // and still terminates it.
    if (json_get_str(line, "path", out, size) == nullptr) std::snprintf(out, size, "%s", def);
}

// Writes an RGB picture to an outside name: null on success (resolved holds the path), else the
// error text.
const char *write_png(const char *name, const uint8_t *rgb, int w, int h, char *resolved, size_t resolved_size)
{
    // The File is local, so the picture is closed before the caller sends its reply. A client can
    // therefore open the path as soon as the answer arrives.
    File f(debug_diag_fopen(name, "wb", resolved, resolved_size));
    if (!f) return "cannot open file";
    return png_write_rgb(f.get(), rgb, w, h) ? nullptr : "png encode failed";
}

// 0x00RRGGBB words to RGB bytes.
void argb_to_rgb(const uint32_t *px, size_t n, uint8_t *rgb)
{
    // The top byte of each word is dropped, so 0x00123456 becomes the bytes 12 34 56. rgb must
    // have room for 3 * n bytes.
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(px[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(px[i]);
    }
}

// Writes a picture to an outside name and answers its path and size (and the scale when above 0),
// or the write's error.
void reply_picture(int id, const char *name, const uint8_t *rgb, int w, int h, int scale = 0)
{
    char path[1024];
    // Either branch sends exactly one reply, so a caller must not answer again after this function
    // returns.
    if (const char *err = write_png(name, rgb, w, h, path, sizeof path)) {
        send_error(id, err);
        return;
    }
    if (scale > 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, path,
                              w, h, scale);
    } else {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path, w, h);
    }
}

// The same from 0x00RRGGBB words.
void reply_argb_picture(int id, const char *name, const uint32_t *px, int w, int h, int scale = 0)
{
    // The sizes are widened before they are multiplied, so the product is not computed in int. The
    // callers run this inside debug_guarded because the buffer can be large.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    argb_to_rgb(px, size_t(w) * size_t(h), rgb.data());
    reply_picture(id, name, rgb.data(), w, h, scale);
}

// A frame number argument: 1 when present and not negative.
bool frame_arg(const char *line, const char *key, uint64_t *f)
{
    // The value is read as 32-bit signed, so a frame number from a request is at most 2147483647.
    // On failure *f keeps its old value.
    int32_t v = -1;
    if (!debug_arg_int(line, key, &v) || v < 0) return false;
    *f = static_cast<uint64_t>(v);
    return true;
}

// Takes the number of frames recorded so far and gives the lowest frame number the history can
// still hold. With 36,000 records, a count of 36,005 gives 5, and a count of 36,000 or less gives
// 0.
uint64_t oldest_held(uint64_t count)
{
    return count > FRAME_HISTORY_SIZE ? count - FRAME_HISTORY_SIZE : 0;
}

// Renders a display description from a VRAM image (null: the live VRAM) into RGB rows.
std::vector<uint8_t> render_display(const GpuDisplayInfo &info, const uint16_t *vram, int w, int h)
{
    // w and h must not be negative, since the cast to size_t would turn a negative size into a
    // huge one. The callers check display_on, clamp to 0 or pass constants. A zero size gives an
    // empty vector.
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Rows are packed with no padding, 3 bytes a pixel. At w = 320 the pixel x = 2, y = 1
            // starts at byte (320 + 2) * 3 = 966.
            uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            if (vram != nullptr) gpu_display_pixel_rgb_in(vram, &info, x, y, p, p + 1, p + 2);
            else gpu_display_pixel_rgb(&info, x, y, p, p + 1, p + 2);
        }
    }
    return rgb;
}

// Also guards the sizes: once this holds, width and visible_height are above zero and can size a
// buffer.
bool display_on(const GpuDisplayInfo &info)
{
    return !info.display_off && info.width > 0 && info.visible_height > 0;
}

} // namespace

// count is the number of frames recorded so far, not the number held: a count of 40,000 answers
// oldest 4,000 and newest 39,999. With no frames yet, oldest and newest are both 0, so a client
// has to look at count to tell that from a single recorded frame.
void cmd_history(int id, const char *)
{
    const uint64_t count = frame_records_history_count();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"newest\":%" PRIu64 "}", id,
                          count, oldest_held(count), count > 0 ? count - 1 : 0);
}

// Checks the same things as held() below, but separately, so that the client learns whether the
// frame is out of range or its slot carries another frame's number.
void cmd_get_frame(int id, const char *line)
{
    uint64_t f = 0;
    if (!frame_arg(line, "frame", &f)) {
        send_error(id, "missing frame");
        return;
    }
    const uint64_t count = frame_records_history_count();
    const FrameHistoryRecord *r = frame_records_history_slot(f);
    if (r == nullptr || f >= count || f < oldest_held(count)) {
        send_error(id, "frame not in buffer");
        return;
    }
    // The record keeps its frame number in 32 bits. frame_arg gives nothing above 2147483647, so
    // the cast loses nothing.
    if (r->frame != static_cast<uint32_t>(f)) {
        send_error(id, "frame record mismatch");
        return;
    }
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%u,\"cop0_sr\":\"0x%08X\","
                "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
                "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%" PRIu64
                ",\"last_func\":\"",
                id, r->frame, r->verify_pass, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x,
                r->disp_y, r->disp_w, r->disp_h, r->disp_off, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
                r->total_dispatches);
        // last_func may fill its whole array without a terminator. The extra zeroed byte makes the
        // copy a valid C string in that case too.
        char func[sizeof r->last_func + 1] = {};
        std::memcpy(func, r->last_func, sizeof r->last_func);
        char escaped[sizeof func * 6];
        debug_json_escape(func, escaped, sizeof escaped);
        out.add("%s\",\"gpr\":[", escaped);
        for (int i = 0; i < 32; ++i) out.add("%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    });
}

namespace {

// The frames of a range request: false (error sent) when the bounds are missing or too wide.
bool range_args(int id, const char *line, uint64_t *start, uint64_t *end)
{
    // Both bounds are required, and both are part of the range.
    if (!frame_arg(line, "start", start) || !frame_arg(line, "end", end)) {
        send_error(id, "missing start/end");
        return false;
    }
    // The order of the bounds is tested first because the unsigned difference would wrap. 0 to 199
    // is 200 frames and passes, while 0 to 200 is refused. A range whose end lies before its start
    // also passes, and the callers' loops then produce an empty list.
    if (*end >= *start && *end - *start >= 200) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// The held record of frame f, or null.
const FrameHistoryRecord *held(uint64_t f)
{
    const uint64_t count = frame_records_history_count();
    const FrameHistoryRecord *r = frame_records_history_slot(f);
    // The null test has to come first, as r->frame is read at the end. The number comparison
    // rejects a slot that carries another frame's record.
    if (r == nullptr || f >= count || f < oldest_held(count) || r->frame != static_cast<uint32_t>(f)) return nullptr;
    return r;
}

} // namespace

// Answers one entry for each frame asked for. A frame that is not held still gets an object with
// available false, so entry i is always frame start + i.
void cmd_frame_range(int id, const char *line)
{
    uint64_t start = 0, end = 0;
    if (!range_args(id, line, &start, &end)) return;
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
        // end is at most 2147483647, so the 64-bit counter cannot wrap and the loop ends.
        for (uint64_t f = start; f <= end; ++f) {
            const char *sep = f > start ? "," : "";
            if (const FrameHistoryRecord *r = held(f)) {
                out.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep,
                        r->frame, r->verify_pass, r->sr, r->i_stat, r->pad);
            } else {
                out.add("%s{\"frame\":%" PRIu64 ",\"available\":false}", sep, f);
            }
        }
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    });
}

// The compact form of cmd_frame_range, with short keys plus the interrupt mask and the dispatch
// count. Under the same limit of 200 frames, it marks a frame that is not held with a plain null.
void cmd_frame_timeseries(int id, const char *line)
{
    uint64_t start = 0, end = 0;
    if (!range_args(id, line, &start, &end)) return;
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
        for (uint64_t f = start; f <= end; ++f) {
            const char *sep = f > start ? "," : "";
            if (const FrameHistoryRecord *r = held(f)) {
                out.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
                        sep, r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask, r->pad, r->dispatch_count);
            } else {
                // The null keeps the position in the list, so a client can still work out the
                // frame from the index.
                out.add("%snull", sep);
            }
        }
        out.add("]}");
        debug_server_send_line(out.s.c_str());
    });
}

// Walks from the oldest held frame to the newest, so the answer is the earliest failure still in
// the history. An earlier one may already have been overwritten.
void cmd_first_failure(int id, const char *)
{
    const uint64_t count = frame_records_history_count();
    for (uint64_t f = oldest_held(count); f < count; ++f) {
        const FrameHistoryRecord *r = held(f);
        // Just a verify_pass of 0 counts as a failure. Any other value is passed over, as is a
        // slot that held() rejects.
        if (r == nullptr || r->verify_pass != 0) continue;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%u}", id, r->frame, r->diff_count);
        return;
    }
    // Finding nothing is not an error: ok stays true and frame is -1, a number no record can
    // answer with here because the frame is printed unsigned above.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Serves bytes from the windows saved with the frame, not from current RAM. The window addresses
// come from the record itself, so a later cmd_set_snapshot does not change where an older frame is
// searched.
void cmd_read_frame_ram(int id, const char *line)
{
    uint64_t f = 0;
    if (!frame_arg(line, "frame", &f)) {
        send_error(id, "missing frame");
        return;
    }
    const FrameHistoryRecord *r = frame_records_history_slot(f);
    if (r == nullptr) {
        send_error(id, "ring buffer not allocated");
        return;
    }
    uint32_t addr = 0;
    if (!debug_arg_hex(line, "addr", 32, &addr)) {
        send_error(id, "missing addr");
        return;
    }
    const uint64_t count = frame_records_history_count();
    if (f >= count || f < oldest_held(count)) {
        send_error(id, "frame not in buffer");
        return;
    }
    // A window holds 128 bytes, so a longer request could never fit in one.
    const uint32_t len = static_cast<uint32_t>(debug_arg_clamped(line, "len", 1, 1, 128));
    for (int w = 0; w < 4; ++w) {
        const uint32_t start = r->ram_addr[w];
        // The whole range must lie in one window. For a window at 0x80010000 and len 16, addr
        // 0x80010070 just fits (0x70 + 16 = 128) and 0x80010071 does not. The sums are 64-bit so
        // that addresses near 0xFFFFFFFF do not wrap. A start of 0 marks an unused window, and
        // addresses are compared as they stand, with no mirror folding.
        if (start == 0 || start > addr || uint64_t(addr) + len > uint64_t(start) + 128) continue;
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", id, f, addr, len);
        out.hex(&r->ram[w][addr - start], len);
        out.add("\"}");
        debug_server_send_line(out.s.c_str());
        return;
    }
    send_error(id, "address not in any snapshot region for this frame");
}

// Sets one of the four RAM windows that cmd_read_frame_ram later searches.
void cmd_set_snapshot(int id, const char *line)
{
    int32_t slot = -1;
    if (!debug_arg_int(line, "slot", &slot) || slot < 0 || slot > 3) {
        send_error(id, "invalid slot (0-3)");
        return;
    }
    uint32_t addr = 0;
    if (!debug_arg_hex(line, "addr", 32, &addr)) {
        send_error(id, "missing addr");
        return;
    }
    // Address 0 switches the slot off, which matches the reader's rule that a window starting at 0
    // is unused.
    frame_records_set_snapshot_window(static_cast<uint32_t>(slot), addr, addr != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// Lists the current window settings for all four slots, inactive ones included. Windows of frames
// already recorded are kept in their own records.
void cmd_get_snapshots(int id, const char *)
{
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t addr = 0;
        int active = 0;
        frame_records_get_snapshot_window(i, &addr, &active);
        out.add("%s{\"slot\":%u,\"addr\":\"0x%08X\",\"active\":%d}", i ? "," : "", i, addr, active);
    }
    out.add("]}");
    debug_server_send_line(out.s.c_str());
}

// Takes the wide picture only when the renderer supports it and the extra width is above 0,
// otherwise the plain one. The default file name follows the choice: psx_wide.png or
// psx_screenshot.png.
void cmd_screenshot(int id, const char *line)
{
    if (gr_wide_supported() && ws_nw_extra() > 0) cmd_wide_shot(id, line);
    else cmd_screenshot_file(id, line);
}

void cmd_screenshot_file(int id, const char *line)
{
    char name[512];
    path_arg(line, "psx_screenshot.png", name, sizeof name);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!display_on(info)) {
        send_error(id, "display disabled");
        return;
    }
    // In 24-bit mode the picture is read from the CPU copy as it stands, without the sync.
    if (!info.depth24) gl_renderer_sync_cpu();
    // A larger display is cropped to 640 by 512 from its top left, not scaled down.
    const int w = std::min(info.width, 640), h = std::min(info.visible_height, 512);
    debug_guarded(id, [&] {
        const std::vector<uint8_t> rgb = render_display(info, nullptr, w, h);
        reply_picture(id, name, rgb.data(), w, h);
    });
}

// Tries up to three sources, best first: the OpenGL read of the scaled display, the renderer's own
// scaled output, then the display at native size. The scale in the reply tells which size was
// reached.
void cmd_screenshot_hires(int id, const char *line)
{
    char name[512];
    path_arg(line, "psx_screenshot_hires.png", name, sizeof name);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!display_on(info)) {
        send_error(id, "display disabled");
        return;
    }
    if (info.depth24) {
        send_error(id, "24bpp scanout (unsupported)");
        return;
    }
    int s = std::max(1, gr_scale());
    const int w = std::min(info.width, 640), h = std::min(info.visible_height, 512);
    debug_guarded(id, [&] {
        // Sized for the scaled picture: 320 by 240 at scale 4 needs 1280 * 960 = 1,228,800 words.
        // The native fallback below needs fewer.
        std::vector<uint32_t> px(size_t(s) * size_t(w) * size_t(s) * size_t(h));
        int ow = 0, oh = 0;
        bool got = false;
        // Backend 1 is OpenGL, as cmd_video_info reports it. The result counts only when its size
        // is exactly the expected one, because the reply treats the buffer as rows of s * w
        // pixels.
        if (gr_backend() == 1 && s > 1) {
            got = gl_renderer_read_display_hires(info.x, info.y, w, h, px.data(), static_cast<int>(px.size()), &ow, &oh) > 0 &&
                  ow == s * w && oh == s * h;
        }
        // The pitch is in bytes, hence the factor 4, while the return value is compared as a count
        // of pixels. A partial picture is thus refused.
        if (!got && gr_render_display_hires(px.data(), s * w * 4, info.x, info.y, w, h) == s * w * s * h) got = true;
        if (!got) {
            // s must drop to 1 here, as the reply takes both the picture size and the scale from
            // it. assign also clears what a failed attempt may have left in the buffer.
            s = 1;
            px.assign(size_t(w) * size_t(h), 0);
            got = gr_render_display(px.data(), w * 4, info.x, info.y, w, h) == w * h;
        }
        if (!got) {
            send_error(id, "no display surface");
            return;
        }
        reply_argb_picture(id, name, px.data(), s * w, s * h, s);
    });
}

// Only stages the request: the reply goes out before the picture exists. A client then asks
// cmd_present_shot_seq and compares its seq with the one in this reply.
void cmd_present_shot(int id, const char *line)
{
    char name[512], path[1024];
    path_arg(line, "psx_present_shot.png", name, sizeof name);
    const DebugFrontendHooks *f = debug_frontend();
    // Read before the request is made, so the number cannot already count this picture.
    const int seq = f->present_shot_seq != nullptr ? f->present_shot_seq() : 0;
    // The hook is given the resolved path, so the name is checked here and a refused one never
    // reaches the frontend.
    if (!debug_diag_path(name, path, sizeof path)) {
        send_error(id, "cannot open file");
        return;
    }
    if (debug_server_refuse_halted(id)) return; // the next present takes the picture
    if (f->present_shot_request == nullptr || !f->present_shot_request(path)) {
        send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, path, seq);
}

void cmd_present_shot_seq(int id, const char *)
{
    // Each hook may be null and is tested on its own. A missing one is answered as 0.
    const DebugFrontendHooks *f = debug_frontend();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
                          f->present_shot_seq != nullptr ? f->present_shot_seq() : 0,
                          f->present_shot_ok != nullptr ? f->present_shot_ok() : 0);
}

// Unlike the other picture commands this one has no default name, so a request without a path is
// refused.
void cmd_host_osd_shot(int id, const char *line)
{
    char name[512], path[1024];
    if (json_get_str(line, "path", name, sizeof name) == nullptr) {
        send_error(id, "need path");
        return;
    }
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    // The hook's result is tested before the pointer and sizes it fills in, so an absent hook, a
    // refusal and an empty image all give the same error. The pixels are only read here, not
    // freed.
    if (debug_frontend()->host_osd_image == nullptr || !debug_frontend()->host_osd_image(&pixels, &w, &h) ||
        pixels == nullptr || w <= 0 || h <= 0) {
        send_error(id, "no host OSD text image");
        return;
    }
    debug_guarded(id, [&] {
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        argb_to_rgb(pixels, size_t(w) * size_t(h), rgb.data());
        if (write_png(name, rgb.data(), w, h, path, sizeof path) != nullptr) {
            send_error(id, "png write failed");
            return;
        }
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
    });
}

namespace {

// The display-ring entry of a request: false (error sent) when an argument is missing or the
// frame is not held.
bool ring_entry(int id, const char *line, uint64_t *f, char *name, size_t name_size, GpuDisplayInfo *info,
                const uint16_t **vram)
{
    // Comes before any look at the ring, as in cmd_display_ring_stats. Keep it ahead of the other
    // ring calls.
    gl_renderer_render_thread_sync("display_ring");
    if (!frame_arg(line, "frame", f)) {
        send_error(id, "missing frame");
        return false;
    }
    if (json_get_str(line, "path", name, name_size) == nullptr) {
        send_error(id, "missing path");
        return false;
    }
    if (!display_ring_started()) {
        send_error(id, "display ring not started");
        return false;
    }
    uint32_t held_frame = 0;
    // Frame f lives in slot f % DISPLAY_RING_SIZE, which later frames reuse. The slot's own frame
    // number must therefore match, or an overwritten frame would be answered with a newer picture.
    if (!display_ring_entry(static_cast<uint32_t>(*f % DISPLAY_RING_SIZE), &held_frame, info, vram) ||
        held_frame != static_cast<uint32_t>(*f)) {
        send_error(id, "frame not in display ring");
        return false;
    }
    return true;
}

} // namespace

void cmd_display_ring_get(int id, const char *line)
{
    uint64_t f = 0;
    char name[512], path[1024];
    GpuDisplayInfo info{};
    const uint16_t *vram = nullptr;
    if (!ring_entry(id, line, &f, name, sizeof name, &info, &vram)) return;
    // display_on is not asked for a ring entry, so a stored size may be zero or less. The max(…,
    // 0) below keeps such a size from turning into a huge buffer.
    const int w = std::min(info.width, 640), h = std::min(info.visible_height, 512);
    debug_guarded(id, [&] {
        const std::vector<uint8_t> rgb = render_display(info, vram, std::max(w, 0), std::max(h, 0));
        if (const char *err = write_png(name, rgb.data(), std::max(w, 0), std::max(h, 0), path, sizeof path)) {
            send_error(id, err);
            return;
        }
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"path\":\"%s\",\"width\":%d,\"height\":%d,"
                              "\"depth24\":%d}",
                              id, f, path, w, h, info.depth24 ? 1 : 0);
    });
}

// Writes the entry's whole VRAM image as raw words, without header or conversion. A full file is
// 1024 * 512 * 2 = 1,048,576 bytes.
void cmd_display_ring_aux(int id, const char *line)
{
    uint64_t f = 0;
    char name[512], path[1024];
    GpuDisplayInfo info{};
    const uint16_t *vram = nullptr;
    if (!ring_entry(id, line, &f, name, sizeof name, &info, &vram)) return;
    File file(debug_diag_fopen(name, "wb", path, sizeof path));
    if (!file) {
        send_error(id, "cannot open file");
        return;
    }
    size_t words = 0;
    for (; words < 1024u * 512u; ++words) {
        // The low byte goes first whatever the host's byte order, so the file reads the same
        // everywhere.
        const uint8_t b[2] = {static_cast<uint8_t>(vram[words]), static_cast<uint8_t>(vram[words] >> 8)};
        // A failed write ends the loop, and the reply carries the words done so far. Anything
        // below 524,288 in vram_words means a short file.
        if (std::fwrite(b, 1, 2, file.get()) != 2) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"path\":\"%s\",\"vram_words\":%zu}", id, f, path,
                          words);
}

void cmd_display_ring_stats(int id, const char *)
{
    gl_renderer_render_thread_sync("display_ring");
    uint32_t valid = 0;
    // Counts the slots that hold an entry. The null pointers stand for outputs that are not wanted
    // here.
    for (uint32_t i = 0; i < DISPLAY_RING_SIZE; ++i) valid += display_ring_entry(i, nullptr, nullptr, nullptr) ? 1 : 0;
    uint32_t lo = 0, hi = 0;
    display_ring_span(&lo, &hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
                          DISPLAY_RING_SIZE, valid, lo, hi);
}

void cmd_dump_buffer(int id, const char *line)
{
    char name[512], path[1024];
    path_arg(line, "psx_buffer.png", name, sizeof name);
    const int32_t y = debug_arg_int_or(line, "y", 0);
    gl_renderer_sync_cpu();
    // Describes a made-up display in place of the real one. The zeroed fields mean x = 0, display
    // on and 16-bit pixels, so the band can be seen even while the guest shows another area or
    // nothing.
    GpuDisplayInfo band{};
    band.y = y;
    band.width = 512;
    band.visible_height = 240;
    band.frame_height = 240;
    debug_guarded(id, [&] {
        const std::vector<uint8_t> rgb = render_display(band, nullptr, 512, 240);
        if (const char *err = write_png(name, rgb.data(), 512, 240, path, sizeof path)) {
            send_error(id, err);
            return;
        }
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, path, y);
    });
}

namespace {

// Both the buffer's size in pixels and the limit passed to the dump, so the two must stay equal.
// At 4 bytes a pixel it takes 16 MiB.
constexpr int kWideFullPixels = 4194304;

} // namespace

// Dumps the full wide surface, without cropping to the displayed band as cmd_screenshot_wide_hires
// does.
void cmd_wide_full(int id, const char *line)
{
    char name[512];
    path_arg(line, "psx_wide_full.png", name, sizeof name);
    const int32_t base_x = debug_arg_int_or(line, "base_x", 0);
    gl_renderer_sync_cpu();
    debug_guarded(id, [&] {
        std::vector<uint32_t> px(kWideFullPixels);
        int32_t w = 0, h = 0;
        if (gr_wide_dump_full(px.data(), kWideFullPixels, &w, &h, base_x) <= 0 || w <= 0 || h <= 0) {
            send_error(id, "no wide surface (SW backend? native-wide engaged?)");
            return;
        }
        reply_argb_picture(id, name, px.data(), w, h);
    });
}

void cmd_screenshot_wide_hires(int id, const char *line)
{
    char name[512];
    path_arg(line, "psx_screenshot_wide_hires.png", name, sizeof name);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The guest display's width is not tested, because the picture's width comes from the wide
    // surface instead.
    if (info.display_off || info.visible_height <= 0) {
        send_error(id, "display disabled");
        return;
    }
    const int32_t base_x = debug_arg_int_or(line, "base_x", info.x);
    const int s = std::max(1, gr_scale());
    const int64_t W = ws_nw_present_width();
    // The dump starts at the top of the surface, so the estimate covers the rows above the display
    // band too: y + visible_height, not just the height. The product is computed in 64 bits to
    // avoid overflow in int.
    int64_t budget = int64_t(s) * s * W * (int64_t(info.y) + info.visible_height);
    // 67,108,864 pixels is the usual size, and a larger estimate is used up to 268,435,455. At
    // scale 4, width 428 and 480 rows the estimate is 3,287,040, so the usual size applies. The
    // result fits the int passed below and keeps the buffer under 1 GiB.
    if (budget < 67108865 || budget > 268435455) budget = 67108864;
    debug_guarded(id, [&] {
        std::vector<uint32_t> px(static_cast<size_t>(budget));
        int32_t w = 0, h = 0;
        if (gr_wide_dump_full(px.data(), static_cast<int>(budget), &w, &h, base_x) <= 0 || w <= 0 || h <= 0) {
            send_error(id, "no wide surface (native-wide not engaged?)");
            return;
        }
        // Cuts the display band out of the full surface. At scale 4 with y = 240, height 240 and a
        // surface of 2048 rows, top is 960 and rows is min(960, 1088) = 960.
        const int top = std::max(0, s * info.y);
        const int rows = std::min(s * info.visible_height, h - top);
        // Must precede the pointer arithmetic below: a band starting at or past the surface's end
        // gives zero or negative rows.
        if (rows <= 0) {
            send_error(id, "display band outside the surface");
            return;
        }
        // The band is made of full rows, so moving the start pointer by top * w pixels is enough
        // and nothing has to be copied.
        reply_argb_picture(id, name, px.data() + size_t(top) * size_t(w), w, rows, s);
    });
}

void cmd_wide_shot(int id, const char *line)
{
    char name[512], path[1024];
    path_arg(line, "psx_wide.png", name, sizeof name);
    int w = 0, h = 0;
    if (const char *err = write_wide_png(name, &w, &h)) {
        send_error(id, err);
        return;
    }
    // write_wide_png gives back no path, so the name is resolved a second time just for the reply,
    // with the name as given for a fallback.
    if (!debug_diag_path(name, path, sizeof path)) std::snprintf(path, sizeof path, "%s", name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path, w, h);
}

// Collects one snapshot from the frontend hooks, the OpenGL renderer and the guest display. Values
// whose source is absent stay 0, so a 0 can also mean not known.
void cmd_video_info(int id, const char *)
{
    const DebugFrontendHooks *f = debug_frontend();
    int dynamic = 0, level = 0, floor = 0, ceiling = 0;
    if (f->dynres_summary != nullptr) f->dynres_summary(&dynamic, &level, &floor, &ceiling);
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, draw_w = 0, draw_h = 0;
    if (f->video_resolution_info != nullptr)
        f->video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &draw_w, &draw_h);
    // Zeroed first so that the gl fields have defined values under another backend. The gl field
    // in the reply carries the call's result and tells the client whether to use them.
    GlScaleInfo gl{};
    const int gl_ok = gl_renderer_scale_info(&gl);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int backend = gr_backend();
    DebugText out;
    // alloc_scale is the surface width over VRAM's 1024 columns, so 4096 gives 4. internal_lines
    // is the scale times the visible height, for example 4 * 240 = 960. Any backend number other
    // than 1 or 2 is reported as software.
    out.add("{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
            "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
            "\"internal_lines\":%d,\"gl\":%d,",
            id, dynamic, level, floor, gl_ok ? gl.surface_w / 1024 : 0,
            backend == 1 ? "opengl" : (backend == 2 ? "vulkan" : "software"), preset, ref_lines, requested, gr_scale(),
            gr_texture_filter(), std::max(1, gr_scale()) * info.visible_height, gl_ok);
    out.add("\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,"
            "\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,"
            "\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,\"display_h\":%d,",
            gl.gpu_limit, gl.ceiling, gl_renderer_get_swap_interval(), gl.clamp_reasons, gl.alloc_retries, gl.budget_mib,
            gl.surface_w, gl.surface_h, hidpi, win_w, win_h, draw_w, draw_h, info.x, info.y, info.width,
            info.visible_height);
    // The three pieces form one JSON object: the first two end in a comma and this one closes it.
    // A new field has to keep that, and its argument must sit in the same place as its format.
    out.add("\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
            "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
            gl.surface_scale, gl.window_mode, gl.tile_start, gl.tile_span, gl.tile_w, gl.tile_h, gl.tile_allocs, gl.tiles,
            gl.window_mib);
    debug_server_send_line(out.s.c_str());
}
