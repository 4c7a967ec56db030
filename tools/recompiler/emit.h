// Emission: prints the analysed program as C99 that follows the translated-code contract, and the
// image's tables and records. Decisions are the analysis's; this stage only prints.
//
// Files written to the output directory, for base name B:
//   B.h            prototypes of every translated function and stub
//   B_000.c ...    the functions, spread over `units` files by address (so they compile in
//                  parallel, and a change recompiles only the files it touches); exactly `units`
//                  files are written, some possibly empty
//   B_tables.c     the dispatch tables, the image records and the static initialiser that
//                  registers the image (overlay: the library's ABI exports)
// and for the overlay flavour (a native shard library) also:
//   B.ranges       the range manifest of the library's functions
//   B.libname      the file name the library goes by in the shard cache (with the segment
//                  subdirectory for code outside KSEG0)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"
#include "sites.h"

namespace recomp {

struct EmitOptions {
    std::string out_dir;
    std::string base;
    unsigned units = 1;             // 0: by the image's size (auto_units)
    bool trace = false;             // test only: call vandoriel_recomp_trace_block at every block end
    std::string source;             // input file name, for the header comment
    std::string image_name;         // BIOS: the backend name; title: the record's name
    std::vector<uint8_t> rom;       // BIOS: the ROM image the record describes
    uint32_t region = 0;            // overlay: the region base the library's name carries
    bool region_given = false;      //   (default: the image's first page)
    SiteTable sites;                // title, overlay: the profile's site tables compiled in
    bool title_constants = true;    // title: the original title's constants (its forced slice)
};

// What a translation came to (printed by the tool's --stats).
struct EmitStats {
    size_t functions = 0;    // C functions of guest functions (alias bodies included)
    size_t instructions = 0; // guest instructions translated (each once, however many functions hold it)
    size_t c_bytes = 0;      // bytes of C in the unit files
    unsigned units = 0;
};

// The unit count --units auto picks for an image: one unit per 4 KiB of code, at most 256.
unsigned auto_units(const GuestImage &image);

// Writes the files (options.units 0: auto_units). False with *error when a file cannot be written.
bool emit(const Program &program, const EmitOptions &options, std::string *error, EmitStats *stats = nullptr);

// printf into a string (at most 511 characters): the emitter's one formatter.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

// Writes one output file through a temporary file beside it, so a failed run leaves no half file.
// False with *error when it cannot be written.
bool write_output(const std::string &path, const std::string &text, std::string *error);

// The output file names emit() writes, in order (header, units, tables, then the overlay's
// manifest and library name).
std::vector<std::string> output_files(const EmitOptions &options, Flavour flavour);

// The identity of this recompiler as an emitter (identity.cpp, made by the build from what the
// recompiler is built from and what its shard and BIOS module code is compiled with): written into
// every shard manifest and BIOS module, whose loader refuses another.
uint32_t emitter_identity();

// The overlay flavour's own pieces (emit_overlay.cpp).
std::string overlay_header(const Program &program);
std::string overlay_prelude(const EmitOptions &options);
std::string overlay_tables(const Program &program, const EmitOptions &options);
bool write_overlay_files(const Program &program, const EmitOptions &options, const std::vector<std::string> &files,
                         std::string *error);

} // namespace recomp
