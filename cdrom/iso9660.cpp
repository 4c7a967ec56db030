// ISO9660 access of the disc image reader: the primary volume descriptor, directory listings and
// file reads by path. Start-up reads SYSTEM.CNF and the boot executable through it, disc
// identification the boot serial, the mod runtime the files of stock and donor discs.
//
// Only one directory level below the root is looked up (that is all PS1 boot paths need). A
// directory's recorded size comes from the disc and is not trusted: it is capped to the sectors the
// disc holds after the extent and to kMaxDirectoryBytes, and every record must lie inside the
// listing and hold its own identifier, so a damaged or hostile image cannot make a listing read
// past its buffer or allocate gigabytes.

#include "cdrom/disc_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace PS1 {

namespace {

// Far beyond any real directory (a full disc of 8.3 names fits in a few hundred KiB).
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;

std::string upper(std::string s)
{
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

uint32_t ISOReader::Read733(const uint8_t *field)
{
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor()
{
    uint8_t sector[2048];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 40; i < 72; ++i)
        if (sector[i] != 0x00 && sector[i] != 0x20) volume_id.push_back(char(sector[i]));
    root_lba = Read733(sector + 158);
    root_size = Read733(sector + 166);
    volume_sectors = Read733(sector + 80); // the volume space size, in logical blocks of 2048 bytes
    return true;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t *record, ISOFileEntry &entry) const
{
    const uint8_t len = record[0];
    if (len <= 32) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    const uint8_t id_len = record[32];
    if (id_len == 0 || 33u + id_len > len) return false; // identifier must lie inside the record
    const uint8_t *id = record + 33;
    if (id_len == 1 && (id[0] == 0x00 || id[0] == 0x01)) {
        entry.name = id[0] == 0x00 ? "." : "..";
        return true;
    }
    size_t n = 0;
    while (n < id_len && id[n] != ';') ++n;
    entry.name.assign(reinterpret_cast<const char *>(id), n);
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size)
{
    std::vector<ISOFileEntry> out;
    if (size == 0 || lba == 0 || !is_open) return out;
    const uint32_t disc_sectors = GetSectorCount();
    if (lba >= disc_sectors) return out;
    const uint64_t room = uint64_t(disc_sectors - lba) * 2048;
    const uint32_t capped = uint32_t(std::min<uint64_t>({size, room, kMaxDirectoryBytes}));
    const uint32_t sectors = (capped + 2047) / 2048;
    std::vector<uint8_t> buf(size_t(sectors) * 2048, 0);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, buf.data() + size_t(i) * 2048)) return {};

    size_t off = 0;
    while (off < capped) {
        const uint8_t len = buf[off];
        if (len == 0) {
            if (off % 2048 == 0) break;
            off = (off / 2048 + 1) * 2048;
            continue;
        }
        if (off + len > capped) break; // the record runs past the directory's extent
        ISOFileEntry e;
        if (ParseDirectoryRecord(buf.data() + off, e) && e.name != "." && e.name != "..") out.push_back(e);
        off += len;
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &dir)
{
    if (!is_open) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    if (dir.empty()) return root;
    const std::string want = upper(dir);
    for (const auto &e : root)
        if (e.is_directory && upper(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : 2048);
    return {};
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry &entry)
{
    if (!is_open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::string dir, name;
    if (sep == std::string::npos) name = path;
    else {
        dir = path.substr(0, sep);
        name = path.substr(sep + 1);
    }
    const std::string want = upper(name);
    for (const auto &e : ListFiles(dir))
        if (upper(e.name) == want) {
            entry = e;
            return true;
        }
    return false;
}

uint64_t ISOReader::ReadFile(const std::string &path, uint8_t *buffer, uint64_t max_bytes)
{
    if (!buffer) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, e.size);
    uint8_t sector[2048];
    uint64_t copied = 0;
    for (uint32_t lba = e.lba; copied < n; ++lba) {
        if (!ReadSector(lba, sector)) break;
        const uint64_t take = std::min<uint64_t>(n - copied, 2048);
        std::memcpy(buffer + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

uint32_t ISOReader::GetFileSize(const std::string &path)
{
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

} // namespace PS1
