// The manifest reader: manifest.toml of one package version into a ModPackage.
//
// The reader parses the whole file, then reads and validates it in one fixed order (header, author
// links, metadata, channel, the header checks, the media preparer, targets, dependencies,
// conflicts, features, options, then the tables of mod_manifest_tables.cpp) and stops at the first
// failure, which it reports as "<manifest path>: <text>". It looks at no other package, the
// catalog, the selections or the plug-in registry; it does read every disc overlay file whole to
// check its SHA-256, so a package with large overlays costs that much reading at each start-up.
//
// A manifest without a "feature" key is a legacy package: it gets one implicit feature "legacy",
// which owns its options, resources and patches. format_version 1 to 9 each admit a little more
// (per-table gates in the readers below).

#include "mods/mod_manifest_read.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include "core/toml_precheck.h"
#include "core/toml_text.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace VandorielV4 {

namespace mod_manifest {

// Refusals leave as exceptions: fail for the faults the scan finds, the library's own syntax error
// for the rest, so a caller needs a try around the call. The scan has to stay ahead of
// toml::parse, since it exists to keep such input from reaching the library.
toml::value parse_toml_bytes(const std::vector<uint8_t> &bytes, const std::string &name)
{
    const std::string text(bytes.begin(), bytes.end());
    // Deep nesting or a key of thousands of parts would run the TOML library off its stack.
    const TomlFault fault = toml_find_fault(text);
    if (fault.kind == TomlFault::not_utf8) fail("file is not UTF-8 text");
    if (fault.kind != TomlFault::none) fail("line " + std::to_string(fault.line) + ": " + toml_fault_reason(fault.kind));
    std::istringstream stream(text);
    return toml::parse(stream, name);
}

void only_keys(const toml::value &table, std::initializer_list<const char *> keys, const std::string &prefix)
{
    // as_table throws the library's type error when the value is no table, so callers such as
    // read_when_integer need no check of their own.
    for (const auto &pair : table.as_table()) {
        const std::string &key = pair.first;
        if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; })) fail(prefix + key);
    }
}

