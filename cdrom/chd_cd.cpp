// The CHD paths of the disc image reader: `PS1::ISOReader::OpenCHD` lays a CHD image out as a CD
// from its track metadata, and `ReadCHDRawSector` reads sectors through a one-hunk cache. The
// reader's other paths (cue sheets, plain images) are in disc_image.cpp; the container and its
// codecs are chd.cpp and chd_codecs.cpp.
//
// Layout. LBA 0 is frame 0 of track 1. Each track's frames begin on a four-frame boundary of the
// image (the writer pads every track to a multiple of four frames). A pregap the image stores
// (PGTYPE beginning with "V") is the first PREGAP frames of its track; any other pregap is
// inserted before the track as zero sectors that take up LBAs but no frames. An image whose tracks
// and inserted pregaps come to more sectors than a CD holds is refused at open, from its metadata
// alone, as a data file that large is (disc_data_file_size_fits).
//
// Frames are 2448 bytes: 2352 of sector data, then 96 of sub-channel data, never used here. Audio
// frames hold big-endian samples and are returned with every 16-bit word swapped, as a bin holds
// them. Tracks of the raw types hold whole sectors. Tracks stored as user data only ("MODE1" and
// "MODE2_FORM1": 2048 bytes at the frame's start, "MODE2_FORM2": 2324, "MODE2" and
// "MODE2_FORM_MIX": the 2336 bytes after the header) get their sync, header and (where the form
// has them) subheader, EDC and parity made up, so a raw read is always a whole sector and the
// user data sits at byte 16 (Mode 1) or 24 (Mode 2) like on any other track.
#include "cdrom/chd.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector_ecc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace PS1 {

// An open CHD disc: the image and the one hunk read last. Destroying it closes the image.
struct CHDState {
    chd_file *handle = nullptr;
    std::string path;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;   // hunk held in `hunk`, -1 for none
    std::vector<uint8_t> hunk;  // hunk_bytes bytes, zero at open

    ~CHDState()
    {
        if (handle) chd_close(handle);
    }
};

void CHDStateDeleter::operator()(CHDState *state) const
{
    delete state;
}

namespace {

struct ModeName {
    const char *type;
    CHDTrackMode mode;
};

constexpr ModeName kModes[] = {
    {"MODE1", CHDTrackMode::Mode1},
    {"MODE1_RAW", CHDTrackMode::Mode1Raw},
    {"MODE2", CHDTrackMode::Mode2},
    {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2},
    {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw},
    {"AUDIO", CHDTrackMode::Audio},
};

// A track metadata item read as its format reads it ("TRACK:%d TYPE:%63s ..."): blanks before
// each keyword, word and number, words of up to 63 characters, numbers of an optional sign and
// digits. A number is kept as written and as its value clamped to 64 bits, so one out of any
// range is the reader's reason instead of a wrapped value.
struct MetaNumber {
    std::string text;
    int64_t value = 0;
};

class MetaScanner {
public:
    explicit MetaScanner(const char *text) : p_(text) {}

    // The literal word; the item's first keyword stands at its very start.
    bool keyword(const char *word, bool after_blanks = true)
    {
        if (after_blanks) skip_blanks();
        const size_t n = std::strlen(word);
        if (std::strncmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    bool word(std::string &out)
    {
        skip_blanks();
        const char *start = p_;
        while (*p_ != '\0' && !std::isspace(static_cast<unsigned char>(*p_))) ++p_;
        out.assign(start, p_);
        return !out.empty() && out.size() <= 63;
    }

    bool number(MetaNumber &out)
    {
        skip_blanks();
        const char *start = p_;
        const bool negative = *p_ == '-';
        if (*p_ == '+' || *p_ == '-') ++p_;
        if (!std::isdigit(static_cast<unsigned char>(*p_))) return false;
        uint64_t magnitude = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p_)); ++p_) {
            const uint64_t digit = uint64_t(*p_ - '0');
            magnitude = magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : magnitude * 10 + digit;
        }
        constexpr uint64_t kMost = uint64_t(INT64_MAX);
        out.text.assign(start, p_);
        out.value = negative ? (magnitude > kMost ? INT64_MIN : -int64_t(magnitude))
                             : int64_t(std::min(magnitude, kMost));
        return true;
    }

private:
    void skip_blanks()
    {
        while (std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    }

    const char *p_;
};

bool read_fault(const CHDState &s, const std::string &what)
{
    chd_note_error(s.path.c_str(), what.c_str());
    return false;
}

// Pointer to the stored frame of `lba` inside the cached hunk, reading the hunk when needed.
const uint8_t *frame_of(CHDState &s, const CHDSpan &span, uint32_t lba)
{
    const uint64_t frame = span.chd_frame + (lba - span.start_lba);
    const uint64_t hunk = frame / s.frames_per_hunk;
    const size_t at = static_cast<size_t>(frame % s.frames_per_hunk) * CHD_CD_FRAME_BYTES;
    if (hunk > UINT32_MAX || at + CHD_CD_SECTOR_BYTES > s.hunk.size()) {
        read_fault(s, "sector " + std::to_string(lba) + " maps outside the image's hunks");
        return nullptr;
    }
    if (static_cast<int64_t>(hunk) != s.cached_hunk) {
        if (chd_read(s.handle, static_cast<uint32_t>(hunk), s.hunk.data()) != CHDERR_NONE) {
            s.cached_hunk = -1;  // the buffer may hold part of a failed hunk: never serve it
            return nullptr;
        }
        s.cached_hunk = static_cast<int32_t>(hunk);
    }
    return s.hunk.data() + at;
}

} // namespace

