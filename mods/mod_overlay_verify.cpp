// Stock overlay verification: before a plan is installed, every overlay that names the SHA-256 of
// the stock bytes it replaces has that byte range read from the player's disc image and compared,
// so an overlay is never laid over another version or dump of the disc.
//
// disc_raw ranges count bytes of the disc read as 2352-byte raw sectors, disc_user ranges bytes of
// 2048-byte user data. A CHD is read sector by sector through the disc image reader; any other
// image straight from its data file (a cue sheet's first FILE), where a disc_user range on a raw
// image skips each sector's 24 header bytes and 280 trailing bytes.

#include "cdrom/disc_image.h"
#include "core/digest.h"
#include "core/host_file.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_state.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// Hashes [offset, offset + length) of a CHD image in the overlay's byte space.
bool hash_chd_range(const fs::path &image, bool raw, uint64_t position, uint64_t remaining, PsxSha256Ctx &ctx,
                    std::string &error)
{
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) {
        error = "cannot open stock CHD range: " + reader.GetLastError(); // names the image and why
        return false;
    }
    const uint64_t size = raw ? 2352 : 2048;
    uint8_t sector[2352];
    while (remaining > 0) {
        const uint64_t lba = position / size;
        if (lba >= reader.GetSectorCount()) {
            error = "overlay expected range exceeds stock CHD";
            return false;
        }
        const bool read = raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!read) {
            error = "cannot decode stock CHD overlay range";
            return false;
        }
        const uint64_t within = position % size;
        const uint64_t chunk = std::min(remaining, size - within);
        psx_sha256_update(&ctx, sector + within, size_t(chunk));
        position += chunk;
        remaining -= chunk;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Hashes the range from the image's data file.
bool hash_file_range(const fs::path &image, bool user, uint64_t position, uint64_t remaining, PsxSha256Ctx &ctx,
                     std::string &error)
{
    const fs::path file = mod_raw_image_path(image, error);
    if (file.empty()) return false;
    // Opened without blocking on a FIFO in the image's place, and only as a regular file.
    uint64_t opened_size = 0;
    const int fd = host_open_regular(file, &opened_size);
    std::unique_ptr<std::FILE, FileCloser> in(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
    if (!in && fd >= 0) ::close(fd);
    if (!in) {
        error = "cannot open stock image range: " + file.string();
        return false;
    }
    const int64_t file_size = std::fseek(in.get(), 0, SEEK_END) == 0 ? int64_t(ftello(in.get())) : -1;
    if (file_size < 0) {
        error = "cannot size stock image: " + file.string();
        return false;
    }
    bool raw_sectors = false;
    if (user && !PS1::ISOReader::FirstFileIsRaw(image.string(), &raw_sectors)) {
        error = "cannot determine stock image sector geometry: " + image.string();
        return false;
    }
    uint8_t buffer[2352];
    while (remaining > 0) {
        uint64_t at = position, chunk = std::min<uint64_t>(remaining, 2048);
        if (user && raw_sectors) {
            at = (position & 0x7FF) + (position >> 11) * 2352 + 24;
            chunk = std::min<uint64_t>(remaining, 2048 - (position & 0x7FF));
        }
        if (at > uint64_t(file_size) || uint64_t(file_size) - at < chunk) {
            error = "overlay expected range exceeds stock image";
            return false;
        }
        if (fseeko(in.get(), off_t(at), SEEK_SET) != 0 || std::fread(buffer, 1, size_t(chunk), in.get()) != chunk) {
            error = "cannot read stock image overlay range";
            return false;
        }
        psx_sha256_update(&ctx, buffer, size_t(chunk));
        position += chunk;
        remaining -= chunk;
    }
    return true;
}

} // namespace

bool mod_verify_stock_overlays(const ModResolution &plan, const fs::path &disc_path, std::string &error)
{
    for (const ModResolution::Overlay &o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        const bool raw = o.target == ModPatchTarget::disc_raw;
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        const bool read = mod_lower_extension(disc_path) == ".chd" ? hash_chd_range(disc_path, raw, o.offset, o.payload.size(), ctx, error)
                                            : hash_file_range(disc_path, !raw, o.offset, o.payload.size(), ctx, error);
        uint8_t digest[32];
        psx_sha256_final(&ctx, digest);
        if (!read) return false;
        if (mod_hex_digest(digest) != o.expected_sha256) {
            error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
            return false;
        }
    }
    return true;
}

} // namespace VandorielV4
