// Frontend diagnostic rings and status JSON (see frontend_rings.h).

#include "app/frontend/frontend_rings.h"

#include "app/frontend/frame_cadence.h"
#include "app/frontend/host_window.h"
#include "app/frontend/sdl_adapter.h"
#include "core/host_hooks.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Bounded appends: snprintf never writes past the end; the length stays below size.
struct Writer {
    // The caller owns the buffer and it must outlive the Writer. A null buffer or a size of 0
    // turns every append into a no-op and leaves len at 0.
    char *buf;
    size_t size;
    size_t len = 0;
    template <typename... A> void add(const char *fmt, A... args)
    {
        // Once only the terminator's byte is left there is nothing more to add, so later pieces
        // are dropped whole.
        if (!buf || size == 0 || len + 1 >= size) return;
        const int n = std::snprintf(buf + len, size - len, fmt, args...);
        // snprintf returns the length it wanted, not the length it wrote, so the sum must be
        // clamped. With size 16 and len 10, a 9-character piece stores 5 characters and len
        // becomes 15, not 19. A final length of size - 1 therefore means the text filled the
        // buffer and may be cut.
        if (n > 0) len = std::min(size - 1, len + size_t(n));
    }
    // Bytes left including the one for the terminator. The JSON loops compare it with a reserve
    // before each entry, so that a full buffer ends the list between entries rather than inside
    // one.
    size_t left() const { return size > len ? size - len : 0; }
};

// ---- present ring
FrontendPresentRecord s_pres_ring[kPresentRingSize];
// Count of records written, which is also the sequence number the next record will get.
uint64_t s_pres_ring_total = 0;

// ---- load transitions
LoadTransitionRecord s_load_transitions[kLoadTransitionRingSize];
uint64_t s_load_transition_total = 0;

// ---- stack profile
struct StackSample {
    uint32_t frame, kb;
};
StackSample g_stack_prof[kStackProfileSize];
uint64_t g_stack_prof_seq = 0;
uint32_t g_stack_frame_now = 0, g_stack_used_now_kb = 0, g_stack_used_max_kb = 0;

// ---- latency ring
struct LatencyEntry {
    // Performance-counter ticks. A stamp of 0 means the frame has not reached that point, and the
    // summary leaves out intervals that use it. The sequence tells which frame owns the slot.
    uint64_t input = 0, paced = 0, swap_begin = 0, swap_end = 0, sequence = 0;
};
LatencyEntry s_ring[kLatencyRingSize];
uint64_t s_latency_total = 0; // frames begun
char s_backend[16] = "software";
int s_present_mode = 0;
// Work area for the intervals of one statistic. It is shared by every call of
// latency_ring_summary_json, so two summaries must not run at the same time.
double s_scratch[kLatencyRingSize];

// ---- present images
constexpr int kImageSlots = 600, kThumbW = 720, kThumbH = 120;
struct ImageSlot {
    int32_t frame = 0, sequence = 0;
    // Thumbnail width in use, 1 to kThumbW. Rows in the pixel store are still kThumbW apart,
    // whatever this width is.
    uint16_t width = 0;
    uint8_t valid = 0;
};
ImageSlot s_image_slots[kImageSlots];
uint16_t *s_image_pixels = nullptr; // kImageSlots x kThumbW x kThumbH, RGB565
int s_image_next = 0, s_image_seq = 0;
int s_image_enabled = -1; // -1 not decided yet
int s_image_frozen = 0;

double to_us(uint64_t ticks) { return double(ticks) * 1e6 / double(sdl3::GetPerformanceFrequency()); }

// Finds a frame's stamps, or null if its slot now belongs to another frame. Frame 5000 lives in
// slot 904, as does frame 904, and the stored sequence tells them apart. Callers keep frame below
// s_latency_total, since an unused slot also carries sequence 0.
const LatencyEntry *latency_entry(uint64_t frame)
{
    const LatencyEntry &e = s_ring[frame % kLatencyRingSize];
    return e.sequence == frame ? &e : nullptr;
}

