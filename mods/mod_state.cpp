// state.toml: the player's selections and shared source bindings, read and written.
//
// The reader accepts format_version 1 and 2 (version 1 has no [[feature]] entries) and stops at the
// first bad value with "<state path>: <text>", keeping what it read before. The writer always
// writes format 2 in one fixed order (bindings, then one [[package]] per selection, then one
// [[feature]] per feature selection, everything sorted by id), so a save of unchanged selections
// gives the same bytes. It replaces the file as a whole through a temporary file of its own
// (state.toml.tmp-<process>-<n>), written, fsynced and renamed over state.toml, so the old file
// stays whole until the new one is complete, and two writers of one mods root never write into
// one temporary file: the last rename wins with a complete state. The old file is never deleted
// to make room. Every text goes through `quote_toml`, which escapes each control
// character, so every written string reads back unchanged; a path that is not UTF-8 cannot be held
// by TOML at all and its line is left out (the selection keeps it until the session ends).

#include "mods/mod_manifest_read.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"

#include "core/host_file.h"
#include "core/toml_text.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <toml.hpp>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// A value of [package.values] or [feature.values] as text: booleans, integers and strings only.
std::string scalar_text(const toml::value &v, const char *failure)
{
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_string()) return v.as_string().str;
    throw std::runtime_error(failure);
}

void read_values(const toml::value &entry, std::map<std::string, std::string> &values, const char *failure)
{
    const auto &t = entry.as_table();
    const auto it = t.find("values");
    if (it == t.end()) return;
    for (const auto &[key, value] : it->second.as_table()) values[key] = scalar_text(value, failure);
}

void read_state_document(const toml::value &doc, std::map<std::string, ModSelection> &selections,
                         std::map<std::string, fs::path> &sources)
{
    auto fail = [](const char *text) { throw std::runtime_error(text); };
    const auto &top = doc.as_table();
    const int64_t format = toml::find<int64_t>(doc, "format_version");
    if (format != 1 && format != 2) fail("unsupported state format_version");
    if (const auto it = top.find("sources"); it != top.end()) {
        for (const auto &[key, value] : it->second.as_table()) {
            if (!valid_identifier(key) || !value.is_string()) fail("invalid shared source binding");
            sources[key] = fs::path(value.as_string().str);
        }
    }
    if (const auto it = top.find("package"); it != top.end()) {
        for (const toml::value &entry : it->second.as_array()) {
            const std::string id = toml::find<std::string>(entry, "id");
            if (!valid_identifier(id)) fail("invalid state package id");
            ModSelection s;
            const auto &t = entry.as_table();
            if (const auto e = t.find("enabled"); e != t.end() && e->second.is_boolean()) s.enabled = e->second.as_boolean();
            if (const auto v = t.find("version"); v != t.end() && v->second.is_string()) s.version = v->second.as_string().str;
            read_values(entry, s.values, "state option values must be scalar");
            selections[id] = std::move(s);
        }
    }
    if (format != 2) return;
    if (const auto it = top.find("feature"); it != top.end()) {
        for (const toml::value &entry : it->second.as_array()) {
            const std::string package = toml::find<std::string>(entry, "package_id");
            const std::string id = toml::find<std::string>(entry, "id");
            if (!valid_identifier(package) || !valid_identifier(id)) fail("invalid state feature identity");
            ModFeatureSelection f;
            f.enabled = toml::find<bool>(entry, "enabled");
            f.enabled_explicit = true;
            read_values(entry, f.values, "state feature option values must be scalar");
            const auto &t = entry.as_table();
            if (const auto r = t.find("resources"); r != t.end()) {
                for (const auto &[key, value] : r->second.as_table()) {
                    if (!valid_identifier(key)) fail("invalid state feature resource id");
                    if (!value.is_string()) fail("state feature resource paths must be strings");
                    f.resources[key] = value.as_string().str;
                }
            }
            selections[package].features[id] = std::move(f);
        }
    }
}

