// The mod runtime's session: initialisation for the mods folder, the commit of the player's
// selections for the launch's disc (fingerprint, media preparation, resolution, plan
// installation), the session and portable plan fingerprints, and the accessors start-up reads
// (see mod_runtime_launch.h).
//
// A plan is installed whole or not at all: every check it carries (peer checks of a netplay
// commit, the stock ranges of its overlays, its derived disc, writing state.toml back) runs before
// the installed state changes, so a failure leaves the previous plan in force. Every stage is timed
// into the launch-timing ring.

#include "mods/mod_runtime_launch.h"

#include "core/host_file.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_state.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// Tags for HostLaunchTimingScope. The kCommit scope of mod_runtime_commit encloses the others. A
// stage left by an early return never gets set_ok(true), so success has to be marked by hand as
// the last step.
enum Stage : uint32_t {
    kCommit = 2,
    kDiscHash = 3,
    kPrepareResources = 4,
    kResolve = 6,
    kOverlayVerify = 7,
    kDerivedDisc = 8,
    kSaveState = 9,
    kBuildDiscIndex = 10,
};

bool s_content_negotiation = false;

// Built on first use and held outside RuntimeMods, so installing a plan does not touch it.
// mod_runtime_initialize and the netplay commits set or clear it explicitly.
std::string &session_plan_fp()
{
    static std::string fp;
    return fp;
}

// Expects s.last_error to be filled already, copies it to the caller's optional string and returns
// false, so a failing step can end with return fail(s, error).
bool fail(RuntimeMods &s, std::string *error)
{
    if (error) *error = s.last_error;
    return false;
}

// The folder key of a title's texture packs: characters other than letters, digits, '-' and '_'
// become '_'; an empty id gives "game".
std::string texture_pack_key(const std::string &title_id)
{
    std::string key = title_id;
    // For example "AB-12.3" becomes "AB-12_3". The cast matters because isalnum is undefined for a
    // negative char, which bytes above 127 can be.
    for (char &c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return key.empty() ? "game" : key;
}

// Gives every selected package of the title that runs the HD-texture plug-in a pack folder under
// texture-packs/<key>/ when the player has chosen none.
void provision_texture_pack_folders(RuntimeMods &s)
{
    const std::string key = texture_pack_key(s.game_id);
    for (const auto &[id, selection] : s.manager.selections) {
        (void)selection;
        const ModPackage *p = s.manager.selected_package(id);
        if (!p) continue;
        bool targeted = false;
        // A target of "*" fits every title; one matching target is enough.
        for (const ModTarget &t : p->targets) targeted = targeted || t.game_id == s.game_id || t.game_id == "*";
        if (!targeted) continue;
        for (const ModPlugin &plugin : p->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            // A path that is already set wins, so later launches do not replace the player's own
            // folder.
            if (!s.manager.feature_resource_path(p->id, plugin.feature, "pack").empty()) continue;
            bool has_folder = false;
            for (const ModResource &r : p->resources)
                if (r.feature == plugin.feature && r.id == "pack") {
                    // The first "pack" resource of the feature decides: one that takes a file
                    // rather than a folder gets no directory.
                    has_folder = r.format == "folder" || r.format == "directory";
                    break;
                }
            if (!has_folder) continue;
            std::error_code ec;
            // The stored path is absolute, so it does not depend on the working directory of a
            // later launch. Each file system step runs only if the one before it succeeded, and a
            // failure is printed and skipped without failing the initialisation.
            const fs::path folder = fs::absolute(s.manager.root / "texture-packs" / key, ec);
            if (!ec) fs::create_directories(folder / "replacements", ec);
            if (!ec) fs::create_directories(folder / "dumps", ec);
            if (ec) {
                std::fprintf(stderr, "vandoriel: texture pack folder: %s\n", ec.message().c_str());
                continue;
            }
            std::string error;
            if (!s.manager.set_feature_resource_path(p->id, plugin.feature, "pack", folder, &error))
                std::fprintf(stderr, "vandoriel: texture pack folder: %s\n", error.c_str());
        }
    }
}

// Maps each sector number to positions in s.plan.writes and s.plan.overlays, so a sector read need
// not search the whole plan. The positions are valid only for the plan they were built from:
// replace s.plan and this must run again. Within a sector they stay in plan order.
void build_disc_index(RuntimeMods &s)
{
    s.raw_writes_by_lba.clear();
    s.user_writes_by_lba.clear();
    s.raw_overlays_by_lba.clear();
    s.user_overlays_by_lba.clear();
    for (uint64_t i = 0; i < s.plan.writes.size(); ++i) {
        const ModResolution::Write &w = s.plan.writes[i];
        // A raw address counts whole 2352-byte sectors, a user address only their 2048 data bytes:
        // raw 4704 and user 4096 both fall in sector 2. Writes to other targets are left out.
        if (w.target == ModPatchTarget::disc_raw) s.raw_writes_by_lba[uint32_t(w.address / 2352)].push_back(i);
        else if (w.target == ModPatchTarget::disc_user) s.user_writes_by_lba[uint32_t(w.address >> 11)].push_back(i);
    }
    for (uint64_t i = 0; i < s.plan.overlays.size(); ++i) {
        const ModResolution::Overlay &o = s.plan.overlays[i];
        // An empty payload must be skipped: at offset 0 the unsigned sum minus 1 below would wrap
        // round and the loop would run over a huge range.
        if (o.payload.empty() || o.target == ModPatchTarget::main_exe) continue;
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? 2352 : 2048;
        RuntimeMods::SectorIndex &index = raw ? s.raw_overlays_by_lba : s.user_overlays_by_lba;
        // The last sector comes from the last byte, not from the end offset. A user overlay of 100
        // bytes at offset 2000 ends at byte 2099, so it is listed under sectors 0 and 1.
        const uint64_t last = (o.offset + o.payload.size() - 1) / size;
        for (uint64_t lba = o.offset / size; lba <= last; ++lba) index[uint32_t(lba)].push_back(i);
    }
}

} // namespace

