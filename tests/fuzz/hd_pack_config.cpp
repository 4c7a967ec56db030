// Fuzz target: the texture packs' own files. The input is a Crcpair-layout pack's Hashes.ini
// (beside one numeric PNG) and a Hashname-layout pack's config.yaml (beside one replacement an
// alias may point at); both packs are opened, summarised and destroyed.
#include "content/hashname_pack.h"
#include "content/hd_texture_pack.h"
#include "fuzz_input.h"

#include <filesystem>

namespace {

const std::filesystem::path &setup()
{
    static const std::filesystem::path root = [] {
        const std::filesystem::path dir = fuzz::scratch_dir();
        std::filesystem::create_directories(dir / "crc");
        std::filesystem::create_directories(dir / "hn/replacements");
        const uint8_t x = 'x';
        fuzz::write_input("crc/0a1b2c3d-00000000.png", &x, 1);
        fuzz::write_input("hn/replacements/texupload-C16-0123456789ABCDEF-4x4-0-0-4x4.png", &x, 1);
        return dir;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path &root = setup();
    fuzz::write_input("crc/Hashes.ini", data, size);
    fuzz::write_input("hn/config.yaml", data, size);
    char err[256];
    HdTexturePack *crc = nullptr;
    if (hd_texture_pack_create((root / "crc").c_str(), &crc, err, sizeof err)) {
        HdTexturePackInfo info;
        hd_texture_pack_get_info(crc, &info);
        HdTextureLookup lookup;
        hd_texture_pack_lookup(crc, 0x0a1b2c3d, 0, &lookup);
        hd_texture_pack_destroy(crc);
    }
    HashnameTexturePack *hn = nullptr;
    if (hashname_texture_pack_create((root / "hn").c_str(), &hn, err, sizeof err)) {
        HashnameTexturePackInfo info;
        hashname_texture_pack_get_info(hn, &info);
        HashnameTexturePackConfig config;
        hashname_texture_pack_get_config(hn, &config);
        hashname_texture_pack_destroy(hn);
    }
    return 0;
}
