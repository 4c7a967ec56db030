// What one active package contributes to a plan (see contribute_package in mod_plan.h).
//
// An entry applies when its feature is enabled and its conditions hold for the feature's effective
// option values; a patch's when_integer needs the option to hold a canonical integer that meets the
// predicate (anything else excludes it silently), an overlay's when_feature compares the named
// feature's state in the active packages (false when absent) with the wanted one. Patches,
// overlays and plug-ins apply in ascending `order`, equal orders in manifest order.
//
// Option values are encoded as v = value + addend: u8, u16le and u32le store v little-endian;
// mips_lui_ori_u32 stores bits 16-31 of v into the LUI immediate (bytes 0-1) and bits 0-15 into
// the ORI immediate (bytes 4-5), keeping the opcode and register bytes of the guard.

#include "mods/mod_media.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include <algorithm>
#include <string_view>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

using Bytes = std::vector<uint8_t>;

// A feature id that the package does not declare yields a null pointer and so counts as not
// applying, without an error. The conditions are looked up only for a feature that is on.
bool applies(const ModPackage &p, const ModSelection &s, const std::string &feature, const ModConditions &conditions)
{
    const ModFeature *f = find_feature(p, feature);
    return f && feature_on(*f, s) && conditions_match(p, s, feature, conditions);
}

// A patch without a predicate passes. Otherwise the effective option text is parsed and stands on
// the left of the comparison: with lt and a wanted value of 3, "2" passes and "3" does not.
bool when_integer_holds(const ModPackage &p, const ModSelection &s, const ModPatch &patch)
{
    if (!patch.has_when_integer) return true;
    int64_t v = 0;
    if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), v))
        return false;
    const int64_t w = patch.when_integer_value;
    switch (patch.when_integer_op) {
    case ModIntegerPredicateOp::eq: return v == w;
    case ModIntegerPredicateOp::ne: return v != w;
    case ModIntegerPredicateOp::lt: return v < w;
    case ModIntegerPredicateOp::le: return v <= w;
    case ModIntegerPredicateOp::gt: return v > w;
    case ModIntegerPredicateOp::ge: return v >= w;
    }
    // Reached only when the operator holds a value outside the six enumerators; the patch is then
    // left out.
    return false;
}

// The other package is judged by its own entry in selections, not by that of the overlay's
// package. An overlay that wants the feature off therefore also applies when that package is not
// active or has no such feature: observed stays false and equals the wanted false.
bool when_feature_holds(const ModOverlay &o, const std::map<std::string, const ModPackage *> &active,
                        const std::map<std::string, ModSelection> &selections)
{
    if (!o.has_when_feature) return true;
    bool observed = false;
    if (const auto it = active.find(o.when_feature_package); it != active.end())
        if (const ModFeature *f = find_feature(*it->second, o.when_feature_id))
            observed = feature_on(*f, selection_or_empty(selections, o.when_feature_package));
    return observed == o.when_feature_enabled;
}

