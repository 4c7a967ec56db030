// Fuzz target: ISO9660 file systems on plain disc images.
//
// The input is a cooked (2048-byte sector) or raw (2352-byte sector) image. It is mounted, its
// root and each folder in the root are listed, SYSTEM.CNF and the files it may name are read, and
// the disc is identified as start-up does.
#include "cdrom/disc_id.h"
#include "cdrom/disc_image.h"
#include "fuzz_input.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::write_input("disc.iso", data, size);
    PS1::ISOReader reader;
    if (reader.Open(path.string())) {
        std::vector<uint8_t> buffer(64 * 1024);
        for (const PS1::ISOFileEntry &e : reader.ListFiles("/")) {
            if (e.name == "." || e.name == "..") continue;
            if (e.is_directory) reader.ListFiles("/" + e.name);
            else reader.ReadFile("/" + e.name, buffer.data(), buffer.size());
        }
        PS1::ISOFileEntry entry;
        reader.FindFile("SYSTEM.CNF", entry);
        reader.GetFileSize("SYSTEM.CNF");
        (void)VandorielV4::read_boot_serial(reader);
    }
    reader.Close();
    (void)VandorielV4::identify_disc(path, "", 0, false, false, nullptr);
    return 0;
}