// Keeps the top 5, 6 and 5 bits of the channels. For example (255, 128, 8) gives 31, 32 and 1,
// packed as 0xFC01.
uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) { return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// Takes the next slot in turn, which replaces the oldest picture once all 600 are in use. The
// caller must have had a yes from present_image_ring_accepting first, because that call allocates
// the pixels, and must then fill the slot, which is marked valid here already.
ImageSlot *claim_image_slot(int frame, int width)
{
    ImageSlot &s = s_image_slots[s_image_next];
    s.frame = frame;
    // Incremented before use, so the first picture has sequence 1 and 0 can stand for "none" in
    // present_image_ring_sequence_span.
    s.sequence = ++s_image_seq;
    s.width = uint16_t(width);
    s.valid = 1;
    s_image_next = (s_image_next + 1) % kImageSlots;
    return &s;
}

// The position comes from the slot's address, so s must point into s_image_slots and not at a
// copy. Each slot spans 720 x 120 = 86400 pixels, so slot 2 starts at pixel 172800.
uint16_t *slot_pixels(const ImageSlot *s) { return s_image_pixels + size_t(s - s_image_slots) * kThumbW * kThumbH; }

// Expands a thumbnail to tightly packed RGB, 3 bytes a pixel with no row padding. On success the
// buffer comes from malloc and belongs to the caller, who must free it. If the allocation fails
// the result is 0 and *out is left untouched.
int copy_out_rgb(const ImageSlot &s, uint8_t **out, int *width, int *height)
{
    uint8_t *rgb = static_cast<uint8_t *>(std::malloc(size_t(s.width) * kThumbH * 3));
    if (!rgb) return 0;
    const uint16_t *src = slot_pixels(&s);
    for (int y = 0; y < kThumbH; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint16_t p = src[size_t(y) * kThumbW + x];
            uint8_t *d = rgb + (size_t(y) * s.width + x) * 3;
            // The bits dropped by rgb565 come back as zeros, so full white reads as (248, 252,
            // 248).
            d[0] = uint8_t((p >> 11) << 3);
            d[1] = uint8_t(((p >> 5) & 0x3F) << 2);
            d[2] = uint8_t((p & 0x1F) << 3);
        }
    *out = rgb;
    if (width) *width = s.width;
    if (height) *height = kThumbH;
    return 1;
}

} // namespace

// ---------------------------------------------------------------- present ring