// Records the path even when hashing fails, so the next commit of the same disc does not hash it
// again. The reason is kept in disc_fingerprint_error and surfaces only if a plan then fails to
// resolve.
bool take_commit_disc(RuntimeMods &s, const fs::path &disc)
{
    std::string fingerprint, why;
    const bool ok = mod_image_sha256(disc, fingerprint, &why);
    s.disc_path = disc;
    s.disc_sha256 = fingerprint;
    s.disc_fingerprint_error = ok ? std::string() : why;
    return ok;
}

std::string plan_errors_text(const ModResolution &plan)
{
    std::string text;
    // The separator goes before every entry but the first, so two errors "a" and "b" give two
    // lines with no trailing newline.
    for (size_t i = 0; i < plan.errors.size(); ++i) text += (i ? "\n" : "") + plan.errors[i];
    return text;
}

// Only a failed plan gets the extra line: selections that resolve without the disc's fingerprint
// still install when the disc could not be hashed.
void add_disc_fingerprint_error(const RuntimeMods &s, ModResolution &plan)
{
    if (!plan.ok && !s.disc_fingerprint_error.empty()) plan.errors.push_back(s.disc_fingerprint_error);
}

// Up to the saving of state.toml each step may return false and changes nothing of the installed
// plan but last_error. From clear_function_entry_hooks on, nothing returns false. A new check
// therefore belongs above that call.
bool install_plan(ModResolution plan, bool persist, bool peer_checks, std::string *error)
{
    RuntimeMods &s = mod_runtime_state();
    for (const ModResolution::ImplicitFeature &f : plan.implicit_features)
        std::printf("vandoriel: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (!plan.ok) {
        s.last_error = plan_errors_text(plan);
        return fail(s, error);
    }
    if (peer_checks) {
        // 64 is the length of a SHA-256 in hex digits. A resource without one cannot be compared
        // between peers, so it ends a netplay commit.
        for (const ModResolution::Resource &r : plan.resources)
            if (!r.media || r.sha256.size() != 64) {
                s.last_error = r.package + "/" + r.feature +
                               ": netplay requires a verified size and SHA-256 for resource " + r.id;
                return fail(s, error);
            }
        // This resolves the manager's current selections once more instead of looking at the plan
        // argument, so the selections behind the plan must already be on s.manager.
        if (!mod_runtime_verify_session_plan_fp(&s.last_error)) return fail(s, error);
    }
    {
        HostLaunchTimingScope scope(kOverlayVerify);
        if (!mod_verify_stock_overlays(plan, s.disc_path, s.last_error)) return fail(s, error);
        scope.set_ok(true);
    }
    fs::path derived;
    {
        HostLaunchTimingScope scope(kDerivedDisc);
        // Without a derived disc the path stays empty, which later reads as booting the stock
        // disc.
        if (!plan.derived_discs.empty() &&
            !mod_provide_derived_disc(plan.derived_discs.front(), plan.fingerprint, s.manager.root, s.disc_path,
                                      derived, s.last_error))
            return fail(s, error);
        scope.set_ok(true);
    }
    // With nothing selected there is nothing to write back: a launch without mods leaves no
    // state.toml (and no mods folder) beside the executable.
    if (persist && (!s.manager.selections.empty() || !s.manager.sources.empty())) {
        HostLaunchTimingScope scope(kSaveState);
        if (!s.manager.save_state(&s.last_error)) return fail(s, error);
        scope.set_ok(true);
    }
    // Hooks of the previous plan go before the new plan arrives; the new plan's plug-ins register
    // theirs when they are activated.
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.audio_tracks.clear();
    s.extent_start_lba = 0;
    s.plan = std::move(plan);
    {
        HostLaunchTimingScope scope(kBuildDiscIndex);
        // Has to follow the assignment of s.plan, because the index is built from the installed
        // plan and not from the argument, which has been moved from.
        build_disc_index(s);
        scope.set_ok(true);
    }
    s.effective_disc_path = derived;
    s.main_writes_applied = false;
    s.last_error.clear();
    return true;
}

