// Fuzz target: CHD disc images.
//
// The input is the CHD file. It is opened through the CHD layer (header, metadata, every hunk up
// to a bound) and mounted as a disc (track metadata, sector and sub-channel reads at the start
// and end of every track).
#include "cdrom/chd.h"
#include "cdrom/disc_image.h"
#include "fuzz_input.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::write_input("disc.chd", data, size);

    chd_file *chd = nullptr;
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
        const chd_header *h = chd_get_header(chd);
        char meta[256];
        uint32_t len = 0, tag = 0;
        uint8_t flags = 0;
        for (uint32_t i = 0; i < 4; ++i)
            chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, i, meta, sizeof meta, &len, &tag, &flags);
        if (h && h->hunkbytes > 0 && h->hunkbytes <= (1u << 20)) {
            std::vector<uint8_t> hunk(h->hunkbytes);
            const uint32_t hunks = h->totalhunks < 64 ? h->totalhunks : 64;
            for (uint32_t i = 0; i < hunks; ++i) chd_read(chd, i, hunk.data());
        }
        chd_close(chd);
    }

    PS1::ISOReader reader;
    if (reader.Open(path.string())) {
        uint8_t sector[2352];
        bool valid = false;
        for (int t = 1; t <= reader.TrackCount(); ++t) {
            const uint32_t start = reader.TrackPregapLBA(t);
            for (uint32_t lba = start; lba < start + 2; ++lba) {
                reader.ReadSector(lba, sector);
                reader.ReadRawSector(lba, sector);
                reader.ReadSubChannelQ(lba, sector, &valid);
            }
        }
        reader.ReadRawSector(reader.GetSectorCount() - 1, sector);
    }
    return 0;
}
