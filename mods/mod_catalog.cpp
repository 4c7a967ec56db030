// The package catalog: finding the package versions of a mods root.
//
// `scan` rebuilds the catalog from bundled/ and then installed/, so an installed version replaces a
// shipped one of the same id and version. A version whose manifest is refused, or whose folders do
// not name its id and version exactly, is left out with one warning line; a root or package folder
// that cannot be listed fails the scan. Before that, the packages/ tree of older builds is moved
// into installed/ (versions already present in either root are dropped from it), and removed once
// nothing is left to move; links in that tree (or the tree itself as a link) are never followed,
// so nothing outside the mods root is moved or deleted. File-system errors never escape as exceptions: every call here takes an
// error code, and an entry whose kind cannot be determined is passed over.

#include "mods/mod_package_manager.h"

#include "core/host_file.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

bool is_dir(const fs::directory_entry &entry)
{
    std::error_code ec;
    return entry.is_directory(ec);
}

// Calls visit(directory entry) for every sub-folder of dir, sharing one listing error code with
// the caller; stops at the first listing error (left in ec) or when visit answers false.
template <class Visit>
void for_each_subdir(const fs::path &dir, std::error_code &ec, Visit visit)
{
    fs::directory_iterator it(dir, ec), end;
    while (!ec && it != end) {
        if (is_dir(*it) && !visit(*it)) return;
        it.increment(ec);
    }
}

// Moves one legacy version folder to its place under installed/; false when it could not.
bool move_version(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return false;
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Another file system: copy, and take the copy as done only when it completed.
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

} // namespace

ModPackageManager::ModPackageManager(fs::path root_path) : root(std::move(root_path)) {}

fs::path ModPackageManager::bundled_root() const
{
    return root / "bundled";
}

fs::path ModPackageManager::installed_root() const
{
    return root / "installed";
}

void ModPackageManager::set_root(fs::path new_root)
{
    root = std::move(new_root);
    packages.clear();
    selections.clear();
    sources.clear();
}

bool ModPackageManager::scan(std::string *error)
{
    packages.clear();
    warnings.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

void ModPackageManager::migrate_legacy_root()
{
    const fs::path legacy = root / "packages";
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec) return;
    // Only real folders inside the mods root are moved or dropped: a link (to the player's own folder,
    // say) is left where it is, with what it points to, and keeps the old catalog in place.
    std::vector<std::string> links;
    auto is_link = [&](const fs::path &p) {
        std::error_code lec;
        if (!fs::is_symlink(p, lec) && !lec && host_path_inside(p, root)) return false;
        links.push_back(p.string());
        return true;
    };
    unsigned failed = 0;
    if (!is_link(legacy)) {
        ec.clear();
        for_each_subdir(legacy, ec, [&](const fs::directory_entry &package_dir) {
            if (is_link(package_dir.path())) return true;
            const fs::path id = package_dir.path().filename();
            for_each_subdir(package_dir.path(), ec, [&](const fs::directory_entry &version_dir) {
                if (is_link(version_dir.path())) return true;
                const fs::path version = version_dir.path().filename();
                std::error_code op;
                if (fs::exists(bundled_root() / id / version, op) || fs::exists(installed_root() / id / version, op)) {
                    fs::remove_all(version_dir.path(), op);
                } else if (!move_version(version_dir.path(), installed_root() / id / version)) {
                    ++failed;
                }
                return true;
            });
            return !ec;
        });
    }
    for (const std::string &link : links)
        warnings.push_back(link + ": is a link out of the old catalog; left in place and not migrated");
    if (failed > 0 || ec || !links.empty()) {
        if (failed > 0 || ec)
            warnings.push_back(legacy.string() + ": could not migrate " + std::to_string(failed) +
                               " package version(s) to " + installed_root().string() +
                               "; the old catalog was left in place");
        return;
    }
    fs::remove_all(legacy, ec);
}

bool ModPackageManager::scan_root(const fs::path &package_root, ModPackageOrigin origin, std::string *error)
{
    std::error_code ec;
    if (!fs::exists(package_root, ec) || ec) return true;
    ec.clear();
    for_each_subdir(package_root, ec, [&](const fs::directory_entry &package_dir) {
        for_each_subdir(package_dir.path(), ec, [&](const fs::directory_entry &version_dir) {
            const fs::path manifest = version_dir.path() / "manifest.toml";
            std::error_code probe;
            if (!fs::exists(manifest, probe)) return true;
            // A package is read where it lies: through links only while they stay in the mods root.
            if (!host_path_inside(manifest, root)) {
                warnings.push_back(manifest.string() + ": lies outside the mods folder; left out");
                return true;
            }
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                warnings.push_back(why);
                return true;
            }
            if (package_dir.path().filename().string() != package.id ||
                version_dir.path().filename().string() != package.version) {
                warnings.push_back(manifest.string() + ": package path does not match manifest id/version");
                return true;
            }
            if (!keep_developer_features && !strip_developer_features(package)) return true;
            package.origin = origin;
            if (origin == ModPackageOrigin::installed) {
                const auto known = packages.find(package.id);
                package.also_bundled =
                    known != packages.end() &&
                    std::any_of(known->second.begin(), known->second.end(),
                                [](const auto &v) { return v.second.origin == ModPackageOrigin::bundled; });
            }
            const std::string id = package.id, version = package.version;
            packages[id].insert_or_assign(version, std::move(package));
            return true;
        });
        return !ec;
    });
    if (ec) {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    }
    return true;
}

bool strip_developer_features(ModPackage &package)
{
    std::vector<std::string> dropped;
    for (const ModFeature &f : package.features)
        if (f.channel == ModChannel::developer) dropped.push_back(f.id);
    if (!dropped.empty()) {
        auto owned = [&](const auto &record) {
            return std::find(dropped.begin(), dropped.end(), record.feature) != dropped.end();
        };
        std::erase_if(package.features, [&](const ModFeature &f) {
            return std::find(dropped.begin(), dropped.end(), f.id) != dropped.end();
        });
        std::erase_if(package.options, owned);
        std::erase_if(package.constraints, owned);
        std::erase_if(package.requirements, owned);
        std::erase_if(package.patches, owned);
        std::erase_if(package.overlays, owned);
        std::erase_if(package.plugins, owned);
        std::erase_if(package.resources, owned);
    }
    return !package.features.empty();
}

} // namespace VandorielV4
