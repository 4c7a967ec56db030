// Backdrop sites and 2D background streaming. Guest code that stores a backdrop element's x at a
// configured site gets it moved outward, and backdrop preloads can be told to reach further. The
// streaming hooks serve a tile-map background that streams 16-pixel columns into a ring buffer in
// guest memory: widened, more columns are streamed on both sides and the newly visible ones are
// filled from the map. Only their configuration is set by start-up; no code calls them.

#include "gpu/ws_internal.h"
#include "gpu/ws_sites.h"

#include "core/memory.h"
#include "gpu/gpu_core.h"
#include "gpu/renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace gpucore;

namespace {

// Scales backdrop x positions about the display centre and works out how many extra 16-pixel map
// columns a wider background needs on each side. The first column hook of a frame samples the view
// and refills the whole ring; later hooks of that frame read the same view. A layer's packets are
// bracketed by a begin and an end call: the packet range and view stored there are later looked up
// by packet address. A non-zero host arena size turns the streaming hooks into pass-throughs, and
// views are then read from 32-byte records in guest memory.
uint32_t ws_backdrop_sites[16];
int ws_backdrop_site_n = 0;
bool ws_auto_backdrop_on_cfg = false;

struct RingEntry {
    uint32_t frame, site;
    int32_t value, result;
    uint32_t base, display_list;
    int32_t kind, width_count, extent, camera, count;
};
RingEntry s_ring[512];
// Counts every note, not the entries held; the slot is this number modulo 512, so the newest 512
// notes survive.
uint32_t s_ring_seq = 0;

// 2D background configuration.
uint32_t s_layer_base = 0x800971F8u, s_ring_base = 0x800A21B8u, s_map_size_addr = 0x800CD338u,
         s_layer_stride_addr = 0x8008EC10u, s_ring_cols = 64, s_layer_count = 3, s_layer_stride = 84,
         s_packet_cap = 1000;
// When set, a layer whose byte 82 is below the layer count takes that byte as a parent layer index
// and adds the parent's scroll to its own.
bool g_bg2d_parent_links = true;
// The column count the guest last asked for. The refill needs it to know where the unwidened
// screen ends, and 21 stands in until the first request.
int32_t g_bg2d_native_cols = 21;
// The base is kept without its segment bits; size 0 means no arena, which is the test the
// streaming and refill code uses.
uint32_t g_bg2d_host_base = 0, g_bg2d_host_size = 0, g_bg2d_host_generation = 0;
bool s_freshfix = true;
int s_refill_cols = 0;
uint32_t s_void_generation = 0;

// Packet addresses lo to hi, both inclusive, with the frame of the begin call. The view is written
// by the end call, so between the two it still holds the result of the previous bracket.
struct Layer {
    uint32_t lo, hi, frame;
    WsView view;
};
Layer s_layers[8];
// Bit i set means layer i scrolls on its own and its view is limited to its own map bounds.
uint32_t s_independent_mask = 0;
int s_current_layer = -1;
uint32_t s_stream_frame = 0xFFFFFFFFu;

// Rounds to nearest with halves away from zero, so both sides of a centre move alike: -5 / 2 gives
// (10 + 2) / 4 = 3, returned as -3. den must be positive.
int32_t round_div(int64_t num, int64_t den)
{
    const int64_t q = (std::llabs(num) * 2 + den) / (2 * den);
    return (int32_t)(num < 0 ? -q : q);
}

bool narrow_native() { return ws_native_wide_active() && ws_disp_w() <= 384; }

// The current layer's view (the current view when no layer is current).
WsView layer_view()
{
    WsView v{};
    if (s_current_layer >= 0) return s_layers[s_current_layer].view;
    ws_view_current(&v);
    return v;
}

// Rounds up so that a partly visible column is streamed too: 53 pixels give (53 + 15) / 16 = 4
// columns.
int ws_bg2d_left_cols()
{
    const WsView v = layer_view();
    return v.left > 0 ? (v.left + 15) / 16 : 0;
}

int ws_bg2d_right_cols() { return (layer_view().right + 15) / 16; }

bool streaming() { return g_bg2d_host_size == 0 && narrow_native(); }

// Maps a packet key to its host record, or 0. The key points 4 bytes into a 32-byte record: with
// base 0x1000 and size 64, key 0x1024 gives offset 0x20 and record 0x1020, while 0x1044 gives
// offset 64 and is refused.
uint32_t record_at(uint32_t source)
{
    if (g_bg2d_host_size == 0 || source == GPU_NO_SOURCE) return 0;
    const uint32_t a = source & 0x1FFFFFFFu;
    // Key 4 would yield record address 0, which means none to the callers. The second test keeps
    // the unsigned subtraction below from wrapping.
    if (a == 4 || a < g_bg2d_host_base + 4) return 0;
    const uint32_t off = a - g_bg2d_host_base - 4;
    if (off % 32 != 0 || off > g_bg2d_host_size - 32) return 0;
    // The top bit of the tag word is ignored, so a record matches with it set or clear.
    const uint32_t tag = psx_read_word(a + 24) & 0x7FFFFFFFu;
    return tag == 0x52394247u || tag == 0x52394248u ? a - 4 : 0;
}

// The view of one layer: the current view, kept inside its map for an independent layer.
WsView ws_bg2d_layer_view(int i)
{
    WsView v{};
    ws_view_current(&v);
    if (!(s_independent_mask & (1u << i))) return v;
    const uint32_t rec = s_layer_base + (uint32_t)i * s_layer_stride;
    if (!(psx_read_byte(rec + 82) & 0x80u)) return v;
    // Bounds are stored as 256-pixel block numbers with the last one included: 1 and 3 mean pixels
    // 256 up to, but not including, 1024.
    const int32_t first = psx_read_byte(rec + 77) * 256, last = psx_read_byte(rec + 78) * 256 + 256;
    const int32_t scroll = (int16_t)psx_read_half(rec + 10);
    const int off = ws_nw_configured_offset();
    const int32_t span = ws_disp_w() + 2 * off;
    // The map is narrower than the wide screen. With a host arena the missing width is split over
    // both sides, an odd pixel going right: a 256-pixel map on a 426-pixel screen gives 85 and 85.
    if (last - first < span) {
        if (g_bg2d_host_size == 0) return v;
        const int32_t missing = span - (last - first);
        v.left = missing / 2;
        v.right = missing - missing / 2;
        return v;
    }
    // Neither side may show more than the map has beyond the screen edge: scroll 276 with the map
    // starting at 256 leaves at most 20 pixels on the left.
    v.left = std::min<int32_t>(v.left, std::max(0, scroll - first));
    v.right = std::min<int32_t>(v.right, std::max(0, last - (scroll + ws_disp_w())));
    return v;
}

void sample_and_refill()
{
    const uint32_t f = wsrt::frame();
    if (s_stream_frame == f) return;
    // Marked before the work so that further hooks in this frame return at once. The sample must
    // come before the refill, which derives each layer's column range from it.
    s_stream_frame = f;
    ws_view_sample();
    psx_ws_brellix_bg_refill_all();
}

} // namespace