bool ISOReader::OpenCHD(const std::string &path)
{
    std::unique_ptr<CHDState, CHDStateDeleter> s(new CHDState);
    s->path = path;
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &s->handle) != CHDERR_NONE) return Fail(chd_last_error());
    const chd_header *h = chd_get_header(s->handle);
    if (!h) return Fail(path + ": has no CHD header");
    if (h->hunkbytes == 0 || h->hunkbytes % CHD_CD_FRAME_BYTES != 0)
        return Fail(path + ": is not a CD image: its hunks of " + std::to_string(h->hunkbytes) +
                    " bytes are not whole 2448-byte frames");
    s->hunk_bytes = h->hunkbytes;
    s->frames_per_hunk = h->hunkbytes / CHD_CD_FRAME_BYTES;
    s->cached_hunk = -1;
    s->hunk.assign(s->hunk_bytes, 0);

    // The layout as the tracks declare it, in 64 bits: a damaged or hostile image may declare more
    // sectors than a CD holds (an inserted pregap of billions of sectors stores nothing), and such
    // an image is refused once every track is counted, before any of its hunks is read. Spans and
    // tracks are kept only while the count fits, so their 32-bit LBAs never wrap.
    uint64_t t = 0;  // running disc LBA
    uint64_t v = 0;  // running CHD frame
    const auto declared_fits = [](uint64_t sectors, std::string *why = nullptr) {
        return disc_data_file_size_fits(sectors * SECTOR_RAW_BYTES, why);
    };
    for (uint32_t i = 0;; ++i) {
        char meta[256] = {};
        bool v2 = true;
        chd_error err = chd_get_metadata(s->handle, CDROM_TRACK_METADATA2_TAG, i, meta, sizeof meta - 1,
                                         nullptr, nullptr, nullptr);
        if (err != CHDERR_NONE) {
            v2 = false;
            std::memset(meta, 0, sizeof meta);
            err = chd_get_metadata(s->handle, CDROM_TRACK_METADATA_TAG, i, meta, sizeof meta - 1, nullptr,
                                   nullptr, nullptr);
        }
        if (err == CHDERR_METADATA_NOT_FOUND) break;
        if (err != CHDERR_NONE) return Fail(chd_last_error());

        MetaScanner in(meta);
        MetaNumber number, frames, pregap, postgap;
        std::string type, subtype, pgtype, pgsub;
        bool parsed = in.keyword("TRACK:", false) && in.number(number) && in.keyword("TYPE:") && in.word(type) &&
                      in.keyword("SUBTYPE:") && in.word(subtype) && in.keyword("FRAMES:") && in.number(frames);
        if (parsed && v2)
            parsed = in.keyword("PREGAP:") && in.number(pregap) && in.keyword("PGTYPE:") && in.word(pgtype) &&
                     in.keyword("PGSUB:") && in.word(pgsub) && in.keyword("POSTGAP:") && in.number(postgap);
        const std::string item = "track metadata item " + std::to_string(i);
        if (!parsed) return Fail(path + ": " + item + " does not parse: \"" + std::string(meta) + "\"");
        if (number.value != int64_t(i) + 1)
            return Fail(path + ": " + item + " is track " + number.text + ", expected track " + std::to_string(i + 1));
        const std::string track = "track " + std::to_string(i + 1);
        if (frames.value <= 0) return Fail(path + ": " + track + " has no frames");
        // Counts are of sectors, which a disc numbers in 32 bits; the layout below adds up those
        // that fit and refuses a disc larger than a CD from the sum.
        for (const auto &[count, key] : {std::pair{&frames, "FRAMES:"}, {&pregap, "PREGAP:"}, {&postgap, "POSTGAP:"}})
            if (count->value > int64_t(UINT32_MAX))
                return FailTooLarge(path + ": " + track + " declares " + key + count->text +
                                    ", more sectors than a CD can hold; this is not a PlayStation disc image");
        const ModeName *mode = nullptr;
        for (const auto &m : kModes)
            if (type == m.type) mode = &m;
        if (!mode) return Fail(path + ": " + track + " has the unknown type \"" + type + "\"");

        const uint32_t track_frames = static_cast<uint32_t>(frames.value);
        const uint32_t gap = v2 && pregap.value > 0 ? static_cast<uint32_t>(pregap.value) : 0;
        const bool in_frames = gap > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v');
        const uint32_t stored_pregap = in_frames ? std::min(track_frames, gap) : 0;
        const uint64_t inserted = gap > 0 && !in_frames ? gap : 0;
        const uint64_t frames_start = t + inserted;
        const uint64_t end = frames_start + track_frames;
        if (declared_fits(end)) {
            const auto lba = [](uint64_t at) { return static_cast<uint32_t>(at); };
            if (inserted > 0) chd_spans.push_back({lba(t), lba(inserted), 0, mode->mode, false});
            chd_spans.push_back({lba(frames_start), track_frames, v, mode->mode, true});
            tracks.push_back({static_cast<int>(i + 1), mode->mode == CHDTrackMode::Audio,
                              lba(frames_start) + stored_pregap, lba(t)});
        }
        t = end;
        v = (v + track_frames + 3) & ~uint64_t(3);
        if (i + 1 == 99) break;
    }
    if (t == 0) return Fail(path + ": has no CD track metadata");  // no track item at all
    std::string why;
    if (!declared_fits(t, &why))
        return FailTooLarge(path + ": its tracks declare " + std::to_string(t) + " sectors of " +
                            std::to_string(SECTOR_RAW_BYTES) + " bytes: " + why);
    chd_total_frames = static_cast<uint32_t>(t);
    bin_path = path;
    chd = std::move(s);
    return true;
}

