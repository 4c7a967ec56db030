// The mod runtime's netplay commits (see mod_runtime_launch.h and mod_runtime_netplay.h).
//
// Both peers must run the same guest code on the same disc, so a netplay launch begins from a
// runtime cleared of every mod. A title profile commits its own plan (its simulation plug-in, the
// renderer plug-in when the session wants it, the agreed settings package) and ignores package
// selections. A negotiated session selects exactly the packages, features and options of the host's
// offer and commits them without writing state.toml, keeping the player's own manager to put back
// at the end. Without negotiation, the local player keeps only features that act on their own view.
// Feature lists and fingerprints come from the peer: every text is read within its buffer, and a
// list naming a feature the package lacks fails the commit. Main thread only.

#include "mods/mod_runtime_netplay.h"

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_state.h"

#include "core/digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// Borrowed, not copied: the caller keeps the record alive while it is set and passes null before
// releasing it.
const ModLobbyRecord *s_lobby = nullptr;
// The player's own manager, held from the first successful negotiated commit until
// mod_runtime_end_netplay. Being empty means there is nothing to put back.
std::optional<ModPackageManager> s_offline_manager_before_netplay;

// A peer's text: up to its first zero or the end of its buffer.
template <size_t N> std::string text_of(const char (&buffer)[N])
{
    // The scan stops at N, so a 96-byte id without a terminating zero gives 96 characters instead
    // of reading into the next field.
    return std::string(buffer, strnlen(buffer, N));
}

// The count comes from the peer and indexes a 12-entry array: -3 becomes 0 and 40 becomes 12.
// Loops over packages must use this and not package_count.
int entry_count(const ModLobbyRecord &lobby) { return std::clamp(lobby.package_count, 0, 12); }

bool has_offer(const ModLobbyRecord *lobby) { return lobby && lobby->valid && entry_count(*lobby) > 0; }

// If the offer lists an id twice, the first entry answers.
const ModLobbyPackageEntry *find_entry(const ModLobbyRecord *lobby, const std::string &id)
{
    if (!lobby || !lobby->valid) return nullptr;
    for (int i = 0; i < entry_count(*lobby); ++i)
        if (text_of(lobby->packages[i].id) == id) return &lobby->packages[i];
    return nullptr;
}

// Keeps empty parts and returns at least one: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty part. Callers for whom an empty list has its own meaning test for that first.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return parts;
        at = end + 1;
    }
}

// A package whose only feature is the implicit switch of a package that declares none.
bool legacy_only(const ModPackage &p) { return p.features.size() == 1 && p.features[0].legacy; }

bool has_feature(const ModPackage &p, const std::string &id)
{
    return std::any_of(p.features.begin(), p.features.end(), [&](const ModFeature &f) { return f.id == id; });
}

// The format must hold exactly one %s and come from the program, never from a peer's text.
void print_lines(const char *format, const std::vector<std::string> &items)
{
    for (const std::string &item : items) std::printf(format, item.c_str());
}

} // namespace

void mod_runtime_set_lobby_record(const ModLobbyRecord *record) { s_lobby = record; }