namespace wsrt {

int backdrop_site_count() { return ws_backdrop_site_n; }
bool auto_backdrop_on() { return ws_auto_backdrop_on_cfg; }

uint32_t bg2d_generation() { return g_bg2d_host_generation; }

bool bg2d_host_view(WsView *view)
{
    const uint32_t rec = record_at(source_key());
    if (!rec) return false;
    const uint32_t a = rec + 4;
    const uint32_t tag = psx_read_word(a + 24) & 0x7FFFFFFFu;
    const uint32_t w12 = psx_read_word(a + 12);
    // One record type holds a signed 16-bit x in the low half of the word, the other a full 32-bit
    // x.
    const int32_t x0 = tag == 0x52394248u ? (int16_t)(w12 & 0xFFFFu) : (int32_t)w12;
    const int off = ws_mode == 2 ? ws_nw_configured_offset() : 0;
    // x is measured from the left edge of the wide surface. With an offset of 53, x0 = 10 and no
    // padding, x is 63, so the view reaches 63 pixels left and 106 - 63 = 43 right.
    const int32_t x = x0 + (ws_mode == 2 && !gpu_ws_present_native_43() ? off : 0);
    const int32_t w16 = (int32_t)psx_read_word(a + 16), w20 = (int32_t)psx_read_word(a + 20);
    *view = WsView{x - w16, (ws_native_wide_active() ? 2 * off : 0) - w20 - x, x0, w16, w20};
    return true;
}

bool bg2d_packet_layer_view(uint32_t source, WsView *view)
{
    const uint32_t f = frame();
    for (int i = 0; i < 8; ++i) {
        const Layer &l = s_layers[i];
        // An entry that was never begun is all zero and could match key 0 in the first frames; the
        // test on hi rules that out. Where ranges overlap, the lowest layer index wins.
        if (source >= l.lo && source <= l.hi && (l.frame == f || l.frame == f - 1) && l.hi != 0) {
            *view = l.view;
            return true;
        }
    }
    return false;
}

} // namespace wsrt

