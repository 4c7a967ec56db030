// game.toml: the [widescreen] tables (culling sites, HUD and backdrop handling, the 2D background
// engine, the sky dome) and [[draw_distance.clamp]] (see game_config.h).
//
// A site names a guest instruction by its address and the 32-bit word that must stand there; the
// runtime hooks only sites whose word still matches, so a profile for another build of the title
// does no harm. This reader only checks and stores: it keeps lists in file order with repeats,
// and leaves sorting, 29-bit masking, de-duplication and capacity limits to the runtime setters
// and the configuration hash. Each record table refuses two records at one site (low 29 bits);
// different tables may share an address.

#include "config/game_config.h"

#include "config/config_helpers.h"
#include "config/toml_access.h"

#include <fmt/format.h>
#include <set>
#include <stdexcept>

namespace VandorielV4::game_config_detail {
namespace {
using toml_access::fail;
using toml_access::lookup;
using toml_access::opt;
using toml_access::opt_hex;
using toml_access::opt_hex_list;

// Checks the site tables of game.toml and stores them in the GameConfig that load_game_config is
// filling. read_widescreen takes the scalar keys and passes the nested tables on, and read_cull
// does the same one level down. The record readers share one path: record_array checks the shape,
// read_site takes the address and expected word, bit masks check the instruction's encoding,
// SiteSet refuses a repeat, and the record is appended. A failed check throws, which abandons the
// whole record. cfg.config_path must be set beforehand, because it starts many of the messages.
// read_draw_distance is a separate entry point so that the runtime block can be read before it.
constexpr uint32_t opcode(uint32_t e) { return e >> 26; }
// MIPS keeps the first source register in bits 21 to 25 and the second register field in bits 16
// to 20. The word 0x24020140 splits into opcode 9 (ADDIU), rs 0, rt 2 and immediate 0x140.
constexpr uint32_t rs_of(uint32_t e) { return (e >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t e) { return (e >> 16) & 31; }

// The per-table set of sites seen, compared on the low 29 address bits.
class SiteSet {
public:
    // Returns false for a repeat and leaves the set as it was. 0x80012340 and 0x00012340 are the
    // same entry; only this comparison is masked, and callers store the address as written.
    bool add(uint32_t address) { return seen_.insert(address & 0x1FFFFFFFu).second; }

private:
    std::set<uint32_t> seen_;
};

// The two values that the record tables here have in common; what else a record needs is read by
// its own reader.
struct SiteKeys {
    uint32_t address;
    uint32_t expected;
};

// Both keys are required. Braced initialisers are evaluated from left to right, so a record
// lacking both is reported for its address. The table name serves only to label a malformed hex
// string.
SiteKeys read_site(const toml::value &rec, const std::string &table)
{
    return {toml_access::req_hex(rec, "address", table + ".address"),
            toml_access::req_hex(rec, "expected", table + ".expected")};
}

// The elements of an array of tables; each must be a table.
const toml::array &record_array(const toml::value &v)
{
    const toml::array &arr = v.as_array();
    // The result is thrown away: as_table is called because it throws on any other type. The whole
    // array is checked before the first record is read, so a stray number in third place is
    // reported ahead of a bad value in the first. The returned reference points into the parsed
    // document and needs it alive.
    for (const toml::value &e : arr) (void)e.as_table();
    return arr;
}

// One key serves for both the lookup and the error label, so the two cannot drift apart.
void read_cull_site_list(const toml::value &table, const std::string &key, std::vector<uint32_t> &list)
{
    opt_hex_list(table, key, "widescreen.cull." + key, list);
}

// Taking the array by reference to exactly three elements makes the compiler refuse a destination
// of another size, which the fixed loop relies on.
void read_cone_word_triple(const std::string &where, const toml::value &table, const std::string &key,
                           uint32_t (&words)[3])
{
    const toml::value *v = lookup(table, key);
    // A missing key, a value that is not an array and a wrong length share one message. The order
    // of the tests matters, since as_array may be called only on an array.
    if (!v || !v->is_array() || v->as_array().size() != 3)
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", where, key));
    for (int i = 0; i < 3; ++i) words[i] = toml_access::hex(v->as_array()[i], "widescreen.cull.aspect_cone." + key);
}

// Lets a single site override a register that the cone table sets for all sites. The fallback has
// already been range-checked by read_aspect_cone, so a failure here points at the site's own
// value.
uint32_t read_cone_site_reg(const toml::value &table, const std::string &where, const std::string &key,
                            uint32_t fallback)
{
    uint32_t reg = fallback;
    int64_t v;
    if (opt(table, key, v)) reg = static_cast<uint32_t>(v);
    if (reg > 31)
        fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", where, key));
    return reg;
}

// A missing key gives 0, which is why read_bg2d asks lookup first for the addresses that have a
// default other than 0.
uint32_t read_bg2d_hex(const toml::value &table, const std::string &key)
{
    uint32_t v = 0;
    opt_hex(table, key, "widescreen.bg2d." + key, v);
    return v;
}

uint32_t read_bg2d_positive(const toml::value &table, const std::string &key, uint32_t fallback)
{
    int64_t v;
    if (!opt(table, key, v)) return fallback;
    // The comparison is made in 64 bits before the cast, so a negative or oversized number is
    // refused and cannot wrap into a plausible one. Zero is refused as well.
    if (v < 1 || v > 0xFFFFFFFFll) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return static_cast<uint32_t>(v);
}

// Accepts the instructions that put a constant into a register: LUI, or ADDIU and ORI from $zero.
void read_signed_x_bounds(const toml::value &arr, const std::string &where, GameConfig &cfg)
{
    SiteSet seen;
    for (const toml::value &rec : record_array(arr)) {
        const SiteKeys k = read_site(rec, "widescreen.signed_x_bound");
        const uint32_t e = k.expected;
        // The first mask matches ADDIU exactly (opcode 9). The second leaves out bit 27, the one
        // bit in which ORI (0x34000000) and LUI (0x3C000000) differ, and so accepts both.
        if ((e & 0xFC000000u) != 0x24000000u && (e & 0xF4000000u) != 0x34000000u)
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", where));
        // LUI skips this block. Its masked value is 0x2C000000, as bit 27 is set, while ADDIU and
        // ORI both give 0x24000000.
        if ((e & 0x2C000000u) == 0x24000000u) { // ADDIU or ORI: loads a screen edge into a register
            // With another source register the instruction would add to or combine with a run-time
            // value, and its immediate alone would not be the screen edge.
            if (rs_of(e) != 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", where));
            if (rt_of(e) == 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", where));
            // Only a zero immediate is refused; 0xFFFF, which ADDIU reads as -1, is accepted.
            if ((e & 0xFFFF) == 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed "
                                 "screen edge",
                                 where));
        }
        if (!seen.add(k.address))
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", where, k.address));
        cfg.widescreen_signed_x_bounds.push_back({k.address, k.expected});
    }
}

void read_masked_reject(const toml::value &arr, GameConfig &cfg)
{
    SiteSet seen;
    for (const toml::value &rec : record_array(arr)) {
        const SiteKeys k = read_site(rec, "widescreen.cull.masked_reject");
        const uint32_t mask =
            toml_access::req_hex(rec, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // BNE rs, $zero with rs != 0, at an instruction address, with something to test.
        if ((k.address & 3) != 0 || (k.expected & 0xFC1F0000u) != 0x14000000u || rs_of(k.expected) == 0 || mask == 0)
            fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        if (!seen.add(k.address)) fail("duplicate masked_reject address");
        cfg.widescreen_cull_masked_reject.push_back({k.address, k.expected, mask});
        // Tested after the append, so 256 records are accepted and the 257th throws.
        if (cfg.widescreen_cull_masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
    }
}

// A kept comparison is recorded with the fixed result, 0 or 1, that belongs to it, so only
// instructions that produce such a result are accepted.
void read_cull_keep(const toml::value &arr, const std::string &where, GameConfig &cfg)
{
    SiteSet seen;
    for (const toml::value &rec : record_array(arr)) {
        const SiteKeys k = read_site(rec, "widescreen.cull.keep");
        const uint32_t result = static_cast<uint32_t>(toml_access::req<int64_t>(rec, "result"));
        // Each mask leaves out one bit to cover a signed and unsigned pair: bit 26 for SLTI and
        // SLTIU (opcodes 10 and 11), bit 0 for SLT and SLTU (functions 0x2A and 0x2B).
        if ((k.expected & 0xF8000000u) != 0x28000000u && (k.expected & 0xFC00003Eu) != 0x0000002Au)
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", where));
        if (result > 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", where));
        if (!seen.add(k.address))
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", where, k.address));
        cfg.widescreen_cull_keep.push_back({k.address, k.expected, result});
    }
}

void read_cull_scale(const toml::value &arr, const std::string &where, GameConfig &cfg)
{
    SiteSet seen;
    for (const toml::value &rec : record_array(arr)) {
        const SiteKeys k = read_site(rec, "widescreen.cull.scale");
        const std::string operand = toml_access::req<std::string>(rec, "operand");
        if (operand != "rs" && operand != "rt")
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", where));
        const uint32_t half = static_cast<uint32_t>(toml_access::req<int64_t>(rec, "half_extent"));
        if (half < 1 || half > 1024) fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", where));
        // Stricter than the keep table: `operand` selects one of two registers, and the immediate
        // forms have only one to offer, so SLTI and SLTIU are refused.
        if ((k.expected & 0xFC00003Eu) != 0x0000002Au)
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", where));
        if (!seen.add(k.address))
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", where, k.address));
        // The operand name becomes the number used in WidescreenCullScaleSite: 0 for rs, 1 for rt.
        cfg.widescreen_cull_scale.push_back({k.address, k.expected, operand == "rt" ? 1u : 0u, half});
    }
}

void read_cull_angle(const toml::value &arr, const std::string &where, GameConfig &cfg)
{
    SiteSet seen;
    for (const toml::value &rec : record_array(arr)) {
        const SiteKeys k = read_site(rec, "widescreen.cull.angle");
        // The cast to int16_t sign-extends as the processor does, so 0x2402FFFF loads -1 and fails
        // the lower bound; without it the value would read as 65535.
        const int32_t imm = static_cast<int16_t>(k.expected & 0xFFFF);
        const uint32_t op = opcode(k.expected);
        // rs must be $zero so that the immediate is the whole angle. 0x240200AB passes with opcode
        // 9 and immediate 171.
        if (rs_of(k.expected) != 0 || (op != 8 && op != 9) || imm < 1 || imm > 1023)
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                             where));
        if (k.address & 3)
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", where, k.address));
        if (!seen.add(k.address)) fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", where, k.address));
        cfg.widescreen_cull_angle.push_back({k.address, k.expected});
    }
}

// Reads the cone's scalars first, then the three queues, then the sites. The sites come last
// because they inherit the registers checked here.
void read_aspect_cone(const toml::value &t, const std::string &where, GameConfig &cfg)
{
    const std::string msg = where + ": [widescreen.cull.aspect_cone] ";
    // A reference into cfg, so the values are stored as they are read and checked afterwards; a
    // failure is harmless to callers because the record is never returned.
    WidescreenAspectCone &c = cfg.widescreen_cull_aspect_cone;
    c.forward_addr = toml_access::req_hex(t, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    c.object_type_offset = static_cast<uint32_t>(toml_access::req<int64_t>(t, "object_type_offset"));
    c.object_reg = static_cast<uint32_t>(toml_access::req<int64_t>(t, "object_reg"));
    c.x_reg = static_cast<uint32_t>(toml_access::req<int64_t>(t, "x_reg"));
    c.z_reg = static_cast<uint32_t>(toml_access::req<int64_t>(t, "z_reg"));
    c.y_reg = static_cast<uint32_t>(toml_access::req<int64_t>(t, "y_reg"));
    int64_t v;
    if (opt(t, "hysteresis_pixels", v)) c.hysteresis_pixels = static_cast<uint32_t>(v);
    if (opt(t, "queue_reserve", v)) c.queue_reserve = static_cast<uint32_t>(v);
    if (c.object_type_offset >= 65536) fail(msg + "object_type_offset must be in [0, 65535]");
    if (c.object_reg >= 32 || c.x_reg >= 32 || c.z_reg >= 32 || c.y_reg >= 32)
        fail(msg + "register indices must be in [0, 31]");
    if (c.hysteresis_pixels > 256 || c.queue_reserve > 256)
        fail(msg + "hysteresis_pixels and queue_reserve must be in [0, 256]");
    // The low bit must be clear, the alignment a MIPS halfword load needs; the queue counters
    // below have the same rule.
    if (c.forward_addr & 1) fail(msg + "forward_addr must be halfword-aligned");

    read_cone_word_triple(where, t, "queue_count_addrs", c.queue_count_addrs);
    // Capacities are plain TOML integers, unlike the hex strings on either side of them, so they
    // do not go through read_cone_word_triple.
    const toml::array &caps = toml_access::req<toml::array>(t, "queue_capacities");
    if (caps.size() != 3) fail(msg + "queue_capacities must contain exactly three values");
    for (int i = 0; i < 3; ++i) {
        const int64_t cap = caps[i].as_integer();
        if (cap < 0) fail(msg + "queue_capacities values must be non-negative");
        c.queue_capacities[i] = static_cast<uint32_t>(cap);
    }
    read_cone_word_triple(where, t, "queue_type_masks", c.queue_type_masks);
    // The three arrays are parallel: index q is one queue's counter address, capacity and type
    // mask. They must be filled before this loop starts.
    for (int q = 0; q < 3; ++q) {
        if (c.queue_count_addrs[q] & 1) fail(msg + "queue_count_addrs values must be halfword-aligned");
        if (c.queue_capacities[q] < 1 || c.queue_capacities[q] > 32767)
            fail(msg + "queue_capacities values must be in [1, 32767]");
        // Keeps at least one usable slot in each queue. A reserve of 32 with capacities 64, 32 and
        // 128 fails at the second; the default reserve of 0 passes with any valid capacity.
        if (c.queue_reserve >= c.queue_capacities[q]) fail(msg + "queue_reserve must be smaller than every queue capacity");
        const uint32_t *m = c.queue_type_masks;
        // Each queue is compared with those before it, so an object type bit belongs to one queue
        // at most. Masks 1, 2 and 4 pass; 1, 2 and 3 fail at the third, as 3 & (1 | 2) is not 0.
        if ((q == 1 && (m[0] & m[1])) || (q == 2 && (m[2] & (m[0] | m[1]))))
            fail(msg + "queue_type_masks must not overlap");
    }

    const toml::value *sites = lookup(t, "sites");
    // A cone without sites is an error, whether the key is missing or the array is empty.
    if (!sites || sites->as_array().empty()) fail(msg + "requires at least one [[...sites]] entry");
    SiteSet seen;
    for (const toml::value &rec : record_array(*sites)) {
        const SiteKeys k = read_site(rec, "widescreen.cull.aspect_cone.sites");
        // Only the signed forms count here, so the full function code is compared and SLTU (0x2B)
        // is refused. The shift field must be 0, as it is in a proper SLT.
        const bool is_slt = (k.expected & 0xFC00003Fu) == 0x0000002Au && (k.expected & 0x000007C0u) == 0;
        const bool is_slti = opcode(k.expected) == 0x0A;
        if (!is_slt && !is_slti)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", where));
        // The SLTI's own immediate is the threshold unless the profile says otherwise; an SLT
        // compares two registers, so the profile must give it.
        int64_t threshold = is_slti ? static_cast<int64_t>(k.expected & 0xFFFF) : -1;
        // Leaves the starting value alone when the key is absent. An SLTI word 0x28420300 then
        // gives 768, which is accepted, while an SLT keeps -1 and fails the range check below.
        opt(rec, "cosine_threshold", threshold);
        // Also rejects SLTI words with a negative immediate: 0xFFFF was taken without sign
        // extension as 65535, which is above 1023.
        if (threshold < 1 || threshold > 1023)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and "
                             "is required for SLT)",
                             where));
        WidescreenAspectConeSite s;
        s.address = k.address;
        s.expected = k.expected;
        s.cosine_threshold = static_cast<int32_t>(threshold);
        s.object_reg = read_cone_site_reg(rec, where, "object_reg", c.object_reg);
        s.x_reg = read_cone_site_reg(rec, where, "x_reg", c.x_reg);
        s.z_reg = read_cone_site_reg(rec, where, "z_reg", c.z_reg);
        s.y_reg = read_cone_site_reg(rec, where, "y_reg", c.y_reg);
        // The guard is on unless the site turns it off, since the struct's default is true.
        opt(rec, "queue_guard", s.queue_guard);
        if (k.address & 3)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", where, k.address));
        if (!seen.add(k.address)) fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", where, k.address));
        cfg.widescreen_cull_aspect_cone_sites.push_back(s);
    }
}

// Plain address lists come first, then the record tables, then pixel margins and switches. The
// lists carry no expected word and get no duplicate check here.
void read_cull(const toml::value &t, const std::string &where, GameConfig &cfg)
{
    read_cull_site_list(t, "bias_sites", cfg.widescreen_cull_bias_sites);
    read_cull_site_list(t, "bias_lower_sites", cfg.widescreen_cull_bias_lower_sites);
    read_cull_site_list(t, "range_sites", cfg.widescreen_cull_range_sites);
    read_cull_site_list(t, "a1_sites", cfg.widescreen_cull_a1_sites);
    read_cull_site_list(t, "screen_x_sites", cfg.widescreen_cull_screen_x_sites);
    read_cull_site_list(t, "slti_sites", cfg.widescreen_cull_slti_sites);
    read_cull_site_list(t, "slti_lower_sites", cfg.widescreen_cull_slti_lower_sites);
    read_cull_site_list(t, "bltz_sites", cfg.widescreen_cull_bltz_sites);
    read_cull_site_list(t, "negsub_sites", cfg.widescreen_cull_negsub_sites);
    read_cull_site_list(t, "vxrange_sites", cfg.widescreen_cull_vxrange_sites);
    read_cull_site_list(t, "depth_sites", cfg.widescreen_cull_depth_sites);
    read_cull_site_list(t, "plane_nx_sites", cfg.widescreen_cull_plane_nx_sites);
    read_cull_site_list(t, "xclip_load_sites", cfg.widescreen_cull_xclip_load_sites);
    read_cull_site_list(t, "nclip_keep_sites", cfg.widescreen_cull_nclip_keep_sites);
    read_cull_site_list(t, "nclip_exact_sites", cfg.widescreen_cull_nclip_exact_sites);
    read_cull_site_list(t, "branch_keep_sites", cfg.widescreen_cull_branch_keep_sites);
    read_cull_site_list(t, "bgez_sites", cfg.widescreen_cull_bgez_sites);
    read_cull_site_list(t, "clip_edge_x_load_sites", cfg.widescreen_cull_clip_edge_x_load_sites);
    int64_t v;
    if (opt(t, "clip_edge_width", v)) {
        // The lower bound of 1 keeps 0 free to mean "not given" in widescreen_clip_edge_width.
        if (v < 1 || v > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", where));
        cfg.widescreen_cull_clip_edge_width = static_cast<uint32_t>(v);
    }
    if (const toml::value *a = lookup(t, "masked_reject")) read_masked_reject(*a, cfg);
    if (const toml::value *a = lookup(t, "keep")) read_cull_keep(*a, where, cfg);
    if (const toml::value *a = lookup(t, "scale")) read_cull_scale(*a, where, cfg);
    if (const toml::value *a = lookup(t, "angle")) read_cull_angle(*a, where, cfg);
    if (const toml::value *a = lookup(t, "aspect_cone")) read_aspect_cone(*a, where, cfg);
    if (opt(t, "guard_pixels", v)) {
        cfg.widescreen_cull_guard_pixels = static_cast<uint32_t>(v);
        if (cfg.widescreen_cull_guard_pixels > 256)
            fail(fmt::format("{}: [widescreen.cull] guard_pixels must be in [0, 256]", where));
    }
    if (opt(t, "activation_guard_pixels", v)) {
        cfg.widescreen_cull_activation_guard_pixels = static_cast<uint32_t>(v);
        if (cfg.widescreen_cull_activation_guard_pixels > 256)
            fail(fmt::format("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", where));
    }
    // A present list replaces the default immediates (320/321 wide, 224/241 high).
    for (auto [key, list] : {std::pair{"screen_w_imms", &cfg.widescreen_cull_screen_w_imms},
                             std::pair{"screen_h_imms", &cfg.widescreen_cull_screen_h_imms}}) {
        if (const toml::value *a = lookup(t, key)) {
            // Clearing is needed because append_hex_list adds to the end; otherwise the defaults
            // would stay in front, and widescreen_clip_edge_width takes the front element. A
            // present but empty array leaves no immediates at all.
            list->clear();
            toml_access::append_hex_list(*a, std::string("widescreen.cull.") + key, *list);
        }
    }
    opt(t, "auto_screen_x", cfg.widescreen_cull_auto_screen_x);
    opt(t, "auto_backdrop", cfg.widescreen_cull_auto_backdrop);
}

// Runs only when the table exists. Instruction sites left out become 0, while layer, ring and map
// addresses keep the defaults from GameConfig.
void read_bg2d(const toml::value &t, GameConfig &cfg)
{
    cfg.widescreen_bg2d_count_site = read_bg2d_hex(t, "count_site");
    cfg.widescreen_bg2d_startcol_site = read_bg2d_hex(t, "startcol_site");
    cfg.widescreen_bg2d_startx_site = read_bg2d_hex(t, "startx_site");
    cfg.widescreen_bg2d_stream_left_site = read_bg2d_hex(t, "stream_left_site");
    cfg.widescreen_bg2d_stream_right_site = read_bg2d_hex(t, "stream_right_site");
    cfg.widescreen_bg2d_bufbase_site = read_bg2d_hex(t, "bufbase_site");
    cfg.widescreen_bg2d_cap_site = read_bg2d_hex(t, "cap_site");
    // The lookup guard is what preserves the default: read_bg2d_hex would return 0 for a missing
    // key and wipe it out.
    if (lookup(t, "layer_base")) cfg.widescreen_bg2d_layer_base = read_bg2d_hex(t, "layer_base");
    if (lookup(t, "ring_base")) cfg.widescreen_bg2d_ring_base = read_bg2d_hex(t, "ring_base");
    if (lookup(t, "map_size_addr")) cfg.widescreen_bg2d_map_size_addr = read_bg2d_hex(t, "map_size_addr");
    if (lookup(t, "layer_stride_addr")) cfg.widescreen_bg2d_layer_stride_addr = read_bg2d_hex(t, "layer_stride_addr");
    cfg.widescreen_bg2d_ring_cols = read_bg2d_positive(t, "ring_cols", 64);
    cfg.widescreen_bg2d_layer_count = read_bg2d_positive(t, "layer_count", 3);
    cfg.widescreen_bg2d_layer_struct_stride = read_bg2d_positive(t, "layer_struct_stride", 84);
    cfg.widescreen_bg2d_packet_cap = read_bg2d_positive(t, "packet_cap", 1000);
    const uint32_t cols = cfg.widescreen_bg2d_ring_cols;
    // A power of two has one bit set, so 64 & 63 is 0, while 48 & 47 is 32 and fails.
    // read_bg2d_positive has already excluded 0, which would slip through this test.
    if ((cols & (cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    cfg.widescreen_bg2d_init_func = read_bg2d_hex(t, "init_func");
}

} // namespace

void read_widescreen(const toml::value &root, GameConfig &cfg)
{
    const toml::value *ws = lookup(root, "widescreen");
    // Without the table the GameConfig defaults stand untouched, including the 2D background
    // addresses.
    if (!ws) return;
    const toml::value &t = *ws;
    const std::string where = cfg.config_path.string();
    std::string s;

    opt_hex_list(t, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.widescreen_sprite_tag_funcs);
    opt_hex(t, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", cfg.widescreen_sprite_anchor_addr);
    // Tested after both reads. An anchor explicitly written as zero counts as missing, and an
    // anchor without any functions is allowed.
    if (cfg.widescreen_sprite_anchor_addr == 0 && !cfg.widescreen_sprite_tag_funcs.empty())
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where));
    opt(t, "hud_sprt_squash", cfg.widescreen_hud_sprt_squash);
    opt(t, "auto_ui_squash", cfg.widescreen_auto_ui_squash);
    if (opt(t, "auto_ui_anchor", s)) {
        // Compared exactly as written: these words are not lower-cased first, so "Edges" is
        // refused.
        if (s != "edges" && s != "in_place")
            fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", where, s));
        cfg.widescreen_auto_ui_in_place = s == "in_place";
    }
    if (opt(t, "auto_ui_size", s)) {
        if (s != "original" && s != "proportional")
            fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"",
                             where, s));
        cfg.widescreen_auto_ui_proportional = s == "proportional";
    }
    opt(t, "full_2d", cfg.widescreen_full_2d);
    opt(t, "gte_game_mode", cfg.widescreen_gte_game_mode);
    opt(t, "precise_nclip", cfg.widescreen_precise_nclip);
    // The address and its values make sense only as a pair; the block runs when both keys are
    // present, and an empty value list is still refused.
    if (toml_access::both_or_neither(
            t, "gameplay_state_addr", "gameplay_state_values",
            fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", where))) {
        cfg.widescreen_gameplay_state_addr =
            toml_access::req_hex(t, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        opt_hex_list(t, "gameplay_state_values", "widescreen.gameplay_state_values",
                     cfg.widescreen_gameplay_state_values);
        if (cfg.widescreen_gameplay_state_values.empty())
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", where));
    }
    opt(t, "native_wide", cfg.widescreen_native_wide);
    opt(t, "nw_hud_corners", cfg.widescreen_nw_hud_corners);
    if (toml_access::both_or_neither(
            t, "nw_left_hud_packet_lo", "nw_left_hud_packet_hi",
            fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                        where))) {
        cfg.widescreen_nw_left_hud_packet_lo =
            toml_access::req_hex(t, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.widescreen_nw_left_hud_packet_hi =
            toml_access::req_hex(t, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Compared as unsigned addresses exactly as written, segment bits included, so both ends
        // should use the same segment. Equal ends count as empty.
        if (cfg.widescreen_nw_left_hud_packet_lo >= cfg.widescreen_nw_left_hud_packet_hi)
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", where));
    }
    opt(t, "nw_backdrop", cfg.widescreen_nw_backdrop);
    opt(t, "clear_reveal", cfg.widescreen_clear_reveal);
    opt(t, "nw_flat_backdrop", cfg.widescreen_nw_flat_backdrop);
    opt(t, "nw_phase_backdrop", cfg.widescreen_nw_phase_backdrop);
    opt(t, "nw_textured_edges", cfg.widescreen_nw_textured_edges);
    int64_t v;
    if (opt(t, "nw_textured_edge_scale", v)) {
        const int32_t scale = static_cast<int32_t>(v);
        // 0 is let through apart from the range, so the accepted values are 0 and 100 to 400; 50,
        // for instance, is refused.
        if (scale != 0 && (scale < 100 || scale > 400))
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", where));
        cfg.widescreen_nw_textured_edge_scale = static_cast<uint32_t>(scale);
    }
    opt(t, "nw_full_mirror", cfg.widescreen_nw_full_mirror);
    if (const toml::value *a = lookup(t, "signed_x_bound")) read_signed_x_bounds(*a, where, cfg);
    opt(t, "offer", cfg.widescreen_offer);
    opt(t, "offer_ultrawide", cfg.widescreen_offer_ultrawide);
    opt(t, "adaptive_view", cfg.widescreen_adaptive_view);

    // Nested tables follow the scalars of [widescreen], so an invalid scalar above is reported
    // before a bad culling or background record.
    if (const toml::value *c = lookup(t, "cull")) read_cull(*c, where, cfg);
    if (const toml::value *b = lookup(t, "bg2d")) read_bg2d(*b, cfg);
    if (const toml::value *b = lookup(t, "backdrop")) {
        opt_hex_list(*b, "x_sites", "widescreen.backdrop.x_sites", cfg.widescreen_backdrop_x_sites);
        opt_hex_list(*b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.widescreen_backdrop_unsquash_funcs);
    }
    if (const toml::value *d = lookup(t, "dome"))
        opt_hex_list(*d, "call_sites", "widescreen.dome.call_sites", cfg.widescreen_dome_call_sites);
}

// A missing [draw_distance] table or an absent clamp array is no error and leaves the list empty.
// Each record names a register and the signed maximum that goes with it.
void read_draw_distance(const toml::value &root, GameConfig &cfg)
{
    const toml::value *dd = lookup(root, "draw_distance");
    if (!dd) return;
    const toml::value *clamps = lookup(*dd, "clamp");
    if (!clamps) return;
    const std::string where = cfg.config_path.string();
    SiteSet seen;
    for (const toml::value &rec : record_array(*clamps)) {
        const SiteKeys k = read_site(rec, "draw_distance.clamp");
        // Both numbers are kept in 64 bits until their ranges are checked, so an oversized value
        // is reported and not silently cut.
        const int64_t reg = toml_access::req<int64_t>(rec, "reg");
        const int64_t max = toml_access::req<int64_t>(rec, "max");
        if (k.address & 3)
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", where, k.address));
        if (!seen.add(k.address))
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", where, k.address));
        // Must come before draw_distance_clamp_reads, which expects a register from 1 to 31. $zero
        // is excluded because it always reads as 0.
        if (reg < 1 || reg > 31) fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", where, k.address));
        if (max < INT32_MIN || max > INT32_MAX)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", where, k.address));
        // Ties the register to the instruction. For 0x28420400, an SLTI with rs 2, reg 2 is
        // accepted and reg 3 refused, which catches a record whose register and word do not belong
        // together.
        if (!draw_distance_clamp_reads(k.expected, static_cast<uint32_t>(reg)))
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                             "reads reg {}",
                             where, k.address, k.expected, reg));
        // The checks above have proved that both casts keep the value.
        cfg.draw_distance_clamps.push_back(
            {k.address, k.expected, static_cast<uint32_t>(reg), static_cast<int32_t>(max)});
    }
}

} // namespace VandorielV4::game_config_detail
