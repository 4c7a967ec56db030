// Emission: prints the analysed program as C99 that follows the translated-code contract, and the
// image's tables and records. Decisions are the analysis's; this stage only prints.
//
// Files written to the output directory, for base name B:
//   B.h            prototypes of every translated function and stub
//   B_000.c ...    the functions, spread over `units` files of similar size (so they compile in
//                  parallel); exactly `units` files are written, some possibly empty
//   B_tables.c     the dispatch tables, the image records and the static initialiser that
//                  registers the image
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"

namespace recomp {

struct EmitOptions {
    std::string out_dir;
    std::string base;
    unsigned units = 1;
    bool trace = false;             // test only: call vandoriel_recomp_trace_block at every block end
    std::string source;             // input file name, for the header comment
    std::string image_name;         // BIOS: the backend name; title: the record's name
    std::vector<uint8_t> rom;       // BIOS: the ROM image the record describes
};

// Writes the files. False with *error when a file cannot be written.
bool emit(const Program &program, const EmitOptions &options, std::string *error);

// The output file names emit() writes, in order (header, units, tables).
std::vector<std::string> output_files(const EmitOptions &options);

} // namespace recomp
