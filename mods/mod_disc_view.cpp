// The modded disc view: what the CD-ROM path reads through the disc image reader's iso_ interface
// once start-up has enabled the disc patches.
//
// A committed plan changes the disc three ways. Guarded byte writes and overlays of the plan
// (targets disc_raw, counted in 2352-byte raw sectors, and disc_user, counted in 2048-byte user
// data) are patched into every sector as it is delivered; a write is applied only when its guard
// bytes lie wholly inside the sector and match, and the first guard that fails turns all disc
// patching off for the session. Activation plug-ins may append data extents (runs of 2336-byte mode
// 2 sectors of a resource, one more data track after the stock disc) and CD-DA tracks (a second,
// audio-only table of contents). Extents and tracks borrow resource bytes that the plan keeps
// alive; they are dropped when a new plan is installed.

#include "cdrom/disc_image.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_launch.h"
#include "mods/mod_runtime_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

using namespace VandorielV4;

namespace {

// Bound on the end, which is one past the last sector: a run may end at 449850, so its last LBA is
// 449849. With the 150-sector lead-in added, that is 449999 = 99*4500 + 59*75 + 74, the last
// address the two-digit header fields can hold.
constexpr uint32_t kExtentLbaLimit = 449850; // 99:59:74 is the last addressable sector
// One lower than the extent limit because the end of the last track is itself reported as an
// address by mod_runtime_cdda_track_start(0), and must still fit in 99:59:74.
constexpr uint32_t kAudioLbaLimit = 449849;
// The data track counts as track 1 without being stored, so 98 stored tracks give 99 in all, the
// highest two-digit track number.
constexpr size_t kMaxAudioTracks = 98;

// A raw sector whose user data is patched too: mode 2 form 1 (the CD-ROM path delivers form 1 data
// from it; mode 1 raw sectors get no user-data pass).
bool has_user_pass(const uint8_t *buffer, uint32_t length)
{
    // The length test comes first and covers the header bytes read after it; 2072 is 24 bytes of
    // sync, header and subheader plus 2048 of user data. Bit 0x20 of the submode byte marks form
    // 2.
    return length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
}

// Writes and overlays of one kind on one sector; false when a guard failed.
bool patch_pass(RuntimeMods &s, uint32_t lba, bool raw, uint8_t *buffer, uint32_t length)
{
    const RuntimeMods::SectorIndex &writes = raw ? s.raw_writes_by_lba : s.user_writes_by_lba;
    const RuntimeMods::SectorIndex &overlays = raw ? s.raw_overlays_by_lba : s.user_overlays_by_lba;
    const auto w = writes.find(lba);
    const auto o = overlays.find(lba);
    if (w == writes.end() && o == overlays.end()) return true;
    const ModPatchTarget kind = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    // Plan addresses are flat byte offsets, so length also serves as the sector size: raw LBA 10
    // with length 2352 covers bytes 23520 to 25871. A different length would shift every address.
    const uint64_t start = uint64_t(lba) * length, end = start + length;
    // A write that crosses a sector boundary is passed over without counting as a failed guard.
    // For example, a user write at 2046 with 4 guard bytes ends at 2050, past the end of sector 0
    // at 2048.
    const auto inside = [&](const ModResolution::Write &write) {
        return write.target == kind && write.address >= start && write.address + write.expected.size() <= end;
    };
    if (w != writes.end()) {
        // Every guard is checked before the second loop changes a byte. A failure therefore leaves
        // the buffer as this pass received it, and no guard sees the result of another write in
        // the same pass.
        for (const uint64_t i : w->second) {
            const ModResolution::Write &write = s.plan.writes[i];
            if (!inside(write)) continue;
            const uint64_t at = write.address - start;
            if (std::memcmp(buffer + at, write.expected.data(), write.expected.size()) != 0) {
                // The scan for the log message needs no bound, since memcmp has just shown that
                // some byte differs.
                size_t k = 0;
                while (buffer[at + k] == write.expected[k]) ++k;
                std::fprintf(stderr,
                             "vandoriel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             s.plan.fingerprint.c_str(), lba, size_t(at + k));
                // mod_runtime_patch_sector tests this flag on entry, so later sectors are
                // delivered unpatched. The extent and CD-DA readers do not look at it and go on
                // serving appended data.
                s.disc_guard_failed = true;
                return false;
            }
        }
        for (const uint64_t i : w->second) {
            const ModResolution::Write &write = s.plan.writes[i];
            if (!inside(write)) continue;
            const uint64_t at = write.address - start;
            // A write without fields replaces its whole range. One with fields copies just those
            // pieces and leaves the guarded bytes between them as they are.
            if (write.fields.empty()) std::memcpy(buffer + at, write.bytes.data(), write.bytes.size());
            for (const ModResolution::Write::Field &f : write.fields)
                std::memcpy(buffer + at + f.offset, f.bytes.data(), f.bytes.size());
        }
    }
    // Overlays have no guard and go on after the writes, so an overlay wins where the two overlap,
    // and a later overlay in the list wins over an earlier one.
    if (o != overlays.end()) {
        for (const uint64_t i : o->second) {
            const ModResolution::Overlay &overlay = s.plan.overlays[i];
            // An overlay may span many sectors, so it is clipped to this one. With offset 12000
            // and 1000 bytes, user sector 5 (10240 to 12287) takes the first 288 bytes at position
            // 1760, and sector 6 takes the other 712 from payload byte 288.
            const uint64_t from = std::max(start, overlay.offset);
            const uint64_t to = std::min(end, overlay.offset + overlay.payload.size());
            if (from < to) std::memcpy(buffer + (from - start), overlay.payload.data() + (from - overlay.offset), to - from);
        }
    }
    return true;
}

// The stock (or derived) image, opened for a table-of-contents question.
std::unique_ptr<PS1::ISOReader> open_current_image()
{
    auto reader = std::make_unique<PS1::ISOReader>();
    const std::filesystem::path &image = mod_runtime_current_image();
    // Null covers both no image and an image that will not open; the callers refuse the append in
    // either case.
    if (image.empty() || !reader->Open(image.string())) return nullptr;
    return reader;
}

uint8_t bcd(uint32_t v)
{
    // Valid for 0 to 99: 59 becomes 0x59.
    return uint8_t((v / 10) << 4 | (v % 10));
}

// Tracks lie end to end, the first at LBA 150: if it has 3000 sectors, the next starts at 3150.
// Null samples mark a track whose sound is read from the stock disc at source_lba. On refusal the
// start is 0 and nothing is added.
int append_audio_track(uint32_t count, uint32_t source_lba, const uint8_t *samples, uint32_t *start_lba)
{
    *start_lba = 0;
    RuntimeMods &s = mod_runtime_state();
    if (count == 0 || !s.activating || s.audio_tracks.size() >= kMaxAudioTracks) return 0;
    const uint32_t start = s.audio_tracks.empty() ? 150 : s.audio_tracks.back().start_lba + s.audio_tracks.back().sector_count;
    // Summed in 64 bits so that a huge count cannot wrap round and pass the limit.
    if (uint64_t(start) + count > kAudioLbaLimit) return 0;
    s.audio_tracks.push_back({start, count, source_lba, samples});
    *start_lba = start;
    return 1;
}

} // namespace

namespace VandorielV4 {

void mod_runtime_patch_sector(uint32_t lba, int raw, uint8_t *buffer, uint32_t length)
{
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized || length == 0 || !buffer || s.disc_guard_failed) return;
    // Decided before the raw pass, so a raw write to the mode or submode byte does not change
    // whether user data is patched.
    const bool user_pass = raw && has_user_pass(buffer, length);
    if (!patch_pass(s, lba, raw != 0, buffer, length)) return;
    // User data starts 24 bytes into the raw sector. Its guards see the bytes the raw pass has
    // left, so a user write over the same place must expect the patched values.
    if (user_pass && !s.disc_guard_failed) patch_pass(s, lba, false, buffer + 24, 2048);
}

bool mod_runtime_disc_guard_failed()
{
    return mod_runtime_state().disc_guard_failed;
}

} // namespace VandorielV4