// Splits at the first '=' only: "hud=size~2+pos~1" gives "hud" and "size~2+pos~1". Without '=' the
// whole token is the key and the value is empty.
void feat_token_split(const std::string &token, std::string &key, std::string &value)
{
    const size_t eq = token.find('=');
    key = token.substr(0, eq);
    value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

// An empty list stands for every feature of the package. Otherwise names are compared whole:
// "hud=size~2,map" wants "hud" and "map" but not "hu".
bool feat_csv_wants(const std::string &list, const std::string &feature)
{
    if (list.empty()) return true;
    std::string key, value;
    for (const std::string &token : split(list, ',')) {
        feat_token_split(token, key, value);
        if (key == feature) return true;
    }
    return false;
}

// List tokens are separated by ',', the options of a feature by '+', and an option's id and value
// by '~'. Options are set one after another, so a failure leaves the earlier ones in place:
// callers pass a copy or restore the manager. Only the first token naming the feature counts.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package, const std::string &feature,
                            const std::string &list, std::string &error)
{
    if (list.empty()) return true;
    std::string key, value;
    for (const std::string &token : split(list, ',')) {
        feat_token_split(token, key, value);
        if (key != feature) continue;
        // A bare "hud" or "hud=" asks for the feature without naming options, so their present
        // values stay.
        if (value.empty()) return true;
        for (const std::string &option : split(value, '+')) {
            const size_t tilde = option.find('~');
            // "size~2" is id "size" with value "2". "size" and "~2" are refused because one lacks
            // the separator and the other the id; "size~" passes on an empty value, which the
            // manager may accept or refuse.
            if (tilde == std::string::npos || tilde == 0) {
                error = package + "/" + feature + ": malformed option in netplay mod plan";
                return false;
            }
            const std::string id = option.substr(0, tilde);
            std::string why;
            if (!manager.set_feature_option(package, feature, id, option.substr(tilde + 1), &why)) {
                error = !why.empty() ? why : package + "/" + feature + ": unsupported netplay option " + id;
                return false;
            }
        }
        return true;
    }
    return true;
}

// Works out the settings both peers must share and a hash naming them. Everything is tried on a
// copy of the manager, so the player's selections stay as they are; the results go only to
// resolution and identity.
bool prepare_profile_settings(const PSXModNetplayProfile &profile, const ModLobbyRecord *lobby,
                              ModResolution &resolution, std::string &identity, std::string &error)
{
    const RuntimeMods &s = mod_runtime_state();
    if (!s.initialized) {
        error = "Title netplay settings catalog is not initialized";
        return false;
    }
    identity.clear();
    // A profile without a settings package succeeds with an empty identity, which
    // mod_runtime_commit_netplay takes as its cue to use the profile's version as fingerprint.
    if (!profile.settings_package) return true;
    const std::string package = profile.settings_package, feature = profile.settings_feature;
    const ModPackage *p = s.manager.selected_package(package);
    if (!p || !has_feature(*p, feature)) {
        error = "Title netplay settings feature is not installed";
        return false;
    }
    ModPackageManager copy = s.manager;
    std::string why;
    if (!copy.set_feature_enabled(package, feature, true, &why)) {
        error = why;
        return false;
    }
    const bool offer = has_offer(lobby);
    std::string list;
    if (offer) {
        const ModLobbyPackageEntry &e = lobby->packages[0];
        // The offered version must equal the one selected here; another installed version is not
        // switched to.
        if (entry_count(*lobby) != 1 || text_of(e.id) != package || text_of(e.version) != p->version) {
            error = "Title netplay profile accepts only its declared settings package";
            return false;
        }
        list = text_of(e.features);
        std::string key, value;
        feat_token_split(list, key, value);
        // One feature only: a comma would mean a second token, and the key before '=' must be the
        // declared feature.
        if (list.find(',') != std::string::npos || key != feature) {
            error = "Title netplay profile accepts only its declared settings feature";
            return false;
        }
    }
    for (const ModOption &o : p->options) {
        if (o.feature != feature) continue;
        // Under an offer the options start from the package's defaults, so one that the host did
        // not mention does not take this player's own value and change the identity. Without an
        // offer the player's values are used.
        const std::string value = offer ? o.default_value : s.manager.feature_option_value(package, feature, o.id);
        if (!copy.set_feature_option(package, feature, o.id, value, &why)) {
            error = why;
            return false;
        }
    }
    // Runs after the defaults are set, so that the offered values replace them.
    if (offer && !feat_csv_apply_options(copy, package, feature, list, error)) return false;

    ModSelection selection;
    selection.version = p->version;
    // Inside this function fs is this reference and hides the namespace alias of the same name.
    ModFeatureSelection &fs = selection.features[feature];
    fs.enabled = fs.enabled_explicit = true;
    // The values are read back from the copy, so the hash covers every option of the feature,
    // including those left at their default.
    for (const ModOption &o : p->options)
        if (o.feature == feature) fs.values[o.id] = copy.feature_option_value(package, feature, o.id);
    resolution.selections[package] = selection;

    // fs.values is ordered by option id.
    std::string text = "psx-trusted-settings-v1\n" + package + "\n" + p->version + "\n" + feature + "\n";
    // The identity depends on this exact text. Options a=1 and b=2 add the lines "a=1" and "b=2"
    // in that order, whatever order the offer had. A change to the layout gives another identity
    // for the same settings, so both peers must use the same one.
    for (const auto &[id, value] : fs.values) text += id + "=" + value + "\n";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    char hex[65];
    // Each call writes two digits and a zero that the next call overwrites; the last one lands in
    // hex[64], hence 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    identity = hex;
    return true;
}

