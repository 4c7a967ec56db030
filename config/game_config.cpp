// game.toml reader: the file frame, [game]/[program], [netplay], [recompiler], [data_shards] and
// [load_accel.vsync_query] (see game_config.h). The widescreen and draw-distance tables are read
// by game_config_widescreen.cpp as steps of the same pass.
//
// The order of the steps below decides which of several problems is reported, so it is part of
// the reader's behaviour: title table, layout, discs, [netplay], [recompiler], [video]
// offer_vulkan, [data_shards], the remaining [recompiler] lists, [load_accel.vsync_query],
// [widescreen], the option tables, and [[draw_distance.clamp]] last.

#include "config/game_config.h"

#include "core/host_file.h"
#include "config/config_helpers.h"
#include "config/psexe.h"
#include "config/toml_access.h"

#include <cctype>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <stdexcept>

namespace VandorielV4 {
namespace fs = std::filesystem;
using toml_access::fail;
using toml_access::lookup;
using toml_access::opt;
using toml_access::opt_hex;
using toml_access::opt_hex_list;

namespace {

// Builds one GameConfig from a parsed game.toml. load_game_config opens the file, then hands each
// table to a reader that writes straight into the same record, so later readers can depend on what
// earlier ones stored. read_title passes the executable name as the profile wrote it on to
// read_recompiler, which derives the output stem from it. layout_given links read_title and
// read_layout with apply_exe_layout: a set bit marks a value the profile gave, which a header must
// not replace. A failed check throws out of the whole pass, and the partly filled record, local to
// load_game_config, goes with it.
void read_layout(GameConfig &cfg, bool has_load, uint32_t load, bool has_entry, uint32_t entry, bool has_size,
                 uint32_t size, bool has_stack, uint32_t stack);

// Leaves exe_as_written untouched when the table names neither `exe` nor `rom`. The four layout
// keys are read before that choice, because both branches need the values and the flags that tell
// which keys were present.
void read_title(const toml::value &game, const fs::path &root, GameConfig &cfg, std::string &exe_as_written)
{
    cfg.name = toml_access::req<std::string>(game, "name");
    opt(game, "id", cfg.id);
    opt(game, "region", cfg.region);
    int64_t players;
    if (opt(game, "players", players)) cfg.players = static_cast<int32_t>(players);
    uint32_t load = 0, entry = 0, size = 0, stack = 0;
    const bool has_load = opt_hex(game, "load_address", "game.load_address", load);
    const bool has_entry = opt_hex(game, "entry_pc", "game.entry_pc", entry);
    const bool has_size = opt_hex(game, "text_size", "game.text_size", size);
    const bool has_stack = opt_hex(game, "stack_base", "game.stack_base", stack);
    // `exe` wins: the && stops at the first key found, so `rom` is looked up only when `exe` is
    // absent.
    if (!opt(game, "exe", exe_as_written) && !opt(game, "rom", exe_as_written)) {
        // No executable named: the boot file SYSTEM.CNF names on the disc is the title's, and
        // start-up takes what the table leaves out of the layout from its header.
        cfg.exe_from_disc = true;
        // A key left out is stored as 0 here, and its bit in layout_given stays clear so that
        // apply_exe_layout can fill it in later. Nobody should read these fields as final while
        // exe_from_disc is set and bits are missing.
        cfg.load_address = load;
        cfg.entry_pc = entry;
        cfg.text_size = size;
        // The same fallback stands in read_layout and apply_exe_layout; change the three together.
        cfg.stack_base = has_stack ? stack : 0x801FFFF0u;
        // One bit for each key present. A table with only load_address and stack_base gives 1 | 8
        // = 9, so entry point and text size are still to come from the header.
        cfg.layout_given = (has_load ? kLayoutLoad : 0u) | (has_entry ? kLayoutEntry : 0u) |
                           (has_size ? kLayoutSize : 0u) | (has_stack ? kLayoutStack : 0u);
    } else {
        // Must precede read_layout, which opens cfg.exe_path when a layout key is missing.
        cfg.exe_path = host_resolve(root, exe_as_written);
        read_layout(cfg, has_load, load, has_entry, entry, has_size, size, has_stack, stack);
    }

    // A `discs` array takes precedence, and a `disc` key beside it is then ignored. Disc order in
    // the record is the order in the file.
    if (const toml::value *discs = lookup(game, "discs")) {
        for (const toml::value &d : discs->as_array()) cfg.discs.push_back(host_resolve(root, toml::get<std::string>(d)));
    } else if (const toml::value *disc = lookup(game, "disc")) {
        cfg.discs.push_back(host_resolve(root, toml::get<std::string>(*disc)));
    }
    opt(game, "disc_serials", cfg.disc_serials);
    // The separate flag keeps a checksum of 0 distinct from a profile that gives none.
    cfg.disc_crc_given = opt_hex(game, "disc_crc", "game.disc_crc", cfg.disc_crc);
    if (opt(game, "disc_sha1", cfg.disc_sha1)) cfg.disc_sha1 = ascii_lower(cfg.disc_sha1);
}

// The code layout of a named executable: whatever the table leaves out comes from its PS-X EXE
// header. The executable is opened only when something is missing; an unreadable header is not an
// error by itself (the profile may say everything that matters).
void read_layout(GameConfig &cfg, bool has_load, uint32_t load, bool has_entry, uint32_t entry, bool has_size,
                 uint32_t size, bool has_stack, uint32_t stack)
{
    // Stays empty both when the header was not needed and when it could not be read; the tests
    // below tell the two apart through the has_ flags.
    std::optional<Vandoriel::PS1Executable> exe;
    std::string exe_error;
    if (!has_load || !has_entry || !has_size || !has_stack)
        exe = Vandoriel::PS1ExeParser::parse_file(cfg.exe_path, exe_error);
    // The profile's failure text stays as it is; the line before it tells which file and why.
    const auto fail_layout = [&](const char *message) {
        std::fprintf(stderr, "vandoriel: cannot read the PS-X EXE header of %s: %s\n", cfg.exe_path.string().c_str(),
                     exe_error.c_str());
        fail(message);
    };
    // A missing key has already forced the parse attempt above, so exe_error belongs to this file
    // whenever fail_layout runs. Only load address and text size are fatal: a missing entry point
    // falls back to the load address and a missing stack to a constant.
    if (!has_load && !exe) fail_layout("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    if (!has_size && !exe) fail_layout("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    cfg.load_address = load;
    // With load_address 0x80010000, no entry_pc and an unreadable header, execution is recorded as
    // starting at 0x80010000. If the header was read, apply_exe_layout replaces this guess.
    cfg.entry_pc = has_entry ? entry : load;
    cfg.text_size = size;
    cfg.stack_base = has_stack ? stack : 0x801FFFF0u;
    cfg.layout_given = (has_load ? kLayoutLoad : 0u) | (has_entry ? kLayoutEntry : 0u) | (has_size ? kLayoutSize : 0u) |
                       (has_stack ? kLayoutStack : 0u);
    // Comes last because it reads layout_given and overwrites the provisional values stored just
    // above.
    if (exe) apply_exe_layout(cfg, exe->header);
}

// The keys depend on each other, so their order matters: local_viewport is read first, then the
// aspect and renderer that require it, then the checks on the width sites, which require a
// renderer.
void read_netplay(const toml::value &np, GameConfig &cfg)
{
    int64_t n;
    opt(np, "content_negotiation", cfg.content_negotiation);
    opt(np, "require_cue", cfg.require_cue);
    if (opt(np, "required_tracks", n)) cfg.required_tracks = static_cast<int32_t>(n);
    // The flag is set only when the key is present, so a required position of 0 differs from no
    // requirement.
    if (opt(np, "required_leadout_lba", n)) {
        cfg.required_leadout_lba = static_cast<uint32_t>(n);
        cfg.required_leadout_lba_given = true;
    }
    // Fingerprints are folded to lower case on reading, as disc_sha1 is, so the profile may write
    // its hex digits either way.
    if (opt(np, "required_disc_fp", cfg.required_disc_fp)) cfg.required_disc_fp = ascii_lower(cfg.required_disc_fp);
    if (opt(np, "required_disc_fps", cfg.required_disc_fps))
        for (std::string &fp : cfg.required_disc_fps) fp = ascii_lower(fp);

    if (opt(np, "local_viewport", cfg.local_viewport)) {
        cfg.local_viewport = ascii_lower(cfg.local_viewport);
        if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
    }
    if (opt(np, "local_viewport_aspect", cfg.local_viewport_aspect)) {
        // The reference is bound to the stored field itself after lower-casing, so the checks and
        // the error text see the folded value.
        const std::string &a = cfg.local_viewport_aspect = ascii_lower(cfg.local_viewport_aspect);
        if (!a.empty() && a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
            fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                             "\"adaptive\", got '{}'",
                             a));
        if (!a.empty() && cfg.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    }
    opt_hex_list(np, "local_viewport_width_sites", "netplay.local_viewport_width_sites", cfg.local_viewport_width_sites);
    if (opt(np, "local_viewport_renderer", cfg.local_viewport_renderer)) {
        // Unlike the two keys above, a renderer that is present but empty is refused.
        const std::string &r = cfg.local_viewport_renderer = ascii_lower(cfg.local_viewport_renderer);
        if (r != "native_wide" && r != "projection")
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    const auto &sites = cfg.local_viewport_width_sites;
    if (!sites.empty()) {
        // The projection renderer was itself refused without local_viewport, so passing this test
        // also proves that a viewport is set.
        if (cfg.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t site : sites) {
            // Drops the segment bits and the two lowest bits, so 0x80012340 and 0xA0012340 both
            // become 0x00012340 and count as one site. Alignment therefore has to be tested on the
            // unmasked address.
            const uint32_t phys = site & 0x1FFFFFFCu;
            if ((site & 3) != 0 || phys >= 0x800000u)
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            if (!seen.insert(phys).second) fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
    // Inside the block both keys are known to be present, but the value list may still be an empty
    // array, hence the last check.
    if (toml_access::both_or_neither(
            np, "local_viewport_state_addr", "local_viewport_state_values",
            "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together")) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr =
            toml_access::req_hex(np, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        opt_hex_list(np, "local_viewport_state_values", "netplay.local_viewport_state_values",
                     cfg.local_viewport_state_values);
        if (cfg.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

// Runs even for a profile without the table, since out_dir and out_stem need values in any case.
// Paths resolve against root, and exe_as_written is what read_title found.
void read_recompiler(const toml::value &rec, const fs::path &root, const std::string &where,
                     const std::string &exe_as_written, GameConfig &cfg)
{
    std::string s;
    // The seed list is a build input: the run never reads it, so a profile may leave it out.
    if (opt(rec, "seeds", s)) cfg.seeds = host_resolve(root, s);
    if (opt(rec, "bios_thunks", s)) cfg.bios_thunks = host_resolve(root, s);
    if (opt(rec, "bios_config", s)) cfg.bios_config = host_resolve(root, s);
    // s still holds whatever the previous path keys left in it, so the default must be assigned
    // before the optional read. Without this line a missing out_dir would take over the
    // bios_config path, for example.
    s = "generated";
    opt(rec, "out_dir", s);
    cfg.out_dir = host_resolve(root, s);
    opt(rec, "strict", cfg.strict);
    opt(rec, "discovery", cfg.discovery);
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", where));
    // Only the last path component counts: an executable written as "disc/GAME.EXE" gives the stem
    // "GAME".
    if (!opt(rec, "out_stem", cfg.out_stem))
        cfg.out_stem = derive_out_stem(fs::path(exe_as_written).filename().string());

    const toml::value *patches = lookup(rec, "patch");
    if (!patches) return;
    // Uniqueness is checked twice over, by id and by physical address, since two differently named
    // patches could still aim at one instruction.
    std::set<std::string> ids;
    std::set<uint32_t> sites;
    for (const toml::value &p : patches->as_array()) {
        RecompilerPatch patch;
        patch.id = toml_access::req<std::string>(p, "id");
        patch.address = toml_access::req_hex(p, "address", "recompiler.patch.address");
        patch.expected = toml_access::req_hex(p, "expected", "recompiler.patch.expected");
        patch.replacement = toml_access::req_hex(p, "replacement", "recompiler.patch.replacement");
        opt(p, "note", patch.note);
        if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
        if (patch.address & 3)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", where, patch.id,
                             patch.address));
        if (!ids.insert(patch.id).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", where, patch.id));
        // Keeps the low 29 bits: 0x80010000 and 0xA0010000 both give 0x00010000, so the second is
        // refused. The record itself keeps the address with its segment bits.
        if (!sites.insert(patch.address & 0x1FFFFFFFu).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                             "one site)",
                             where, patch.address & 0x1FFFFFFFu));
        cfg.patches.push_back(std::move(patch));
    }
}

// Split from read_recompiler so that load_game_config can read [data_shards] in between, which
// fixes which problem is reported first.
void read_recompiler_lists(const toml::value &rec, GameConfig &cfg)
{
    opt_hex_list(rec, "mod_instruction_sites", "recompiler.mod_instruction_sites", cfg.mod_instruction_sites);
    // The upper limit shuts out KSEG2. The mask then requires bits 23 to 28 and the two lowest
    // bits to be clear: 0x80012340 passes, 0x80012342 is unaligned, and the scratchpad at
    // 0x1F800000 lies too high.
    for (uint32_t site : cfg.mod_instruction_sites)
        if (site > 0xBFFFFFFFu || (site & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
    opt_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", cfg.mod_function_entry_funcs);
    opt_hex_list(rec, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
    opt(rec, "load_charge_batch", cfg.load_charge_batch);
    opt_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", cfg.load_charge_batch_funcs);
    // Must follow the read of hot_funcs. A list of its own in the profile is kept, and with
    // batching off nothing is copied.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

// The five address keys form one unit: none or all. With none present the function returns before
// the event_horizon keys, which are then ignored.
void read_vsync_query(const toml::value &vq, const std::string &where, GameConfig &cfg)
{
    // The order must match the fields array below, because one index walks both; swapping two
    // names would store addresses in the wrong fields without any error.
    static constexpr const char *kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                            "timer1_cache_addr"};
    int present = 0;
    for (const char *k : kKeys) present += lookup(vq, k) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         where));
    uint32_t *fields[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                          &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i)
        *fields[i] = toml_access::req_hex(vq, kKeys[i], std::string("load_accel.vsync_query.") + kKeys[i]);
    opt_hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                 cfg.vsync_query_event_horizon_sites);
    opt_hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                 cfg.vsync_query_event_horizon_extra_sites);
    opt(vq, "event_horizon_any", cfg.vsync_query_event_horizon_any);
}

} // namespace

GameConfig load_game_config(const fs::path &path)
{
    GameConfig cfg;
    // Supplies the absolute path and the project root as well as the parsed document. Both go into
    // cfg at once, since read_widescreen and read_draw_distance take their message prefix from
    // cfg.config_path.
    const toml_access::ConfigFile file = toml_access::open_config_file(path, "game config not found: ");
    cfg.config_path = file.path;
    cfg.project_root = file.project_root;
    const std::string where = cfg.config_path.string();
    const fs::path &root = cfg.project_root;
    const toml::value &doc = file.doc;

    // [program] is consulted only when [game] is absent; the two are not merged.
    const toml::value *game = lookup(doc, "game");
    if (!game) game = lookup(doc, "program");
    if (!game) fail(fmt::format("{}: missing [game] (or [program]) block", where));
    std::string exe_as_written;
    read_title(*game, root, cfg, exe_as_written);

    if (const toml::value *np = lookup(doc, "netplay")) read_netplay(*np, cfg);

    // [recompiler] holds the build's inputs; without it the reader's defaults stand.
    static const toml::value kNoRecompiler = toml::value(toml::table());
    // Pointing at an empty static table lets both recompiler readers run without a null check, so
    // out_dir still becomes "generated" under the root and the stem is still derived.
    const toml::value *rec = lookup(doc, "recompiler");
    if (!rec) rec = &kNoRecompiler;
    read_recompiler(*rec, root, where, exe_as_written, cfg);

    if (const toml::value *video = lookup(doc, "video")) opt(*video, "offer_vulkan", cfg.offer_vulkan);
    if (const toml::value *shards = lookup(doc, "data_shards"))
        opt_hex_list(*shards, "funcs", "data_shards.funcs", cfg.data_shard_funcs);
    read_recompiler_lists(*rec, cfg);
    if (const toml::value *la = lookup(doc, "load_accel"))
        if (const toml::value *vq = lookup(*la, "vsync_query")) read_vsync_query(*vq, where, cfg);

    game_config_detail::read_widescreen(doc, cfg);
    cfg.runtime = parse_runtime_block(doc, root);
    game_config_detail::read_draw_distance(doc, cfg);
    return cfg;
}

// Serves read_layout and start-up alike. It tests layout_given without updating it, so the bits go
// on saying what the profile gave, not what has been filled in.
void apply_exe_layout(GameConfig &cfg, const Vandoriel::PS1ExeHeader &header)
{
    if (!(cfg.layout_given & kLayoutLoad)) cfg.load_address = header.load_address();
    if (!(cfg.layout_given & kLayoutEntry)) cfg.entry_pc = header.entry_pc();
    // Rounds up to a whole 4 KiB: 0x12345 becomes 0x13000, while 0x12000 stays as it is.
    if (!(cfg.layout_given & kLayoutSize)) cfg.text_size = (header.text_size() + 0xFFFu) & ~0xFFFu;
    if (!(cfg.layout_given & kLayoutStack)) cfg.stack_base = header.word(0x38) != 0 ? header.word(0x38) : 0x801FFFF0u;
}

// 0 can stand for "not given" because the reader accepts clip_edge_width only from 1 to 1024. The
// default immediates start with 0x140, which is 320 too, so the last line is reached only when the
// profile supplies an empty screen_w_imms list.
uint32_t widescreen_clip_edge_width(const GameConfig &cfg)
{
    if (cfg.widescreen_cull_clip_edge_width != 0) return cfg.widescreen_cull_clip_edge_width;
    if (!cfg.widescreen_cull_screen_w_imms.empty()) return cfg.widescreen_cull_screen_w_imms.front();
    return 320;
}

} // namespace VandorielV4