// Drops everything of an earlier session first and sets initialized only at the end. After a
// failed scan or load the flag stays false, and mod_runtime_commit then returns true without
// installing anything.
bool mod_runtime_initialize(const fs::path &mods_root, const std::string &title_id, uint32_t entry_pc,
                            const fs::path &exe_path, std::string *error)
{
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &s = mod_runtime_state();
    mod_runtime_set_session_plan_fp({});
    s.manager.set_root({});
    clear_committed_plan(s);
    s.game_id.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.disc_fingerprint_error.clear();
    s.disc_path.clear();
    s.initialized = false;
    s.game_entry = 0;

    s.manager.set_root(mods_root);
    s.game_id = title_id;
    // Drops the three segment bits of a MIPS address, leaving the physical one: 0x80010000 becomes
    // 0x00010000.
    s.game_entry = entry_pc & 0x1FFFFFFF;
    if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) return fail(s, error);
    for (const std::string &w : s.manager.warnings) std::fprintf(stderr, "vandoriel: mod manifest ignored: %s\n", w.c_str());
    for (const std::string &id : s.manager.dormant_selections())
        std::printf("vandoriel: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    provision_texture_pack_folders(s);
    // An executable that cannot be hashed is no failure here: its fingerprint stays empty and the
    // error text is wiped, so last_error does not report a problem after a successful
    // initialisation.
    if (!mod_image_sha256(exe_path, s.exe_sha256, &s.last_error)) {
        s.exe_sha256.clear();
        s.last_error.clear();
    }
    s.initialized = true;
    return true;
}