class StateWriter {
public:
    void line(const std::string &text) { out_ += text + "\n"; }
    // "key = value", both quoted; left out when either is no UTF-8 text (TOML cannot hold it).
    void pair(const std::string &key, const std::string &value)
    {
        if (text_is_utf8(key) && text_is_utf8(value)) line(quote_toml(key) + " = " + quote_toml(value));
    }
    void table(const char *header, const std::map<std::string, std::string> &rows)
    {
        if (rows.empty()) return;
        line(header);
        for (const auto &[k, v] : rows) pair(k, v);
    }
    const std::string &text() const { return out_; }

private:
    std::string out_;
};

} // namespace

std::string quote_toml(const std::string &text)
{
    return toml_basic_string(text);
}

bool is_legacy_package(const ModPackage &package)
{
    return package.features.size() == 1 && package.features[0].legacy && package.features[0].id == "legacy";
}

const ModPackage *find_selected(const ModCatalog &catalog, const std::string &id, const ModSelection &selection)
{
    const auto entry = catalog.find(id);
    if (entry == catalog.end() || entry->second.empty()) return nullptr;
    if (selection.version.empty()) {
        const ModPackage *newest = nullptr;
        for (const auto &[version, package] : entry->second)
            if (!newest || compare_semver(version, newest->version) > 0) newest = &package;
        return newest;
    }
    const auto v = entry->second.find(selection.version);
    return v == entry->second.end() ? nullptr : &v->second;
}

bool ModPackageManager::load_state(std::string *error)
{
    selections.clear();
    sources.clear();
    const fs::path path = root / "state.toml";
    auto failed = [&](const std::string &text) {
        if (error) *error = path.string() + ": " + text;
        return false;
    };
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    if (ec) return failed(ec.message());
    if (!present) return true;
    std::vector<uint8_t> bytes;
    std::string read_error;
    if (!read_file(path, bytes, &read_error)) return failed(read_error);
    try {
        const toml::value doc = mod_manifest::parse_toml_bytes(bytes, path.string());
        read_state_document(doc, selections, sources);
    } catch (const std::exception &e) {
        return failed(e.what());
    }
    return true;
}

bool ModPackageManager::save_state(std::string *error) const
{
    auto failed = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return failed("cannot create mods directory: " + ec.message());

    StateWriter w;
    w.line("format_version = 2");
    if (!sources.empty()) {
        w.line("");
        w.line("[sources]");
        for (const auto &[id, path] : sources) w.pair(id, path.string());
    }
    for (const auto &[id, s] : selections) {
        w.line("");
        w.line("[[package]]");
        w.line("id = " + quote_toml(id));
        if (!s.version.empty()) w.line("version = " + quote_toml(s.version));
        // A feature-style package switches its features one by one; its package-level switch and
        // values mean nothing and are not written. When the selected version is not installed the
        // kind is unknown, and they are kept.
        const ModPackage *selected = find_selected(packages, id, s);
        if (!selected || is_legacy_package(*selected)) {
            w.line(std::string("enabled = ") + (s.enabled ? "true" : "false"));
            w.table("[package.values]", s.values);
        }
    }
    for (const auto &[id, s] : selections) {
        const ModPackage *selected = find_selected(packages, id, s);
        for (const auto &[feature, f] : s.features) {
            bool enabled = f.enabled;
            if (!f.enabled_explicit && selected)
                for (const ModFeature &mf : selected->features)
                    if (mf.id == feature) enabled = mf.default_enabled;
            w.line("");
            w.line("[[feature]]");
            w.line("package_id = " + quote_toml(id));
            w.line("id = " + quote_toml(feature));
            w.line(std::string("enabled = ") + (enabled ? "true" : "false"));
            w.table("[feature.values]", f.values);
            w.table("[feature.resources]", f.resources);
        }
    }

    HostWriteFailure failure;
    if (!host_write_file_atomic(root / "state.toml", w.text(), &failure)) {
        const std::string why = std::strerror(errno);
        if (failure.step == HostWriteFailure::create) return failed("cannot write " + failure.temporary);
        if (failure.step == HostWriteFailure::write) return failed("cannot finish " + failure.temporary);
        return failed("cannot publish state: " + why);
    }
    return true;
}

} // namespace VandorielV4
