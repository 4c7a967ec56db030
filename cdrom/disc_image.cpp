// Disc image reader: opening cue sheets and plain images, the LBA map, sector and Q reads.
//
// A cue sheet or plain image becomes a list of opened data files (segments) and a map of LBA runs
// (spans) over them, with zero runs for gaps that no file stores (PREGAP, POSTGAP). The map is
// built once at Open; reads are a linear span lookup, a seek and a read. CHD images are opened and
// read by cdrom/chd through OpenCHD and ReadCHDRawSector.
//
// Unlike a reader that clamps a track's INDEX positions to the file's length, Open refuses a data
// file shorter than its tracks' INDEX positions: such a file is a truncated dump, and mounting it
// would show tracks that have no sectors.

#include "cdrom/disc_image.h"

#include "cdrom/cue.h"
#include "core/host_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace PS1 {

namespace {

// The most a CD's data can take as one image file: 99 minutes of raw 2352-byte sectors is 1.05 GB,
// so 1 GiB is above every real disc (74- and 80-minute discs: 783 MB and 847 MB) and far below a
// file that would take seconds to read whole at start.
constexpr uint64_t kMaxDataFileBytes = uint64_t(1) << 30;

// The 12 bytes that open every raw CD data sector. An audio sector has no such pattern, so this
// test only recognises a raw file whose first sector is data.
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Packs two decimal digits into one byte: 37 gives 0x37. Hundreds are dropped, so 123 gives 0x23.
uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

struct SizeHint {
    bool conflict = false;
    uint32_t size = 0; // 0: no hint
};

// Combines the sector sizes the sheet's tracks give for one file. Tracks without a size are
// skipped, so 2352, 0, 2352 is a clean hint of 2352, while 2352 and 2048 set `conflict`. `size`
// then still holds the first value, so `conflict` has to be tested before it.
SizeHint hint_for_file(const VandorielV4::CueSheet *sheet, uint64_t file_index)
{
    SizeHint h;
    if (!sheet) return h;
    for (const auto &t : sheet->tracks) {
        if (t.file_index != file_index || t.sector_size == 0) continue;
        if (h.size == 0) h.size = t.sector_size;
        else if (h.size != t.sector_size) h.conflict = true;
    }
    return h;
}

// Raw (2352) or cooked (2048) decision for one stored file. Returns false when it cannot be mounted.
bool stored_file_is_raw(std::istream &in, uint64_t size, const SizeHint &hint, bool *raw, std::string *why)
{
    // The sheet's word comes first and the file is not read when it settles the matter. `why` is
    // written only on refusal, `raw` only on success.
    if (hint.conflict) {
        *why = "its cue tracks give it different sector sizes";
        return false;
    }
    if (hint.size == 2336) {
        *why = "2336-byte sectors (MODE2/2336) cannot be mounted";
        return false;
    }
    if (hint.size == 2352 || hint.size == 2048) {
        *raw = hint.size == 2352;
        return true;
    }
    // With no usable size from the sheet, the start of the file decides. A short read falls back
    // to the length: 4704 bytes counts as raw, being two whole 2352-byte sectors.
    uint8_t head[12] = {};
    in.clear();
    in.seekg(0);
    in.read(reinterpret_cast<char *>(head), 12);
    const std::streamsize got = in.gcount();
    // A short read leaves the stream in a failed state, and the caller goes on using this stream
    // for sector reads.
    in.clear();
    if (got == 12) *raw = std::memcmp(head, kSync, 12) == 0;
    else *raw = size % 2352 == 0;
    return true;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

} // namespace

// The limit is inclusive: exactly 1 GiB passes. `why` may be null and stays untouched when the
// size fits.
bool disc_data_file_size_fits(uint64_t size, std::string *why)
{
    if (size <= kMaxDataFileBytes) return true;
    if (why) *why = std::to_string(size) + " bytes is more than a CD can hold; this is not a PlayStation disc image";
    return false;
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

// Closes before storing the message, so a failed Open leaves no half-built map behind. Returns
// false in every case, which lets callers write `return Fail(...)`.
bool ISOReader::Fail(std::string message)
{
    Close();
    last_error = std::move(message);
    return false;
}

bool ISOReader::FailTooLarge(std::string message)
{
    // Survives the Close inside Fail, because Close does not touch this flag. Only the next Open
    // resets it.
    refused_for_size = true;
    return Fail(std::move(message));
}

// Returns the reader to its unopened state and may be called repeatedly. `last_error` and
// `refused_for_size` are left alone so that they can still be read after a failed Open; Open
// clears them itself.
void ISOReader::Close()
{
    chd.reset();
    chd_spans.clear();
    chd_total_frames = 0;
    segments.clear(); // closes the streams
    tracks.clear();
    spans.clear();
    sector_count = 0;
    volume_id.clear();
    bin_path.clear();
    root_lba = 0;
    root_size = 0;
    volume_sectors = 0;
    image_path.clear();
    last_read_error.clear();
    last_read_past_end = false;
    last_read_lba = 0;
    is_open = false;
}

// Records why a sector could not be read and returns false, so a read can end in `read_at(...) ||
// ReadFailed(...)`. `past_end` separates an LBA beyond the image from one the image holds but
// cannot deliver.
bool ISOReader::ReadFailed(uint32_t lba, const std::string &file, const std::string &why, bool past_end)
{
    last_read_error = file + ": sector " + std::to_string(lba) + " cannot be read: " + why;
    last_read_past_end = past_end;
    last_read_lba = lba;
    return false;
}

bool ISOReader::ReadPastEnd(uint32_t lba)
{
    return ReadFailed(lba, image_path,
                      "it lies past the end of the image (" + std::to_string(GetSectorCount()) + " sectors)", true);
}

bool ISOReader::Open(const std::string &path)
{
    Close();
    last_error.clear();
    refused_for_size = false;
    // Regular files only: a FIFO would block the open, a folder reads as nothing.
    std::string why;
    if (!VandorielV4::host_is_regular_file(path, &why)) return Fail(path + ": " + why);

    bool ok;
    if (VandorielV4::path_has_extension_ci(path, ".chd")) ok = OpenCHD(path);
    else ok = OpenFiles(path);
    if (!ok) {
        // Gives a generic text when the opener failed without one, so a failed Open never leaves
        // `last_error` empty.
        if (last_error.empty()) last_error = path + ": cannot be opened as a disc image";
        std::string keep = std::move(last_error);
        Close();
        last_error = std::move(keep);
        return false;
    }
    // Has to be set before anything on the disc is read: ReadSector and ReadRawSector return
    // false, and GetSectorCount returns 0, while it is unset.
    is_open = true;
    image_path = path;
    // A disc without a readable volume descriptor still opens, with the volume fields blanked so
    // that no partly parsed values remain.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = 0;
        root_size = 0;
        volume_sectors = 0;
    }
    return true;
}

// Builds `segments`, `tracks` and `spans` in one pass over the files. `d` counts sectors on the
// disc and `p` sectors within the current file; they drift apart as soon as a gap that no file
// stores is inserted.
bool ISOReader::OpenFiles(const std::string &path)
{
    VandorielV4::CueSheet sheet;
    const bool is_cue = VandorielV4::path_has_extension_ci(path, ".cue");
    std::vector<std::string> files;
    if (is_cue) {
        sheet = VandorielV4::parse_cue_sheet(path);
        if (!sheet.ok) {
            const VandorielV4::HostReadFailure &failure = sheet.read_failure;
            if (failure.fault == VandorielV4::HostReadFault::too_large)
                return FailTooLarge(path + ": " + failure.why + ", too large for a cue sheet");
            return Fail(path + ": the cue sheet cannot be read: " + failure.why);
        }
        if (sheet.files.empty()) return Fail(path + ": the cue sheet names no FILE");
        // The whole sheet is checked before the first data file is opened, so a bad later entry is
        // reported without touching the earlier files.
        for (const auto &f : sheet.files) {
            if (!f.binary)
                return Fail(path + ": FILE " + quoted(f.name) +
                            " is not of type BINARY, and only BINARY files have a fixed sector layout");
            if (!f.exists) {
                // Not there, or no file: a folder in its place, or an entry that cannot be looked at.
                VandorielV4::HostReadFailure failure;
                if (!VandorielV4::host_is_regular_file(f.path, failure) && failure.fault != VandorielV4::HostReadFault::missing)
                    return Fail(path + ": FILE " + quoted(f.name) + " (" + f.path.string() + "): " + failure.why);
                return Fail(path + ": FILE " + quoted(f.name) + " not found (looked for " + f.path.string() + ")");
            }
            files.push_back(f.path.string());
        }
    } else {
        files.push_back(path);
    }

    uint32_t d = 0; // running disc LBA
    // Moves d on by n sectors; false when the disc would pass the last LBA a 32-bit count holds
    // (files near that size, or gaps a damaged sheet makes huge).
    const auto advance = [&d](uint32_t n) {
        // Compares against the room left instead of adding first, since `d + n` would wrap to a
        // small LBA and pass unnoticed.
        if (n > UINT32_MAX - d) return false;
        d += n;
        return true;
    };
    const auto too_long = [&] {
        return Fail(path + ": the tracks and gaps of this image reach past the last sector a disc can address");
    };
    for (size_t fi = 0; fi < files.size(); ++fi) {
        BinSegment seg;
        seg.path = files[fi];
        std::string why;
        uint64_t file_size = 0;
        seg.stream = std::make_unique<std::ifstream>();
        if (!VandorielV4::host_open_stream(seg.path, *seg.stream, &file_size, &why)) return Fail(seg.path + ": " + why);
        if (!disc_data_file_size_fits(file_size, &why)) return FailTooLarge(seg.path + ": " + why);
        seg.stream->seekg(0, std::ios::end);
        const std::streamoff size = seg.stream->tellg();
        // Also catches a failed tellg, which gives -1.
        if (size < 1) return Fail(seg.path + ": the file is empty");
        if (!stored_file_is_raw(*seg.stream, uint64_t(size), hint_for_file(is_cue ? &sheet : nullptr, fi), &seg.raw, &why))
            return Fail(seg.path + ": " + why);
        const uint64_t sector_bytes = seg.raw ? 2352 : 2048;
        // Rounds down, so trailing bytes that do not fill a sector are not mapped: 23620 bytes of
        // raw data make 10 sectors.
        const uint64_t whole = uint64_t(size) / sector_bytes;
        if (whole > 0xFFFFFFFFull) return Fail(seg.path + ": the file is too large for a disc image");
        seg.sector_count = uint32_t(whole);
        seg.start_lba = d;

        // The tracks stored in this file, in sheet order.
        std::vector<const VandorielV4::CueTrackRef *> ftracks;
        for (const auto &t : sheet.tracks)
            if (t.file_index == fi) ftracks.push_back(&t);
        for (const auto *t : ftracks) {
            // INDEX positions count from 0 within the file, so one equal to the sector count is
            // already outside: a file of 1000 sectors ends at 999.
            const uint32_t first = t->has_index0 ? std::min(t->index0, t->index1) : t->index1;
            const uint32_t last = std::max(t->index1, t->has_index0 ? t->index0 : 0);
            if (first >= seg.sector_count || last >= seg.sector_count)
                return Fail(seg.path + ": holds " + std::to_string(seg.sector_count) + " sectors, but " + path +
                            " places track " + std::to_string(t->number) + " at sector " +
                            std::to_string(std::max(first, last)) + " of it (the file is truncated)");
        }

        const int32_t seg_index = int32_t(segments.size());
        // A track begins at INDEX 00 when it has one, otherwise at INDEX 01. The lower bound `p`
        // keeps out-of-order positions from mapping file sectors a second time.
        auto start_in_file = [&](const VandorielV4::CueTrackRef *t, uint32_t p) {
            const uint32_t s = t->has_index0 ? t->index0 : t->index1;
            return std::min(std::max(s, p), seg.sector_count);
        };
        uint32_t p = 0;
        for (size_t k = 0; k < ftracks.size(); ++k) {
            const auto *t = ftracks[k];
            const uint32_t s = start_in_file(t, p);
            // Flushes the stored sectors before this track. With track 1 at 0 and track 2 at INDEX
            // 01 1000 with PREGAP 150, track 2 first pushes {0, 1000, file, 0}, then the gap
            // {1000, 150, -1, 0}, and starts at LBA 1150.
            if (s > p) {
                spans.push_back({d, s - p, seg_index, p});
                if (!advance(s - p)) return too_long();
            }
            CDTrack track;
            track.number = t->number;
            track.audio = t->audio;
            track.pregap_lba = d;
            if (t->pregap > 0) {
                spans.push_back({d, t->pregap, -1, 0});
                if (!advance(t->pregap)) return too_long();
            }
            // Distance from the track's first stored sector to INDEX 01. For INDEX 00 at 1000 and
            // INDEX 01 at 1150 it is 150, so `pregap_lba` and `start_lba` lie 150 apart.
            const uint32_t into = t->index1 > s ? t->index1 - s : 0;
            if (into > UINT32_MAX - d) return too_long();
            track.start_lba = d + into;
            tracks.push_back(track);
            // Without a POSTGAP the track's sectors are not pushed yet: `p` stays at their start,
            // and the next track or the tail after the loop emits them as one run.
            if (t->postgap == 0) {
                p = s;
                continue;
            }
            // A POSTGAP follows the track's last stored sector, so its data must be emitted now,
            // up to the next track's start or the end of the file.
            const uint32_t end = k + 1 < ftracks.size() ? std::max(start_in_file(ftracks[k + 1], s), s) : seg.sector_count;
            const uint32_t unclamped = t->has_index0 ? t->index0 : t->index1;
            if (unclamped < end) {
                spans.push_back({d, end - s, seg_index, s});
                if (!advance(end - s)) return too_long();
            }
            p = end;
            spans.push_back({d, t->postgap, -1, 0});
            if (!advance(t->postgap)) return too_long();
        }
        if (p < seg.sector_count) {
            spans.push_back({d, seg.sector_count - p, seg_index, p});
            if (!advance(seg.sector_count - p)) return too_long();
        }
        segments.push_back(std::move(seg));
    }
    sector_count = d;
    // A plain image has no sheet to list tracks, so it becomes a single data track numbered 1 at
    // LBA 0.
    if (tracks.empty()) tracks.push_back({1, false, 0, 0});
    bin_path = segments.front().path;
    return true;
}

uint32_t ISOReader::GetSectorCount() const
{
    if (!is_open) return 0;
    return chd ? chd_total_frames : sector_count;
}

// Returns 0 for an unknown track number too, which cannot be told apart from a track that starts
// at LBA 0.
uint32_t ISOReader::TrackStartLBA(int track) const
{
    for (const auto &t : tracks)
        if (t.number == track) return t.start_lba;
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const
{
    for (const auto &t : tracks)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int track) const
{
    for (const auto &t : tracks)
        if (t.number == track) return t.audio;
    return false;
}

// The returned pointer refers into `spans` and is valid only until the next Close or Open.
// Subtracting after the first test avoids the overflow that `start_lba + count` could cause near
// the top of the range.
const BinSpan *ISOReader::SpanForLBA(uint32_t lba) const
{
    for (const auto &s : spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.count) return &s;
    return nullptr;
}

namespace {

// Reads n bytes at offset; false with why (a read error, or a file shorter than it was at Open).
bool read_at(std::ifstream &in, uint64_t offset, uint8_t *out, size_t n, std::string *why)
{
    // Cleared so that a value left by an earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    in.clear();
    in.seekg(std::streamoff(offset));
    if (in) in.read(reinterpret_cast<char *>(out), std::streamsize(n));
    const bool ok = in && in.gcount() == std::streamsize(n);
    if (!ok) {
        const int e = errno;
        *why = in.eof() ? "its file ends before it (the file is shorter than when the image was opened)"
               : e != 0 ? std::string("its file cannot be read there: ") + std::strerror(e)
                        : "its file cannot be read there";
    }
    // Drops the error state, so one bad sector does not make later reads on the same stream fail.
    in.clear();
    return ok;
}

} // namespace

// Delivers 2048 bytes of user data. A null `out` or an unopened reader returns false with
// `last_read_error` empty; the other failures on a cue or plain image set it.
bool ISOReader::ReadSector(uint32_t lba, uint8_t *out)
{
    last_read_error.clear();
    last_read_past_end = false;
    if (!out || !is_open) return false;
    if (chd) {
        uint8_t raw[2352];
        CHDTrackMode mode = CHDTrackMode::Mode2Raw;
        if (!ReadCHDRawSector(lba, raw, &mode)) return false;
        // User data follows the 12 sync and 4 header bytes in Mode 1, and another 8 subheader
        // bytes in Mode 2.
        const size_t off = (mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw) ? 16 : 24;
        std::memcpy(out, raw + off, 2048);
        return true;
    }
    const BinSpan *span = SpanForLBA(lba);
    if (!span) return ReadPastEnd(lba);
    // A gap no file stores reads as zeros and counts as success.
    if (span->segment < 0) {
        std::memset(out, 0, 2048);
        return true;
    }
    BinSegment &seg = segments[size_t(span->segment)];
    // For a span starting at LBA 1150 and file sector 1000, LBA 1200 is file sector 1050: byte
    // 2469624 in a raw file, 2150400 in a cooked one.
    const uint64_t sector = uint64_t(lba - span->start_lba) + span->file_sector;
    const uint64_t offset = seg.raw ? sector * 2352 + 24 : sector * 2048;
    std::string why;
    return read_at(*seg.stream, offset, out, 2048, &why) || ReadFailed(lba, seg.path, why, false);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t *out)
{
    last_read_error.clear();
    last_read_past_end = false;
    if (!out || !is_open) return false;
    if (chd) return ReadCHDRawSector(lba, out, nullptr);
    const BinSpan *span = SpanForLBA(lba);
    if (!span) return ReadPastEnd(lba);
    // Tested before the raw check, so gap sectors succeed even in an image whose files are cooked.
    if (span->segment < 0) {
        std::memset(out, 0, 2352);
        return true;
    }
    BinSegment &seg = segments[size_t(span->segment)];
    // Nothing is synthesised for cooked images: their callers read the user data instead.
    if (!seg.raw)
        return ReadFailed(lba, seg.path, "its file holds 2048-byte sectors of user data, not raw ones", false);
    const uint64_t sector = uint64_t(lba - span->start_lba) + span->file_sector;
    std::string why;
    return read_at(*seg.stream, sector * 2352, out, 2352, &why) || ReadFailed(lba, seg.path, why, false);
}

// CRC-16 with polynomial 0x1021, high bit first, starting from 0 and inverted at the end, over the
// first 10 Q bytes. Ten zero bytes therefore give 0xFFFF.
uint16_t subq_crc(const uint8_t *q10)
{
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q10[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(~crc);
}

// Fills all 12 bytes of `q`. Times are BCD minutes, seconds and frames at 75 frames a second, and
// absolute time runs 150 frames ahead of the LBA: LBA 10000 becomes frame 10150, or 02:15:25. The
// CRC comes last because it covers the bytes before it.
void subq_build(uint8_t *q, uint8_t control, int track, uint32_t relative, uint32_t lba)
{
    const uint32_t abs = lba + 150;
    q[0] = control;
    q[1] = bcd(uint32_t(track));
    q[2] = 0x01;
    q[3] = bcd(relative / 4500);
    q[4] = bcd(relative / 75 % 60);
    q[5] = bcd(relative % 75);
    q[6] = bcd(abs / 4500);
    q[7] = bcd(abs / 75 % 60);
    q[8] = bcd(abs % 75);
    q[9] = 0;
    const uint16_t crc = subq_crc(q);
    q[10] = uint8_t(crc & 0xFF);
    q[11] = uint8_t(crc >> 8);
}

// Computes Q from the track table alone, without reading a file.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t *q, bool *valid)
{
    if (!q || !valid || !is_open) return false;
    const CDTrack *cur = nullptr;
    // Relies on `tracks` being in ascending `start_lba` order. With track 2 starting at 1150, LBA
    // 1200 is track 2 at relative 50, while LBA 1100 still belongs to track 1.
    for (const auto &t : tracks) {
        if (t.start_lba > lba) break;
        cur = &t;
    }
    const int number = cur ? cur->number : 1;
    const CDTrack *first = nullptr;
    for (const auto &t : tracks)
        if (t.number == number) {
            first = &t;
            break;
        }
    uint32_t rel = lba;
    if (first) rel = lba >= first->start_lba ? lba - first->start_lba : 0;
    subq_build(q, (first && first->audio) ? 0x01 : 0x41, number, rel, lba);
    *valid = true;
    return true;
}

// Answers without an opened image, using a stream of its own and the same raw-or-cooked decision
// as OpenFiles. False means no answer could be given, and `raw` is then left unwritten.
bool ISOReader::FirstFileIsRaw(const std::string &path, bool *raw)
{
    if (!raw) return false;
    std::string file = path;
    SizeHint hint;
    if (VandorielV4::path_has_extension_ci(path, ".cue")) {
        const VandorielV4::CueSheet sheet = VandorielV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        file = sheet.files.front().path.string();
        hint = hint_for_file(&sheet, 0);
    }
    std::ifstream in;
    uint64_t file_size = 0;
    if (!VandorielV4::host_open_stream(file, in, &file_size)) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 1) return false;
    std::string why;
    return stored_file_is_raw(in, uint64_t(size), hint, raw, &why);
}

} // namespace PS1
