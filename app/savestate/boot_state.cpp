// Machine state images (see boot_state.h).
//
// The writer brings every device up to the guest clock, then emits the header and the sections in
// a fixed order; sections of 256 bytes or more are compressed with zlib at level 1 unless the
// writer is raw. A file is written as a whole through a temporary file, fsync and rename, so a
// failed or killed save never touches the previous file.
//
// The loader works in three passes and changes nothing before the third: the header check; a
// parse pass that checks every section's length against its rule (for a compressed section, the
// length it says it inflates to) and the caps before inflating anything; then the apply pass.
// Only a device refusing its payload in the apply pass can leave the machine partly restored, and
// the loader says so (BOOT_STATE_LOAD_APPLY_FAILED) so that the caller restores its rollback copy.
//
// Besides the format the module keeps the VRAM mirror of raw snapshots: a 1 MiB copy of VRAM that
// repeated snapshots refresh row by row from the GPU's dirty-row mask.

#include "app/savestate/boot_state.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "core/host_descriptors.h"
#include "core/host_file.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/cycle_scale.h"
#include "core/gte.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_inline.h"
#include "core/timing.h"
#include "devices/cd_audio.h"
#include "devices/dma.h"
#include "core/interrupts.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/renderer.h"
#include "overlay/fntrace.h"