FrontendPresentRecord *present_ring_commit(uint8_t kind, int width, int rows, int present_width)
{
    WidescreenDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    FrontendPresentRecord &r = s_pres_ring[s_pres_ring_total % kPresentRingSize];
    r = FrontendPresentRecord{};
    r.frame = ws.host_frame;
    r.display_w = uint16_t(width);
    r.display_h = uint16_t(rows);
    r.present_w = uint16_t(present_width);
    r.wide_extra = uint16_t(ws.nw_extra);
    r.path = kind;
    r.ws_mode = uint8_t(ws.mode);
    r.native43 = uint8_t(ws.native43 != 0);
    // Subtracting in 64 bits keeps the sign when the stamp is ahead of the frame. A difference
    // that does not fit 32 bits, in either direction, is stored as 0x7FFFFFFF.
    const int64_t age = int64_t(ws.host_frame) - int64_t(ws.last_tag_stamp);
    r.tag_age = (age > INT32_MAX || age < INT32_MIN) ? 0x7FFFFFFF : int32_t(age);
    // These counters are clamped to 65535 so that a large count reads as full instead of wrapping
    // to a small number.
    r.gte_verts = uint16_t(std::min<uint32_t>(ws.gte_prev_verts, 65535));
    r.ovh = uint16_t(std::min<uint32_t>(ws.ovh_prev, 65535));
    r.backdrop_recent = uint8_t(ws.bdx_latch != 0);
    ++s_pres_ring_total;
    return &r;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

int present_ring_get(uint64_t sequence, FrontendPresentRecord *out)
{
    // The first test must come first: it keeps the unsigned subtraction from wrapping. With 5000
    // records written, sequences 904 to 4999 can be read.
    if (sequence >= s_pres_ring_total || s_pres_ring_total - sequence > kPresentRingSize) return 0;
    // A null out is allowed and turns the call into a test of whether the record is still held.
    if (out) *out = s_pres_ring[sequence % kPresentRingSize];
    return 1;
}

// ---------------------------------------------------------------- load transitions

void load_transition_write(const LoadTransitionRecord &record)
{
    s_load_transitions[s_load_transition_total % kLoadTransitionRingSize] = record;
    ++s_load_transition_total;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t sequence, LoadTransitionRecord *out)
{
    // Same window rule as the present ring with 512 slots: after 600 transitions, sequences 88 to
    // 599 remain.
    if (sequence >= s_load_transition_total || s_load_transition_total - sequence > kLoadTransitionRingSize) return 0;
    if (out) *out = s_load_transitions[sequence % kLoadTransitionRingSize];
    return 1;
}

// ---------------------------------------------------------------- stack profile

void stack_profile_sample(uint32_t frame, uint32_t used_kb)
{
    g_stack_frame_now = frame;
    g_stack_used_now_kb = used_kb;
    g_stack_used_max_kb = std::max(g_stack_used_max_kb, used_kb);
    if (frame % 128 != 0) return;
    g_stack_prof[g_stack_prof_seq % kStackProfileSize] = {frame, used_kb};
    ++g_stack_prof_seq;
}

int stack_profile_json(char *buf, size_t size)
{
    Writer w{buf, size};
    // The number of samples held, at most 512. It can be larger than the number of samples listed
    // if the buffer is short.
    const uint32_t count = uint32_t(std::min<uint64_t>(g_stack_prof_seq, kStackProfileSize));
    w.add("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", g_stack_frame_now,
          g_stack_used_now_kb, g_stack_used_max_kb, 128u, count);
    const uint64_t first = g_stack_prof_seq - count;
    // Goes from oldest to newest. The longest entry, with two ten-digit numbers and a comma, takes
    // 33 characters, so a reserve of 48 also leaves room for the closing brackets and the
    // terminator.
    for (uint64_t s = first; s < g_stack_prof_seq && w.left() >= 48; ++s) {
        const StackSample &x = g_stack_prof[s % kStackProfileSize];
        w.add("%s{\"f\":%u,\"kb\":%u}", s == first ? "" : ",", x.frame, x.kb);
    }
    w.add("]}");
    return int(w.len);
}

namespace {
// The crash report reaches the profile through the host hooks.
[[maybe_unused]] const bool s_stack_profile_hook_filled = [] {
    g_psx_host_hooks.stack_profile_json = stack_profile_json;
    return true;
}();
} // namespace

// ---------------------------------------------------------------- latency ring

void latency_ring_frame_begin()
{
    LatencyEntry &e = s_ring[s_latency_total % kLatencyRingSize];
    // Clearing the slot first removes the stamps of the frame that held it 4096 frames ago.
    // Otherwise a mark that this frame misses would show an old time.
    e = LatencyEntry{};
    e.sequence = s_latency_total;
    e.input = sdl3::GetPerformanceCounter();
    ++s_latency_total;
}

// Stamps the newest frame begun: 1 is paced, 2 is swap begin, 3 is swap end, and other values are
// ignored. A mark has to arrive before the next latency_ring_frame_begin to count for its own
// frame.
void latency_ring_mark(int k)
{
    if (k < 1 || k > 3 || s_latency_total == 0) return;
    LatencyEntry &e = s_ring[(s_latency_total - 1) % kLatencyRingSize];
    const uint64_t now = sdl3::GetPerformanceCounter();
    if (k == 1) e.paced = now;
    else if (k == 2) e.swap_begin = now;
    else e.swap_end = now;
}

// Moves the input stamp of the current frame to now, for input that is sampled later than the
// frame's start. The input_to_swap and input_to_paced intervals then start here, and frame_period
// shifts with it.
void latency_ring_restamp_input()
{
    if (s_latency_total == 0) return;
    s_ring[(s_latency_total - 1) % kLatencyRingSize].input = sdl3::GetPerformanceCounter();
}

// Keeps at most 15 characters, and a null name becomes empty. The name goes into the summary
// without escaping, so it must not contain quotes or backslashes.
void latency_ring_set_backend(const char *name) { std::snprintf(s_backend, sizeof s_backend, "%s", name ? name : ""); }
void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }
int latency_ring_present_mode() { return s_present_mode; }
const char *latency_ring_backend() { return s_backend; }