extern "C" {

void mod_runtime_enable_disc_patches(void)
{
    // Until this is set, the functions below pass sectors through unpatched and report no extents
    // and no CD-DA tracks. Appending does not depend on it.
    mod_runtime_state().disc_patches_enabled = true;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t *buffer, uint32_t length)
{
    if (mod_runtime_state().disc_patches_enabled) mod_runtime_patch_sector(lba, raw, buffer, length);
}

uint32_t mod_runtime_disc_extent_start(void)
{
    const RuntimeMods &s = mod_runtime_state();
    return s.disc_patches_enabled && !s.disc_extents.empty() ? s.extent_start_lba : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count)
{
    const RuntimeMods &s = mod_runtime_state();
    if (!s.disc_patches_enabled || s.disc_extents.empty() || s.extent_start_lba == 0) return stock_sector_count;
    const RuntimeMods::DiscExtent &last = s.disc_extents.back();
    // Extents are appended in ascending order without gaps, so the last one has the highest end. A
    // stock count of 300000 with one 500-sector extent after it gives 300500.
    return std::max(stock_sector_count, last.start_lba + last.sector_count);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t *out, uint32_t length)
{
    const RuntimeMods &s = mod_runtime_state();
    if (!out || length < (raw ? 2352u : 2048u)) return 0;
    if (!s.disc_patches_enabled || s.disc_extents.empty() || s.extent_start_lba == 0) return 0;
    for (const RuntimeMods::DiscExtent &e : s.disc_extents) {
        // The first test must come before the subtraction, which would wrap for an LBA below the
        // extent.
        if (lba < e.start_lba || lba - e.start_lba >= e.sector_count) continue;
        const uint8_t *sector = e.sectors + size_t(lba - e.start_lba) * 2336;
        if (!raw) {
            // Stored sectors begin with the 4-byte subheader and its copy; the user data follows
            // these 8 bytes.
            std::memcpy(out, sector + 8, 2048);
            return 1;
        }
        // Stored sectors lack the first 16 bytes of a raw sector, so sync and header are rebuilt
        // here: 12 + 4 + 2336 = 2352.
        static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::memcpy(out, kSync, sizeof kSync);
        // Header addresses count from 150 sectors before LBA 0. LBA 300000 gives 300150, which is
        // 66:42:00, stored as 0x66 0x42 0x00.
        const uint32_t a = lba + 150;
        out[12] = bcd(a / 4500);
        out[13] = bcd(a / 75 % 60);
        out[14] = bcd(a % 75);
        out[15] = 2;
        std::memcpy(out + 16, sector, 2336);
        return 1;
    }
    return 0;
}

int mod_runtime_cdda_track_count(void)
{
    const RuntimeMods &s = mod_runtime_state();
    return s.disc_patches_enabled && !s.audio_tracks.empty() ? int(s.audio_tracks.size()) + 1 : 0;
}

uint32_t mod_runtime_cdda_track_start(int track_index)
{
    const RuntimeMods &s = mod_runtime_state();
    if (s.audio_tracks.empty()) return 0;
    // Index 0 asks for the end of the last track, index 1 is the data track at LBA 0, and index 2
    // is the first stored track.
    if (track_index == 0) return s.audio_tracks.back().start_lba + s.audio_tracks.back().sector_count;
    if (track_index == 1) return 0;
    // A negative index wraps to a huge value here, but the track_index >= 2 test below rejects it
    // before the vector is touched.
    const size_t i = size_t(track_index) - 2;
    return track_index >= 2 && i < s.audio_tracks.size() ? s.audio_tracks[i].start_lba : 0;
}

// Returns 1 when buffer holds the samples, 2 when the caller must read the stock sector put in
// stock_lba, and 0 when no track covers lba. For a track at 3150 with source 20000, LBA 3160 maps
// to stock LBA 20010.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t *buffer, uint32_t length, uint32_t *stock_lba)
{
    const RuntimeMods &s = mod_runtime_state();
    if (!buffer || !stock_lba || length < 2352) return 0;
    if (!s.disc_patches_enabled || s.audio_tracks.empty()) return 0;
    for (const RuntimeMods::AudioTrack &t : s.audio_tracks) {
        if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
        if (t.samples) {
            std::memcpy(buffer, t.samples + size_t(lba - t.start_lba) * 2352, 2352);
            return 1;
        }
        *stock_lba = lba - t.start_lba + t.source_lba;
        return 2;
    }
    return 0;
}

int psx_mod_current_resource_bytes(const char *resource, const uint8_t **bytes, uint64_t *size)
{
    if (bytes) *bytes = nullptr;
    if (size) *size = 0;
    if (!bytes || !size) return 0;
    const ModResolution::Resource *r = mod_current_resource(resource);
    if (!r || !r->media) return 0;
    *bytes = r->media->data();
    *size = r->media->size();
    return 1;
}

int psx_mod_append_disc_extent(const char *resource, uint64_t offset, uint32_t sector_count, uint32_t *start_lba)
{
    if (start_lba) *start_lba = 0;
    RuntimeMods &s = mod_runtime_state();
    try {
        const uint8_t *bytes = nullptr;
        uint64_t size = 0;
        if (!start_lba || sector_count == 0 || !s.activating || !psx_mod_current_resource_bytes(resource, &bytes, &size))
            return 0;
        // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and
        // length is formed that could overflow.
        if (size < offset || size - offset < uint64_t(sector_count) * 2336) return 0;
        uint32_t start;
        if (s.disc_extents.empty()) {
            const std::unique_ptr<PS1::ISOReader> reader = open_current_image();
            // The extents add one track to the image's own, and the total may not pass 99.
            if (!reader || reader->TrackCount() > 98) return 0;
            start = reader->GetSectorCount();
            // Start 0 must be refused because the readers above take extent_start_lba == 0 to mean
            // that there are no extents.
            if (start == 0) return 0;
        } else {
            start = s.disc_extents.back().start_lba + s.disc_extents.back().sector_count;
        }
        if (uint64_t(start) + sector_count > kExtentLbaLimit) return 0;
        const uint8_t *sectors = bytes + offset;
        // Each sector must open with two equal copies of its subheader. This refuses data in
        // another layout or cut at the wrong offset before any state changes.
        for (uint32_t i = 0; i < sector_count; ++i)
            if (std::memcmp(sectors + size_t(i) * 2336, sectors + size_t(i) * 2336 + 4, 4) != 0) return 0;
        if (s.disc_extents.empty()) s.extent_start_lba = start;
        s.disc_extents.push_back({start, sector_count, sectors});
        *start_lba = start;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

int psx_mod_append_cdda_tracks(const PSXModCddaTrack *tracks, uint32_t count, uint32_t *start_lbas,
                               uint32_t *sector_counts)
{
    // The count is bounded before zero() uses it as the length of both output arrays.
    if (count == 0 || count > kMaxAudioTracks || !start_lbas || !sector_counts) return 0;
    const auto zero = [&] {
        std::memset(start_lbas, 0, sizeof *start_lbas * count);
        std::memset(sector_counts, 0, sizeof *sector_counts * count);
    };
    zero();
    RuntimeMods &s = mod_runtime_state();
    if (!tracks || !s.activating || s.audio_tracks.size() + count > kMaxAudioTracks) return 0;
    const size_t before = s.audio_tracks.size();
    // The batch is all or nothing: tracks added by earlier rounds are cut off again and both
    // output arrays are cleared.
    const auto refuse = [&] {
        s.audio_tracks.resize(before);
        zero();
        return 0;
    };
    try {
        std::unique_ptr<PS1::ISOReader> reader;
        for (uint32_t i = 0; i < count; ++i) {
            const PSXModCddaTrack &t = tracks[i];
            uint32_t start = 0;
            if (t.resource) {
                const uint8_t *bytes = nullptr;
                uint64_t size = 0;
                // An entry names either a resource or a stock track; fields belonging to the other
                // kind must be zero.
                if (t.stock_track != 0 || t.sector_count == 0 || !psx_mod_current_resource_bytes(t.resource, &bytes, &size))
                    return refuse();
                if (size < t.offset || size - t.offset < uint64_t(t.sector_count) * 2352) return refuse();
                if (!append_audio_track(t.sector_count, 0, bytes + t.offset, &start)) return refuse();
                sector_counts[i] = t.sector_count;
            } else {
                if (t.offset != 0 || t.sector_count != 0 || t.stock_track < 1) return refuse();
                // Opened at the first stock entry and shared by the rest of the batch.
                if (!reader) reader = open_current_image();
                if (!reader || reader->TrackCount() < int(t.stock_track) || !reader->TrackIsAudio(int(t.stock_track)))
                    return refuse();
                const uint32_t first = reader->TrackStartLBA(int(t.stock_track));
                // The copied part stops where the next track's pregap begins, or at the end of the
                // image for the last track. A track from 20000 with the next pregap at 24350 gives
                // 4350 sectors.
                const uint32_t next = int(t.stock_track) == reader->TrackCount()
                                          ? reader->GetSectorCount()
                                          : reader->TrackPregapLBA(int(t.stock_track) + 1);
                // Guards the unsigned subtraction below, which would wrap to a huge length.
                if (next <= first) return refuse();
                if (!append_audio_track(next - first, first, nullptr, &start)) return refuse();
                sector_counts[i] = next - first;
            }
            start_lbas[i] = start;
        }
        return 1;
    } catch (const std::exception &) {
        return refuse();
    }
}

} // extern "C"