// Pointers to the entries that pass, stably sorted by order.
template <class Entry, class Pass>
std::vector<const Entry *> applicable_in_order(const std::vector<Entry> &entries, Pass pass)
{
    // The pointers refer into the package's own vector, so the package must outlive the result and
    // its list must not change meanwhile.
    std::vector<const Entry *> out;
    for (const Entry &e : entries)
        if (pass(e)) out.push_back(&e);
    // Stability is what keeps manifest order among equals: entries with orders 5, 0, 5 come out as
    // the second, the first, the third.
    std::stable_sort(out.begin(), out.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    return out;
}

// Stores the encoded value text + addend into bytes at offset; false when the text is no canonical
// integer, the sum overflows or the encoding cannot hold it.
bool encode_value(const std::string &text, int64_t addend, ModValueEncoding encoding, Bytes &bytes, uint64_t offset)
{
    // Both checks run before the first store, so a refused value leaves bytes untouched. The
    // caller must pass an offset with room behind it for the encoding, which is six bytes for
    // mips_lui_ori_u32.
    int64_t value = 0, sum = 0;
    if (!parse_canonical_int64(text, value) || __builtin_add_overflow(value, addend, &sum)) return false;
    if (sum < 0 || static_cast<uint64_t>(sum) > value_encoding_max(encoding)) return false;
    const uint32_t v = static_cast<uint32_t>(sum);
    if (encoding == ModValueEncoding::mips_lui_ori_u32) {
        // For v = 0x80123456 the LUI immediate becomes 12 80 and the ORI immediate 56 34. The
        // upper half needs no carry correction, because ORI zero-extends its immediate.
        bytes[offset + 0] = static_cast<uint8_t>(v >> 16);
        bytes[offset + 1] = static_cast<uint8_t>(v >> 24);
        bytes[offset + 4] = static_cast<uint8_t>(v);
        bytes[offset + 5] = static_cast<uint8_t>(v >> 8);
        return true;
    }
    // Low byte first: 4660 (0x1234) as u16le is stored as 34 12.
    for (uint64_t i = 0; i < value_encoding_width(encoding); ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}

// Compares as many bytes as the second list holds, starting at offset in the guard, which must be
// long enough for them. An empty list never differs.
bool differs(const Bytes &expected, uint64_t offset, const Bytes &bytes)
{
    return !std::equal(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Copies the range out; offset + length must not pass the end of bytes.
Bytes slice(const Bytes &bytes, uint64_t offset, uint64_t length)
{
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}

// The write of one applicable patch; false when it produces none (an error is added where due).
bool patch_write(const ModPackage &p, const ModSelection &s, const ModPatch &patch, ModResolution::Write &w,
                 std::vector<std::string> &errors)
{
    const std::string owner = p.id + "/" + patch.feature;
    // The write starts with the whole guard and no replacement. The paths below then fill either
    // the sparse fields or the full-length bytes, never both. After a false return w may be half
    // filled, and the caller drops it.
    w = {patch.target, patch.address, patch.expected, {}, {}, p.id, patch.feature};
    if (!patch.fields.empty()) {
        for (const ModPatchField &f : patch.fields) {
            if (f.option.empty()) {
                // A literal that equals the guard at its place changes nothing and is left out of
                // the write.
                if (differs(patch.expected, f.offset, f.replace)) w.fields.push_back({f.offset, f.replace});
                continue;
            }
            // Each option field is encoded into a fresh copy of the guard, so the slices taken
            // below carry nothing from another field.
            Bytes scratch = patch.expected;
            const std::string text = effective_option_value(p, s, patch.feature, f.option);
            if (!encode_value(text, f.addend, f.encoding, scratch, f.offset)) {
                errors.push_back(owner + ": could not encode sparse field option " + f.option);
                return false;
            }
            // A LUI/ORI pair is split into its two immediates, so the opcode and register bytes
            // between them never become part of the write. A field at offset 8 gives two-byte
            // parts at 8 and 12, and a half that already matches the guard is dropped.
            const bool mips = f.encoding == ModValueEncoding::mips_lui_ori_u32;
            const uint64_t width = mips ? 2 : value_encoding_width(f.encoding);
            for (uint64_t at : mips ? std::vector<uint64_t>{f.offset, f.offset + 4} : std::vector<uint64_t>{f.offset}) {
                Bytes part = slice(scratch, at, width);
                if (differs(patch.expected, at, part)) w.fields.push_back({at, std::move(part)});
            }
        }
        // Manifest order is not enough even for ascending fields, since a LUI/ORI field at 0
        // yields parts at 0 and 4, and a following u8 field at 2 belongs between them.
        std::stable_sort(w.fields.begin(), w.fields.end(),
                         [](const auto &a, const auto &b) { return a.offset < b.offset; });
        // When every field matched the guard there is nothing to write, which is no error.
        return !w.fields.empty();
    }
    // A literal replacement is passed on as it is, even when it equals the guard.
    if (patch.replace_option.empty()) {
        w.bytes = patch.replace;
        return true;
    }
    const std::string text = effective_option_value(p, s, patch.feature, patch.replace_option);
    const ModOption *option = find_option(p, patch.feature, patch.replace_option);
    // The texts are compared before anything is encoded, so a default value produces neither a
    // write nor an encoding error here.
    if (patch.omit_when_default && option && text == option->default_value) return false;
    // Starting from the guard keeps the bytes around the encoded value as they were.
    w.bytes = patch.expected;
    if (!encode_value(text, patch.addend, patch.encoding, w.bytes, patch.replace_offset)) {
        errors.push_back(owner + ": could not encode replace_from option " + patch.replace_option);
        return false;
    }
    // A result equal to the guard is normally dropped. With omit_when_default it is kept: for a u8
    // guard of 05, default "3" and chosen value "5", the write stays in the plan although it
    // changes no byte.
    return w.bytes != patch.expected || patch.omit_when_default;
}

void add_overlay(const ModPackage &p, const ModOverlay &o, ModResolution &plan)
{
    const std::string owner = p.id + "/" + o.feature;
    // The location is checked before the file is opened, so a path outside the package is refused
    // without being read.
    if (!path_inside(o.path, p.directory)) {
        plan.errors.push_back(owner + ": overlay payload lies outside its package");
        return;
    }
    Bytes payload;
    std::string error;
    if (!read_file_inside(p.directory, o.path, payload, &error)) {
        plan.errors.push_back(owner + ": " + error);
        return;
    }
    const std::string_view view(reinterpret_cast<const char *>(payload.data()), payload.size());
    // Digest and length are taken from the bytes in memory, and those same bytes move into the
    // plan. A change to the file after this point cannot reach the overlay.
    if (fingerprint_text(view) != o.sha256 || payload.size() != o.size) {
        plan.errors.push_back(owner + ": overlay payload changed after installation");
        return;
    }
    plan.overlays.push_back({o.target, o.offset, std::move(payload), o.sha256, o.expected_sha256, p.id, o.feature});
}

void add_resource(const ModPackage &p, const ModSelection &s, const ModResource &r, ModResolution &plan)
{
    const std::string owner = p.id + "/" + r.feature;
    const fs::path path = effective_resource_path(p, s, r.feature, r.id);
    // An empty path means neither a selection nor a usable default. An optional resource is then
    // skipped silently, while a required one makes the plan fail.
    if (path.empty()) {
        if (r.required) plan.errors.push_back(owner + ": required resource not selected: " + r.id);
        return;
    }
    ModResolution::Resource resource{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
    // Without a digest the resource enters the plan as a path with null media, and its content is
    // not checked here. With one, a failed load keeps the resource out of the plan.
    if (!r.sha256.empty()) {
        std::string error;
        if (!load_mod_media(path, r.format, static_cast<uint64_t>(r.size), r.sha256, resource.media, &error)) {
            plan.errors.push_back(owner + ": " + r.id + ": " + error);
            return;
        }
    }
    plan.resources.push_back(std::move(resource));
}

} // namespace

void contribute_package(const ModPackage &p, const ModSelection &s,
                        const std::map<std::string, const ModPackage *> &active,
                        const std::map<std::string, ModSelection> &selections, ModResolution &plan, bool skip_prepared)
{
    if (p.resolver == "declarative") {
        // Derived discs belong to legacy packages and hang on the package-wide switch, not on a
        // feature selection. Their conditions are matched under the feature id "legacy".
        if (!p.features.empty() && p.features.front().legacy && s.enabled) {
            for (const ModDerivedDisc &d : p.derived_discs) {
                if (!conditions_match(p, s, "legacy", d.conditions)) continue;
                if (!path_inside(d.patch, p.directory)) {
                    plan.errors.push_back(p.id + "/legacy: derived disc patch lies outside its package");
                    continue;
                }
                // Just the path and the recorded digests are handed on; unlike an overlay payload,
                // the patch file is not read at this step.
                plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, static_cast<uint64_t>(d.output_size),
                                              d.output_sha256, p.id});
            }
        }
        const auto patches = applicable_in_order(p.patches, [&](const ModPatch &patch) {
            return applies(p, s, patch.feature, patch.conditions) && when_integer_holds(p, s, patch);
        });
        for (const ModPatch *patch : patches) {
            ModResolution::Write w;
            if (patch_write(p, s, *patch, w, plan.errors)) plan.writes.push_back(std::move(w));
        }
    } else {
        // The first eight characters of the resolver text are a prefix; the rest is the key into
        // the table of built-in resolvers.
        const auto resolver = builtin_resolvers().find(p.resolver.substr(8));
        if (resolver != builtin_resolvers().end()) {
            const ModBuiltinResolverContext context{active, selections};
            // The resolver appends to the plan's writes and errors directly. The general sentence
            // is added only when the error list is empty, as one error is enough to make the plan
            // fail.
            if (!resolver->second(p, s, context, plan.writes, plan.errors) && plan.errors.empty())
                plan.errors.push_back(p.id + ": built-in resolver failed");
        }
    }

    // From here on both kinds of resolver share the same path: overlays, plug-ins and resources
    // come from the manifest either way.
    const auto overlays = applicable_in_order(p.overlays, [&](const ModOverlay &o) {
        return applies(p, s, o.feature, o.conditions) && when_feature_holds(o, active, selections);
    });
    for (const ModOverlay *o : overlays) add_overlay(p, *o, plan);

    const auto plugins =
        applicable_in_order(p.plugins, [&](const ModPlugin &x) { return applies(p, s, x.feature, x.conditions); });
    for (const ModPlugin *x : plugins) {
        if (mod_plugin_registered(x->id))
            plan.plugins.push_back({x->id, p.id, x->feature, x->netplay_local_view, x->netplay_input,
                                    x->netplay_host_output});
        else
            plan.errors.push_back(p.id + "/" + x->feature + ": trusted plugin is unavailable: " + x->id);
    }

    // Resources have no order or conditions of their own: they follow the manifest and depend on
    // their feature alone. Those marked input_only never enter the plan.
    for (const ModResource &r : p.resources) {
        if (r.input_only || (skip_prepared && !p.prepare.empty())) continue;
        if (feature_on(p, s, r.feature)) add_resource(p, s, r, plan);
    }
}

} // namespace VandorielV4