namespace {

// Turns the running machine into one byte image and back, for files, memory snapshots and a
// one-shot capture. Saves all go through boot_state_save_to, which appends sections to a
// StateWriter (a growing buffer or an open file), while the path loader only reads the bytes and
// hands them to the buffer loader. Both directions share the VRAM mirror with the GPU's dirty-row
// mask, so code that refreshes the mirror must also clear the mask. Section order matters, because
// the apply pass follows the image and some sections build on state restored by earlier ones.
constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr size_t kVramBytes = size_t(kVramWidth) * kVramHeight * 2;
constexpr size_t kVramRowBytes = size_t(kVramWidth) * 2;
constexpr uint32_t kCompressMin = 256;
// Applied twice by the loader: to the length a section header states and, for a compressed
// section, to the length it claims to inflate to.
constexpr uint64_t kSectionCap = BOOT_STATE_MAX_IMAGE_BYTES;
// Inflated bytes of one image in all. A real image inflates to about 12 MiB (8 MiB of RAM in 8 MB
// mode); the cap keeps a small hostile file of many repeated sections from inflating gigabytes.
constexpr uint64_t kInflateTotalCap = BOOT_STATE_MAX_IMAGE_BYTES;
// The writer emits 20 to 22 sections. The room above that admits images with unknown sections,
// while the limit still bounds the table the loader reserves.
constexpr uint32_t kMaxSections = 256;
// What the header check is left with when the image and the running machine differ in the 8 MB bit
// alone. It separates a plain RAM size mismatch from every other layout difference.
constexpr uint32_t kCookieRamOnly = BOOT_STATE_EXEC_IDENTITY ^ BOOT_STATE_COOKIE_RAM_8MB; // 0x9C1ADBD7

// VRAM mirror of raw snapshots.
uint16_t *s_vram_mirror = nullptr;
// While true, the mirror equals VRAM except in rows marked dirty since the mask was last cleared.
// The row-by-row refresh depends on this.
bool s_vram_mirror_valid = false;
// Figures about the latest VRAM save, read by the two queries near the end. 512 rows means the
// whole picture was copied.
uint32_t s_last_vram_dirty_rows = 512;
bool s_last_vram_incremental = false;

// One-shot capture.
char s_capture_path[512] = {0};
// Identity words kept with the pending capture path; they go into the header of the captured
// image.
uint32_t s_capture_checksum = 0;
uint32_t s_capture_entry_pc = 0;

// Memory held in Bytes comes from malloc or realloc, including the finished image that
// boot_state_save takes over, so it must go back through free and not delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeDeleter>;

// These four helpers copy with memcpy because fields may sit at unaligned offsets, such as the
// counter modes at offset 6. The byte order is the host's.
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The header stores this value xored with BOOT_STATE_EXEC_IDENTITY. Xoring the current layout in
// again when loading cancels it, so equal layouts leave exactly the identity.
uint32_t current_layout()
{
    return psx_mod_memory_layout_cookie() ^ (psx_ram_8mb_active() ? BOOT_STATE_COOKIE_RAM_8MB : 0u);
}

// Allocates the mirror on first use and then keeps it. Fresh memory holds no picture, so
// s_vram_mirror_valid, not the pointer, says whether the contents may be used. After a failed
// allocation the next call tries again.
bool ensure_mirror()
{
    if (!s_vram_mirror) s_vram_mirror = static_cast<uint16_t *>(std::malloc(kVramBytes));
    return s_vram_mirror != nullptr;
}

void read_back_vram(uint16_t *out) { gr_vram_transfer_out(0, 0, int(kVramWidth), int(kVramHeight), out); }

// Brings the mirror up to date with VRAM: row by row from the dirty mask when it is valid and the
// GPU tracks dirty rows, else whole.
bool sync_vram_mirror_for_save()
{
    if (!ensure_mirror()) return false;
    if (gpu_vram_dirty_tracking()) {
        unsigned rows = gpu_vram_dirty_row_count();
        if (rows > 512) rows = 512;
        s_last_vram_dirty_rows = rows;
        const uint16_t *vram = gpu_get_vram();
        if (vram) {
            // Copying single rows is right only on top of a mirror that was complete when the mask
            // was last cleared. With all 512 rows dirty, one whole copy does the same work.
            const bool incremental = s_vram_mirror_valid && rows < 512;
            if (!incremental) {
                std::memcpy(s_vram_mirror, vram, kVramBytes);
                s_last_vram_dirty_rows = 512;
            } else {
                const uint64_t *mask = gpu_vram_dirty_mask();
                // One bit per row in 64-bit words: row 200 is bit 8 of word 3 (200 / 64 = 3, 200 %
                // 64 = 8). Offsets count 16-bit pixels, so row 200 starts at pixel 204,800.
                for (uint32_t r = 0; r < kVramHeight; ++r)
                    if (mask && ((mask[r / 64] >> (r % 64)) & 1u))
                        std::memcpy(s_vram_mirror + r * kVramWidth, vram + r * kVramWidth, kVramRowBytes);
            }
            s_vram_mirror_valid = true;
            s_last_vram_incremental = incremental;
            // With verification on, VRAM is read again through the renderer and compared with the
            // mirror, which exposes a row that changed without being marked. On a mismatch the
            // read-back wins and the save counts as a full copy. If the check buffer cannot be
            // allocated, the comparison is skipped and the save goes on.
            if (gpu_vram_dirty_verify_enabled()) {
                Bytes check(static_cast<uint8_t *>(std::malloc(kVramBytes)));
                if (check) {
                    read_back_vram(reinterpret_cast<uint16_t *>(check.get()));
                    if (std::memcmp(check.get(), s_vram_mirror, kVramBytes) != 0) {
                        std::fprintf(stderr,
                                     "vandoriel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                                     rows, incremental ? 1 : 0);
                        std::memcpy(s_vram_mirror, check.get(), kVramBytes);
                        s_last_vram_dirty_rows = 512;
                        s_last_vram_incremental = false;
                    }
                }
            }
        } else {
            // Without a direct VRAM pointer there is nothing to copy rows from, so the whole
            // picture comes through the renderer.
            read_back_vram(s_vram_mirror);
            s_vram_mirror_valid = true;
            s_last_vram_dirty_rows = 512;
            s_last_vram_incremental = false;
        }
        // Cleared only once the mirror is up to date. From here the mask collects the rows changed
        // after this copy, which is what the next incremental refresh needs; clearing before the
        // copy would lose the rows to fetch.
        gpu_vram_dirty_clear();
    } else {
        read_back_vram(s_vram_mirror);
        s_vram_mirror_valid = true;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = false;
    }
    return true;
}

// ---- Writing ------------------------------------------------------------------------------------

bool append(StateWriter *w, const void *bytes, size_t n)
{
    // With a file set, the bytes go straight to it and the buffer fields stay unused. A short
    // write counts as failure, and an empty append succeeds without calling fwrite.
    if (w->file) return n == 0 || std::fwrite(bytes, 1, n, w->file) == n;
    // Keeps the sum on the next line from wrapping to a small number, which would pass the
    // capacity test.
    if (w->used > SIZE_MAX - n) return false;
    const size_t need = w->used + n;
    if (need > w->capacity) {
        // An empty writer starts at 256 KiB and capacity doubles until the need fits: with 262,144
        // held and 600,000 needed it goes to 524,288 and then 1,048,576. The test in the loop
        // stops before a doubling could overflow.
        size_t cap = w->capacity ? w->capacity : 262144;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return false;
            cap *= 2;
        }
        // Kept in a temporary, because a failed realloc leaves the old block allocated. w->data
        // must still point to it so that the caller can free it.
        void *grown = std::realloc(w->data, cap);
        if (!grown) return false;
        w->data = static_cast<uint8_t *>(grown);
        w->capacity = cap;
    }
    if (n) std::memcpy(w->data + w->used, bytes, n);
    w->used = need;
    return true;
}

// A section is a header of id (4 bytes), flags (4) and payload length (8), then the payload. A
// compressed payload is a 4-byte plain length followed by the zlib stream, and the header length
// counts both: 1,024 bytes that pack to 300 are written with flags 1, length 304 and length word
// 1,024.
bool write_section(StateWriter *w, uint32_t id, const void *payload, uint64_t length)
{
    if (!payload && length) return false;
    uint8_t header[BOOT_STATE_SECTION_HEADER_BYTES];
    // The plain length is stored in a 32-bit word, so anything of 4 GiB or more has to stay
    // uncompressed.
    if (!w->raw && length >= kCompressMin && length < (uint64_t(1) << 32)) {
        const uLong bound = compressBound(uLong(length));
        Bytes packed(static_cast<uint8_t *>(std::malloc(size_t(bound) + 4)));
        uLongf packed_len = bound;
        if (packed && compress2(packed.get() + 4, &packed_len, static_cast<const Bytef *>(payload), uLong(length),
                                1) == Z_OK) {
            put32(packed.get(), uint32_t(length));
            put32(header, id);
            put32(header + 4, 1);
            put64(header + 8, uint64_t(packed_len) + 4);
            return append(w, header, sizeof header) && append(w, packed.get(), size_t(packed_len) + 4);
        }
    }
    // Also reached when the packing buffer could not be allocated or zlib failed. Falling back to
    // the plain form costs only size, since the loader accepts either form for each id.
    put32(header, id);
    put32(header + 4, 0);
    put64(header + 8, length);
    return append(w, header, sizeof header) && append(w, payload, size_t(length));
}

// A device section: filled by the device into a temporary buffer of its byte count.
template <typename Fill>
bool write_device_section(StateWriter *w, uint32_t id, uint64_t bytes, Fill fill)
{
    // malloc(0) may return null, which would look like a failure. Asking for one byte lets an
    // empty section be written with length 0.
    Bytes buf(static_cast<uint8_t *>(std::malloc(bytes ? size_t(bytes) : 1)));
    if (!buf) return false;
    // The fill function is given no size, so the byte count passed in must be the one the device
    // really writes.
    fill(buf.get());
    return write_section(w, id, buf.get(), bytes);
}

// Copies the head of CPUState, then recomputes GTE data register 31 in the copy from register 30.
// The image thus holds the count that belongs to register 30 even if the field in memory is
// behind; the live state is not changed.
void pack_cpu(const CPUState *cpu, uint8_t out[BOOT_STATE_CPU_BYTES])
{
    static_assert(offsetof(CPUState, gte_ctrl) + sizeof(cpu->gte_ctrl) == BOOT_STATE_CPU_BYTES,
                  "the CPU section is the head of CPUState");
    std::memcpy(out, cpu, BOOT_STATE_CPU_BYTES);
    put32(out + offsetof(CPUState, gte_data) + 31 * 4, boot_state_lzcr_of(cpu->gte_data[30]));
}

} // namespace

// Grouped by field, not by counter: values at 0, modes at 6, targets at 18, latches at 24,
// fractions at 36. Counter 1 therefore has its value at 2, mode at 10, target at 20, latch at 28
// and fraction at 40. timers_fit and apply_section read the same offsets, so a change here must be
// made in all three.
extern "C" void boot_state_pack_timers(uint8_t out[48])
{
    uint16_t value[3], target[3];
    uint32_t mode[3], latch[3], frac[3];
    timers_get_snapshot(value, mode, target, latch, frac);
    for (int i = 0; i < 3; ++i) {
        std::memcpy(out + 2 * i, &value[i], 2);
        put32(out + 6 + 4 * i, mode[i]);
        std::memcpy(out + 18 + 2 * i, &target[i], 2);
        put32(out + 24 + 4 * i, latch[i]);
        put32(out + 36 + 4 * i, frac[i]);
    }
}