// The profile's active flag and identity are reset even when the runtime was never initialised.
// The manager's selections have to survive this call, because mod_runtime_commit_netplay_view
// resolves them straight afterwards.
bool mod_runtime_clear_for_netplay(std::string *error)
{
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized) {
        if (error) error->clear();
        return true;
    }
    clear_committed_plan(s);
    s.own_view_only = false;
    if (error) error->clear();
    std::printf("vandoriel: mods cleared for netplay (vanilla session)\n");
    return true;
}

// Builds its plan by hand instead of resolving selections and does not go through install_plan.
// Clearing comes first, so each failure below leaves a session without mods, and s.plan is
// assigned only after all checks have passed.
bool mod_runtime_commit_netplay(const fs::path &disc, std::string &error)
{
    mod_runtime_clear_for_netplay(&error);
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile) return true;
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized || !mod_plugin_registered(profile->simulation_plugin)) {
        error = "Title netplay simulation plugin is not registered";
        return false;
    }
    ModResolution plan;
    std::string identity;
    if (!prepare_profile_settings(*profile, s_lobby, plan, identity, error)) return false;
    const bool offer = has_offer(s_lobby);
    // In a title-profile session the record's fingerprint field holds the host's settings
    // identity, so it is compared with the one computed here and not with a plan fingerprint.
    if (profile->settings_package && offer && text_of(s_lobby->fingerprint) != identity) {
        error = "Title netplay settings fingerprint does not match the host offer";
        return false;
    }
    bool renderer = false;
    if (profile->renderer_plugin) {
        if (profile->settings_option)
            renderer = s.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                      profile->settings_option) == profile->settings_value;
        // Either reason suffices: the agreed settings option holds the profile's value, or the
        // session has a non-zero aspect.
        renderer = renderer || psx_mod_netplay_aspect() != 0;
        if (renderer && !mod_plugin_registered(profile->renderer_plugin)) {
            error = "Title netplay renderer plugin is not registered";
            return false;
        }
    }
    if (offer && !profile->settings_package) {
        error = "Title netplay profile does not accept package mod plans";
        return false;
    }
    if (!psx_mod_netplay_set_options_identity(identity.c_str())) {
        error = "Title netplay settings identity is invalid";
        return false;
    }
    plan.ok = true;
    if (identity.empty()) {
        plan.fingerprint = profile->version;
    } else {
        char content[65];
        if (!psx_mod_netplay_content_identity("", content)) return false;
        plan.fingerprint = content;
    }
    ModResolution::Plugin simulation;
    simulation.id = profile->simulation_plugin;
    if (profile->settings_package) {
        simulation.package = profile->settings_package;
        simulation.feature = profile->settings_feature;
    }
    // Plug-ins are activated in plan order, so the simulation goes in before the renderer.
    plan.plugins.push_back(simulation);
    if (renderer) {
        ModResolution::Plugin r;
        r.id = profile->renderer_plugin;
        plan.plugins.push_back(r);
    }
    s.plan = std::move(plan);
    s.disc_path = disc;
    // This session was already matched through its settings identity; a plan fingerprint left from
    // an earlier one must not be compared with it.
    mod_runtime_set_session_plan_fp({});
    // Set last, once the plan is in place. mod_runtime_end_netplay reads this flag to know that a
    // profile session has to be cleared.
    psx_mod_netplay_set_active(1);
    std::printf("vandoriel: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
    return true;
}