// Reports mean, minimum, maximum, median and 95th percentile in microseconds for four intervals
// over the last window frames, or 240 if window is zero or negative. Each statistic has its own n,
// because a frame may have the stamps for one interval and lack those for another. With n at 0 the
// figures are all 0.
int latency_ring_summary_json(char *buf, size_t size, int window)
{
    if (window <= 0) window = 240;
    Writer w{buf, size};
    w.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
          (unsigned long long)s_latency_total);
    // Compared before subtracting because the counter is unsigned. With 1000 frames and a window
    // of 240 the range is 760 to 999; with 100 frames it is 0 to 99.
    const uint64_t lo = s_latency_total > uint64_t(window) ? s_latency_total - uint64_t(window) : 0;
    const char *names[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    for (int stat = 0; stat < 4; ++stat) {
        size_t n = 0;
        for (uint64_t f = lo; f < s_latency_total && n < kLatencyRingSize; ++f) {
            const LatencyEntry *e = latency_entry(f);
            if (!e) continue;
            uint64_t a = 0, b = 0;
            if (stat == 0) {
                // The period needs the input stamp of the frame before, which for the first frame
                // of the range lies just outside the window.
                const LatencyEntry *prev = f > 0 ? latency_entry(f - 1) : nullptr;
                if (!prev) continue;
                a = prev->input;
                b = e->input;
            } else if (stat == 1) {
                a = e->input;
                b = e->swap_begin;
            } else if (stat == 2) {
                a = e->swap_begin;
                b = e->swap_end;
            } else {
                a = e->input;
                b = e->paced;
            }
            // Drops intervals with a missing stamp, and those that would run backwards, where the
            // unsigned difference would become huge.
            if (a == 0 || b == 0 || b < a) continue;
            s_scratch[n++] = to_us(b - a);
        }
        double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
        if (n > 0) {
            // Sorting puts the extremes at the ends and lets the percentiles be read by index.
            // With 240 values p50 is element 120 and p95 is element 228; with one value both are
            // element 0.
            std::sort(s_scratch, s_scratch + n);
            double sum = 0;
            for (size_t i = 0; i < n; ++i) sum += s_scratch[i];
            mean = sum / double(n);
            mn = s_scratch[0];
            mx = s_scratch[n - 1];
            p50 = s_scratch[size_t(0.5 * double(n))];
            p95 = s_scratch[size_t(0.95 * double(n))];
        }
        w.add("%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
              stat == 0 ? "" : ",", names[stat], mean, mn, mx, p50, p95, int(n));
    }
    w.add("}");
    return int(w.len);
}

// Lists frames from oldest to newest, 120 by default. Times are microseconds relative to the input
// stamp of the first frame listed, which keeps the numbers short and comparable across frames.
int latency_ring_dump_json(char *buf, size_t size, int window)
{
    if (window <= 0) window = 120;
    Writer w{buf, size};
    w.add("[");
    const uint64_t lo = s_latency_total > uint64_t(window) ? s_latency_total - uint64_t(window) : 0;
    uint64_t base = 0;
    bool first = true;
    for (uint64_t f = lo; f < s_latency_total && w.left() >= 128; ++f) {
        const LatencyEntry *e = latency_entry(f);
        if (!e) continue;
        if (first) base = e->input;
        // An unset stamp prints as -1.0. The two branches avoid an unsigned wrap when a stamp lies
        // before the base, which gives a negative time.
        auto rel = [&](uint64_t t) { return t == 0 ? -1.0 : (t >= base ? to_us(t - base) : -to_us(base - t)); };
        w.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
              (unsigned long long)f, rel(e->input), rel(e->paced), rel(e->swap_begin), rel(e->swap_end));
        first = false;
    }
    w.add("]");
    return int(w.len);
}

// ---------------------------------------------------------------- present images

int present_image_ring_thumb_w(int width, int height)
{
    if (width <= 0 || height <= 0) return 0;
    // Scales the width to a height of 120 and rounds to nearest by adding half the divisor. A 640
    // x 480 picture gives (76800 + 240) / 480 = 160. The 64-bit product cannot overflow for any
    // int width.
    const int64_t c = int64_t(width) * kThumbH + height / 2;
    // A very narrow picture would round to 0, so it gets one column; 0 is kept for invalid sizes.
    if (c < height) return 1;
    return int(std::min<int64_t>(c / height, kThumbW));
}