namespace {

// CPUState holds ready times as absolute guest cycles, but the image holds the distance from now:
// ready at 1,000,020 with the clock at 1,000,000 is stored as 20, and a time already past as 0.
// The loader adds the distance to the restored clock.
void pack_cpu_timing(const CPUState *cpu, uint8_t out[48])
{
    const uint64_t now = psx_cycle_count;
    std::memset(out, 0, 48);
    put32(out + 0, cpu->gte_ready_cycle > now ? uint32_t(cpu->gte_ready_cycle - now) : 0u);
    put32(out + 4, cpu->muldiv_ready_cycle > now ? uint32_t(cpu->muldiv_ready_cycle - now) : 0u);
    // These 33 bytes fill offsets 8 to 40, the three single bytes follow at 41 to 43, and the last
    // word lands on offset 44. cpu_timing_fits and apply_section use the same offsets.
    std::memcpy(out + 8, cpu->absorb, 33);
    out[41] = cpu->absorb_which;
    out[42] = cpu->absorb_fudge;
    out[43] = cpu->load_which;
    put32(out + 44, cpu->load_absorb);
}

bool write_vram_section(StateWriter *w)
{
    // Repeated raw snapshots go through the mirror, so that only changed rows need copying. Other
    // saves read the whole picture into a temporary buffer and leave the mirror and the dirty mask
    // as they were.
    if (w->raw && gpu_vram_dirty_tracking()) {
        if (!sync_vram_mirror_for_save()) return false;
        return write_section(w, BOOT_SEC_VRAM, s_vram_mirror, kVramBytes);
    }
    Bytes buf(static_cast<uint8_t *>(std::malloc(kVramBytes)));
    if (!buf) return false;
    read_back_vram(reinterpret_cast<uint16_t *>(buf.get()));
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = false;
    return write_section(w, BOOT_SEC_VRAM, buf.get(), kVramBytes);
}

// Common body of the saves into memory. On success the caller owns the block and releases it with
// free; when building the image fails, the partial block is freed and the outputs stay null and 0.
// The initial size is only a starting capacity.
bool save_to_buffer(const CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **out, size_t *out_len, bool raw,
                    size_t initial)
{
    if (!out || !out_len) return false;
    *out = nullptr;
    *out_len = 0;
    StateWriter w{};
    w.raw = raw ? 1 : 0;
    w.data = static_cast<uint8_t *>(std::malloc(initial));
    // A failed first allocation is not yet an error: capacity stays 0 and append tries again from
    // its own starting size.
    if (w.data) w.capacity = initial;
    if (!boot_state_save_to(&w, cpu, bios, entry)) {
        std::free(w.data);
        return false;
    }
    *out = w.data;
    *out_len = w.used;
    return true;
}

// ---- Header check -------------------------------------------------------------------------------

struct Reasons {
    // May be null, or have size 0, when the caller wants only the verdict; then nothing but the
    // any flag is recorded.
    char *buf;
    size_t size;
    size_t used = 0;
    bool any = false;
    // The format attribute counts the hidden this pointer as argument 1, so the format string is 2
    // and the values start at 3.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // Set before the buffer test, so that a mismatch still refuses the image when its text has
        // nowhere to go.
        any = true;
        if (!buf || size == 0) return;
        char text[128];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        // Comma-joined; what does not fit the remaining space is cut there.
        if (used > 0 && used + 1 < size) buf[used++] = ',';
        // The +1 keeps a byte for the terminator: an 8-byte buffer holding "abc" takes a comma and
        // three more characters.
        for (const char *c = text; *c && used + 1 < size; ++c) buf[used++] = *c;
        buf[used < size ? used : size - 1] = '\0';
    }
};

// ---- Loading ------------------------------------------------------------------------------------

struct Section {
    uint32_t id;
    // Points into the caller's image for a plain section and at the owned block for an inflated
    // one. Moving a Section into the table moves only the owner, so the pointer stays good.
    const uint8_t *payload;
    // The plain length, after inflating, whichever form the image used.
    uint64_t length;
    Bytes owned; // inflated payload
};

// The size rule of each known id, judged on the length alone (before any inflate).
bool length_fits(uint32_t id, uint64_t n)
{
    // Most sizes are asked of the running machine, so an image fits only a machine configured
    // alike. For a compressed section the length judged here is the claimed one, which the inflate
    // step later holds the data to.
    switch (id) {
    case BOOT_SEC_CPU: return n == BOOT_STATE_CPU_BYTES;
    case BOOT_SEC_RAM: return n == memory_get_ram_bytes();
    case BOOT_SEC_SCRATCHPAD: return n == 1024;
    // 8 bytes hold the two interrupt registers alone; 12 add the cycles since VBlank, which the
    // apply pass takes as 0 for the short form.
    case BOOT_SEC_IRQ: return n == 8 || n == 12;
    case BOOT_SEC_TIMERS: return n == TIMERS_SNAPSHOT_BYTES;
    case BOOT_SEC_CLOCK: return n == 8;
    case BOOT_SEC_GPU: return n == gpu_snapshot_bytes();
    case BOOT_SEC_VRAM: return n == kVramBytes;
    // The length is passed on as an int, so anything above the int range has to be turned away
    // first.
    case BOOT_SEC_SPU: return n <= 0x7FFFFFFF && spu_snapshot_len_ok(int(n));
    case BOOT_SEC_SPU_RAM: return n == spu_get_ram_bytes();
    case BOOT_SEC_CDROM: return n == cdrom_snapshot_bytes();
    case BOOT_SEC_DMA: return n == dma_snapshot_bytes();
    // Older serial-port layouts are shorter; none is longer than the current one.
    case BOOT_SEC_SIO: return n > 0 && n <= sio_snapshot_bytes();
    // Whole 32-bit words, and possibly fewer than the current bitmap has; the apply pass passes
    // the count along with them.
    case BOOT_SEC_DIRTY_BITMAP: return n % 4 == 0 && n <= 4ull * dirty_ram_get_bitmap_word_count();
    case BOOT_SEC_MDEC: return n > 0;
    case BOOT_SEC_ICACHE: return n == sizeof g_psx_icache_tv;
    // Also refuses the section when the running machine has no mod memory, because its snapshot
    // size is then 0 and no length above 15 equals that.
    case BOOT_SEC_MOD_MEMORY: return n > 15 && n == psx_mod_memory_snapshot_bytes();
    case BOOT_SEC_GAME_STARTED: return n == 4;
    case BOOT_SEC_CYCLE_SCALE: return n == PSX_GCS_SNAPSHOT_BYTES;
    case BOOT_SEC_CPU_TIMING: return n == 48;
    case BOOT_SEC_CD_AUDIO: return n > 0 && n % 4 == 0;
    case BOOT_SEC_TIMER_SYNC: return n == 4;
    default: return true;
    }
}