// Runs the same preparation as the commit but throws the resolution away, so it can be asked
// before a launch without changing the runtime.
bool mod_runtime_netplay_settings_fingerprint(const ModLobbyRecord *lobby, std::string &identity, std::string &error)
{
    identity.clear();
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !has_offer(lobby)) {
        error = "Title netplay settings offer is missing";
        return false;
    }
    ModResolution scratch;
    return prepare_profile_settings(*profile, lobby, scratch, identity, error);
}

namespace {

// Selects the offer's packages, features and options on the runtime's manager; false with error.
bool select_offer(const ModLobbyRecord &lobby, std::string &error)
{
    // Changes the runtime's own manager step by step and does not undo anything on failure:
    // mod_runtime_commit_for_netplay saves the manager before the call and restores it afterwards.
    RuntimeMods &s = mod_runtime_state();
    ModPackageManager &m = s.manager;
    const int n = entry_count(lobby);
    for (int i = 0; i < n; ++i) {
        const std::string id = text_of(lobby.packages[i].id), version = text_of(lobby.packages[i].version);
        if (id.empty() || version.empty()) continue;
        std::string why;
        // Versions come first, because the feature lists read below belong to the selected version
        // of each package.
        if (!m.select_version(id, version, &why)) {
            error = !why.empty() ? why : id + " " + version + " is not installed";
            return false;
        }
    }
    // Features follow the offer; enabling one may pull in others, so repeat while anything moved.
    for (int pass = 0; pass < 8; ++pass) {
        // Eight passes are the limit. A refused switch-off still counts as a change, so without
        // the cap such a package would keep the loop going for ever.
        bool changed = false;
        // Walks a copy of the selections, since the calls below may alter the map. What they pull
        // in is seen by the next pass.
        for (const auto &[id, selection] : std::map<std::string, ModSelection>(m.selections)) {
            const ModPackage *p = m.selected_package(id);
            if (!p) continue;
            const ModLobbyPackageEntry *entry = find_entry(&lobby, id);
            std::string why;
            if (legacy_only(*p)) {
                const bool want = entry != nullptr;
                if (selection.enabled == want) continue;
                changed = true;
                // Only a failed switch-on ends the commit. A package that refuses to be switched
                // off is tolerated here; the fingerprint check of the commit still compares the
                // outcome with the host's.
                if (!m.set_enabled(id, want, &why) && want) {
                    error = why;
                    return false;
                }
                continue;
            }
            for (const ModFeature &f : p->features) {
                if (f.legacy) continue;
                // A selected package that is not in the offer has no entry, so all its features
                // are switched off.
                const bool want = entry && feat_csv_wants(text_of(entry->features), f.id);
                if (m.feature_enabled(id, f.id) == want) continue;
                changed = true;
                if (!m.set_feature_enabled(id, f.id, want, &why) && want) {
                    error = why;
                    return false;
                }
            }
        }
        if (!changed) break;
    }
    // With the selection settled, this second walk checks each offered package, enables its
    // features again and applies the options.
    for (int i = 0; i < n; ++i) {
        const std::string id = text_of(lobby.packages[i].id), list = text_of(lobby.packages[i].features);
        if (id.empty()) continue;
        const ModPackage *p = m.selected_package(id);
        if (!p) {
            error = id + " is not installed";
            return false;
        }
        std::string why;
        if (legacy_only(*p)) {
            if (!m.set_enabled(id, true, &why)) {
                error = why;
                return false;
            }
            continue;
        }
        // The test for an empty list is needed: split would return one empty token, which would be
        // refused as an unknown feature instead of standing for all of them.
        if (!list.empty()) {
            std::string key, value;
            for (const std::string &token : split(list, ',')) {
                feat_token_split(token, key, value);
                // Checked for the whole list before any option is applied, so a misspelt or
                // missing feature fails the commit instead of being dropped silently.
                if (!has_feature(*p, key)) {
                    error = id + ": unknown netplay feature " + key;
                    return false;
                }
            }
        }
        for (const ModFeature &f : p->features) {
            if (f.legacy) continue;
            const bool want = feat_csv_wants(list, f.id);
            if (!m.set_feature_enabled(id, f.id, want, &why) && want) {
                error = why;
                return false;
            }
            if (want && !feat_csv_apply_options(m, id, f.id, list, error)) return false;
        }
    }
    return true;
}

// Keeps the first manager only. On a second negotiated commit without mod_runtime_end_netplay in
// between, the current manager already holds the host's selections and must not replace the
// player's.
void keep_offline_manager(const ModPackageManager &manager)
{
    if (!s_offline_manager_before_netplay) s_offline_manager_before_netplay = manager;
}

} // namespace