extern "C" {

// Preload extension in pixels; -2 is a mode, not a distance, and selects the extension computed
// from the culling margin.
int g_ws_bd_margin = 0;

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop)
{
    ws_auto_backdrop_on_cfg = auto_backdrop != 0;
    wsrt::set_auto_cull(auto_cull != 0);
}

// ---- Backdrop sites ----

void psx_ws_set_backdrop_sites(const uint32_t *addresses, int count)
{
    // The list is emptied and the live flag refreshed before the null check, so passing null
    // removes all sites.
    ws_backdrop_site_n = 0;
    wsrt::refresh_interp_live();
    if (!addresses) return;
    ws_backdrop_site_n = std::clamp(count, 0, 16);
    // Dropping the top three address bits makes 0x80012340 and 0xA0012340 the same site; the
    // lookup masks its argument in the same way.
    for (int i = 0; i < ws_backdrop_site_n; ++i) ws_backdrop_sites[i] = addresses[i] & 0x1FFFFFFFu;
    wsrt::refresh_interp_live();
}

int psx_ws_is_backdrop_site(uint32_t address)
{
    const uint32_t k = address & 0x1FFFFFFFu;
    for (int i = 0; i < ws_backdrop_site_n; ++i)
        if (ws_backdrop_sites[i] == k) return 1;
    return 0;
}

// Scales the distance from the display centre. In native-wide, a width of 320 and an offset of 53
// send x = 0 to 160 + round(-160 * 426 / 320) = -53, the left edge of the wide picture. Otherwise
// the ws_xnum / ws_xden ratio is used.
int32_t psx_ws_backdrop_x(int32_t x)
{
    // The guest stores a halfword, so the upper bits are dropped and bit 15 is the sign: 0xFFF0 is
    // -16.
    x = (int16_t)x;
    const int W = ws_disp_w();
    const int c = ws_disp_x() + W / 2;
    if (ws_native_wide_active()) {
        const int off = ws_nw_configured_offset();
        return c + round_div((int64_t)(x - c) * (W + 2 * off), W);
    }
    // The zero denominator has to leave here, since round_div would divide by it.
    if (ws_xnum == ws_xden || gpu_ws_present_native_43() || ws_xden == 0) return x;
    return c + round_div((int64_t)(x - c) * ws_xnum, ws_xden);
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && ws_native_wide_active() ? 1 : 0; }

int psx_ws_auto_backdrop_on(void) { return ws_auto_backdrop_on_cfg ? 1 : 0; }

void gpu_ws_set_adaptive_backdrop_preload(int flag) { g_ws_bd_margin = flag ? -2 : 0; }

int32_t psx_ws_backdrop_value(int32_t value, int32_t right, int32_t width)
{
    if (!psx_ws_backdrop_preload()) return value;
    int32_t result = value;
    if (g_ws_bd_margin == -2) {
        const int m = psx_ws_x_margin(), W = ws_disp_w();
        const int32_t aw = std::abs(width);
        int32_t e = 0;
        // The extension is the margin scaled by |width| / W, rounded up: margin 53, width 640 and
        // W 320 give 106. The minimum is taken in 64 bits, so the cast cannot overflow.
        if (width != 0 && m >= 1 && W >= 1) e = (int32_t)std::min<int64_t>(((int64_t)m * aw + W - 1) / W, 0x3FFF);
        // A left value of 200 extended by 106 becomes 94, and one of 50 stops at 0; right values
        // stop at 0x7FFF.
        result = std::clamp(right ? value + e : value - e, 0, 0x7FFF);
    } else {
        result = right ? value + g_ws_bd_margin : value - g_ws_bd_margin;
    }
    psx_ws_backdrop_ring_note(0, right ? 2 : 1, std::abs(width), value, result, 0, 0, 0, 0, 0);
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t site, int32_t kind, int32_t width_count, int32_t value, int32_t result,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t display_list)
{
    s_ring[s_ring_seq % 512u] =
        RingEntry{wsrt::frame(), site, (int16_t)value, (int16_t)result, base, display_list, kind, width_count, extent,
                  camera, count};
    ++s_ring_seq;
}

