// Fuzz target: the range manifest of a shard library (".ranges"), read from a file and from memory,
// with the structural check of every entry the reader accepts.
#include "fuzz_input.h"
#include "overlay/shard_manifest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int count = 0, has_pair = 0;
    uint64_t pair = 0;
    int32_t provenance = 0;
    uint32_t segment = 0, emitter = 0;
    const auto path = fuzz::write_input("00010000_00000000.ranges", data, size);
    ManifestEntry *from_file = parse_manifest(path.c_str(), &count, &pair, &has_pair, &provenance, &segment, &emitter);
    for (int i = 0; i < count; i++) man_structurally_valid(&from_file[i]);
    std::free(from_file);
    ManifestEntry *from_text = parse_manifest_text(reinterpret_cast<const char *>(data), size, &count, nullptr, nullptr,
                                                   nullptr, &segment, nullptr);
    for (int i = 0; i < count; i++) man_structurally_valid(&from_text[i]);
    std::free(from_text);
    return 0;
}