bool ISOReader::ReadCHDRawSector(uint32_t lba, uint8_t *out, CHDTrackMode *mode)
{
    if (!chd || !out) return false;
    CHDState &s = *chd;
    const CHDSpan *span = nullptr;
    for (const auto &c : chd_spans)
        if (lba >= c.start_lba && lba - c.start_lba < c.count) {
            span = &c;
            break;
        }
    if (!span) {
        read_fault(s, "sector " + std::to_string(lba) + " is past the end of the disc (" +
                          std::to_string(chd_total_frames) + " sectors)");
        return ReadPastEnd(lba);
    }
    if (mode) *mode = span->mode;
    if (!span->stored) {
        std::memset(out, 0, SECTOR_RAW_BYTES);
        return true;
    }
    const uint8_t *f = frame_of(s, *span, lba);
    if (!f) {
        // The image's own sentence begins with its path, which the read's names already.
        std::string why = chd_last_error();
        if (why.rfind(s.path + ": ", 0) == 0) why.erase(0, s.path.size() + 2);
        return ReadFailed(lba, s.path, why, false);
    }
    switch (span->mode) {
    case CHDTrackMode::Mode1Raw:
    case CHDTrackMode::Mode2Raw:
        std::memcpy(out, f, SECTOR_RAW_BYTES);
        break;
    case CHDTrackMode::Audio:
        for (size_t i = 0; i < SECTOR_RAW_BYTES; i += 2) {
            out[i] = f[i + 1];
            out[i + 1] = f[i];
        }
        break;
    case CHDTrackMode::Mode1:
        sector_build(out, lba, SECTOR_MODE1, nullptr, f);
        break;
    case CHDTrackMode::Mode2Form1:
        sector_build(out, lba, SECTOR_MODE2_FORM1, nullptr, f);
        break;
    case CHDTrackMode::Mode2Form2:
        sector_build(out, lba, SECTOR_MODE2_FORM2, nullptr, f);
        break;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix:
        sector_write_header(out, lba, 2);
        std::memcpy(out + 16, f, SECTOR_RAW_BYTES - 16);
        break;
    }
    return true;
}

} // namespace PS1