bool present_image_ring_accepting()
{
    // The decision is made once, on the first call, so later changes to the environment variable
    // have no effect. A value starting with '0' turns the ring off; unset or anything else leaves
    // it on.
    if (s_image_enabled < 0) {
        const char *v = std::getenv("PSX_PRESENT_IMAGE_RING");
        s_image_enabled = (v && v[0] == '0') ? 0 : 1;
        if (s_image_enabled) {
            // About 104 MB (600 x 720 x 120 x 2 bytes), so it is allocated on first use. If that
            // fails the ring stays off for the rest of the run.
            s_image_pixels = static_cast<uint16_t *>(std::calloc(size_t(kImageSlots) * kThumbW * kThumbH, 2));
            if (!s_image_pixels) s_image_enabled = 0;
        }
    }
    return s_image_enabled == 1 && !s_image_frozen;
}

// Takes a picture already scaled to exactly 120 rows, with 4 bytes a pixel and row_step in bytes.
// The fourth byte is ignored.
void present_image_ring_push(int frame, const uint8_t *rgbx, int width, int row_step, bool bottom_up)
{
    // The ring is asked last, so a call with unusable arguments does not trigger the allocation.
    if (!rgbx || width < 1 || width > kThumbW || !present_image_ring_accepting()) return;
    ImageSlot *s = claim_image_slot(frame, width);
    uint16_t *dst = slot_pixels(s);
    for (int y = 0; y < kThumbH; ++y) {
        // For a bottom-up source, the order OpenGL reads pixels in, thumbnail row 0 comes from
        // source row 119.
        const uint8_t *row = rgbx + size_t(bottom_up ? kThumbH - 1 - y : y) * size_t(row_step);
        for (int x = 0; x < width; ++x) dst[size_t(y) * kThumbW + x] = rgb565(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
    }
}

// Scales a picture of any size to a thumbnail by averaging the source pixels each thumbnail pixel
// covers. Here row_step counts pixels, not bytes as in present_image_ring_push.
void present_image_ring_push_argb(int frame, const uint32_t *pixels, int src_w, int src_h, int row_step)
{
    const int tw = present_image_ring_thumb_w(src_w, src_h);
    if (!pixels || tw < 1 || !present_image_ring_accepting()) return;
    ImageSlot *s = claim_image_slot(frame, tw);
    uint16_t *dst = slot_pixels(s);
    for (int i = 0; i < kThumbH; ++i) {
        const int y0 = src_h * i / kThumbH;
        // Covers at least one source row and stays inside the picture. With 240 rows, i = 5
        // averages rows 10 and 11; with 60 rows, i = 0 would span 0 to 0 and is widened to row 0.
        const int y1 = std::min(std::max(y0 + 1, src_h * (i + 1) / kThumbH), src_h);
        for (int j = 0; j < tw; ++j) {
            const int x0 = src_w * j / tw;
            const int x1 = std::min(std::max(x0 + 1, src_w * (j + 1) / tw), src_w);
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t *p = reinterpret_cast<const uint8_t *>(pixels + size_t(y) * size_t(row_step) + x);
                    // On a little-endian host an ARGB word is stored as blue, green, red, alpha.
                    b += p[0];
                    g += p[1];
                    r += p[2];
                    ++n;
                }
            dst[size_t(i) * kThumbW + j] = n ? rgb565(uint8_t(r / n), uint8_t(g / n), uint8_t(b / n)) : 0;
        }
    }
}

// While frozen, pushes are dropped and the stored pictures stay as they are, so they can be read
// out without being replaced.
void present_image_ring_set_frozen(int on) { s_image_frozen = on != 0; }
int present_image_ring_frozen() { return s_image_frozen; }

// Oldest and newest are judged by sequence, not by frame number, so the result follows the order
// of capture even if frame numbers jump back. All outputs may be null, and an empty ring gives
// zeros.
int present_image_ring_span(int *oldest_frame, int *newest_frame, int *count)
{
    int n = 0, oldest = 0, newest = 0, oldest_seq = 0, newest_seq = 0;
    for (const ImageSlot &s : s_image_slots) {
        if (!s.valid) continue;
        if (n == 0 || s.sequence < oldest_seq) oldest_seq = s.sequence, oldest = s.frame;
        if (n == 0 || s.sequence > newest_seq) newest_seq = s.sequence, newest = s.frame;
        ++n;
    }
    if (oldest_frame) *oldest_frame = n ? oldest : 0;
    if (newest_frame) *newest_frame = n ? newest : 0;
    if (count) *count = n;
    return n;
}

