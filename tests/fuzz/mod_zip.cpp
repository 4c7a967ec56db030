// Fuzz target: ZIP archives as the mod package installer reads them: the end record and central
// directory, then every file entry's payload (stored or inflated, CRC-checked), all in memory.
#include "mods/mod_zip.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> archive(data, data + size);
    std::vector<VandorielV4::ZipEntry> entries;
    std::string error;
    if (!VandorielV4::zip_read_directory(archive, entries, error)) return 0;
    for (const VandorielV4::ZipEntry &entry : entries) {
        if (entry.is_directory) continue;
        std::vector<uint8_t> out;
        if (VandorielV4::zip_entry_data(archive, entry, out, error) && out.size() != entry.uncompressed_size)
            __builtin_trap(); // an entry is exactly its declared size
    }
    // The raw stream decoder on the whole input too, bounded like an entry of 64 KiB.
    std::vector<uint8_t> out;
    VandorielV4::deflate_inflate(data, size, 65536, out);
    return 0;
}
