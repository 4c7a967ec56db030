// Installing a package version from a ZIP archive, and removing an installed version.
//
// Installation reads the whole archive (at most 256 MiB) and checks its central directory before
// anything is made on the disk (mod_zip.cpp). It then unpacks into a staging folder of its own,
// <root>/.staging/install-<CRC-32 of the archive>, validates the staged manifest like any other,
// and renames the staging folder to installed/<id>/<version>. From the first unpacked entry on,
// every failure removes the staging folder again, so a failed installation leaves nothing in
// installed/ and nothing in .staging/ but the (empty) folder itself. Entry names have passed the
// safe-name rule, and are normalised before use, so nothing is written outside the staging folder;
// the destination folder is made from the manifest's id and version only after each is checked to
// be one plain folder name.
//
// Removal refuses a version that is in use (a feature of it on in the effective selections, or a
// dependency of a package in use whose range it satisfies) and versions shipped with the
// executable, then deletes the folder and the catalog entry. Neither operation writes state.toml
// or rescans the catalog.

#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"
#include "mods/mod_zip.h"

#include "core/digest.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// One folder name made from a manifest text: not empty, not "." or "..", no separator of either
// kind and no control byte. A pre-release text may hold anything, so a version is tested here.
bool plain_folder_name(const std::string &name)
{
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

// Whether path lies strictly below base, compared lexically.
bool lexically_below(const fs::path &path, const fs::path &base)
{
    const fs::path rel = path.lexically_normal().lexically_relative(base.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

bool write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The staged package folder after the step that made it: removed on every failure.
class Staging {
public:
    explicit Staging(fs::path path) : path_(std::move(path)) {}
    ~Staging()
    {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    const fs::path &path() const { return path_; }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// Unpacks every entry below staging; false with the message of the first failure.
bool unpack(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries, const fs::path &staging,
            std::string &error)
{
    for (const ZipEntry &e : entries) {
        // Normalised, so a name such as a/../b lands at b without needing a folder a.
        const fs::path target = (staging / e.name).lexically_normal();
        std::error_code ec;
        if (e.is_directory) {
            fs::create_directories(target, ec);
            if (ec) {
                error = "cannot create archive directory: " + ec.message();
                return false;
            }
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!zip_entry_data(archive, e, bytes, error)) return false;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            error = "cannot create archive parent directory: " + ec.message();
            return false;
        }
        if (!write_bytes(target, bytes)) {
            error = "cannot extract archive entry: " + e.name;
            return false;
        }
    }
    return true;
}

} // namespace

bool ModPackageManager::install_archive(const fs::path &archive_path, std::string *installed_id,
                                        std::string *installed_version, std::string *error)
{
    auto fail = [&](const std::string &message) {
        if (error) *error = message;
        return false;
    };
    std::vector<uint8_t> archive;
    std::string why;
    if (!read_file(archive_path, archive, &why)) return fail(why);
    std::vector<ZipEntry> entries;
    if (!zip_read_directory(archive, entries, why)) return fail(why);
    // Names are compared as they will land: two entries for one file (manifest.toml twice, or
    // manifest.toml and x/../manifest.toml) leave no doubt to settle by order, so the archive is
    // refused.
    std::set<std::string> files;
    for (const ZipEntry &e : entries) {
        if (e.is_directory) continue;
        const std::string name = fs::path(e.name).lexically_normal().generic_string();
        if (!files.insert(name).second) return fail("archive holds two entries for one file: " + name);
    }
    if (!files.count("manifest.toml")) return fail("archive root does not contain manifest.toml");

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return fail("cannot create install staging root: " + ec.message());
    const fs::path staging_path =
        staging_root / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    if (fs::exists(fs::symlink_status(staging_path, ec)))
        return fail("install staging path already exists; remove " + staging_path.string());
    fs::create_directories(staging_path, ec);
    if (ec) return fail("cannot create staging directory: " + ec.message());
    Staging staging(staging_path);

    if (!unpack(archive, entries, staging.path(), why)) return fail(why);
    archive = {};

    ModPackage package;
    if (!read_manifest(staging.path() / "manifest.toml", package, &why)) return fail(why);
    if (!keep_developer_features && !strip_developer_features(package))
        return fail("this package contains only developer-channel features, which are not available in this build");

    const fs::path installed = installed_root();
    const fs::path destination = installed / package.id / package.version;
    if (!plain_folder_name(package.id) || !plain_folder_name(package.version) ||
        !lexically_below(destination, installed))
        return fail("package id and version must each be one plain folder name");
    if (fs::exists(fs::symlink_status(destination, ec))) return fail("package version is already installed");
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail("cannot create package directory: " + ec.message());
    fs::rename(staging.path(), destination, ec);
    if (ec) return fail("cannot publish installed package: " + ec.message());
    staging.release();

    // The reader joined the overlay and patch files to the staging folder; they live here now.
    auto moved = [&](const fs::path &p) { return destination / p.lexically_relative(staging_path); };
    for (ModOverlay &o : package.overlays) o.path = moved(o.path);
    for (ModDerivedDisc &d : package.derived_discs) d.patch = moved(d.patch);
    package.directory = destination;
    package.origin = ModPackageOrigin::installed;
    if (installed_id) *installed_id = package.id;
    if (installed_version) *installed_version = package.version;
    const std::string id = package.id, version = package.version;
    packages[id].insert_or_assign(version, std::move(package));
    return true;
}

bool ModPackageManager::remove_version(const std::string &id, const std::string &version, std::string *error)
{
    auto fail = [&](const std::string &message) {
        if (error) *error = message;
        return false;
    };
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit);
    auto effective_of = [&](const std::string &pid) {
        const auto it = effective.find(pid);
        return it == effective.end() ? ModSelection{} : it->second;
    };
    auto any_on = [](const ModPackage &p, const ModSelection &s) {
        return std::any_of(p.features.begin(), p.features.end(), [&](const ModFeature &f) { return feature_on(f, s); });
    };

    const ModSelection own = effective_of(id);
    if (const ModPackage *v = find_selected(packages, id, own); v && v->version == version && any_on(*v, own)) {
        for (const ModResolution::ImplicitFeature &i : implicit)
            if (i.package == id)
                return fail("cannot remove a version required by " + i.required_by_package + "/" +
                            i.required_by_feature);
        return fail("cannot remove an active package version");
    }
    for (const auto &[pid, versions] : packages) {
        (void)versions;
        if (pid == id) continue;
        const ModSelection s = effective_of(pid);
        const ModPackage *v2 = find_selected(packages, pid, s);
        if (!v2 || !any_on(*v2, s)) continue;
        for (const ModRequirement &d : v2->dependencies)
            if (d.id == id && version_satisfies(version, d.version))
                return fail("cannot remove a version required by " + pid);
    }

    const auto entry = packages.find(id);
    if (entry == packages.end() || entry->second.find(version) == entry->second.end())
        return fail("package version is not installed");
    const ModPackage &package = entry->second.at(version);
    if (package.origin == ModPackageOrigin::bundled)
        return fail("cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    fs::remove_all(package.directory, ec);
    if (ec) return fail("cannot remove package version: " + ec.message());
    entry->second.erase(version);
    if (entry->second.empty()) packages.erase(entry);
    return true;
}

} // namespace VandorielV4
