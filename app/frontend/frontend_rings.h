// Frontend diagnostic rings and status JSON: a presentation record per host frame, the
// load-acceleration transitions, stack-depth samples, per-frame latency stamps and small
// thumbnails of presented pictures (the GPU event timeline is app/gpu_timeline), plus the
// dynamic-resolution queries of the debug server.
//
// Each ring is a static array with a 64-bit sequence counter that only grows; a record lives in
// slot (sequence mod length) and readers ask by sequence, getting nothing for a sequence not yet
// written or already overwritten. Plain words without locks: the main thread writes, except the
// latency marks, which the render and present threads may also write; a reader on another thread
// may see a record being overwritten (diagnostic use only).
#pragma once

#include <cstddef>
#include <cstdint>

struct FrontendPresentRecord {
    uint32_t frame = 0;
    uint16_t display_w = 0, display_h = 0, present_w = 0, wide_extra = 0;
    uint8_t path = 0;     // 0 blank, 1 native43, 2 wide, 3 canonical
    uint8_t fallback = 0; // a wide render failed and the native-width picture was presented
    uint8_t ws_mode = 0, native43 = 0;
    int32_t tag_age = 0;
    uint16_t gte_verts = 0, ovh = 0;
    uint8_t backdrop_recent = 0;
};

struct LoadTransitionRecord {
    uint32_t frame = 0;
    uint32_t ms = 0;
    uint16_t run = 0;
    uint8_t read = 0, loading = 0, accelerated = 0;
};

constexpr uint64_t kPresentRingSize = 4096;
constexpr uint64_t kLoadTransitionRingSize = 512;
constexpr uint32_t kStackProfileSize = 512;
constexpr uint64_t kLatencyRingSize = 4096;

// Present ring.
FrontendPresentRecord *present_ring_commit(uint8_t kind, int width, int rows, int present_width);
uint64_t present_ring_total();
int present_ring_get(uint64_t sequence, FrontendPresentRecord *out);

// Load-transition ring.
void load_transition_write(const LoadTransitionRecord &record);
uint64_t load_transition_total();
int load_transition_get(uint64_t sequence, LoadTransitionRecord *out);

// Stack profile (every 128th frame).
void stack_profile_sample(uint32_t frame, uint32_t used_kb);
int stack_profile_json(char *buf, size_t size);

// Latency ring.
void latency_ring_frame_begin();
void latency_ring_mark(int k);
void latency_ring_restamp_input();
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char *buf, size_t size, int window);
int latency_ring_dump_json(char *buf, size_t size, int window);
int latency_ring_present_mode();
const char *latency_ring_backend();

// Present image ring.
int present_image_ring_thumb_w(int width, int height);
bool present_image_ring_accepting();
void present_image_ring_push(int frame, const uint8_t *rgbx, int width, int row_step, bool bottom_up);
void present_image_ring_push_argb(int frame, const uint32_t *pixels, int src_w, int src_h, int row_step);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen();
int present_image_ring_span(int *oldest_frame, int *newest_frame, int *count);
int present_image_ring_sequence_span(int *oldest, int *newest);
int present_image_ring_get_rgb(int frame, uint8_t **out, int *width, int *height);
int present_image_ring_get_sequence_rgb(int sequence, uint8_t **out, int *width, int *height, int *frame);

// Cadence and dynamic resolution.
extern "C" int psx_present_vsync_owns_cadence(void);
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling);
int psx_dynres_force(int level);
void dynres_apply_level(int level);
int psx_dynres_status_json(char *buf, size_t size);
