// The title profile's site tables as the recompiler compiles them in: at a guest address the
// profile names (with the instruction word it expects there), the translated instruction calls the
// widescreen runtime's value hook for its kind of site, exactly where the interpreter asks its site
// questions, so translated and interpreted code widen the same tests. The draw-distance clamp
// sites clamp their register before the instruction while the clamp is on. With a profile, every
// BLTZ, BGEZ, BLEZ and BGTZ also asks the runtime's native-wide NCLIP re-sign while a mod has set
// NCLIP sites (they are known only at run time), and the backdrop preload adds the interpreter's
// recogniser would find are found in the image and compiled in.
//
// The code printed here names the runtime's hooks and variables as translated code links them. A
// shard library (the overlay flavour) reaches the runtime only through its service table: its
// prelude (emit_overlay.cpp) defines the same names onto the table's slots, so one text serves both.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gpu/ws_recognise.h"
#include "image.h"

namespace recomp {

struct SiteTable {
    bool given = false; // read from a title profile (without one nothing is compiled in)
    bool shard = false; // printed for a shard library (the overlay flavour)
    // Plain lists by kind name ("slti", "bltz", ...), addresses masked to 29 bits.
    std::map<std::string, std::set<uint32_t>> plain;
    struct Keyed {
        uint32_t word = 0;
        int64_t a = 0, b = 0; // kind's parameters (result; operand and half extent; mask)
    };
    // Keyed records by kind name ("keep", "scale", "angle", "signed_x", "masked", "cone"), by address.
    std::map<std::string, std::map<uint32_t, Keyed>> keyed;
    struct Cone {
        uint32_t word = 0, reg_object = 0, reg_x = 0, reg_y = 0, reg_z = 0;
    };
    std::map<uint32_t, Cone> cone;
    struct Clamp {
        uint32_t word = 0, reg = 0;
        int32_t max = 0;
    };
    std::map<uint32_t, Clamp> clamp;
    std::set<uint32_t> sprite_tag_funcs;
    // Automatic recognition of screen-edge tests ([widescreen.cull] auto_screen_x) and the
    // immediates that mark a screen-width or screen-height compare (the runtime's defaults unless
    // the profile lists its own, at most 8 of each). find_auto_sites fills the plain lists
    // "auto_slti", "auto_sltiu" and "auto_bltz" with what it finds.
    bool auto_cull = false;
    std::vector<uint32_t> w_imms{WS_RECOGNISE_DEFAULT_W_IMMS}, h_imms{WS_RECOGNISE_DEFAULT_H_IMMS};
    // The backdrop recogniser ([widescreen.cull] auto_backdrop): find_backdrop_sites fills the
    // sites it finds, by address (29 bits), with their kind (1 left, 2 right) and the distance
    // between the two preloads. The runtime's preload switch decides at run time.
    bool auto_backdrop = false;
    struct Backdrop {
        uint8_t kind = 0;
        int16_t width = 0;
    };
    std::map<uint32_t, Backdrop> backdrop;
    // Values start-up hands the runtime from the same profile, which a shard compiles in (the
    // shard cache is keyed by a hash of them): the activation guard pixels and the clip-edge width.
    int32_t activation_guard = 0;
    int32_t clip_edge_width = 320;
    bool any() const
    {
        return given || !plain.empty() || !keyed.empty() || !cone.empty() || !clamp.empty() ||
               !sprite_tag_funcs.empty() || !backdrop.empty();
    }
};

// Reads the site tables of a title profile (game.toml) with the runtime's own reader, and into
// *discovery (when not null) its [recompiler] discovery. False with *error when the profile cannot
// be read.
bool load_site_table(const std::string &profile, SiteTable *out, std::string *error, std::string *discovery = nullptr);

// With automatic recognition on, finds in the image's code the instructions the interpreter would
// recognise: SLTIs and SLTIUs against a width immediate, and BLTZs, whose window of the words from
// 512 bytes before them to 512 after (257 at most, as the interpreter reads guest RAM there) also
// compares against a height immediate, the BLTZ guarding a width compare. The runtime switch still
// decides at run time whether they widen.
void find_auto_sites(const GuestImage &image, SiteTable *t);

// With the backdrop recogniser on, finds the ADDI, ADDIU, ADDU and OR instructions of the image's
// code that the interpreter's recogniser takes for backdrop preload sites, in the same windows of
// the words from 512 bytes before them to 516 after (258 at most).
void find_backdrop_sites(const GuestImage &image, SiteTable *t);

// What a translated unit includes for the hooks (empty without sites).
std::string site_includes(const SiteTable &t);

// A guest register as the function body names it (the emitter's locals; r0 reads as 0).
using RegName = std::function<std::string(uint32_t)>;

// Code for the instruction at a: the draw-distance clamp before it (in a shard, which the emitter
// gives no entry code, the sprite tag at a function's entry instead); the whole operation of an ALU
// instruction at a site (its result in its register, with the PGXP hook); a loaded or stored value
// passed through its hook; a branch outcome. Empty (or the expression unchanged) when no site of
// the instruction's kind is at a. The value hooks look at no CPU state: registers go to them as
// arguments, read from where the function body holds them (a backdrop preload site, which reads
// registers of the CPU state, writes the held ones back first).
std::string site_clamp(const SiteTable &t, uint32_t a, uint32_t w, const RegName &reg);
std::string site_alu(const SiteTable &t, uint32_t a, uint32_t w, const RegName &reg);
std::string site_load(const SiteTable &t, uint32_t a, uint32_t w, const std::string &value);
std::string site_store_half(const SiteTable &t, uint32_t a, const std::string &value);
std::string site_branch(const SiteTable &t, uint32_t a, uint32_t w, const std::string &taken, const RegName &reg);
// The registers the site code at a reads beyond the instruction's own (bit r for register r), and
// those it writes (*written).
uint32_t site_regs(const SiteTable &t, uint32_t a, uint32_t w, uint32_t *written);
// At the entry of a function the profile lists for sprite tagging: the tag reads the argument
// registers from the CPU state, so the registers the function holds go there first.
std::string site_entry(const SiteTable &t, uint32_t a);

} // namespace recomp