// Bounds of the values a run can leave in the small sections. The guest clock stays far below the
// top of its 64-bit range (2^62 cycles is over 4,000 years of guest time), so the scheduler's sums
// never wrap; a result-ready distance is at most a few dozen cycles (times the cycle scale); a
// load's timing credit is one byte's worth; cycles since VBlank stay within the longer frame.
constexpr uint64_t kClockLimit = 1ull << 62;
constexpr uint32_t kReadyDistanceLimit = 1u << 16;
// The 33,868,800 Hz CPU clock divided by 50 fields a second gives 677,376.
constexpr uint32_t kLongestFrameCycles = 677376; // PAL
// Eleven interrupt lines, bits 0 to 10.
constexpr uint32_t kIrqLines = 0x7FFu;

bool cpu_timing_fits(const uint8_t *p)
{
    return get32(p) <= kReadyDistanceLimit && get32(p + 4) <= kReadyDistanceLimit && p[41] <= 32 && p[42] <= 32 &&
           p[43] <= 32 && get32(p + 44) <= 0xFFu;
}

// Unpacks only what the counter module checks. Values and targets are left out because that check
// does not take them.
bool timers_fit(const uint8_t *p)
{
    uint32_t mode[3], latch[3], frac[3];
    for (int i = 0; i < 3; ++i) {
        mode[i] = get32(p + 6 + 4 * i);
        latch[i] = get32(p + 24 + 4 * i);
        frac[i] = get32(p + 36 + 4 * i);
    }
    return timers_snapshot_valid(mode, latch, frac) != 0;
}

// The rules that read the payload, run once it is inflated and before any section is applied:
// every field with a range is checked here, so a damaged image is refused whole.
bool content_fits(uint32_t id, const uint8_t *p, uint64_t n)
{
    // The length has already passed length_fits, so the fixed offsets read here lie inside the
    // payload.
    switch (id) {
    case BOOT_SEC_CPU: return get32(p) == 0; // r0 is wired to zero
    case BOOT_SEC_IRQ:
        // The third word exists only in the 12-byte form, hence the length test in front of
        // reading it.
        return get32(p) <= kIrqLines && get32(p + 4) <= kIrqLines && (n < 12 || get32(p + 8) < kLongestFrameCycles);
    case BOOT_SEC_TIMERS: return timers_fit(p);
    case BOOT_SEC_CLOCK: return get64(p) < kClockLimit;
    case BOOT_SEC_GPU: return gpu_snapshot_validate(p, size_t(n)) != 0;
    case BOOT_SEC_SPU: return spu_snapshot_validate(p, uint32_t(n)) != 0;
    case BOOT_SEC_CDROM: return cdrom_snapshot_validate(p, uint32_t(n)) != 0;
    case BOOT_SEC_DMA: return dma_snapshot_validate(p, uint32_t(n)) != 0;
    case BOOT_SEC_SIO: return sio_snapshot_validate(p, uint32_t(n)) != 0;
    case BOOT_SEC_MDEC: return mdec_snapshot_validate(p, uint32_t(n)) != 0;
    case BOOT_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_validate(p, uint32_t(n)) != 0;
    // Looks at all four bytes because the apply pass reads only the first; a non-zero upper byte
    // would otherwise be dropped silently.
    case BOOT_SEC_GAME_STARTED: return p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    case BOOT_SEC_CYCLE_SCALE: return get32(p) <= 0xFFFFu && get32(p + 4) <= 1 && get32(p + 8) <= 1;
    case BOOT_SEC_CPU_TIMING: return cpu_timing_fits(p);
    case BOOT_SEC_CD_AUDIO: return spu_cd_snapshot_validate(p, uint32_t(n)) != 0;
    // Only bits 0 and 1 may be set: 3 passes and 4 is refused.
    case BOOT_SEC_TIMER_SYNC: return (get32(p) & ~3u) == 0;
    // For the remaining sections, such as RAM and VRAM, the length is the only rule.
    default: return true;
    }
}

const char *section_name(uint32_t id)
{
    // Indexed by section id, so a new id needs its name at the matching position. An id past the
    // end gives "unknown".
    static const char *const names[] = {"",
                                        "CPU registers",
                                        "main RAM",
                                        "scratchpad",
                                        "interrupt controller",
                                        "root counters",
                                        "guest clock",
                                        "GPU state",
                                        "VRAM",
                                        "SPU state",
                                        "SPU RAM",
                                        "CD-ROM controller",
                                        "DMA controller",
                                        "serial I/O",
                                        "dirty-RAM page bitmap",
                                        "MDEC",
                                        "instruction-cache tags",
                                        "mod memory",
                                        "game-started mark",
                                        "guest cycle scale",
                                        "CPU timing extras",
                                        "SPU CD-audio ring",
                                        "root-counter waits"};
    return id < sizeof names / sizeof names[0] ? names[id] : "unknown";
}

// The file being loaded, named in every refusal (null for an image from memory).
const char *s_loading_path = nullptr;

// Treats the ids as one unbroken range. A new id at the end needs this bound and the size of the
// loader's seen array moved with it, or its section is skipped as unknown.
bool known_id(uint32_t id) { return id >= BOOT_SEC_CPU && id <= BOOT_SEC_TIMER_SYNC; }

