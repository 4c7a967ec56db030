// mkdisc: wraps a cooked ISO9660 image (2048-byte sectors, as genisoimage writes it) into the raw
// disc image of a PlayStation data disc: one track of 2352-byte Mode 2 Form 1 sectors with sync,
// header, subheader and valid EDC/ECC, and the cue sheet that names it.
//
//   mkdisc IN.iso OUT.bin OUT.cue
//
// Every sector is a data sector (submode 0x08); the last sector of the image also carries the end
// of record and end of file bits, as a mastering tool marks the end of the volume. The cue sheet
// names the .bin by its file name, so the two stay together wherever they are copied.

#include "cdrom/sector_ecc.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool fail(const std::string &msg)
{
    std::fprintf(stderr, "mkdisc: %s\n", msg.c_str());
    return false;
}

bool write_all(const std::string &path, const void *data, size_t size)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char *>(data), std::streamsize(size));
        if (!out) return fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename " + tmp);
    return true;
}

bool make_disc(const std::string &iso_path, const std::string &bin_path, const std::string &cue_path)
{
    std::ifstream in(iso_path, std::ios::binary);
    if (!in) return fail("cannot open " + iso_path);
    std::vector<uint8_t> iso(std::istreambuf_iterator<char>(in), {});
    if (iso.empty() || iso.size() % SECTOR_FORM1_USER_BYTES != 0)
        return fail(iso_path + " is not a whole number of 2048-byte sectors");
    const size_t count = iso.size() / SECTOR_FORM1_USER_BYTES;
    std::vector<uint8_t> bin(count * SECTOR_RAW_BYTES);
    for (size_t lba = 0; lba < count; ++lba) {
        const uint8_t submode = lba + 1 == count ? 0x89 : 0x08;
        const uint8_t subheader[4] = {0, 0, submode, 0};
        sector_build(bin.data() + lba * SECTOR_RAW_BYTES, uint32_t(lba), SECTOR_MODE2_FORM1, subheader,
                     iso.data() + lba * SECTOR_FORM1_USER_BYTES);
    }
    if (!write_all(bin_path, bin.data(), bin.size())) return false;
    const std::string cue = "FILE \"" + std::filesystem::path(bin_path).filename().string() +
                            "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return write_all(cue_path, cue.data(), cue.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkdisc IN.iso OUT.bin OUT.cue\n");
        return 2;
    }
    return make_disc(argv[1], argv[2], argv[3]) ? 0 : 1;
}