// Commits this player's own selections without a host offer and then publishes their portable
// fingerprint as the session's. If a session fingerprint is already set, the peer checks of the
// commit compare against it first.
bool mod_runtime_commit_for_direct_netplay(const fs::path &disc, std::string &error)
{
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized) {
        mod_runtime_set_session_plan_fp({});
        return true;
    }
    const ModPackageManager saved = s.manager;
    const std::string saved_fp = mod_runtime_session_plan_fp();
    if (mod_runtime_commit(disc, &error, false)) {
        const std::string portable = mod_runtime_plan_fingerprint_portable();
        // The portable fingerprint is empty when the plan cannot be compared between machines;
        // only a full 64-digit one is announced.
        if (portable.size() == 64) {
            mod_runtime_set_session_plan_fp(portable);
            keep_offline_manager(saved);
            return true;
        }
        error = "LAN mods did not produce a verified content fingerprint.";
    }
    s.manager = saved;
    mod_runtime_set_session_plan_fp(saved_fp);
    return false;
}

// Chooses by what was agreed: a title profile wins over everything, no valid record means the
// direct commit, and a valid record without packages means a session without mods. Only a record
// with packages needs the host's fingerprint.
bool mod_runtime_commit_for_netplay(const fs::path &disc, std::string &error)
{
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    if (!s_lobby || !s_lobby->valid) return mod_runtime_commit_for_direct_netplay(disc, error);
    if (entry_count(*s_lobby) == 0) {
        mod_runtime_set_session_plan_fp({});
        return mod_runtime_clear_for_netplay(&error);
    }
    const std::string host_fp = text_of(s_lobby->fingerprint);
    if (host_fp.empty()) {
        error = "Netplay mod plan is missing its fingerprint.";
        return false;
    }
    RuntimeMods &s = mod_runtime_state();
    const ModPackageManager saved = s.manager;
    const std::string saved_fp = mod_runtime_session_plan_fp();
    // Must be in place before the commit, whose peer checks compare this machine's portable
    // fingerprint with it.
    mod_runtime_set_session_plan_fp(host_fp);
    if ((!s.initialized || select_offer(*s_lobby, error)) && mod_runtime_commit(disc, &error, false)) {
        keep_offline_manager(saved);
        return true;
    }
    // A failed offer puts both back, so the next commit starts from the player's selections and
    // the earlier fingerprint.
    s.manager = saved;
    mod_runtime_set_session_plan_fp(saved_fp);
    return false;
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan)
{
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin &p : plan.plugins) {
        const std::string key = p.package + "/" + p.feature;
        const bool flagged = p.local_view || p.input || p.host_output;
        const auto it = keys.find(key);
        // One plug-in without a flag rules out the whole feature, in whatever order they come:
        // flagged then unflagged gives true, then false, and the reverse stays false.
        keys[key] = flagged && (it == keys.end() || it->second);
    }
    // These come after the plug-ins so that their false has the last word: a feature that changes
    // guest data is not a matter of the local view alone.
    for (const ModResolution::Write &w : plan.writes) keys[w.package + "/" + w.feature] = false;
    for (const ModResolution::Overlay &o : plan.overlays) keys[o.package + "/" + o.feature] = false;
    std::set<std::string> derived;
    for (const ModResolution::DerivedDisc &d : plan.derived_discs) {
        keys[d.package + "/*"] = false;
        derived.insert(d.package);
    }
    std::vector<std::string> out;
    // A package in derived loses all its features, since the disc belongs to the package as a
    // whole. The result is sorted because keys is a map.
    for (const auto &[key, on] : keys)
        if (on && !derived.count(key.substr(0, key.find('/')))) out.push_back(key);
    return out;
}