// Declared separately because GCC does not accept the attribute in this position on a function
// definition.
void reject(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void reject(const char *fmt, ...)
{
    // The message is formatted first so that the file name can go in front of it; text beyond 255
    // characters is cut.
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (s_loading_path) std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s: %s\n", s_loading_path, text);
    else std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", text);
}

// Milliseconds spent per group of sections. They feed the timing line at the end of a load and
// influence nothing else.
struct ApplyTimes {
    double ram = 0, vram = 0, spuram = 0, other = 0;
};

// Writes one checked section into the live machine. It returns false when a device module refuses
// its payload or the VRAM copy cannot be allocated, and by then earlier sections are already in
// place. The time spent is added to the bucket the section belongs to.
bool apply_section(const Section &s, CPUState *cpu, ApplyTimes *t)
{
    const uint8_t *p = s.payload;
    const uint32_t n = uint32_t(s.length);
    const double t0 = boot_state_mono_ms();
    bool ok = true;
    double *bucket = &t->other;
    switch (s.id) {
    case BOOT_SEC_CPU:
        // Covers only the part of CPUState up to the GTE control registers; the load and ready
        // timing fields behind it come from their own section.
        std::memcpy(cpu, p, BOOT_STATE_CPU_BYTES);
        gte_canonicalize_cpu_state(cpu);
        break;
    case BOOT_SEC_RAM:
        std::memcpy(memory_get_ram_ptr(), p, n);
        psx_kernel_bless_note_range(0, n);
        bucket = &t->ram;
        break;
    case BOOT_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, n); break;
    case BOOT_SEC_IRQ:
        i_stat = get32(p);
        i_mask = get32(p + 4);
        interrupts_set_cycles_since_vblank(n >= 12 ? get32(p + 8) : 0u);
        break;
    case BOOT_SEC_TIMERS: {
        uint16_t value[3], target[3];
        uint32_t mode[3], latch[3], frac[3];
        for (int i = 0; i < 3; ++i) {
            std::memcpy(&value[i], p + 2 * i, 2);
            mode[i] = get32(p + 6 + 4 * i);
            std::memcpy(&target[i], p + 18 + 2 * i, 2);
            latch[i] = get32(p + 24 + 4 * i);
            frac[i] = get32(p + 36 + 4 * i);
        }
        ok = timers_set_snapshot(value, mode, target, latch, frac) != 0;
        break;
    }
    case BOOT_SEC_CLOCK:
        psx_cycle_count = get64(p);
        // The leftover fraction of a cycle belonged to the clock being replaced, so it starts
        // again at zero.
        g_psx_gcs_frac = 0;
        break;
    case BOOT_SEC_GPU: ok = gpu_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_VRAM: {
        bucket = &t->vram;
        // The payload sits at any offset of the image; the transfer wants 16-bit pixels.
        Bytes aligned(static_cast<uint8_t *>(std::malloc(kVramBytes)));
        if (!aligned) {
            ok = false;
            break;
        }
        std::memcpy(aligned.get(), p, kVramBytes);
        const uint16_t *pixels = reinterpret_cast<const uint16_t *>(aligned.get());
        gr_vram_transfer_in(0, 0, int(kVramWidth), int(kVramHeight), pixels);
        // VRAM and the image's pixels are now the same, so the mirror can be filled from them and
        // the mask cleared; the next raw snapshot then copies only rows drawn after the load.
        // Without tracking or a mirror, the old contents no longer match and are marked unusable.
        if (gpu_vram_dirty_tracking() && ensure_mirror()) {
            std::memcpy(s_vram_mirror, pixels, kVramBytes);
            s_vram_mirror_valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_vram_mirror_valid = false;
        }
        break;
    }
    case BOOT_SEC_SPU: ok = spu_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_SPU_RAM:
        std::memcpy(spu_get_ram_ptr(), p, n);
        bucket = &t->spuram;
        break;
    case BOOT_SEC_CDROM: ok = cdrom_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_DMA: ok = dma_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_SIO: ok = sio_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_DIRTY_BITMAP: {
        // Copied into real words first, because the payload may start at any byte offset. An empty
        // bitmap skips the copy, as an empty vector may have a null data pointer.
        std::vector<uint32_t> words(n / 4);
        if (n) std::memcpy(words.data(), p, n);
        dirty_ram_set_bitmap_words(words.data(), n / 4);
        break;
    }
    case BOOT_SEC_MDEC: ok = mdec_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_ICACHE:
        std::memcpy(g_psx_icache_tv, p, n);
        g_psx_icache_tag_gen++;
        break;
    case BOOT_SEC_MOD_MEMORY: ok = psx_mod_memory_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_GAME_STARTED: fntrace_restore_game_started(p[0]); break;
    case BOOT_SEC_CYCLE_SCALE: ok = psx_guest_cycle_scale_restore(p) != 0; break;
    case BOOT_SEC_CPU_TIMING:
        std::memcpy(cpu->absorb, p + 8, 33);
        cpu->absorb_which = p[41];
        cpu->absorb_fudge = p[42];
        cpu->load_which = p[43];
        cpu->load_absorb = get32(p + 44);
        // Relies on the clock section having been applied already, which the writer's order
        // ensures: a restored clock of 5,000,000 and a distance of 20 give a ready time of
        // 5,000,020.
        cpu->gte_ready_cycle = psx_cycle_count + get32(p);
        cpu->muldiv_ready_cycle = psx_cycle_count + get32(p + 4);
        // Tells the rest of the core that the timing fields came from the image; an image without
        // this section leaves the mark as it was.
        g_psx_cpu_timing_restored = 1;
        break;
    case BOOT_SEC_CD_AUDIO: ok = spu_cd_snapshot_read(p, n) != 0; break;
    case BOOT_SEC_TIMER_SYNC: ok = timers_set_sync_waits(get32(p)) != 0; break;
    default: break; // unknown ids were skipped by the parse pass
    }
    *bucket += boot_state_mono_ms() - t0;
    return ok;
}

} // namespace

