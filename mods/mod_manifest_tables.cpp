// The manifest tables after the options: [[resource]], [[constraint]], [[requirement]], [[patch]],
// [[overlay]], [[plugin]] and [[derived_disc]], read in that order by the manifest reader
// (mod_manifest.cpp), each failure thrown with its message.

#include "mods/mod_manifest_read.h"
#include "mods/mod_text.h"
#include "mods/mod_values.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace VandorielV4::mod_manifest {

namespace {

constexpr int64_t kMaxVerifiedMediaBytes = 536870912; // 512 MiB

// Giving either identity key, or a disc or ROM format, is enough to count. read_resource then
// requires both keys, so a plain file with only a size fails for want of a hash, and a psx-disc
// cannot leave its identity out.
bool is_verified_media(const toml::value &e, const std::string &format)
{
    return lookup(e, "size") || lookup(e, "sha256") || format == "psx-disc" || format == "n64-rom";
}

// The resource is filled step by step and joins the package only after the last check. Most keys
// are lenient, so a value of the wrong type behaves like an absent one; the owner, id, label and
// the identity of verified media are strict.
void read_resource(const toml::value &e, ModPackage &p, bool feature_style)
{
    ModResource r;
    r.feature = entry_feature(e, feature_style);
    r.id = req_string(e, "id");
    r.label = req_string(e, "label");
    r.description = lenient_string(e, "description", "");
    r.file_patterns = lenient_string(e, "file_patterns", "");
    r.file_description = lenient_string(e, "file_description", "");
    r.format = lenient_string(e, "format", "file");
    r.required = lenient_bool(e, "required", false);
    if (is_verified_media(e, r.format)) {
        if (p.format_version < 8) fail("verified media requires format_version 8");
        r.size = req_int(e, "size");
        r.sha256 = req_string(e, "sha256");
        // Folders are not in this list: a resource with a size or hash is a single file, a disc or
        // a ROM. The size limit is inclusive, so exactly 536870912 bytes still passes.
        const bool format_ok = r.format == "file" || r.format == "psx-disc" || r.format == "n64-rom";
        if (r.size < 1 || r.size > kMaxVerifiedMediaBytes || !valid_sha256_text(r.sha256) || !format_ok)
            fail("invalid verified media identity or format");
    }
    r.shared_source = lenient_string(e, "shared_source", "");
    r.input_only = lenient_bool(e, "input_only", false);
    r.hidden = lenient_bool(e, "hidden", false);
    r.default_path = lenient_string(e, "default", "");
    // Only the form of the path is checked here, not whether anything exists there. A non-empty
    // hash means the verified branch above was taken, so verified media, input-only and shared
    // resources cannot have a default.
    if (!r.default_path.empty()) {
        const bool plain = r.format == "file" || r.format == "directory" || r.format == "folder";
        if (!safe_archive_name(r.default_path) || !r.sha256.empty() || r.input_only || !r.shared_source.empty() ||
            !plain)
            fail("resource default must be a safe package-relative file or folder");
    }
    // Only values in effect raise the version: hidden = false passes in an older package, hidden =
    // true needs version 9.
    if (r.input_only || r.hidden || !r.shared_source.empty()) {
        if (p.format_version < 9) fail("source bindings require format_version 9");
        // The rules form a chain: a shared source must be input-only, and an input-only resource
        // needs the package's prepare id, which read_header has already checked.
        if (!r.shared_source.empty() && (!r.input_only || !valid_identifier(r.shared_source)))
            fail("shared_source requires an input resource and valid id");
        if (r.input_only && p.prepare.empty()) fail("source inputs require a trusted preparer");
    }
    if (!find_feature(p, r.feature)) fail("resource references unknown feature");
    // Resource ids are unique per feature, so two features may each have a resource with the same
    // id.
    if (!valid_identifier(r.id) || find_resource(p, r.feature, r.id)) fail("invalid or duplicate resource id");
    if (r.label.empty()) fail("resource label is empty");
    // "folder" and "directory" are both accepted and stored as written, so code that tests the
    // format has to know both words. This is also the only format check for resources that are not
    // verified media.
    static const char *const kFormats[] = {"file", "folder", "directory", "psx-disc", "n64-rom"};
    if (std::none_of(std::begin(kFormats), std::end(kFormats), [&](const char *f) { return r.format == f; }))
        fail("unsupported resource format");
    p.resources.push_back(std::move(r));
}

// c.feature must be set by the caller, since it limits which options may be named. The constraint
// is passed to the final check separately because it is not in p yet.
void read_ordered_integer(const toml::value &e, const ModPackage &p, ModConstraint &c)
{
    c.kind = ModConstraintKind::ordered_integer;
    const std::string direction = req_string(e, "direction");
    for (const toml::value &o : toml::find(e, "options").as_array()) c.options.push_back(toml::get<std::string>(o));
    if (direction == "nondecreasing") c.direction = ModConstraintDirection::nondecreasing;
    else if (direction == "nonincreasing") c.direction = ModConstraintDirection::nonincreasing;
    else fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (c.options.size() < 2) fail("ordered_integer requires at least two options");
    // The duplicate search covers only the names before i: in a, b, a the third entry finds the
    // first. For i = 0 the range is empty.
    for (size_t i = 0; i < c.options.size(); ++i) {
        const ModOption *o = find_option(p, c.feature, c.options[i]);
        if (!o || o->type != ModOptionType::integer) fail("ordered_integer must reference same-feature integer options");
        if (std::find(c.options.begin(), c.options.begin() + static_cast<std::ptrdiff_t>(i), c.options[i]) !=
            c.options.begin() + static_cast<std::ptrdiff_t>(i))
            fail("ordered_integer contains a duplicate option");
    }
    // The defaults must satisfy the constraint already.
    const ModValueSource defaults = [&](const std::string &option) {
        const ModOption *o = find_option(p, c.feature, option);
        return o ? o->default_value : std::string();
    };
    // The loop above has proved that each listed option exists, so the lookup by name finds a
    // default for each. The reason returned in why becomes part of the message.
    std::string why;
    if (!constraint_satisfied(p, c, defaults, &why)) fail("constraint defaults are invalid: " + why);
}

// This kind links two features of the same package; a link to another package belongs in a
// [[requirement]]. It needs version 4, one more than constraints in general.
void read_requires_feature(const toml::value &e, const ModPackage &p, ModConstraint &c)
{
    c.kind = ModConstraintKind::requires_feature;
    if (p.format_version < 4) fail("requires_feature constraints require format_version 4");
    c.requires_feature = req_string(e, "requires_feature");
    if (!find_feature(p, c.requires_feature)) fail("requires_feature references unknown feature");
    // A value of another type reads as empty, so requires_value = 3 beside an option fails as
    // incomplete; "3" in quotes is needed.
    c.requires_option = lenient_string(e, "requires_option", "");
    c.requires_value = lenient_string(e, "requires_value", "");
    if (c.requires_option.empty() != c.requires_value.empty())
        fail("requires_feature option constraint requires both requires_option and requires_value");
    if (!c.requires_option.empty()) {
        // The option is looked up in the feature being required, not in the one that owns the
        // constraint.
        const ModOption *o = find_option(p, c.requires_feature, c.requires_option);
        if (!o) fail("requires_feature references unknown option");
        if (!valid_option_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
    }
}

// The option a "replace_from" or a dynamic field names must be an integer option of the patch's
// feature; null otherwise.
const ModOption *integer_option(const ModPackage &p, const std::string &feature, const std::string &option)
{
    // An unknown option and one of another type both give null, so callers report them with one
    // message.
    const ModOption *o = find_option(p, feature, option);
    return o && o->type == ModOptionType::integer ? o : nullptr;
}

// An option's range moved by an addend fits an encoding: both ends representable, the low end not
// negative and the high end not above the encoding's largest value.
bool fits_encoding(const ModOption &o, int64_t addend, ModValueEncoding encoding)
{
    // For an encoding whose largest value is 255, a range of 0 to 250 with addend 5 gives 5 to 255
    // and fits; addend 6 gives 256 and does not. The builtins catch signed overflow, which would
    // be undefined. The cast of hi is sound because options are read with min <= max, so lo >= 0
    // makes hi non-negative too.
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
    return lo >= 0 && static_cast<uint64_t>(hi) <= value_encoding_max(encoding);
}

// Whether [offset, offset + width) lies inside a guard of `size` bytes.
bool inside_guard(uint64_t offset, uint64_t width, uint64_t size)
{
    // Subtracting after the first test avoids a sum that could wrap for a huge offset. With size 8
    // and offset 6, width 2 fits and width 4 does not.
    return offset <= size && size - offset >= width;
}

// This describes a single value computed from an option and placed inside the guard. It relies on
// read_patch having already set the feature, target, address and expected bytes, which the checks
// below measure against.
void read_replace_from(const toml::value &e, const ModPackage &p, ModPatch &patch)
{
    if (p.format_version < 2) fail("replace_from requires format_version 2");
    const toml::value &rf = toml::find(e, "replace_from");
    only_keys(rf, {"option", "offset", "addend", "encoding", "omit_when_default"}, "replace_from has unknown field: ");
    patch.replace_option = req_string(rf, "option");
    const std::string encoding = req_string(rf, "encoding");
    // The offset counts from the start of the expected bytes. An absent or non-integer value means
    // 0.
    const int64_t offset = lenient_int(rf, "offset", 0);
    if (offset < 0) fail("replace_from offset must not be negative");
    patch.replace_offset = static_cast<uint64_t>(offset);
    patch.addend = lenient_int(rf, "addend", 0);
    patch.omit_when_default = lenient_bool(rf, "omit_when_default", false);
    if (!parse_value_encoding(encoding, patch.encoding)) fail("replace_from encoding is unsupported");
    const bool mips = patch.encoding == ModValueEncoding::mips_lui_ori_u32;
    // The general check above needs version 2; these two features need version 3 on top of it.
    if ((mips || patch.omit_when_default) && p.format_version < 3)
        fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption *o = integer_option(p, patch.feature, patch.replace_option);
    if (!o) fail("replace_from must reference a same-feature integer option");
    // The value may be narrower than the guard: in four expected bytes, a two-byte value fits at
    // offset 2 but not at 3.
    if (!inside_guard(patch.replace_offset, value_encoding_width(patch.encoding), patch.expected.size()))
        fail("replace_from value exceeds expected byte range");
    // Both ends of the option's range are tested now, so each value between them can be encoded
    // whichever one the user selects.
    if (!fits_encoding(*o, patch.addend, patch.encoding)) fail("replace_from option range/addend does not fit encoding");
    if (mips) {
        // LUI loads the upper 16 bits of a register and ORI fills in the lower 16, so 0x80123456
        // is carried as 0x8012 and 0x3456 in two 4-byte instructions. The size test must come
        // before linked_lui_ori_pair, which gets only a pointer and no length.
        if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.addend != 0 ||
            patch.replace_offset != 0 || patch.address % 4 != 0)
            fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
                 "without an addend");
        if (!linked_lui_ori_pair(patch.expected.data()))
            fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// A run of bytes that a sparse field writes, from start up to but not including start + length,
// counted from the patch's first expected byte.
struct RelativeRange {
    uint64_t start;
    uint64_t length;
};

// Checks one field against the guard and against the ranges of the fields before it, then adds its
// own ranges to taken. The fields of a patch must therefore be read with the same vector.
void read_field(const toml::value &f, const ModPackage &p, const ModPatch &patch, std::vector<RelativeRange> &taken,
                ModPatchField &field)
{
    only_keys(f, {"offset", "option", "addend", "replace", "encoding"}, "sparse patch field has unknown field: ");
    // Without the key, the offset keeps the value a new ModPatchField starts with.
    if (const toml::value *offset = lookup(f, "offset")) {
        const int64_t v = toml::get<int64_t>(*offset);
        if (v < 0) fail("sparse patch field offset must not be negative");
        field.offset = static_cast<uint64_t>(v);
    }
    const bool literal = lookup(f, "replace") != nullptr;
    const bool dynamic = lookup(f, "option") || lookup(f, "encoding") || lookup(f, "addend");
    // Equal flags mean both forms or neither. An addend alone already counts as the dynamic form,
    // so replace together with addend is refused.
    if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
    uint64_t width = 0;
    std::vector<RelativeRange> ranges;
    if (dynamic) {
        if (!lookup(f, "option") || !lookup(f, "encoding")) fail("sparse dynamic field requires option and encoding");
        field.option = req_string(f, "option");
        const std::string encoding = req_string(f, "encoding");
        field.addend = lenient_int(f, "addend", 0);
        if (!parse_value_encoding(encoding, field.encoding)) fail("sparse dynamic field encoding is unsupported");
        const ModOption *o = integer_option(p, patch.feature, field.option);
        if (!o) fail("sparse dynamic field must reference a same-feature integer option");
        if (!fits_encoding(*o, field.addend, field.encoding))
            fail("sparse dynamic field option range/addend does not fit encoding");
        // The width drives the bounds check below. For a LUI/ORI pair the ranges are set
        // separately, because the bytes written are not one continuous run.
        width = value_encoding_width(field.encoding);
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The order of these tests matters: inside_guard must confirm that the full 8 bytes
            // exist before the pointer into expected is handed on. Alignment is tested on the
            // final guest address, so a field offset of 2 is fine if the patch address itself is 2
            // past a word.
            const bool ok = field.addend == 0 && patch.target == ModPatchTarget::main_exe &&
                            (patch.address + field.offset) % 4 == 0 &&
                            inside_guard(field.offset, 8, patch.expected.size()) &&
                            linked_lui_ori_pair(patch.expected.data() + field.offset);
            if (!ok) fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
            // Only the two immediates are written; the opcode and register bytes stay guarded.
            ranges = {{field.offset, 2}, {field.offset + 4, 2}};
        }
    } else {
        // A literal field sets its own width: two bytes of hex occupy two bytes of the guard.
        if (!parse_hex_bytes(toml::find<std::string>(f, "replace"), field.replace) || field.replace.empty())
            fail("sparse patch literal field must be non-empty hex");
        width = field.replace.size();
    }
    if (!inside_guard(field.offset, width, patch.expected.size())) fail("sparse patch field exceeds expected guard");
    // Still empty means an ordinary field, which covers its whole width. A pair at offset 4 has
    // already recorded bytes 4 to 5 and 8 to 9 instead.
    if (ranges.empty()) ranges = {{field.offset, width}};
    // Ranges that only touch are allowed: bytes 0-1 and 2-3 pass, 0-1 and 1-2 overlap. The sums
    // cannot wrap because each range has passed inside_guard. Without this rule the result would
    // depend on the order in which fields are written.
    for (const RelativeRange &a : ranges)
        for (const RelativeRange &b : taken)
            if (a.start < b.start + b.length && b.start < a.start + a.length) fail("sparse patch fields overlap");
    taken.insert(taken.end(), ranges.begin(), ranges.end());
}

// The taken ranges last for one patch only, so overlaps between two separate patches are not
// looked for here.
void read_fields(const toml::value &e, const ModPackage &p, ModPatch &patch)
{
    if (p.format_version < 4) fail("sparse patch fields require format_version 4");
    const toml::array &fields = toml::find(e, "fields").as_array();
    if (fields.empty()) fail("sparse patch fields must not be empty");
    std::vector<RelativeRange> taken;
    for (const toml::value &f : fields) {
        ModPatchField field;
        read_field(f, p, patch, taken, field);
        patch.fields.push_back(std::move(field));
    }
}

// Adds a comparison with an integer option to the patch. Without the key the function returns
// early and has_when_integer is left alone; it is set last, once the option, operator and value
// have all been accepted.
void read_when_integer(const toml::value &e, const ModPackage &p, ModPatch &patch)
{
    const toml::value *wi = lookup(e, "when_integer");
    if (!wi) return;
    if (p.format_version < 4) fail("when_integer requires format_version 4");
    only_keys(*wi, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.when_integer_option = req_string(*wi, "option");
    if (!parse_integer_predicate_op(req_string(*wi, "op"), patch.when_integer_op))
        fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = req_int(*wi, "value");
    const ModOption *o = integer_option(p, patch.feature, patch.when_integer_option);
    if (!o) fail("when_integer must reference a same-feature integer option");
    const int64_t v = patch.when_integer_value;
    if (v < o->min || v > o->max) fail("when_integer value is outside option bounds");
    // Equality needs a value the option can actually take, while an ordering only needs one within
    // bounds. With min 0 and step 5, eq 7 is refused because it could never be selected, but lt 7
    // usefully separates 5 from 10.
    if (patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne) {
        const bool on_grid = o->step > 0 && (static_cast<uint64_t>(v) - static_cast<uint64_t>(o->min)) %
                                                    static_cast<uint64_t>(o->step) ==
                                                0;
        if (!on_grid) fail("when_integer equality value is not selectable");
    }
    patch.has_when_integer = true;
}

// Checking the expected range covers the writes too: a replacement has the same length, and option
// values and sparse fields lie inside the guard.
void check_patch_location(const ModPatch &patch)
{
    const uint64_t size = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        // Four bytes at 0xFFFFFFFC end exactly at the limit and pass; five do not. The address is
        // tested first so that the subtraction cannot wrap.
        constexpr uint64_t kSpace = 1ull << 32;
        if (patch.address >= kSpace || size > kSpace - patch.address)
            fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    // A raw CD sector has 2352 bytes, its user data 2048, and the offset counts in the unit of the
    // target. For disc_user at 4090 the position in the sector is 2042, so 6 bytes end at 2048 and
    // pass, while 7 fail.
    const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
    if (patch.address % sector + size > sector) fail("disc patch may not cross a sector boundary");
    // The quotient is the sector index, which has to fit in 32 bits.
    if (patch.address / sector >= (1ull << 32)) fail("disc patch LBA exceeds runtime index range");
}

// Target, address and expected bytes are read first because each of the three ways to give new
// bytes is checked against them. The patch joins the package only after its location and
// conditions have passed as well.
void read_patch(const toml::value &e, ModPackage &p, bool feature_style, int64_t index)
{
    ModPatch patch;
    patch.feature = entry_feature(e, feature_style);
    if (!find_feature(p, patch.feature)) fail("patch references unknown feature");
    const std::string target = req_string(e, "target");
    if (target == "main_exe") {
        const int64_t address = req_int(e, "address");
        if (address < 0) fail("patch address is negative");
        patch.target = ModPatchTarget::main_exe;
        patch.address = static_cast<uint64_t>(address);
    } else if (target == "disc_raw" || target == "disc_user") {
        const int64_t offset = req_int(e, "offset");
        if (offset < 0) fail("patch offset is negative");
        patch.target = target == "disc_raw" ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
        patch.address = static_cast<uint64_t>(offset);
    } else {
        fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    // The guard is mandatory for disc patches as well as executable ones, and its length limits
    // what the patch may write.
    if (!parse_hex_bytes(req_string(e, "expected"), patch.expected) || patch.expected.empty())
        fail("patch expected must be non-empty hex");
    // The keys are counted by presence, whatever their type, so giving two of them is an error and
    // neither takes precedence.
    const int writers = (lookup(e, "replace") ? 1 : 0) + (lookup(e, "replace_from") ? 1 : 0) + (lookup(e, "fields") ? 1 : 0);
    if (writers != 1) fail("patch requires exactly one of replace, replace_from, or fields");
    if (lookup(e, "replace")) {
        if (!parse_hex_bytes(req_string(e, "replace"), patch.replace) || patch.replace.size() != patch.expected.size())
            fail("patch expected/replace must be equal-length non-empty hex");
    } else if (lookup(e, "replace_from")) {
        read_replace_from(e, p, patch);
    } else {
        read_fields(e, p, patch);
    }
    check_patch_location(patch);
    // Without an order the entry's position in the array is used, counted from 0: the third patch
    // gets 2, even if the ones before it set their own order.
    patch.order = lenient_int(e, "order", index);
    read_conditions(e, p.options, patch.feature, patch.conditions, "patch");
    // Only the first pair goes into the single-pair members; the full set stays in conditions.
    // Code that reads just when_option and when_value misses the further pairs.
    if (!patch.conditions.empty()) {
        patch.when_option = patch.conditions.begin()->first;
        patch.when_value = patch.conditions.begin()->second;
    }
    read_when_integer(e, p, patch);
    p.patches.push_back(std::move(patch));
}

// The feature is always named explicitly, since read_overlays turns legacy packages away before
// calling this.
void read_overlay(const toml::value &e, ModPackage &p, int64_t index)
{
    ModOverlay o;
    o.feature = req_string(e, "feature");
    if (!find_feature(p, o.feature)) fail("overlay references unknown feature");
    const std::string target = req_string(e, "target");
    if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
    else fail("overlay target must be disc_raw or disc_user");
    const int64_t offset = req_int(e, "offset");
    if (offset < 0) fail("overlay offset is negative");
    o.offset = static_cast<uint64_t>(offset);
    const std::string file = req_string(e, "file");
    if (!safe_archive_name(file)) fail("overlay file path is unsafe");
    // The joined path is relative to the manifest's folder. The name check rejects unsuitable text
    // first; the read below then checks where the path really leads.
    o.path = p.directory / file;
    o.sha256 = req_string(e, "sha256");
    // This optional second hash is checked only for its form; nothing is compared with it while
    // the manifest is read.
    o.expected_sha256 = opt_string(e, "expected_sha256", "");
    if (!valid_sha256_text(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256_text(o.expected_sha256)))
        fail("overlay hashes must be lowercase SHA-256");
    std::vector<uint8_t> payload;
    std::string read_error;
    // The payload is read where its name leads once links are followed, and only inside the package.
    if (!read_file_inside(p.directory, o.path, payload, &read_error)) fail(read_error);
    if (payload.empty()) fail("overlay payload is empty");
    // The hashes are compared as text, so an uppercase digest would never match; this is why the
    // form check insists on lowercase. The view refers to the payload directly and makes no second
    // copy.
    if (fingerprint_text(std::string_view(reinterpret_cast<const char *>(payload.data()), payload.size())) != o.sha256)
        fail("overlay payload checksum failed");
    // Only the path, size and hash are kept; the payload itself is released when this function
    // returns.
    o.size = payload.size();
    // Ensures that offset + size can be computed later without wrapping. Overlays, unlike patches,
    // may span sectors.
    if (o.offset > std::numeric_limits<uint64_t>::max() - o.size) fail("overlay range overflows");
    o.order = lenient_int(e, "order", index);
    read_conditions(e, p.options, o.feature, o.conditions, "overlay");
    // The condition names a feature by package and id, possibly in another package, so only the
    // form of the ids can be checked here. All three keys are required, including enabled.
    if (const toml::value *wf = lookup(e, "when_feature")) {
        if (p.format_version < 4) fail("overlay when_feature requires format_version 4");
        only_keys(*wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
        o.when_feature_package = req_string(*wf, "package");
        o.when_feature_id = req_string(*wf, "feature");
        o.when_feature_enabled = req_bool(*wf, "enabled");
        if (!valid_identifier(o.when_feature_package) || !valid_identifier(o.when_feature_id))
            fail("overlay when_feature references an invalid id");
        o.has_when_feature = true;
    }
    p.overlays.push_back(std::move(o));
}

} // namespace

// The version gate applies as soon as the key is present, even with an empty array.
void read_resources(const toml::value &doc, ModPackage &p, bool feature_style)
{
    const toml::array *entries = opt_array(doc, "resource");
    if (!entries) return;
    if (p.format_version < 5) fail("resources require format_version 5");
    for (const toml::value &e : *entries) read_resource(e, p, feature_style);
}

// There is no feature_style here: each constraint must name its feature, so a legacy package has
// to write feature = "legacy".
void read_constraints(const toml::value &doc, ModPackage &p)
{
    const toml::array *entries = opt_array(doc, "constraint");
    if (!entries) return;
    if (p.format_version < 3) fail("constraints require format_version 3");
    for (const toml::value &e : *entries) {
        ModConstraint c;
        c.feature = req_string(e, "feature");
        const std::string kind = req_string(e, "kind");
        if (!find_feature(p, c.feature)) fail("constraint references unknown feature");
        if (kind == "ordered_integer") read_ordered_integer(e, p, c);
        else if (kind == "requires_feature") read_requires_feature(e, p, c);
        else fail("unknown constraint kind");
        p.constraints.push_back(std::move(c));
    }
}

// A requirement ties a feature to one in another package. That package is not looked up here, so
// only the form of its ids is checked.
void read_requirements(const toml::value &doc, ModPackage &p, bool feature_style)
{
    const toml::array *entries = opt_array(doc, "requirement");
    if (!entries) return;
    if (!feature_style) fail("requirements require explicit [[feature]] ownership");
    if (p.format_version < 7) fail("requirements require format_version 7");
    for (const toml::value &e : *entries) {
        // The three condition keys must be on this list because read_conditions reads them from
        // the same table.
        only_keys(e, {"feature", "package", "requires_feature", "version", "when", "when_option", "when_value"},
                  "requirement has unknown field: ");
        ModFeatureRequirement r;
        r.feature = req_string(e, "feature");
        if (!find_feature(p, r.feature)) fail("requirement references unknown feature");
        r.package = req_string(e, "package");
        r.requires_feature = req_string(e, "requires_feature");
        // An absent version, or one of another type, becomes "*"; an explicit empty string is kept
        // and refused a few lines further down.
        r.version = lenient_string(e, "version", "*");
        if (!valid_identifier(r.package) || !valid_identifier(r.requires_feature))
            fail("requirement references an invalid id");
        if (r.package == p.id) fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) fail("requirement version is empty");
        read_conditions(e, p.options, r.feature, r.conditions, "requirement");
        p.requirements.push_back(std::move(r));
    }
}

// Patches have no version gate of their own; replace_from, fields and when_integer each check the
// version where they are read.
void read_patches(const toml::value &doc, ModPackage &p, bool feature_style)
{
    const toml::array *entries = opt_array(doc, "patch");
    if (!entries) return;
    int64_t index = 0;
    for (const toml::value &e : *entries) read_patch(e, p, feature_style, index++);
}

void read_overlays(const toml::value &doc, ModPackage &p, bool feature_style)
{
    if (const toml::array *entries = opt_array(doc, "overlay")) {
        if (!feature_style) fail("disc overlays require explicit [[feature]] ownership");
        int64_t index = 0;
        for (const toml::value &e : *entries) read_overlay(e, p, index++);
    }
    // An overlay's offset makes sense for one particular disc image only, so every target must pin
    // its disc by hash. The check looks at overlays actually read, so an empty array does not
    // demand the hashes.
    if (!p.overlays.empty())
        for (const ModTarget &t : p.targets)
            if (!valid_sha256_text(t.disc_sha256))
                fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void read_plugins(const toml::value &doc, ModPackage &p, bool feature_style)
{
    const toml::array *entries = opt_array(doc, "plugin");
    if (!entries) return;
    if (!feature_style) fail("plugins require explicit [[feature]] ownership");
    if (p.format_version < 5) fail("plugins require format_version 5");
    int64_t index = 0;
    for (const toml::value &e : *entries) {
        ModPlugin plugin;
        plugin.feature = req_string(e, "feature");
        if (!find_feature(p, plugin.feature)) fail("plugin references unknown feature");
        plugin.id = req_string(e, "id");
        if (!valid_identifier(plugin.id)) fail("invalid plugin id");
        // The counter advances whether or not order is given: for three plug-ins where only the
        // second sets 10, the orders are 0, 10 and 2.
        plugin.order = lenient_int(e, "order", index++);
        // One key selects at most one of the three flags, so a plug-in cannot combine them. Absent
        // or not a string, it leaves all three as they start.
        const std::string netplay = lenient_string(e, "netplay", "");
        if (netplay == "local_view") plugin.netplay_local_view = true;
        else if (netplay == "input") plugin.netplay_input = true;
        else if (netplay == "host_output") plugin.netplay_host_output = true;
        else if (!netplay.empty()) fail("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
        read_conditions(e, p.options, plugin.feature, plugin.conditions, "plugin");
        p.plugins.push_back(std::move(plugin));
    }
}

// Only legacy packages may use this table, the reverse of overlays and plug-ins, which need
// explicit features.
void read_derived_discs(const toml::value &doc, ModPackage &p, bool feature_style)
{
    const toml::array *entries = opt_array(doc, "derived_disc");
    if (!entries) return;
    if (feature_style) fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value &e : *entries) {
        ModDerivedDisc d;
        d.kind = lenient_string(e, "kind", "vcdiff");
        const std::string patch = req_string(e, "patch");
        d.patch_sha256 = req_string(e, "patch_sha256");
        d.output_size = req_int(e, "output_size");
        d.output_sha256 = req_string(e, "output_sha256");
        if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
        // Both hashes are checked for form only. The patch file is not read here, whereas an
        // overlay's payload is hashed while loading.
        if (!valid_sha256_text(d.patch_sha256) || !valid_sha256_text(d.output_sha256))
            fail("derived_disc hashes must be lowercase SHA-256");
        if (d.output_size <= 0) fail("derived_disc output_size must be positive");
        // The feature name can be fixed because feature-style packages were refused above.
        read_conditions(e, p.options, "legacy", d.conditions, "derived_disc");
        // As in read_patch, just the first pair is copied and conditions remains the complete set.
        if (!d.conditions.empty()) {
            d.when_option = d.conditions.begin()->first;
            d.when_value = d.conditions.begin()->second;
        }
        d.patch = p.directory / patch;
        // With the error code the test does not throw, so a path that is missing, a folder or
        // impossible to query ends in the same message.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
        p.derived_discs.push_back(std::move(d));
    }
}

} // namespace VandorielV4::mod_manifest
