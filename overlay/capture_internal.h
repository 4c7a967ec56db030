// What overlay capture (overlay_capture.cpp) and the autocapture (autocapture.cpp) share: the
// snapshot record, taking and committing one, clearing the live evidence, and the shutdown hand-off
// of a snapshot the autocapture still holds. Nothing outside those two files includes it.
#pragma once

#include <cstdint>

struct CaptureSnapshot {
    uint8_t *ram = nullptr;        // the whole guest RAM (g_psx_ram_size bytes)
    uint8_t *dispatch = nullptr;   // copy of the dispatch-entry bitmap
    uint8_t *segments = nullptr;   // copy of the three segment planes
    uint8_t *executed = nullptr;   // copy of the executed-instruction bitmap
    uint32_t *pages = nullptr;     // executed-page bitmap of the captured range
    uint32_t page_words = 0;
    uint64_t signature = 0;        // of the commit; 0 while unwritten or after a failed write
    uint64_t sequence = 0;
    uint64_t retry_frame = 0;      // a failed autocapture write is not retried before this frame
    uint32_t retries = 0;
};

namespace capture {

// A snapshot of RAM and the live bitmaps with the executed pages of [start, end) (RAM offsets),
// widened by a page on each side when asked; null when memory is short.
CaptureSnapshot *snapshot_create(uint32_t start, uint32_t end, bool widen);
void snapshot_free(CaptureSnapshot *s);
// Commits the snapshot (store, latest file, history) with its own sequence: the signature, or 0.
uint64_t commit(const CaptureSnapshot &s, const char *reason);
// Clears all live evidence: executed words, dispatch entries, segment planes and executed pages.
void clear_all_evidence();

// Queues a snapshot for the preserve writer (started when needed); false when that cannot be done.
bool preserve_enqueue(CaptureSnapshot *s);

} // namespace capture

// The autocapture's side of the shutdown hand-off: when it still holds a snapshot, waits for its
// writer, takes the snapshot (null when none) and resets its write state.
CaptureSnapshot *autocapture_take_held_snapshot();