extern "C" {

// Counts the leading bits equal to the sign bit, as the GTE does. 0x00FFFFFF gives 8, and
// 0xFF000000 is inverted to 0x00FFFFFF and gives 8 too.
uint32_t boot_state_lzcr_of(uint32_t lzcs)
{
    // Both words would reach __builtin_clz as 0, for which its result is undefined, so their count
    // of 32 is returned here.
    if (lzcs == 0 || lzcs == 0xFFFFFFFFu) return 32;
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    return uint32_t(__builtin_clz(v));
}

// Uses the monotonic clock, so a change of the wall clock cannot distort a measurement. Only
// differences between two readings mean anything.
double boot_state_mono_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Writes the complete image to a writer the caller has set up and returns 1, or 0 at the first
// failed step. After a 0 the writer holds a partial image, which the caller must discard.
int boot_state_save_to(StateWriter *w, const CPUState *cpu, uint32_t bios, uint32_t entry)
{
    if (!w || !cpu) return 0;
    const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
    const bool scaled = psx_guest_cycle_scale_config() != 1;
    // The count goes into the header before any section is written, so it must match the writes
    // below: 20 are unconditional, mod memory and a cycle scale other than 1 add one each. If it
    // were too low the loader would miss the last sections; if too high it would report a
    // truncated image.
    const uint32_t sections = 20u + (mod_bytes ? 1u : 0u) + (scaled ? 1u : 0u);

    // The image is the machine at one instant: every device brought up to the guest clock.
    psx_cyc_batch_flush();
    // Runs after the flush, so that the devices are serviced up to a clock that already includes
    // the batched cycles.
    psx_devices_service_to_now();
    spu_catch_up();

    uint8_t header[BOOT_STATE_HEADER_BYTES];
    const uint32_t fields[9] = {BOOT_STATE_MAGIC,    BOOT_STATE_VERSION, bios, entry, BOOT_STATE_CODEGEN_HASH,
                                BOOT_STATE_ABI_TAG, BOOT_STATE_CODEGEN_VER, sections,
                                current_layout() ^ BOOT_STATE_EXEC_IDENTITY};
    // The header check reads these words back by offset: version at 4, section count at 28, layout
    // cookie at 32.
    for (int i = 0; i < 9; ++i) put32(header + 4 * i, fields[i]);
    if (!append(w, header, sizeof header)) return 0;

    uint8_t cpu_bytes[BOOT_STATE_CPU_BYTES];
    pack_cpu(cpu, cpu_bytes);
    if (!write_section(w, BOOT_SEC_CPU, cpu_bytes, sizeof cpu_bytes)) return 0;
    if (!write_section(w, BOOT_SEC_RAM, memory_get_ram_ptr(), memory_get_ram_bytes())) return 0;
    if (!write_section(w, BOOT_SEC_SCRATCHPAD, memory_get_scratchpad_ptr(), 1024)) return 0;
    // Present exactly when the machine has mod memory, and the loader insists on it under the same
    // condition.
    if (mod_bytes && !write_device_section(w, BOOT_SEC_MOD_MEMORY, mod_bytes, psx_mod_memory_snapshot_write))
        return 0;

    uint8_t irq[12];
    put32(irq, i_stat);
    put32(irq + 4, i_mask);
    put32(irq + 8, interrupts_get_cycles_since_vblank());
    if (!write_section(w, BOOT_SEC_IRQ, irq, sizeof irq)) return 0;

    uint8_t timers[TIMERS_SNAPSHOT_BYTES];
    boot_state_pack_timers(timers);
    if (!write_section(w, BOOT_SEC_TIMERS, timers, sizeof timers)) return 0;
    // After the counters, whose section clears the waits it has no room for.
    uint8_t waits[4];
    put32(waits, timers_get_sync_waits());
    if (!write_section(w, BOOT_SEC_TIMER_SYNC, waits, sizeof waits)) return 0;

    // Flushed again just before the clock is read, so that cycles batched since the first flush
    // are part of the stored value.
    psx_cyc_batch_flush();
    uint8_t clock[8];
    put64(clock, psx_cycle_count);
    if (!write_section(w, BOOT_SEC_CLOCK, clock, sizeof clock)) return 0;

    if (!write_device_section(w, BOOT_SEC_GPU, gpu_snapshot_bytes(), [](uint8_t *b) { gpu_snapshot_write(b); }))
        return 0;
    if (!write_vram_section(w)) return 0;
    if (!write_device_section(w, BOOT_SEC_SPU, spu_snapshot_bytes(), spu_snapshot_write)) return 0;
    if (!write_section(w, BOOT_SEC_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes())) return 0;
    if (!write_device_section(w, BOOT_SEC_CDROM, cdrom_snapshot_bytes(), cdrom_snapshot_write)) return 0;
    if (!write_device_section(w, BOOT_SEC_DMA, dma_snapshot_bytes(), dma_snapshot_write)) return 0;
    if (!write_device_section(w, BOOT_SEC_SIO, sio_snapshot_bytes(), sio_snapshot_write)) return 0;
    if (!write_device_section(w, BOOT_SEC_MDEC, mdec_snapshot_bytes(), mdec_snapshot_write)) return 0;
    if (!write_section(w, BOOT_SEC_ICACHE, g_psx_icache_tv, sizeof g_psx_icache_tv)) return 0;

    const uint32_t words = dirty_ram_get_bitmap_word_count();
    if (!write_device_section(w, BOOT_SEC_DIRTY_BITMAP, 4ull * words, [words](uint8_t *b) {
            for (uint32_t i = 0; i < words; ++i) put32(b + 4 * i, dirty_ram_get_bitmap_word(i));
        }))
        return 0;

    // Takes a full word with three zero bytes, which content_fits requires.
    uint8_t started[4] = {uint8_t(fntrace_is_game_started() ? 1 : 0), 0, 0, 0};
    if (!write_section(w, BOOT_SEC_GAME_STARTED, started, sizeof started)) return 0;
    if (!write_device_section(w, BOOT_SEC_CD_AUDIO, spu_cd_snapshot_bytes(), spu_cd_snapshot_write)) return 0;

    uint8_t timing[48];
    // Must follow the clock section in the image, because the loader turns these distances back
    // into absolute times by adding the restored clock.
    pack_cpu_timing(cpu, timing);
    if (!write_section(w, BOOT_SEC_CPU_TIMING, timing, sizeof timing)) return 0;

    if (scaled) {
        uint8_t gcs[PSX_GCS_SNAPSHOT_BYTES];
        psx_guest_cycle_scale_snapshot(gcs);
        if (!write_section(w, BOOT_SEC_CYCLE_SCALE, gcs, sizeof gcs)) return 0;
    }
    return 1;
}

int boot_state_save(const CPUState *cpu, uint32_t bios, uint32_t entry, const char *path)
{
    // An empty path is refused before the costly work of building an image begins.
    if (!path || !*path) return 0;
    uint8_t *data = nullptr;
    size_t len = 0;
    if (!save_to_buffer(cpu, bios, entry, &data, &len, false, 2097152)) return 0;
    // Takes over the block from save_to_buffer, so both returns below release it.
    Bytes owned(data);
    if (VandorielV4::host_write_file_atomic(path, std::string_view(reinterpret_cast<const char *>(data), len)))
        return 1;
    std::fprintf(stderr, "boot_state: %s could not be written: %s\n", path,
                 VandorielV4::host_error_text(errno).c_str());
    return 0;
}

int boot_state_save_buffer(const CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **out, size_t *out_len)
{
    return save_to_buffer(cpu, bios, entry, out, out_len, false, 2097152) ? 1 : 0;
}

int boot_state_save_buffer_raw(const CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **out,
                               size_t *out_len)
{
    // Sections are stored uncompressed, which costs size but spares zlib's time. Starting at 12
    // MiB leaves room for 8 MiB of RAM and 1 MiB of VRAM, so append need not double and copy its
    // way up.
    return save_to_buffer(cpu, bios, entry, out, out_len, true, 12582912) ? 1 : 0;
}

// Judges the header alone and returns 1 when the image belongs to this build, BIOS and entry
// point. Most mismatches are collected, so one refusal can name both BIOS and entry; a bad length
// or a different memory layout ends the check at once.
int boot_state_check_buffer(const uint8_t *image, uint64_t length, uint32_t bios, uint32_t entry, char *reason,
                            size_t reason_size)
{
    Reasons r{reason, reason_size};
    if (reason && reason_size) reason[0] = '\0';
    if (!image || length < BOOT_STATE_HEADER_BYTES) {
        r.add("missing_or_truncated");
        return 0;
    }
    if (length > BOOT_STATE_MAX_IMAGE_BYTES) {
        r.add("too_large");
        return 0;
    }
    const uint32_t magic = get32(image), version = get32(image + 4), img_bios = get32(image + 8),
                   img_entry = get32(image + 12), hash = get32(image + 16), abi = get32(image + 20),
                   ver = get32(image + 24), cookie = get32(image + 32);
    if (magic != BOOT_STATE_MAGIC) r.add("magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
    // The stored cookie is layout ^ identity. Xoring in the current layout leaves the identity
    // when the layouts agree, and otherwise the identity with the differing bits flipped.
    const uint32_t layout = current_layout() ^ cookie;
    if (layout != BOOT_STATE_EXEC_IDENTITY) {
        if (layout == kCookieRamOnly) {
            const unsigned now_mib = memory_get_ram_bytes() >> 20;
            // Only the RAM bit differs, so the image must have the other of the two sizes: a
            // machine running with 8 MiB was given a 2 MiB image.
            r.add("main_ram=%uMiB(want %uMiB)", psx_ram_8mb_active() ? 2u : 8u, now_mib);
        } else {
            r.add("enhancement_memory_layout_or_execution_profile");
        }
        return 0;
    }
    if (version < BOOT_STATE_VERSION_MIN || version > BOOT_STATE_VERSION)
        r.add("version=%u(want %u..%u)", version, BOOT_STATE_VERSION_MIN, BOOT_STATE_VERSION);
    if (img_bios != bios) r.add("bios=%08X(want %08X)", img_bios, bios);
    if (img_entry != entry) r.add("entry=%08X(want %08X)", img_entry, entry);
    if (hash != BOOT_STATE_CODEGEN_HASH) r.add("codegen_hash=%08X(want %08X)", hash, BOOT_STATE_CODEGEN_HASH);
    if (abi != BOOT_STATE_ABI_TAG) r.add("abi_tag=%d(want %d)", int(abi), int(BOOT_STATE_ABI_TAG));
    if (ver != BOOT_STATE_CODEGEN_VER) r.add("codegen_ver=%u(want %u)", ver, BOOT_STATE_CODEGEN_VER);
    return r.any ? 0 : 1;
}

// Returns REJECTED with the machine untouched, APPLY_FAILED with some sections already written, or
// OK. The image must stay in memory for the whole call, because plain sections are applied
// straight from it.
int boot_state_load_buffer_status(const uint8_t *image, uint64_t length, uint32_t bios, uint32_t entry,
                                  CPUState *cpu)
{
    const double t_start = boot_state_mono_ms();
    if (!cpu) return BOOT_STATE_LOAD_REJECTED;
    char reasons[256];
    if (!boot_state_check_buffer(image, length, bios, entry, reasons, sizeof reasons)) {
        reject("%s", reasons[0] ? reasons : "unknown");
        return BOOT_STATE_LOAD_REJECTED;
    }
    const uint32_t count = get32(image + 28);
    // Checked before the table is reserved, so a damaged count cannot ask for a huge allocation.
    if (count < 1 || count > kMaxSections) {
        reject("section count %u outside 1..%u", count, kMaxSections);
        return BOOT_STATE_LOAD_REJECTED;
    }

    // Parse pass: every length is judged before anything is inflated; nothing is applied yet.
    std::vector<Section> table;
    table.reserve(count);
    uint64_t pos = BOOT_STATE_HEADER_BYTES, inflated_total = 0;
    double inflate_ms = 0;
    // Indexed by section id; only ids that known_id accepts get that far, so the index stays
    // inside the array.
    bool seen[BOOT_SEC_TIMER_SYNC + 1] = {};
    for (uint32_t i = 0; i < count; ++i) {
        // pos starts at the header size and each step is checked against the remainder, so it
        // never passes length and the subtraction cannot wrap.
        if (length - pos < BOOT_STATE_SECTION_HEADER_BYTES) {
            reject("image truncated in the header of section %u of %u", i + 1, count);
            return BOOT_STATE_LOAD_REJECTED;
        }
        const uint32_t id = get32(image + pos), flags = get32(image + pos + 4);
        const uint64_t len = get64(image + pos + 8);
        pos += BOOT_STATE_SECTION_HEADER_BYTES;
        // Compared with what remains instead of adding len to pos, since a length near 2^64 would
        // wrap the sum and seem to fit.
        if (len > kSectionCap || len > length - pos) {
            reject("section %u (id %u) of %llu bytes runs past the end of the image", i + 1, id,
                   static_cast<unsigned long long>(len));
            return BOOT_STATE_LOAD_REJECTED;
        }
        const uint8_t *payload = image + pos;
        pos += len;
        if (flags > 1) {
            reject("section %u (id %u) has invalid flags %u", i + 1, id, flags);
            return BOOT_STATE_LOAD_REJECTED;
        }
        uint64_t plain = len;
        if (flags == 1) {
            if (len < 4) {
                reject("compressed section %u (id %u) is shorter than its length word", i + 1, id);
                return BOOT_STATE_LOAD_REJECTED;
            }
            // From here plain is the inflated size the section claims, and the size rules are
            // applied to that instead of the packed length.
            plain = get32(payload);
            if (plain < 1 || plain > kSectionCap) {
                reject("compressed section %u (id %u) states %llu bytes, outside 1..%u", i + 1, id,
                       static_cast<unsigned long long>(plain), BOOT_STATE_MAX_IMAGE_BYTES);
                return BOOT_STATE_LOAD_REJECTED;
            }
        }
        if (!known_id(id)) continue; // an id of a later build: ignored, never inflated
        if (!length_fits(id, plain)) {
            reject("section %u (id %u) of %llu bytes does not fit its size rule", i + 1, id,
                   static_cast<unsigned long long>(plain));
            return BOOT_STATE_LOAD_REJECTED;
        }
        // This is the one id whose repeat is refused. A repeated section of another id joins the
        // table as well and is applied in turn, so the last one takes effect.
        if (id == BOOT_SEC_GAME_STARTED && seen[id]) {
            reject("second game-started section (section %u)", i + 1);
            return BOOT_STATE_LOAD_REJECTED;
        }
        Section s{id, payload, plain, nullptr};
        if (flags == 1) {
            // Added up before the allocation, so the cap on the total holds before the memory is
            // requested.
            inflated_total += plain;
            if (inflated_total > kInflateTotalCap) {
                reject("sections inflate to more than %u bytes in all", BOOT_STATE_MAX_IMAGE_BYTES);
                return BOOT_STATE_LOAD_REJECTED;
            }
            const double t0 = boot_state_mono_ms();
            s.owned.reset(static_cast<uint8_t *>(std::malloc(size_t(plain))));
            uLongf out_len = uLongf(plain);
            // out_len goes in as the buffer's capacity and comes back as the bytes produced.
            // uncompress also returns Z_OK when a stream ends early, so the comparison is what
            // catches data shorter than claimed.
            if (!s.owned || uncompress(s.owned.get(), &out_len, payload + 4, uLong(len - 4)) != Z_OK ||
                out_len != plain) {
                reject("compressed section %u (id %u) does not inflate to its stated %llu bytes", i + 1, id,
                       static_cast<unsigned long long>(plain));
                return BOOT_STATE_LOAD_REJECTED;
            }
            inflate_ms += boot_state_mono_ms() - t0;
            s.payload = s.owned.get();
        }
        if (!content_fits(id, s.payload, s.length)) {
            reject("section %u (id %u, %s) holds values out of range; nothing was restored", i + 1, id,
                   section_name(id));
            return BOOT_STATE_LOAD_REJECTED;
        }
        seen[id] = true;
        table.push_back(std::move(s));
    }
    // Sections from CPU to MDEC must be in every image. Those with higher ids may be absent,
    // except under the two tests that follow.
    for (uint32_t id = BOOT_SEC_CPU; id <= BOOT_SEC_MDEC; ++id) {
        if (!seen[id]) {
            reject("section id %u is missing", id);
            return BOOT_STATE_LOAD_REJECTED;
        }
    }
    if (psx_mod_memory_snapshot_bytes() && !seen[BOOT_SEC_MOD_MEMORY]) {
        reject("the mod memory section is missing");
        return BOOT_STATE_LOAD_REJECTED;
    }
    // Images before version 9 may lack this mark.
    if (get32(image + 4) >= 9 && !seen[BOOT_SEC_GAME_STARTED]) {
        reject("the game-started section is missing");
        return BOOT_STATE_LOAD_REJECTED;
    }

    // Apply pass, in the image's order.
    ApplyTimes times;
    for (size_t i = 0; i < table.size(); ++i) {
        // Stops at the first refusal, since the sections already applied cannot be undone here.
        if (!apply_section(table[i], cpu, &times)) {
            std::fprintf(stderr, "boot_state: restore of section id %u failed; the machine is partly restored\n",
                         table[i].id);
            return BOOT_STATE_LOAD_APPLY_FAILED;
        }
    }
    table.clear();
    // Main RAM was replaced as a whole, so what the overlay watch knew about its old contents no
    // longer holds.
    overlay_watch_invalidate_after_ram_restore();
    const double total = boot_state_mono_ms() - t_start;
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, times.ram, times.vram, times.spuram, times.other, total, size_t(length));
    return BOOT_STATE_LOAD_OK;
}

int boot_state_load_buffer(const uint8_t *image, uint64_t length, uint32_t bios, uint32_t entry, CPUState *cpu)
{
    // Both kinds of failure become 0. A caller that keeps a rollback copy needs the status form to
    // learn whether the machine was changed.
    return boot_state_load_buffer_status(image, length, bios, entry, cpu) == BOOT_STATE_LOAD_OK ? 1 : 0;
}

int boot_state_load_status(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu)
{
    // Regular files only: a FIFO would block the open.
    VandorielV4::HostReadFailure failure;
    // A missing file is let through on purpose, so that the failed open below reports it as
    // missing.
    if (path && !VandorielV4::host_is_regular_file(path, failure) && failure.fault != VandorielV4::HostReadFault::missing) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s %s\n", path, failure.why.c_str());
        return BOOT_STATE_LOAD_REJECTED;
    }
    // With a null path fopen is never called and errno would keep some earlier value; presetting
    // it makes that case print as missing too.
    errno = ENOENT;
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        if (errno == ENOENT)
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path ? path : "(null)");
        else
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s cannot be opened: %s\n", path,
                         VandorielV4::host_error_text(errno).c_str());
        return BOOT_STATE_LOAD_REJECTED;
    }
    // Stays -1 if seeking or telling fails, which the lower size bound then refuses along with
    // files shorter than a header.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(BOOT_STATE_MAX_IMAGE_BYTES) ||
        std::fseek(f, 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
        std::fclose(f);
        return BOOT_STATE_LOAD_REJECTED;
    }
    Bytes data(static_cast<uint8_t *>(std::malloc(size_t(size))));
    const bool read = data && std::fread(data.get(), 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 cannot read %s\n", path);
        return BOOT_STATE_LOAD_REJECTED;
    }
    // Set only around this call, so that a later refusal of an image from memory does not name
    // this file. The pointer is borrowed, not copied.
    s_loading_path = path;
    const int status = boot_state_load_buffer_status(data.get(), uint64_t(size), bios, entry, cpu);
    s_loading_path = nullptr;
    return status;
}