// Without a profile this always returns true: own-view mods are an extra, and when they fail to
// resolve or install, the session goes on without mods.
bool mod_runtime_commit_netplay_view(const fs::path &disc, std::string &error)
{
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    mod_runtime_clear_for_netplay(&error);
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized) return true;
    if (disc != s.disc_path) take_commit_disc(s, disc);
    // The full plan is resolved only to learn which features qualify; it is never installed.
    ModResolution full = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256);
    if (!full.ok) {
        // The player's view-only mods are left out; a disc without a fingerprint is said why.
        if (!s.disc_fingerprint_error.empty()) {
            add_disc_fingerprint_error(s, full);
            std::fprintf(stderr, "vandoriel: netplay own-view mods unavailable (%s)\n", plan_errors_text(full).c_str());
        }
        return true;
    }
    const std::vector<std::string> view = mod_runtime_netplay_view_features(full);
    if (view.empty()) return true;
    // Every other feature of the selected packages explicitly off, on a copy of the selections.
    const std::set<std::string> keep(view.begin(), view.end());
    // Narrowing a copy leaves the player's selections untouched, so mod_runtime_end_netplay has no
    // manager to restore after this commit.
    ModPackageManager narrowed = s.manager;
    for (auto &[id, selection] : narrowed.selections) {
        const ModPackage *p = narrowed.selected_package(id);
        if (!p) continue;
        for (const ModFeature &f : p->features) {
            if (f.legacy || keep.count(id + "/" + f.id)) continue;
            ModFeatureSelection &fs = selection.features[f.id];
            fs.enabled = false;
            // Marks the switch-off as a choice made, not merely a default.
            fs.enabled_explicit = true;
        }
    }
    std::string why;
    // Nothing is saved and no peer checks run, because these features act on one player's view and
    // may differ between the machines.
    if (install_plan(narrowed.resolve(s.game_id, s.exe_sha256, s.disc_sha256), false, false, &why)) {
        s.own_view_only = true;
        print_lines("vandoriel: netplay keeps %s for this player's own view only\n", view);
        error.clear();
    } else {
        std::fprintf(stderr, "vandoriel: netplay own-view mods unavailable (%s)\n", why.c_str());
        // Removes whatever the attempt left behind and empties error, as the caller is told of
        // success.
        mod_runtime_clear_for_netplay(&error);
    }
    return true;
}

// Can be called after any session: with no active profile and no kept manager it does nothing. The
// first clear serves title-profile sessions, which keep no manager.
void mod_runtime_end_netplay()
{
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay();
    if (s_offline_manager_before_netplay) {
        mod_runtime_clear_for_netplay();
        // The manager is moved back only after the session's plan is cleared. The plan itself is
        // not rebuilt; the player's mods return with the next commit.
        mod_runtime_state().manager = std::move(*s_offline_manager_before_netplay);
        s_offline_manager_before_netplay.reset();
        mod_runtime_set_session_plan_fp({});
    }
}

bool mod_runtime_netplay_view_active()
{
    const RuntimeMods &s = mod_runtime_state();
    return s.plan.ok && s.own_view_only && !s.plan.plugins.empty();
}

// True only in an own-view session in which at least one plug-in carries the input flag; a
// negotiated session with such a plug-in answers false.
bool mod_runtime_netplay_input_active()
{
    const RuntimeMods &s = mod_runtime_state();
    return s.own_view_only && s.plan.ok &&
           std::any_of(s.plan.plugins.begin(), s.plan.plugins.end(),
                       [](const ModResolution::Plugin &p) { return p.input; });
}

} // namespace VandorielV4
