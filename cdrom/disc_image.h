// The disc image reader: a disc image file on the host as a random-access CD.
//
// `PS1::ISOReader` mounts a cue sheet with one or more BINARY files, a single plain image of raw
// 2352-byte or cooked 2048-byte sectors, or a CHD image (through cdrom/chd), and answers the table
// of contents, 2048-byte user-data reads, 2352-byte raw reads and a synthesised sub-channel Q
// record for any LBA. LBA 0 is the first stored sector; its disc time is 00:02:00.
//
// The ISO9660 members (ParseVolumeDescriptor ... Read733) live in cdrom/iso9660.cpp. The reader
// prints nothing: failures are false results, and `GetLastError` tells what went wrong with the
// last `Open` (naming the file and the problem) for start-up to show. One reader serves one thread
// at a time; separate readers of one image are independent.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {

struct ISOFileEntry {
    std::string name;       // identifier without its ";1" version suffix; "." and ".." for the specials
    uint32_t lba = 0;
    uint32_t size = 0;      // extent length in bytes
    bool is_directory = false;
};

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;  // INDEX 01: where the track's program data begins
    uint32_t pregap_lba = 0; // where the track's region begins (pregap included); start_lba without one
};

struct BinSegment {
    std::string path;
    std::unique_ptr<std::ifstream> stream;
    uint32_t start_lba = 0;
    uint32_t sector_count = 0; // whole sectors in the file
    bool raw = false;          // 2352-byte sectors; else 2048

    BinSegment() = default;
    BinSegment(BinSegment &&) = default;
    BinSegment &operator=(BinSegment &&) = default;
    BinSegment(const BinSegment &) = delete;
    BinSegment &operator=(const BinSegment &) = delete;
};

struct BinSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;     // -1: the run reads as zero bytes (an inserted gap)
    uint32_t file_sector = 0; // sector of the segment's file that holds start_lba
};

enum class CHDTrackMode : uint32_t {
    Mode1 = 0, Mode1Raw = 1, Mode2 = 2, Mode2Form1 = 3, Mode2Form2 = 4, Mode2FormMix = 5, Mode2Raw = 6, Audio = 7
};

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    uint64_t chd_frame = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool stored = true;       // false: an inserted pregap reading as zeros
};

// An open CHD image; its contents and lifetime are cdrom/chd's business.
struct CHDState;
struct CHDStateDeleter {
    void operator()(CHDState *state) const;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    bool Open(const std::string &path);
    void Close();
    bool IsOpen() const { return is_open; }

    bool ReadSector(uint32_t lba, uint8_t *out);
    bool ReadRawSector(uint32_t lba, uint8_t *out);
    bool ReadSubChannelQ(uint32_t lba, uint8_t *q, bool *valid);

    uint32_t GetSectorCount() const;
    int TrackCount() const { return int(tracks.size()); }
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    const BinSpan *SpanForLBA(uint32_t lba) const;

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    uint64_t GetRootDirectory() const { return uint64_t(root_lba) | uint64_t(root_size) << 32; }
    // Why the last Open failed, naming the file and the problem; empty after a successful Open.
    const std::string &GetLastError() const { return last_error; }
    // Whether the last Open refused the image as more than a CD holds (disc_data_file_size_fits:
    // a data file's size, a CHD's declared sectors), before reading any of its sectors.
    bool OpenRefusedForSize() const { return refused_for_size; }
    // Why the last ReadSector or ReadRawSector failed, naming the file, the sector and the problem
    // ("PATH: sector 25 cannot be read: hunk 3 fails its CRC check (stored 1A2B, data 3C4D)"); empty
    // when it did not fail. Every read sets it anew.
    const std::string &GetLastReadError() const { return last_read_error; }
    // Whether that read asked for a sector past the end of the image (one a cut-short image lacks),
    // rather than one the image holds but cannot give (damaged, or a read error of its file).
    bool LastReadPastEnd() const { return last_read_past_end; }
    // Whether that read asked for a sector past the end of the image that lies past the last sector
    // its ISO9660 volume declares as well: the lead-out of a whole disc, which holds no data.
    bool LastReadInLeadOut() const
    {
        return last_read_past_end && volume_sectors != 0 && last_read_lba >= volume_sectors;
    }

    static bool FirstFileIsRaw(const std::string &path, bool *raw);

    // ISO9660 access (cdrom/iso9660.cpp).
    bool ParseVolumeDescriptor();
    static uint32_t Read733(const uint8_t *field);
    bool ParseDirectoryRecord(const uint8_t *record, ISOFileEntry &entry) const;
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string &dir);
    bool FindFile(const std::string &path, ISOFileEntry &entry);
    uint64_t ReadFile(const std::string &path, uint8_t *buffer, uint64_t max_bytes);
    uint32_t GetFileSize(const std::string &path);

    // CHD access, provided by cdrom/chd: open fills tracks, chd and chd spans; the raw read
    // answers a stored 2352-byte frame (audio byte-swapped to little-endian samples).
    bool OpenCHD(const std::string &path);
    bool ReadCHDRawSector(uint32_t lba, uint8_t *out, CHDTrackMode *mode);

private:
    bool OpenFiles(const std::string &path);
    bool Fail(std::string message);
    bool FailTooLarge(std::string message);
    // Records why the read of lba failed (in file, for why) and answers false.
    bool ReadFailed(uint32_t lba, const std::string &file, const std::string &why, bool past_end);
    bool ReadPastEnd(uint32_t lba);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    std::string image_path; // as Open was given it
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    uint32_t sector_count = 0;
    std::unique_ptr<CHDState, CHDStateDeleter> chd;
    std::vector<CHDSpan> chd_spans;
    uint32_t chd_total_frames = 0;
    std::string last_error;
    bool refused_for_size = false;
    uint32_t volume_sectors = 0; // the volume space size its ISO9660 volume declares; 0 without one
    std::string last_read_error;
    bool last_read_past_end = false;
    uint32_t last_read_lba = 0;
};

// Whether one data file of size bytes can hold a CD's data (a plain image or a cue sheet's track
// file), or a CHD the disc of size bytes that its tracks declare (2352 bytes a sector, inserted
// pregaps included, whatever few bytes the file stores). Nothing larger is a PlayStation disc (a
// DVD image picked by mistake, damaged CHD metadata), and such an image is refused from its size
// alone, before anything reads its sectors: this reader, disc identification and the mod runtime's
// image fingerprint each ask here first, so none of them spends minutes reading an image the
// others refuse. False with *why (the text alone, without the file's name) when it is too large.
bool disc_data_file_size_fits(uint64_t size, std::string *why = nullptr);

// CRC of a sub-channel Q record's first ten bytes (CCITT polynomial 0x1021, MSB first, initial 0),
// inverted as it is stored on the disc.
uint16_t subq_crc(const uint8_t *q10);

// A 12-byte Q record: control/ADR, BCD track, index 01, BCD relative time, BCD absolute time of
// lba + 150, a zero byte and the inverted CRC (low byte first).
void subq_build(uint8_t *q, uint8_t control, int track, uint32_t relative, uint32_t lba);

} // namespace PS1