int boot_state_load(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu)
{
    return boot_state_load_status(path, bios, entry, cpu) == BOOT_STATE_LOAD_OK ? 1 : 0;
}

void boot_state_set_capture(const char *path, uint32_t bios, uint32_t entry)
{
    // The path is copied, so the caller's string need not outlive the call. Null or an empty
    // string cancels a pending capture.
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_checksum = bios;
    s_capture_entry_pc = entry;
}

void boot_state_trigger_capture(CPUState *cpu)
{
    if (!s_capture_path[0]) return;
    // boot_state_save leaves no partial file behind when it fails.
    if (cpu) boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, s_capture_path);
    // Disarmed whether or not the save worked, so later triggers do nothing until a new path is
    // set.
    s_capture_path[0] = '\0';
}

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental ? 1 : 0; }

// Makes the next raw snapshot copy all of VRAM, whatever the dirty mask says. The mirror's memory
// is kept for reuse.
void boot_state_vram_mirror_reset(void)
{
    s_vram_mirror_valid = false;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = false;
}

} // extern "C"

namespace {
// The function tracer reaches the boot capture through the host hooks.
[[maybe_unused]] const bool s_host_hooks_filled = [] {
    // Runs as a static initialiser, so the hook is in place before main starts.
    g_psx_host_hooks.boot_capture = boot_state_trigger_capture;
    return true;
}();
} // namespace