// Writes a fragment of an object without its outer braces, oldest entry first, and returns the
// length without the terminator. "n" is the number of entries held, which can exceed the number
// written into a small buffer.
int psx_ws_backdrop_ring_json(char *buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    int len = 0;
    auto add = [&](const char *fmt, auto... args) {
        if (len >= size) return;
        const int n = std::snprintf(buffer + len, (size_t)(size - len), fmt, args...);
        if (n > 0) len = std::min(size - 1, len + n);
    };
    const uint32_t n = std::min<uint32_t>(s_ring_seq, 512);
    add("\"seq\":%u,\"n\":%d,\"ents\":[", s_ring_seq, (int)n);
    // An entry takes fewer than 200 characters even with the longest numbers, so one that is
    // started is written whole and the closing bracket still fits.
    for (uint32_t i = s_ring_seq - n; i < s_ring_seq && size - len >= 200; ++i) {
        const RingEntry &e = s_ring[i % 512u];
        add("%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
            "\"base\":\"%08x\",\"dl\":\"%08x\"}",
            i == s_ring_seq - n ? "" : ",", e.frame, e.site, e.kind, e.width_count, e.value, e.result, e.extent,
            e.camera, e.count, e.base, e.display_list);
    }
    if (len >= size - 1) len = size - 2;
    buffer[len++] = ']';
    buffer[len] = 0;
    return len;
}

// ---- 2D background ----

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_stride, uint32_t packet_cap)
{
    s_layer_base = layer_base;
    s_ring_base = ring_base;
    s_map_size_addr = map_size_addr;
    s_layer_stride_addr = layer_stride_addr;
    s_ring_cols = ring_cols;
    s_layer_count = layer_count;
    s_layer_stride = layer_stride;
    s_packet_cap = packet_cap;
}

int gpu_ws_bg2d_set_parent_links(int flag) { return (g_bg2d_parent_links = flag != 0) ? 1 : 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size)
{
    g_bg2d_host_base = base & 0x1FFFFFFFu;
    // A misaligned base or a size below one record switches the arena off. record_at relies on
    // this, as it subtracts 32 from the size unsigned.
    g_bg2d_host_size = (g_bg2d_host_base % 32 != 0 || size < 32) ? 0 : size;
}

int ws_bg2d_configured(void) { return g_bg2d_host_size != 0; }
int ws_bg2d_is_record(uint32_t source_key) { return record_at(source_key) != 0; }
uint32_t ws_bg2d_host_packet(void) { return record_at(wsrt::source_key()); }

// Opens a layer's packet range; gpu_ws_bg2d_end_view_layer with the same index must follow, as the
// column counts come from this layer's stored view until then. With a host arena, layer 0 also
// starts a new generation, upon which ws_gp0_view_hooks clears the margins afresh.
void gpu_ws_bg2d_begin_view_layer(int index, uint32_t packet_address, uint32_t independent_mask)
{
    if (index < 0 || index > 7 || !ws_view_anchor_configured() || !narrow_native()) return;
    Layer &l = s_layers[index];
    l.lo = l.hi = packet_address;
    l.frame = wsrt::frame();
    s_independent_mask = independent_mask;
    s_current_layer = index;
    if (index == 0 && g_bg2d_host_size != 0) {
        ++g_bg2d_host_generation;
        ws_view_sample();
    }
}

void gpu_ws_bg2d_end_view_layer(int index, uint32_t packet_address)
{
    if (index < 0 || index > 7 || !ws_view_anchor_configured() || !narrow_native()) return;
    Layer &l = s_layers[index];
    l.hi = packet_address;
    l.view = ws_bg2d_layer_view(index);
    s_current_layer = -1;
}

int gpu_ws_bg2d_get_view(int index, int32_t *out)
{
    if (index < 0 || index > 7 || !out) return 0;
    const WsView &v = s_layers[index].view;
    out[0] = v.left;
    out[1] = v.right;
    out[2] = v.shift;
    out[3] = v.pad_left;
    out[4] = v.pad_right;
    return 1;
}

