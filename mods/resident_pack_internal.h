// What resident-pack preparation and the status query share: one record per prepared (title,
// format) pair, kept in creation order for the life of the process, and the JSON string writer.
#pragma once

#include "mods/resident_pack_store.h"

#include <filesystem>
#include <list>
#include <memory>
#include <string>

namespace VandorielV4 {

struct ResidentRecord {
    std::string title;
    std::string format;
    std::string state; // outcome of the last preparation
    std::string error; // its failure text, or empty
    std::string path;  // the cache file it chose, or empty
    std::unique_ptr<PSXResidentPack> pack; // of the last successful preparation
    double ms = 0.0;                       // wall time of the last preparation
};

// Records never move once created (a list), so a record stays put while a preparation runs.
std::list<ResidentRecord> &resident_records();

// Appends the text as a JSON string literal: '"' and '\' escaped, bytes below 32 as \u00XX, every
// other byte (UTF-8 included) as it is.
void json_string(std::string &out, const char *text);

// Removes the older cache files of a format beside cache_file (the entries named <format>-*.pack
// other than cache_file itself), keeping the `keep` newest by last-write time; errors are ignored.
void prune(const std::filesystem::path &cache_file, const std::string &format, uint32_t keep);

} // namespace VandorielV4
