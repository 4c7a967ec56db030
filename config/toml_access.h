// Typed access to a parsed TOML document, shared by the configuration readers.
//
// Every reader works the same way: test whether a key is present, then read it with the TOML
// library's typed conversion, so a value of another TOML type fails with the library's own type
// error (and a required key that is missing with its own missing-key error). A table the readers
// look into must be a TOML table; looking into anything else is the library's type error too.
#pragma once

#include "config/config_helpers.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

namespace VandorielV4::toml_access {

// Reads a whole file into out; false when it is not a regular file (a folder or a FIFO, say) or
// cannot be opened or read, with the reason in *why when given.
bool read_file(const std::filesystem::path &path, std::string &out, std::string *why = nullptr);

// Text refused before parsing (core/toml_precheck: nesting too deep, not UTF-8); what() names the
// file and the line.
struct precheck_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses TOML text (comments discarded); syntax errors are toml::syntax_error, and text the
// precheck refuses is precheck_error. name labels the error locations.
toml::value parse_text(const std::string &text, const std::string &name);

// A strictly read configuration file (a title or BIOS profile), opened.
struct ConfigFile {
    std::filesystem::path path;         // absolute
    std::filesystem::path project_root; // find_project_root of the file
    toml::value doc;
};

// Makes path absolute, finds its project root and parses it. A missing file throws
// std::runtime_error "<not_found_prefix><absolute path>"; a syntax error "TOML syntax error in
// <path>: <the library's text>".
ConfigFile open_config_file(const std::filesystem::path &path, const std::string &not_found_prefix);

[[noreturn]] inline void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// The value stored under key, or null when the key is absent. Throws toml::type_error when table
// is not a table.
inline const toml::value *lookup(const toml::value &table, const std::string &key)
{
    const auto &t = table.as_table();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// Reads an optional key into out; returns whether it was present.
template <class T>
bool opt(const toml::value &table, const std::string &key, T &out)
{
    if (const toml::value *v = lookup(table, key)) {
        out = toml::get<T>(*v);
        return true;
    }
    return false;
}

// A required key: the library's missing-key or type error when absent or of another type.
template <class T>
T req(const toml::value &table, const std::string &key)
{
    return toml::find<T>(table, key);
}

// Two keys that go together: true when both are present, false when neither is; when only one is,
// throws std::runtime_error(message).
inline bool both_or_neither(const toml::value &table, const std::string &a, const std::string &b,
                            const std::string &message)
{
    const bool has_a = lookup(table, a) != nullptr, has_b = lookup(table, b) != nullptr;
    if (has_a != has_b) fail(message);
    return has_a;
}

inline uint32_t hex(const toml::value &v, const std::string &label)
{
    return parse_hex(toml::get<std::string>(v), label);
}

inline bool opt_hex(const toml::value &table, const std::string &key, const std::string &label, uint32_t &out)
{
    if (const toml::value *v = lookup(table, key)) {
        out = hex(*v, label);
        return true;
    }
    return false;
}

inline uint32_t req_hex(const toml::value &table, const std::string &key, const std::string &label)
{
    return hex(toml::find(table, key), label);
}

// Appends every element of an array of hex strings, in file order.
inline void append_hex_list(const toml::value &array, const std::string &label, std::vector<uint32_t> &out)
{
    for (const toml::value &e : array.as_array()) out.push_back(hex(e, label));
}

inline bool opt_hex_list(const toml::value &table, const std::string &key, const std::string &label,
                         std::vector<uint32_t> &out)
{
    if (const toml::value *v = lookup(table, key)) {
        append_hex_list(*v, label, out);
        return true;
    }
    return false;
}

} // namespace VandorielV4::toml_access
