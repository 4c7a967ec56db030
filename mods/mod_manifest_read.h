// Inside the manifest reader: the value rules of manifest.toml and the readers of its tables (and
// the TOML parse that the state.toml reader shares).
//
// Every failure throws; the reader (mod_manifest.cpp) catches it and reports the text after the
// manifest's path. Required keys and wrong types fail with the TOML library's own messages;
// "lenient" keys fall back to their default both when absent and when of another type.
#pragma once

#include "mods/mod_package.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

namespace VandorielV4::mod_manifest {

[[noreturn]] inline void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// Parses the bytes of a TOML file (name labels the library's messages). Bytes that are not UTF-8,
// which TOML requires anyway, are refused with "file is not UTF-8 text" before the library sees
// them: its own check of a literal string's UTF-8 reads past its buffer when it fails.
toml::value parse_toml_bytes(const std::vector<uint8_t> &bytes, const std::string &name);

// The value under key, or null. The library's type error when table is not a table.
inline const toml::value *lookup(const toml::value &table, const std::string &key)
{
    const auto &t = table.as_table();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

inline std::string req_string(const toml::value &t, const std::string &key)
{
    return toml::find<std::string>(t, key);
}

inline int64_t req_int(const toml::value &t, const std::string &key)
{
    return toml::find<int64_t>(t, key);
}

inline bool req_bool(const toml::value &t, const std::string &key)
{
    return toml::find<bool>(t, key);
}

inline std::string opt_string(const toml::value &t, const std::string &key, const std::string &fallback)
{
    const toml::value *v = lookup(t, key);
    return v ? toml::get<std::string>(*v) : fallback;
}

inline std::string lenient_string(const toml::value &t, const std::string &key, const std::string &fallback)
{
    const toml::value *v = lookup(t, key);
    return v && v->is_string() ? v->as_string().str : fallback;
}

inline int64_t lenient_int(const toml::value &t, const std::string &key, int64_t fallback)
{
    const toml::value *v = lookup(t, key);
    return v && v->is_integer() ? v->as_integer() : fallback;
}

inline bool lenient_bool(const toml::value &t, const std::string &key, bool fallback)
{
    const toml::value *v = lookup(t, key);
    return v && v->is_boolean() ? v->as_boolean() : fallback;
}

// The array under key, or null when absent; the library's type error when it is no array.
inline const toml::array *opt_array(const toml::value &t, const std::string &key)
{
    const toml::value *v = lookup(t, key);
    return v ? &v->as_array() : nullptr;
}

// A small table that admits only the listed keys: the first other key the table yields fails with
// prefix + key (the library's table is unordered, so "first" is its order, not the file's).
void only_keys(const toml::value &table, std::initializer_list<const char *> keys, const std::string &prefix);

// Reads "when_option"/"when_value" and "when" of an entry into conditions and checks each against
// the options of the entry's feature. entry_name begins the messages ("patch", "overlay", ...).
void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature,
                     ModConditions &conditions, const std::string &entry_name);

// The feature owning an entry: the required "feature" of a feature-style package, "legacy" in a
// legacy package (where the key is ignored).
std::string entry_feature(const toml::value &entry, bool feature_style);

// The tables after the options, in reading order. Each reads its key of the document into the
// package (which already holds the header, targets, features and options).
void read_resources(const toml::value &doc, ModPackage &package, bool feature_style);
void read_constraints(const toml::value &doc, ModPackage &package);
void read_requirements(const toml::value &doc, ModPackage &package, bool feature_style);
void read_patches(const toml::value &doc, ModPackage &package, bool feature_style);
void read_overlays(const toml::value &doc, ModPackage &package, bool feature_style);
void read_plugins(const toml::value &doc, ModPackage &package, bool feature_style);
void read_derived_discs(const toml::value &doc, ModPackage &package, bool feature_style);

} // namespace VandorielV4::mod_manifest
