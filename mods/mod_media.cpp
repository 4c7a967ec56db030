// Loading and verifying donor media (see mod_media.h).

#include "mods/mod_media.h"

#include "cdrom/disc_image.h"
#include "core/host_file.h"
#include "mods/mod_text.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// The limit counts canonical bytes, so a disc donor may have at most 536,870,912 / 2048 = 262,144
// sectors. It is checked before anything is read, so it also bounds the buffers below.
constexpr uint64_t kMaxDonorBytes = 512ull << 20;
constexpr uint64_t kMaxRomBytes = 64ull << 20;

// Throwing lets a helper at any depth end the load; load_mod_media turns the exception into false
// and the error text.
[[noreturn]] void refuse(const std::string &message)
{
    throw std::runtime_error(message);
}

std::vector<uint8_t> read_exact_file(const fs::path &path, uint64_t size)
{
    std::vector<uint8_t> bytes;
    // The length is checked again because the file can change after read_file_donor has compared
    // its size.
    if (!host_read_file(path, size, bytes) || bytes.size() != size) refuse("cannot read complete donor file");
    return bytes;
}

// Brings a ROM image into big-endian order in place.
void canonical_rom_order(std::vector<uint8_t> &rom)
{
    // Reading four bytes here relies on the 64-byte minimum that read_file_donor enforces.
    const uint8_t *b = rom.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        // Swaps each pair, so 37 80 40 12 becomes 80 37 12 40. A size divisible by 4 keeps i + 1
        // in range.
        for (size_t i = 0; i < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        return;
    }
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        // Reverses each 4-byte word: 40 12 37 80 becomes 80 37 12 40.
        for (size_t i = 0; i < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return;
    }
    refuse("unrecognized N64 ROM byte order");
}

std::vector<uint8_t> read_file_donor(const fs::path &path, const std::string &format, uint64_t size)
{
    // file_size throws for a missing file, and load_mod_media reports that text.
    if (fs::file_size(path) != size) refuse("donor file size does not match");
    const bool rom = format == "n64-rom";
    if (rom && (size < 64 || size > kMaxRomBytes || size % 4 != 0)) refuse("invalid N64 ROM size");
    std::vector<uint8_t> bytes = read_exact_file(path, size);
    if (rom) canonical_rom_order(bytes);
    return bytes;
}

uint32_t le32(const uint8_t *p)
{
    // Only the top byte needs the cast: shifted by 24 as an int, it could reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::vector<uint8_t> read_disc_donor(const fs::path &path, uint64_t size)
{
    PS1::ISOReader reader;
    // The reader's sentence names the file and why (not there, damaged, of another version).
    if (!reader.Open(path.string())) refuse("cannot open donor disc: " + reader.GetLastError());
    uint8_t pvd[2048];
    // ISO9660 keeps its primary volume descriptor in sector 16.
    read_disc_sector(reader, 16, pvd);
    // The block size 2048 (0x0800) is stored twice, little-endian and then big-endian.
    static const uint8_t kBlockSize[4] = {0x00, 0x08, 0x08, 0x00};
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || std::memcmp(pvd + 128, kBlockSize, 4) != 0)
        refuse("donor disc is not a 2048-byte ISO9660 volume");
    // With more than one track, the data ends where the pregap of track 2 begins; otherwise it is
    // the whole image.
    const uint64_t track = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
    const uint32_t volume = le32(pvd + 80);
    // Both stored copies of the volume size must agree and cover the track. The track must include
    // sector 16, so the smallest accepted size is 17 * 2048 = 34,816.
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || volume != be32(pvd + 84) || volume < track ||
        track < 17 || track * 2048 != size)
        refuse("donor data-track size does not match");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (uint32_t s = 0; s < track; ++s) read_disc_sector(reader, s, bytes.data() + size_t(s) * 2048);
    return bytes;
}

} // namespace

void read_disc_sector(PS1::ISOReader &reader, uint32_t sector, uint8_t *out)
{
    uint8_t raw[2352];
    // Byte 15 of a raw sector is its mode. Mode 1 data follows the 16-byte sync and header; Mode 2
    // has 8 more subheader bytes, hence 24. If no raw read is possible, ReadSector supplies the
    // data.
    if (reader.ReadRawSector(sector, raw)) {
        if (raw[15] == 1) std::memcpy(out, raw + 16, 2048);
        else if (raw[15] == 2) std::memcpy(out, raw + 24, 2048);
        else refuse("donor volume contains a non-data sector");
        return;
    }
    if (!reader.ReadSector(sector, out)) refuse("cannot read donor volume sector");
}

bool load_mod_media(const fs::path &path, const std::string &format, uint64_t size, const std::string &sha256,
                    std::shared_ptr<const std::vector<uint8_t>> &media, std::string *error)
{
    media.reset();
    if (error) error->clear();
    try {
        if (size < 1 || size > kMaxDonorBytes || !valid_sha256_text(sha256)) refuse("invalid donor size or SHA-256");
        std::vector<uint8_t> bytes;
        if (format == "file" || format == "n64-rom") bytes = read_file_donor(path, format, size);
        else if (format == "psx-disc") bytes = read_disc_donor(path, size);
        else refuse("unsupported donor media format");
        const std::string_view view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        // The hash covers the canonical bytes, so it must come after any reordering.
        if (fingerprint_text(view) != sha256) refuse("donor SHA-256 does not match");
        // Set last, so every failure leaves media null.
        media = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        return true;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return false;
    }
}

} // namespace VandorielV4