bool mod_runtime_prepare_resources(const fs::path &disc, std::string *error)
{
    HostLaunchTimingScope scope(kPrepareResources);
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized) {
        scope.set_ok(true);
        return true;
    }
    // The player's local data folder: XDG_DATA_HOME, else ~/.local/share, else the temporary one.
    fs::path base = VandorielV4::host_local_data_dir();
    if (base.empty()) {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
    }
    const fs::path imports = base / "vandoriel" / "imports";
    if (!s.manager.prepare_resources(s.game_id, disc, imports, &s.last_error, false)) return fail(s, error);
    scope.set_ok(true);
    return true;
}

// persist also decides the peer checks, which run exactly when nothing is saved. The order is
// fixed: disc fingerprint, media, resolution, installation, each using what the one before left in
// the runtime.
bool mod_runtime_commit(const fs::path &disc, std::string *error, bool persist)
{
    HostLaunchTimingScope scope(kCommit);
    RuntimeMods &s = mod_runtime_state();
    // Any full commit ends an own-view session; mod_runtime_commit_netplay_view sets the flag
    // again after its own installation.
    s.own_view_only = false;
    if (!s.initialized) {
        scope.set_ok(true);
        return true;
    }
    // The disc is hashed once per path. mod_runtime_initialize clears the stored path, so the
    // first commit after it hashes any disc given, while an empty path equals the cleared one and
    // skips the hash.
    if (disc != s.disc_path) {
        HostLaunchTimingScope hash(kDiscHash);
        if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
        hash.set_ok(take_commit_disc(s, disc));
    }
    if (!mod_runtime_prepare_resources(disc, error)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve(kResolve);
        plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
        resolve.set_ok(plan.ok);
    }
    add_disc_fingerprint_error(s, plan);
    const bool ok = install_plan(std::move(plan), persist, !persist, error);
    scope.set_ok(ok);
    return ok;
}

bool mod_runtime_prepare_for_launcher(const fs::path &disc, std::string *error)
{
    return mod_runtime_commit(disc, error, true);
}

bool mod_runtime_try_prepare_cached(const fs::path &)
{
    return false;
}

const fs::path &mod_runtime_root()
{
    return mod_runtime_state().manager.root;
}

const std::string &mod_runtime_fingerprint()
{
    return mod_runtime_state().plan.fingerprint;
}

const fs::path &mod_runtime_effective_disc_path()
{
    return mod_runtime_state().effective_disc_path;
}

const std::string &mod_runtime_last_error()
{
    return mod_runtime_state().last_error;
}

void mod_runtime_set_netplay_content_negotiation(bool on)
{
    s_content_negotiation = on;
}

bool mod_runtime_netplay_content_negotiation()
{
    return s_content_negotiation;
}

void mod_runtime_set_session_plan_fp(const std::string &fingerprint)
{
    session_plan_fp() = fingerprint;
}

const std::string &mod_runtime_session_plan_fp()
{
    return session_plan_fp();
}

// Resolves afresh from the current selections, so it can differ from the installed plan's
// fingerprint. Passing no disc fingerprint leaves the disc out of the comparison between machines.
// An empty result means that no comparison is possible, not that there are no mods.
std::string mod_runtime_plan_fingerprint_portable()
{
    const RuntimeMods &s = mod_runtime_state();
    if (!s.initialized) return {};
    const ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, std::string(), false);
    if (!plan.ok) return {};
    for (const ModResolution::Resource &r : plan.resources)
        if (!r.media || r.sha256.size() != 64) return {};
    return plan.fingerprint;
}

// An announced fingerprint that this machine cannot reproduce counts as a mismatch, also when the
// local one is empty. The reason then leaves out the two values; otherwise it shows the first 16
// digits of each.
bool mod_runtime_verify_session_plan_fp(std::string *reason)
{
    const std::string &session = session_plan_fp();
    if (session.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    if (!here.empty() && here == session) return true;
    if (reason) {
        *reason = "this machine resolves the session's mods differently from the host";
        if (!here.empty()) *reason += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

} // namespace VandorielV4
