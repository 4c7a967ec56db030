// CD-audio ring (see cd_audio.h). Every push is reported to the audio trace: the frames to tap
// "cd_in", and a CD_PUSH event with the guest cycle and the frames then queued.

#include "devices/cd_audio.h"

#include "core/clock.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"

#include <cstring>
#include <vector>

namespace {

// The storage is built on the first call and keeps its size, so positions below SPU_CD_RING_FRAMES
// are valid indexes.
std::vector<uint32_t> &ring()
{
    static std::vector<uint32_t> r(SPU_CD_RING_FRAMES, 0);
    return r;
}

// The write position equals the read position plus the count, modulo the ring size. Both positions
// are equal when the ring is empty and when it is full, so only the count tells these apart.
uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

// Going through uint16_t stops a negative left sample from sign-extending over the right one: l =
// -1, r = 1 packs to 0x0001FFFF.
inline uint32_t pack(int16_t l, int16_t r) { return uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16; }

inline void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

inline uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

extern "C" {

// Old samples stay in the storage; a count of zero puts them out of reach.
void spu_cd_audio_reset(void)
{
    cd_read_pos = cd_write_pos = cd_frame_count = 0;
    cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

void spu_cd_audio_push(const int16_t *frames, int count)
{
    spu_catch_up();
    if (!frames || count <= 0) return;
    uint32_t n = uint32_t(count);
    // A push longer than the whole ring keeps only its newest frames: 352,900 frames skip the
    // first 100, which is 200 samples.
    if (n > SPU_CD_RING_FRAMES) {
        const uint32_t skip = n - SPU_CD_RING_FRAMES;
        frames += size_t(skip) * 2;
        cd_overflow_frames += skip;
        n = SPU_CD_RING_FRAMES;
    }
    // Makes room by moving the read position: with 352,000 queued and 1,000 arriving, the oldest
    // 800 are dropped.
    if (cd_frame_count + n > SPU_CD_RING_FRAMES) {
        const uint32_t drop = cd_frame_count + n - SPU_CD_RING_FRAMES;
        cd_read_pos = (cd_read_pos + drop) % SPU_CD_RING_FRAMES;
        cd_frame_count -= drop;
        cd_overflow_frames += drop;
    }
    std::vector<uint32_t> &r = ring();
    for (uint32_t i = 0; i < n; ++i) {
        r[cd_write_pos] = pack(frames[2 * i], frames[2 * i + 1]);
        cd_write_pos = cd_write_pos + 1 == SPU_CD_RING_FRAMES ? 0 : cd_write_pos + 1;
    }
    cd_frame_count += n;
    // Counts frames stored, so those skipped from an oversized push appear only in the overflow
    // count.
    cd_push_frames += n;
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, int(n));
    // The event carries the low 32 bits of the cycle count, and a queue length that includes this
    // push.
    audio_trace_event(AUDIO_TRACE_CD_PUSH, int32_t(uint32_t(psx_get_cycle_count())), cd_frame_count);
}

uint32_t spu_cd_audio_take(int cd_audio_enabled)
{
    if (cd_frame_count == 0) {
        // Silence before the first push since a reset is not an underflow.
        if (cd_audio_enabled && cd_push_frames > 0) ++cd_underflow_frames;
        return 0;
    }
    const uint32_t f = ring()[cd_read_pos];
    cd_read_pos = cd_read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : cd_read_pos + 1;
    --cd_frame_count;
    return f;
}

uint32_t spu_cd_audio_queued(void) { return cd_frame_count; }
uint64_t spu_cd_audio_push_frames(void) { return cd_push_frames; }
uint64_t spu_cd_audio_overflow_frames(void) { return cd_overflow_frames; }
uint64_t spu_cd_audio_underflow_frames(void) { return cd_underflow_frames; }

// The size follows the queue (3 frames need 16 bytes), so no push or take may come between sizing
// the buffer and spu_cd_snapshot_write.
uint32_t spu_cd_snapshot_bytes(void) { return cd_frame_count * 4 + 4; }

void spu_cd_snapshot_write(uint8_t *out)
{
    if (!out) return;
    put_le32(out, cd_frame_count);
    const std::vector<uint32_t> &r = ring();
    // The modulo unrolls the ring: from read position 352,799, the second frame comes from slot 0.
    for (uint32_t i = 0; i < cd_frame_count; ++i) put_le32(out + 4 + size_t(i) * 4, r[(cd_read_pos + i) % SPU_CD_RING_FRAMES]);
}

int spu_cd_snapshot_validate(const uint8_t *data, uint32_t size)
{
    if (!data || size < 4) return 0;
    const uint32_t count = get_le32(data);
    // An empty ring is valid as 4 bytes holding a count of 0.
    return count <= SPU_CD_RING_FRAMES && uint64_t(size) == uint64_t(count) * 4 + 4;
}

int spu_cd_snapshot_read(const uint8_t *data, uint32_t size)
{
    if (!spu_cd_snapshot_validate(data, size)) return 0;
    const uint32_t count = get_le32(data);
    std::vector<uint32_t> &r = ring();
    for (uint32_t i = 0; i < count; ++i) r[i] = get_le32(data + 4 + size_t(i) * 4);
    // The image is oldest first, so it is laid out from slot 0. A full ring of 352,800 frames
    // wraps the write position to 0, and the count marks it as full.
    cd_read_pos = 0;
    cd_write_pos = count % SPU_CD_RING_FRAMES;
    cd_frame_count = count;
    return 1;
}

} // extern "C"