int32_t psx_ws_bg2d_cols(int32_t n)
{
    if (!streaming()) return n;
    sample_and_refill();
    // Stored after the refill, so the refill run by this call still works with the count from the
    // previous request.
    g_bg2d_native_cols = n;
    return n + ws_bg2d_left_cols() + ws_bg2d_right_cols();
}

int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask)
{
    if (!streaming()) return column & mask;
    sample_and_refill();
    // Masking after the subtraction wraps into the ring: column 2 less 4 with mask 63 is 62.
    return mask & (column - ws_bg2d_left_cols());
}

// Moves by whole columns, not by the exact margin, to stay in step with the start column: a
// 53-pixel margin moves x by 64.
int32_t psx_ws_bg2d_startx(int32_t x) { return streaming() ? x - 16 * ws_bg2d_left_cols() : x; }
int32_t psx_ws_bg2d_stream_left(int32_t x) { return streaming() ? x - 16 * ws_bg2d_left_cols() : x; }
int32_t psx_ws_bg2d_stream_right(int32_t x) { return streaming() ? x + 16 * ws_bg2d_right_cols() : x; }

int psx_ws_bg2d_undercap(int32_t count, int32_t cap)
{
    // The extra columns need more packets than the guest's own limit allows, so the configured
    // limit replaces it while any are streamed.
    if (streaming() && (ws_bg2d_left_cols() + ws_bg2d_right_cols()) > 0) return count < (int32_t)s_packet_cap;
    return count < cap;
}

int32_t psx_ws_brellix_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_brellix_bg_startcol(int32_t column) { return psx_ws_bg2d_startcol(column, 63); }
int32_t psx_ws_brellix_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_brellix_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_brellix_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
uint32_t psx_ws_brellix_bg_bufbase(uint32_t base) { return base; }
int psx_ws_brellix_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, 1000); }