// Both spellings merge into one map: when_option "a" with when_value "1", plus when = {a = "1", b
// = "2"}, gives a=1 and b=2, while a = "3" in the second spelling fails. The map is added to and
// not cleared, so callers pass the empty map of a fresh entry. The options must have been read
// before, because the names are looked up here.
void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature,
                     ModConditions &conditions, const std::string &entry_name)
{
    const std::string when_option = opt_string(entry, "when_option", "");
    const std::string when_value = opt_string(entry, "when_value", "");
    // An empty string counts as absent, so the two keys must be both filled or both empty.
    if (when_option.empty() != when_value.empty())
        fail(entry_name + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (const toml::value *when = lookup(entry, "when")) {
        // The library keeps tables unordered; the pairs are taken in key order.
        std::map<std::string, std::string> pairs;
        // Values are text whatever the option's type: a bare true or 3 is a type error, "true" or
        // "3" is right.
        for (const auto &[option, value] : when->as_table()) pairs[option] = toml::get<std::string>(value);
        // With several conflicting pairs, the sorted order decides which one is reported, so the
        // message stays the same for the same manifest.
        for (const auto &[option, value] : pairs) {
            const auto it = conditions.find(option);
            if (it != conditions.end() && it->second != value)
                fail(entry_name + " has conflicting conditions for " + option);
            conditions[option] = value;
        }
    }
    // The check runs over the merged map, so it covers both spellings. Options are looked up in
    // the entry's own feature only; a condition cannot name another feature's option.
    for (const auto &[option, value] : conditions) {
        const ModOption *o = find_option(options, feature, option);
        if (!o) fail(entry_name + " references unknown option");
        if (!valid_option_value(*o, value)) fail(entry_name + " condition has invalid option value");
    }
}

// The name comes back unchecked. Each caller looks it up with find_feature and words its own
// failure.
std::string entry_feature(const toml::value &entry, bool feature_style)
{
    return feature_style ? req_string(entry, "feature") : std::string("legacy");
}

namespace {

// Most keys are read first and judged afterwards, so a missing required key is reported ahead of a
// bad version: format_version 10 without a name fails on the name. Later readers depend on
// format_version, prepare, channel and directory being set here.
void read_header(const toml::value &doc, const std::filesystem::path &path, ModPackage &p)
{
    // Kept in 32 bits; a number beyond them is no supported version either.
    const int64_t format = req_int(doc, "format_version");
    // A plain cast would turn 4294967297 into 1 and accept it. Such numbers become 0 instead,
    // which the range check further down refuses.
    p.format_version = format >= std::numeric_limits<int32_t>::min() && format <= std::numeric_limits<int32_t>::max()
                           ? static_cast<int32_t>(format)
                           : 0;
    p.id = req_string(doc, "id");
    p.version = req_string(doc, "version");
    p.name = req_string(doc, "name");
    p.author = opt_string(doc, "author", "");

    if (const toml::array *links = opt_array(doc, "author_link")) {
        for (const toml::value &e : *links) {
            ModAuthorLink link{req_string(e, "name"), req_string(e, "url")};
            // Links are compared by name alone, so two differently named links may share one URL.
            const bool repeated = std::any_of(p.author_links.begin(), p.author_links.end(),
                                              [&](const ModAuthorLink &l) { return l.name == link.name; });
            if (link.name.empty() || repeated) fail("empty or duplicate author link name");
            if (!valid_web_url(link.url)) fail("author link URL must use http or https");
            p.author_links.push_back(std::move(link));
        }
    }

    p.description = opt_string(doc, "description", "");
    p.license = opt_string(doc, "license", "");
    p.source_name = opt_string(doc, "source_name", "");
    p.source_url = opt_string(doc, "source_url", "");
    // The fallback name is given only when there is a URL. A source_name without a URL is kept as
    // written.
    if (!p.source_url.empty()) {
        if (!valid_web_url(p.source_url)) fail("source URL must use http or https");
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = opt_string(doc, "resolver", "declarative");
    p.save_compatibility = opt_string(doc, "save_compatibility", "shared");
    // Without the key, p.channel keeps the value a new ModPackage starts with. read_features hands
    // the result on to features that set no channel of their own.
    if (const toml::value *channel = lookup(doc, "channel"))
        if (!mod_channel_from_name(toml::get<std::string>(*channel), p.channel))
            fail("channel must be stable, experimental or developer");
    // Overlay files and derived disc patches are resolved against this directory, so it must be
    // set before their readers run.
    p.directory = path.parent_path();

    if (p.format_version < 1 || p.format_version > 9) fail("unsupported format_version");
    if (!valid_identifier(p.id)) fail("invalid package id");
    if (!parse_semver(p.version).valid) fail("invalid semantic version");
    if (p.name.empty()) fail("package name is empty");
    // Only the prefix is tested here; the id after it is not looked up.
    if (p.resolver != "declarative" && !p.resolver.starts_with("builtin:"))
        fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        fail("save_compatibility must be shared or isolated");
    // A value that is not a string counts as absent. The result matters again in read_resource,
    // which refuses input-only resources when it is empty.
    p.prepare = lenient_string(doc, "prepare", "");
    if (!p.prepare.empty() && (p.format_version < 9 || !valid_identifier(p.prepare)))
        fail("media preparation requires format_version 9 and a valid provider id");
}

// The two target hashes are optional and are stored without a check of their form; read_overlays
// demands a valid disc hash later, once the package turns out to have overlays.
void read_targets_and_links(const toml::value &doc, ModPackage &p)
{
    if (const toml::array *targets = opt_array(doc, "target")) {
        for (const toml::value &e : *targets) {
            ModTarget t{req_string(e, "game_id"), opt_string(e, "exe_sha256", ""), opt_string(e, "disc_sha256", "")};
            if (t.game_id.empty()) fail("target game_id is empty");
            p.targets.push_back(std::move(t));
        }
    }
    // A missing key and an empty array end here alike.
    if (p.targets.empty()) fail("package has no [[target]] entries");

    if (const toml::array *deps = opt_array(doc, "dependency")) {
        for (const toml::value &e : *deps) {
            ModRequirement r{req_string(e, "id"), ""};
            if (!valid_identifier(r.id)) fail("invalid dependency id");
            // The version text is stored as written and its syntax is not checked here; an absent
            // key gives an empty string.
            r.version = opt_string(e, "version", "");
            p.dependencies.push_back(std::move(r));
        }
    }
    // Unlike the dependencies, this is an array of plain id strings, not of tables.
    if (const toml::array *conflicts = opt_array(doc, "conflicts")) {
        for (const toml::value &e : *conflicts) {
            std::string id = toml::get<std::string>(e);
            if (!valid_identifier(id)) fail("invalid conflict id");
            p.conflicts.push_back(std::move(id));
        }
    }
}

// For a legacy package the one feature is built from the package's own name, author, description
// and channel. Its id must stay the same text that entry_feature returns, or the later lookups of
// the owning feature would fail.
void read_features(const toml::value &doc, ModPackage &p, bool feature_style)
{
    if (!feature_style) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = p.name;
        legacy.author = p.author;
        legacy.description = p.description;
        legacy.group = "General";
        legacy.channel = p.channel;
        legacy.legacy = true;
        p.features.push_back(std::move(legacy));
        return;
    }
    // The pointer is used without a null test: feature_style is true only when read_manifest found
    // this key.
    const toml::array &entries = lookup(doc, "feature")->as_array();
    for (const toml::value &e : entries) {
        ModFeature f;
        f.id = req_string(e, "id");
        f.name = req_string(e, "name");
        f.author = opt_string(e, "author", "");
        f.description = opt_string(e, "description", "");
        f.group = opt_string(e, "group", "General");
        f.default_enabled = lenient_bool(e, "default_enabled", false);
        f.hidden = lenient_bool(e, "hidden", false);
        f.channel = p.channel;
        // In a package below version 6 the mere presence of the key is an error; it is not
        // silently ignored.
        if (const toml::value *channel = lookup(e, "channel")) {
            if (p.format_version < 6) fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(toml::get<std::string>(*channel), f.channel))
                fail("channel must be stable, experimental or developer");
        }
        // The feature is not in p yet, so find_feature sees only the earlier entries and a hit
        // means a repeated id.
        if (!valid_identifier(f.id) || find_feature(p, f.id)) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        p.features.push_back(std::move(f));
    }
    // An empty array still makes the package feature-style, because read_manifest looks only at
    // whether the key exists. It is refused here and does not fall back to the legacy feature.
    if (entries.empty()) fail("package has no [[feature]] entries");
}

void read_integer_option(const toml::value &e, ModOption &o)
{
    o.type = ModOptionType::integer;
    o.min = req_int(e, "min");
    o.max = req_int(e, "max");
    o.step = lenient_int(e, "step", 1);
    // With min -10, max 10 and step 5, a default of 5 lies 15 above min and passes, while 6 lies
    // 16 above and fails. The tests for step > 0 and def >= min must stay ahead of the remainder:
    // they rule out a division by zero and a wrapped distance.
    const int64_t def = req_int(e, "default");
    // The distance from min is taken unsigned: exact for def >= min whatever the range.
    const bool ok = o.min <= o.max && o.step > 0 && def >= o.min && def <= o.max &&
                    (static_cast<uint64_t>(def) - static_cast<uint64_t>(o.min)) % static_cast<uint64_t>(o.step) == 0;
    if (!ok) fail("invalid integer bounds/default");
    // Option values are kept as text for every type, so the integer is stored in decimal.
    o.default_value = std::to_string(def);
}

// Ids need to be unique only within a feature. The entries are read in one pass, and the
// disabled_by links are resolved in a second.
void read_options(const toml::value &doc, ModPackage &p, bool feature_style)
{
    if (const toml::array *options = opt_array(doc, "option")) {
        for (const toml::value &e : *options) {
            ModOption o;
            o.feature = entry_feature(e, feature_style);
            o.id = req_string(e, "id");
            o.label = req_string(e, "label");
            o.description = opt_string(e, "description", "");
            o.group = opt_string(e, "group", "General");
            o.disabled_by = opt_string(e, "disabled_by", "");
            const std::string type = req_string(e, "type");
            if (!find_feature(p, o.feature)) fail("option references unknown feature");
            if (!valid_identifier(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
            if (type == "boolean") {
                o.type = ModOptionType::boolean;
                // The default is the text "true" or "false"; a value of another type counts as
                // absent and gives "false".
                o.default_value = lenient_string(e, "default", "false");
                if (o.default_value != "true" && o.default_value != "false")
                    fail("boolean default must be true or false");
            } else if (type == "integer") {
                read_integer_option(e, o);
            } else if (type == "choice") {
                o.type = ModOptionType::choice;
                o.default_value = req_string(e, "default");
                // A missing "choice" key throws from the library. An empty array gets past this
                // loop but then fails, since no choice can match the default.
                for (const toml::value &c : toml::find(e, "choice").as_array())
                    o.choices.push_back(ModChoice{req_string(c, "value"), req_string(c, "label")});
                const bool declared = std::any_of(o.choices.begin(), o.choices.end(),
                                                  [&](const ModChoice &c) { return c.value == o.default_value; });
                if (!declared) fail("choice default is not declared");
            } else {
                fail("unknown option type");
            }
            p.options.push_back(std::move(o));
        }
    }
    // This waits until the options are all in p, so disabled_by may name an option declared
    // further down.
    for (const ModOption &o : p.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption *by = find_option(p, o.feature, o.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            fail("option disabled_by must name a boolean option in the same feature");
    }
}

} // namespace

} // namespace mod_manifest

// False means that error, when given, holds the reason. A file that cannot be read or parsed
// leaves package untouched; a later failure leaves it partly filled, so use its contents only
// after true.
bool ModPackageManager::read_manifest(const std::filesystem::path &path, ModPackage &package, std::string *error)
{
    using namespace mod_manifest;
    const std::string where = path.string();
    auto failed = [&](const std::string &text) {
        if (error) *error = where + ": " + text;
        return false;
    };
    std::vector<uint8_t> bytes;
    std::string read_error;
    if (!read_file(path, bytes, &read_error)) return failed(read_error);
    toml::value doc;
    // Parsing has its own try because package is reset only after it succeeds.
    try {
        doc = parse_toml_bytes(bytes, where);
    } catch (const std::exception &e) {
        return failed(e.what());
    }
    package = ModPackage{};
    try {
        // The order is a dependency chain: the header supplies the version and directory, features
        // must exist before options name them, and options before conditions and patches refer to
        // them. Moving a reader up would make valid references look unknown.
        read_header(doc, path, package);
        read_targets_and_links(doc, package);
        const bool feature_style = lookup(doc, "feature") != nullptr;
        read_features(doc, package, feature_style);
        read_options(doc, package, feature_style);
        read_resources(doc, package, feature_style);
        read_constraints(doc, package);
        read_requirements(doc, package, feature_style);
        read_patches(doc, package, feature_style);
        read_overlays(doc, package, feature_style);
        read_plugins(doc, package, feature_style);
        read_derived_discs(doc, package, feature_style);
    } catch (const std::exception &e) {
        return failed(e.what());
    }
    return true;
}

} // namespace VandorielV4
