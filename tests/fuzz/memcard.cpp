// Fuzz target: memory-card image files. The input is bound as card 1 and loaded as machine
// bring-up loads it; when it is a card, every sector is read and one written back (the file is
// then rewritten), and the card file's summary is taken as the menus take it.
#include "devices/memcard.h"
#include "fuzz_input.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::write_input("card1.mcd", data, size);
    MemcardSummary summary;
    memcard_summary_path(path.c_str(), &summary);

    const MemcardSlotPaths paths{path.c_str(), 1, nullptr, 0};
    memcard_init_slots(fuzz::scratch_dir().c_str(), &paths);
    if (memcard_is_present(0)) {
        uint8_t sector[MEMCARD_SECTOR_BYTES];
        for (uint32_t s = 0; s < MEMCARD_SECTORS; ++s) memcard_read_sector(0, s, sector);
        memcard_read_sector(0, 1, sector);
        sector[0] ^= 0xFF;
        memcard_write_sector(0, 1, sector);
        memcard_flush(0);
    }
    return 0;
}
