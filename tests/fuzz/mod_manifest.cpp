// Fuzz target: manifest.toml of a mod package, read and validated as the catalog scan and the ZIP
// installer read it, then stripped of developer features as a catalog that does not keep them
// does. The package folder also holds a small file that overlay, resource and derived-disc entries
// can name.
#include "mods/mod_package_manager.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        std::filesystem::create_directories(fuzz::scratch_dir() / "pkg");
        const uint8_t abc[] = {'a', 'b', 'c'};
        fuzz::write_input("pkg/abc.bin", abc, sizeof abc);
        return true;
    }();
    (void)ready;
    const std::filesystem::path path = fuzz::write_input("pkg/manifest.toml", data, size);
    VandorielV4::ModPackage package;
    std::string error;
    if (VandorielV4::ModPackageManager::read_manifest(path, package, &error))
        VandorielV4::strip_developer_features(package);
    return 0;
}
