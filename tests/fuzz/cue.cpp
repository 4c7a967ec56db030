// Fuzz target: cue sheets, mounted as the disc image reader mounts them.
//
// The input is the sheet. Every FILE it names with a plain file name (no folder) and that does not
// exist is made beside it as a small raw image, so the reader goes on to build its track and
// gap map; the sheet is then identified as start-up does (path resolution, mount, table of
// contents, SYSTEM.CNF) and a few sectors of every track are read.
#include "cdrom/cue.h"
#include "cdrom/disc_id.h"
#include "cdrom/disc_image.h"
#include "fuzz_input.h"

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path sheet_path = fuzz::write_input("disc.cue", data, size);
    const VandorielV4::CueSheet sheet = VandorielV4::parse_cue_sheet(sheet_path);
    (void)sheet.usable();
    (void)sheet.has_non_binary_file();
    (void)sheet.data_file_index();

    std::vector<fs::path> made;
    static const std::vector<uint8_t> image(16 * 2352, 0);
    for (const VandorielV4::CueFileRef &f : sheet.files) {
        if (f.exists || f.name.empty() || f.name.size() > 64 || f.name == "." || f.name == ".." ||
            f.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            continue;
        made.push_back(fuzz::write_input(f.name.c_str(), image.data(), image.size()));
    }

    PS1::ISOReader reader;
    if (reader.Open(sheet_path.string())) {
        uint8_t sector[2352];
        bool valid = false;
        for (int t = 1; t <= reader.TrackCount(); ++t) {
            const uint32_t start = reader.TrackPregapLBA(t);
            for (uint32_t lba = start; lba < start + 3; ++lba) {
                reader.ReadSector(lba, sector);
                reader.ReadRawSector(lba, sector);
                reader.ReadSubChannelQ(lba, sector, &valid);
            }
        }
        reader.ReadSector(reader.GetSectorCount() - 1, sector);
    }
    reader.Close();
    (void)VandorielV4::identify_disc(sheet_path, "", 0, false, false, nullptr);

    std::error_code ec;
    for (const fs::path &p : made) fs::remove(p, ec);
    return 0;
}