void psx_ws_brellix_bg_stage_init(void)
{
    static uint32_t last = 0xFFFFFFFFu;
    const uint32_t f = wsrt::frame();
    // Runs at most once per frame, however often the guest calls it.
    if (last == f || !wsrt::ws_clear_reveal || ws_mode != 2) return;
    last = f;
    ++s_void_generation;
    if (g_bg2d_host_size != 0) return;
    for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

void psx_ws_brellix_bg_refill_all(void)
{
    s_refill_cols = 0;
    if (!s_freshfix || g_bg2d_host_size != 0 || !narrow_native() || ws_nw_configured_offset() <= 0) return;
    for (uint32_t layer = 0; layer < s_layer_count && layer < 8; ++layer) {
        const uint32_t rec = s_layer_base + layer * s_layer_stride;
        int32_t sx = (int16_t)psx_read_half(rec + 10), sy = (int16_t)psx_read_half(rec + 14);
        const uint8_t flags = psx_read_byte(rec + 82);
        if (g_bg2d_parent_links && flags < s_layer_count) {
            const uint32_t parent = s_layer_base + flags * s_layer_stride;
            sx += (int16_t)psx_read_half(parent + 10);
            sy += (int16_t)psx_read_half(parent + 14);
        }
        const WsView v = ws_bg2d_layer_view((int)layer);
        // Division by -16 gives a negative start after rounding up: 53 pixels on each side and 21
        // native columns run from -4 up to, but not including, 25.
        const int32_t j0 = (v.left + 15) / -16, j1 = (v.right + 15) / 16 + g_bg2d_native_cols;
        for (int32_t j = j0; j < j1; ++j) {
            const int32_t mx = sx + 16 * j, my = sy - 16;
            // Left of the map there is nothing to copy, so the ring column is zeroed; otherwise it
            // would show tiles left from an earlier scroll position.
            if (mx < 0) {
                const int cells = sy < 16 ? 17 : 18;
                const uint32_t col = ((uint32_t)(mx >> 4)) & (s_ring_cols - 1);
                for (int c = 0; c < cells; ++c) {
                    const uint32_t row = (uint32_t)(((my >> 4) + c) & 31);
                    // A layer's ring has 32 rows of s_ring_cols halfwords, hence s_ring_cols * 64
                    // bytes per layer: 4096 with 64 columns.
                    psx_write_half(s_ring_base + layer * s_ring_cols * 64 + (col + s_ring_cols * row) * 2, 0);
                }
                continue;
            }
            if (bg2d_fill_column((int)layer, mx, my, sx, 1, nullptr, 0) == 1) ++s_refill_cols;
        }
    }
}

// Copies one map column into the ring or, with write 0, compares the two. Returns 1 after writing,
// 2 when the whole wide screen lies outside the layer's bounds, and 0 otherwise, which includes
// compare runs.
int bg2d_fill_column(int layer, int32_t x, int32_t y, int32_t scroll_x, int write, uint32_t *count, int record)
{
    if (x < 0) return 0;
    const uint32_t rec = s_layer_base + (uint32_t)layer * s_layer_stride;
    const int32_t first = psx_read_byte(rec + 77) * 256, last = psx_read_byte(rec + 78) * 256 + 256;
    if (last > first) {
        const int32_t span = last - first;
        if (x < first || x >= last) {
            if (scroll_x + ws_disp_w() + 2 * ws_nw_configured_offset() < first || scroll_x >= last) return 2;
            // The background repeats inside its bounds. The second modulo makes negative
            // remainders positive: bounds 256 to 1024 and x = 240 give 752, so column 1008 is
            // read.
            x = first + ((x - first) % span + span) % span;
        }
    }
    const uint32_t map_w = psx_read_byte(s_map_size_addr);
    const uint32_t map_base = psx_read_word(0x1F800004u), tile_base = psx_read_word(0x1F800008u);
    if (!map_w || !map_base || !tile_base) return 0;
    const uint32_t stride = psx_read_half(s_layer_stride_addr);
    const int cells = y < 0 ? 17 : 18;
    for (int c = 0; c < cells; ++c) {
        const int32_t cy = (y >> 4) + c;
        // Rows above the map are skipped, which leaves their ring cells as they were.
        if (cy < 0) continue;
        const uint32_t block_col = (uint32_t)x >> 8, block_row = (uint32_t)cy >> 4;
        // The map holds one byte per 256 by 256 pixel block, naming a table of 16 by 16 halfwords
        // (512 bytes). For x = 300 and cy = 18 that is block column 1, row 1, and the halfword at
        // offset 2 * 2 + 2 * 32 = 68.
        const uint32_t tile = psx_read_byte(map_base + block_col + (uint32_t)layer * stride + block_row * map_w);
        const uint32_t half = psx_read_half(tile_base + (((uint32_t)x >> 4) & 15u) * 2 + ((uint32_t)cy & 15u) * 32 +
                                            tile * 512);
        const uint32_t ring_col = ((uint32_t)x >> 4) & (s_ring_cols - 1), ring_row = (uint32_t)cy & 31u;
        const uint32_t slot = s_ring_base + (uint32_t)layer * s_ring_cols * 64 + (ring_col + s_ring_cols * ring_row) * 2;
        if (write) psx_write_half(slot, (uint16_t)half);
        else if (count) {
            ++*count;
            // With record set, a differing cell counts twice, which lets the caller get the
            // differences by subtracting a plain count.
            if (record && psx_read_half(slot) != half) ++*count;
        }
    }
    return write ? 1 : 0;
}

void gpu_ws_brellix_set_freshfix(int flag) { s_freshfix = flag != 0; }
int gpu_ws_brellix_freshfix_get(void) { return s_freshfix ? 1 : 0; }
int gpu_ws_brellix_refill_cols(void) { return s_refill_cols; }

// Compares the native columns of the ring with the map without writing. Each column is run twice:
// 18 cells of which 2 differ count 18 and then 20, so 2 is added to the differences. The return
// value is the number of cells compared.
int gpu_ws_brellix_validate(uint32_t *out)
{
    uint32_t compared = 0, differ = 0;
    for (uint32_t layer = 0; layer < s_layer_count && layer < 8; ++layer) {
        const uint32_t rec = s_layer_base + layer * s_layer_stride;
        const int32_t sx = (int16_t)psx_read_half(rec + 10), sy = (int16_t)psx_read_half(rec + 14);
        for (int32_t j = 0; j < g_bg2d_native_cols; ++j) {
            uint32_t n = 0;
            bg2d_fill_column((int)layer, sx + 16 * j, sy - 16, sx, 0, &n, 0);
            uint32_t m = 0;
            bg2d_fill_column((int)layer, sx + 16 * j, sy - 16, sx, 0, &m, 1);
            compared += n;
            differ += m - n;
        }
    }
    if (out) *out = differ;
    return (int)compared;
}

} // extern "C"