int present_image_ring_sequence_span(int *oldest, int *newest)
{
    int lo = 0, hi = 0;
    for (const ImageSlot &s : s_image_slots) {
        if (!s.valid) continue;
        if (lo == 0 || s.sequence < lo) lo = s.sequence;
        hi = std::max(hi, s.sequence);
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    return hi;
}

// Returns 0 until the pixel store exists. If several pictures share a frame number, the one in the
// lowest slot is returned, so use the sequence variant to pick an exact picture.
int present_image_ring_get_rgb(int frame, uint8_t **out, int *width, int *height)
{
    if (!out || !s_image_pixels) return 0;
    for (const ImageSlot &s : s_image_slots)
        if (s.valid && s.frame == frame) return copy_out_rgb(s, out, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(int sequence, uint8_t **out, int *width, int *height, int *frame)
{
    if (!out || !s_image_pixels) return 0;
    for (const ImageSlot &s : s_image_slots)
        if (s.valid && s.sequence == sequence) {
            if (frame) *frame = s.frame;
            return copy_out_rgb(s, out, width, height);
        }
    return 0;
}

// ---------------------------------------------------------------- cadence and dynamic resolution

int psx_present_vsync_owns_cadence(void) { return driver_vsync_owns_cadence() ? 1 : 0; }

// Level and ceiling come from the renderer even when the feature is off, while the floor comes
// from whichever governor is active and reads 0 when off.
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling)
{
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (enabled) *enabled = g_dynres.enabled ? 1 : 0;
    if (level) *level = st.current_level;
    if (floor) *floor = !g_dynres.enabled ? 0 : g_dynres.render_thread_active ? g_dynres.rt_gov.floor : g_dynres.gov.floor;
    if (ceiling) *ceiling = st.ceiling;
}

// Passes the request to the governor in charge and applies the level it returns, which is also the
// result. A level of 0 or less clears the stored forced level. The result is -1 when dynamic
// resolution is off.
int psx_dynres_force(int level)
{
    if (!g_dynres.enabled) return -1;
    int l;
    if (g_dynres.render_thread_active) {
        l = dynrt_force(&g_dynres.rt_gov, level);
        g_dynres.rt_forced = level > 0 ? l : 0;
    } else {
        l = dynres_force(&g_dynres.gov, level);
        g_dynres.forced = level > 0 ? l : 0;
    }
    dynres_apply_level(l);
    return l;
}

// Changes the renderer's scale at once and records what the change cost. Nothing happens for a
// level of 0 or less or for the current one, so no needless step is timed.
void dynres_apply_level(int level)
{
    if (level <= 0) return;
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (level == st.current_level) return;
    const uint64_t t0 = sdl3::GetPerformanceCounter();
    const int ok = gl_renderer_step_internal_scale_now(level);
    const uint64_t ticks = sdl3::GetPerformanceCounter() - t0;
    // A failed step changed no level, so its time must not enter the cost figures or be reported
    // as a step.
    if (!ok) return;
    const double seconds = double(ticks) / double(std::max<uint64_t>(sdl3::GetPerformanceFrequency(), 1));
    dynres_note_step_cost(&g_dynres.gov, seconds);
    g_dynres.level_change_cost += ticks;
    // st was read before the step, so it still holds the level being left.
    g_dynres.step_from = st.current_level;
    g_dynres.step_to = level;
    g_dynres.step_ms = seconds * 1000.0;
    g_dynres.step_pending = true;
}

namespace {

// The levels floor..ceiling whose up steps are still blocked, as "level":seconds members.
template <class Blocked> void up_blocked_members(Writer &w, bool enabled, int floor, int ceiling, Blocked blocked)
{
    // Collected apart from the output so the members can be placed inside the braces in one
    // append. With levels 2 to 4 and just level 3 blocked for 4.5 seconds, the result is
    // "up_blocked":{"3":4.5}.
    char text[256];
    Writer b{text, sizeof text};
    const char *sep = "";
    for (int level = floor; enabled && level <= ceiling && b.len < 232; ++level) {
        const double s = blocked(level);
        if (s <= 0) continue;
        b.add("%s\"%d\":%.1f", sep, level, s);
        sep = ",";
    }
    // If no level was blocked, nothing was written to text and it is uninitialised, so an empty
    // string is used. No comma follows; a caller that adds members must start with one.
    w.add("\"up_blocked\":{%s}", b.len ? text : "");
}

// The members both governors' status begins with.
void level_members(Writer &w, const FrontendDynres &d, const DynresStats &st, int requested, int floor, int forced)
{
    w.add("\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
          "\"forced\":%d,",
          d.enabled ? 1 : 0, requested, st.ceiling, floor, st.current_level, st.current_level * g_video_ref_lines,
          forced);
}

void render_thread_status(Writer &w, const FrontendDynres &d, const DynresStats &st, double now, int requested)
{
    const DynrtGovernor &g = d.rt_gov;
    RenderThreadCosts c{};
    gl_renderer_render_thread_costs(&c);
    // The floor also starts the scan of blocked levels below, which is skipped when the feature is
    // off.
    const int floor = d.enabled ? g.floor : 0;
    using ull = unsigned long long;
    w.add("\"mode\":\"render_thread\",");
    level_members(w, d, st, requested, floor, g.forced);
    w.add("\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,"
          "\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,"
          "\"last_reason\":\"%s\",",
          g.load, 1.0 - g.params.cost_margin, g.bp_share, g.guest_hz, d.cpu_avg_ms, d.gpu_avg_ms, g.guest_bound,
          g.over, g.scaled_share, d.label ? d.label : "", std::max(0.0, g.hold_until - now),
          g.last_reason ? g.last_reason : "");
    w.add("\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,"
          "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,",
          ull(g.downs), ull(g.ups), ull(g.undos), ull(g.relapses), ull(g.windows), ull(g.held_windows),
          ull(g.guest_bound_windows), ull(g.thin_windows));
    w.add("\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
          "\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,",
          ull(st.steps), st.last_from, st.last_to, st.total_ms, ull(c.frames), ull(c.gpu_frames), ull(c.dropped),
          std::max(0.0, g.down_blocked_until - now));
    up_blocked_members(w, d.enabled, floor, g.ceiling, [&](int level) { return dynrt_up_blocked_s(&g, level, now); });
    w.add(",\"fast_downs\":%llu,\"descent_armed\":%d", ull(g.fast_downs), g.descent_armed);
}

} // namespace

// Writes a list of members without the enclosing braces, so the caller has to supply them. The set
// of members depends on the active governor, and the render-thread form starts with "mode".
int psx_dynres_status_json(char *buf, size_t size)
{
    Writer w{buf, size};
    const FrontendDynres &d = g_dynres;
    const DynresGovernor &g = d.gov;
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    // Seconds on the performance counter's clock. The hold and block deadlines are compared with
    // it, and one already passed shows as 0 rather than negative.
    const double now = double(sdl3::GetPerformanceCounter()) /
                       double(std::max<uint64_t>(sdl3::GetPerformanceFrequency(), 1));
    // An environment value of 0 or more overrides the setting; a negative one means it was not
    // given.
    const int requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
    if (d.render_thread_active) {
        render_thread_status(w, d, st, now, requested);
        return int(w.len);
    }
    const int floor = d.enabled ? g.floor : 0;
    using ull = unsigned long long;
    level_members(w, d, st, requested, floor, g.forced);
    w.add("\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,"
          "\"last_reason\":\"%s\",",
          g.load, g.late, g.vblank_hz, g.scaled_share, d.label ? d.label : "", std::max(0.0, g.hold_until - now),
          g.last_reason ? g.last_reason : "");
    w.add("\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,",
          ull(g.downs), ull(g.ups), ull(g.undos), ull(g.relapses), ull(g.windows), ull(g.held_windows));
    w.add("\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
          "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
          "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
          "\"down_blocked_s\":%.1f,",
          ull(st.steps), ull(st.deferred), st.last_from, st.last_to, st.total_ms, d.step_interval_ms, st.drain_ms,
          st.copy_reseed_ms, st.rects_back_ms, st.wide_ms, ull(st.surface_reallocs), ull(st.wide_reallocs),
          g.step_cost_s * 1000.0, std::max(0.0, g.down_blocked_until - now));
    up_blocked_members(w, d.enabled, floor, g.ceiling, [&](int level) { return dynres_up_blocked_s(&g, level, now); });
    return int(w.len);
}
