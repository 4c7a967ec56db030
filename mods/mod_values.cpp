// Features, options, values and constraints of a package (see mod_values.h).

#include "mods/mod_values.h"

#include "mods/mod_text.h"

namespace VandorielV4 {

// Answers questions about a package's features, options and constraints by scanning its vectors
// and looking into a selection's maps; it keeps no state. The lookups return pointers into the
// caller's package or selection, so a result is good only while that object lives and its
// containers stay unchanged. Value texts pass through a chain: effective_option_value picks one,
// prospective_option_value may put a proposal in its place, and runtime_constraint_satisfied
// judges the outcome, using constraint_satisfied for ordered integers. The remaining functions
// turn manifest texts into bytes or enum values and describe how values are encoded.
const ModFeature *find_feature(const ModPackage &package, const std::string &feature)
{
    for (const ModFeature &f : package.features)
        if (f.id == feature) return &f;
    return nullptr;
}

// An option is identified by feature and id together, so two features may each have an option of
// the same id. If a pair occurs twice, the first one wins.
const ModOption *find_option(const std::vector<ModOption> &options, const std::string &feature,
                             const std::string &option)
{
    for (const ModOption &o : options)
        if (o.feature == feature && o.id == option) return &o;
    return nullptr;
}

const ModOption *find_option(const ModPackage &package, const std::string &feature, const std::string &option)
{
    return find_option(package.options, feature, option);
}

const ModResource *find_resource(const ModPackage &package, const std::string &feature, const std::string &resource)
{
    for (const ModResource &r : package.resources)
        if (r.feature == feature && r.id == resource) return &r;
    return nullptr;
}

// Compares the text exactly, without trimming or case folding: "True" is no boolean.
bool valid_option_value(const ModOption &option, const std::string &value)
{
    switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
        for (const ModChoice &c : option.choices)
            if (c.value == value) return true;
        return false;
    case ModOptionType::integer: {
        int64_t v = 0;
        if (!parse_canonical_int64(value, v)) return false;
        // These tests must precede the arithmetic below: a value under min would wrap to a huge
        // distance, and a step of 0 would divide by zero.
        if (v < option.min || v > option.max || option.step <= 0) return false;
        // v - min taken in unsigned arithmetic: exact for any v >= min, where the signed
        // difference could overflow (a range from near INT64_MIN to near INT64_MAX).
        const uint64_t distance = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
        // With min -5 and step 10, the value 15 has distance 20 and passes, while 12 has distance
        // 17 and fails.
        return distance % static_cast<uint64_t>(option.step) == 0;
    }
    }
    return false;
}

// Compares neighbouring pairs only, which is enough because the order is transitive. A list of
// fewer than two options is satisfied without asking for any value.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueSource &values,
                          std::string *error)
{
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    // Used for messages only; an id the package does not know is shown as it stands.
    auto display = [&](const std::string &id) {
        const ModOption *o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string &a_id = constraint.options[i - 1], &b_id = constraint.options[i];
        int64_t a = 0, b = 0;
        // An option in the middle of the list is asked for twice, once as b and once as a, so the
        // source should give the same text both times.
        if (!parse_canonical_int64(values(a_id), a) || !parse_canonical_int64(values(b_id), b)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModConstraintDirection::nondecreasing;
        // Equal neighbours pass in both directions. For nondecreasing, 3, 3, 5 holds, while 5, 3
        // fails at its first pair.
        if (up ? a > b : a < b) {
            if (error)
                *error = display(a_id) +
                         (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                         display(b_id);
            return false;
        }
    }
    return true;
}

// Separators are dropped before digits are paired, so one may even split a byte: "1_2 34" gives
// 0x12, 0x34. Empty or blank text succeeds with no bytes.
bool parse_hex_bytes(const std::string &text, std::vector<uint8_t> &out)
{
    std::string digits;
    for (char c : text) {
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        digits += c;
    }
    if (digits.size() % 2 != 0) return false;
    // Cleared only after the parity test: an odd digit count leaves the caller's bytes alone, but
    // a bad digit further on leaves those decoded before it. Use the result only when the answer
    // is true.
    out.clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Names must match exactly; an unknown one leaves `out` untouched.
bool parse_value_encoding(const std::string &text, ModValueEncoding &out)
{
    if (text == "u8") out = ModValueEncoding::u8;
    else if (text == "u16le") out = ModValueEncoding::u16le;
    else if (text == "u32le") out = ModValueEncoding::u32le;
    else if (text == "mips_lui_ori_u32") out = ModValueEncoding::mips_lui_ori_u32;
    else return false;
    return true;
}

bool parse_integer_predicate_op(const std::string &text, ModIntegerPredicateOp &out)
{
    // The position in this table is the enum's numeric value, so the enumerators must run from eq
    // = 0 to ge = 5 in this same order. Reordering one side alone would silently change what a
    // manifest's predicate means.
    static const char *const kNames[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (int i = 0; i < 6; ++i) {
        if (text == kNames[i]) {
            out = static_cast<ModIntegerPredicateOp>(i);
            return true;
        }
    }
    return false;
}

uint64_t value_encoding_width(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    // Two 4-byte instructions, although the value they carry has only 32 bits.
    case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

uint64_t value_encoding_max(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    // Covers u32le and the LUI/ORI pair, which both hold a full 32-bit value.
    default: return 0xFFFFFFFFu;
    }
}

// Reads eight bytes without a length, so the caller must have them. Example: 01 80 08 3C 34 12 08
// 35 gives the words 0x3C088001 and 0x35081234, both on register 8, which together load
// 0x80011234.
bool linked_lui_ori_pair(const uint8_t *b)
{
    // The top byte is widened to unsigned first, because a byte of 0x80 or more does not fit a
    // signed int once shifted by 24.
    const uint32_t w0 = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    const uint32_t w1 = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
    // The register LUI writes. Register 0 is refused below because it always reads as zero on
    // MIPS, so it could not carry the upper half to the ORI.
    const uint32_t r = w0 >> 16 & 31;
    return (w0 >> 26) == 0x0F && (w0 >> 21 & 31) == 0 && r != 0 && (w1 >> 26) == 0x0D && (w1 >> 21 & 31) == r &&
           (w1 >> 16 & 31) == r;
}

bool feature_on(const ModFeature &feature, const ModSelection &selection)
{
    if (feature.legacy) return selection.enabled;
    const auto it = selection.features.find(feature.id);
    // An entry may exist merely to hold option values; without enabled_explicit its enabled flag
    // is ignored and the manifest default applies.
    if (it != selection.features.end() && it->second.enabled_explicit) return it->second.enabled;
    return feature.default_enabled;
}

bool feature_on(const ModPackage &package, const ModSelection &selection, const std::string &feature)
{
    const ModFeature *f = find_feature(package, feature);
    // A feature the package does not have counts as off.
    return f && feature_on(*f, selection);
}

const ModFeatureSelection *find_feature_selection(const ModPackage &package, const ModSelection &selection,
                                                  const std::string &feature)
{
    const ModFeature *f = find_feature(package, feature);
    // The legacy feature keeps its state in the selection's own enabled and values fields, so it
    // has no entry to hand out.
    if (!f || f->legacy) return nullptr;
    const auto it = selection.features.find(feature);
    return it == selection.features.end() ? nullptr : &it->second;
}

std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature, const std::string &option)
{
    const ModOption *o = find_option(package, feature, option);
    // Stored values are not consulted for an option the package lacks, so leftovers in a selection
    // have no effect here.
    if (!o) return {};
    const ModFeature *f = find_feature(package, feature);
    const std::map<std::string, std::string> *values = nullptr;
    // Values are taken whether or not the feature is on, and without regard to enabled_explicit.
    if (f && f->legacy) values = &selection.values;
    else if (const auto it = selection.features.find(feature); it != selection.features.end())
        values = &it->second.values;
    if (values)
        if (const auto v = values->find(option); v != values->end()) return v->second;
    return o->default_value;
}

// Lets a caller see the value an option would have after an edit, without changing the selection.
// The proposal itself is not validated here.
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature, const std::string &option,
                                     const std::string *proposed_feature, const std::string *proposed_option,
                                     const std::string *proposed_value)
{
    if (proposed_feature && proposed_option && proposed_value && *proposed_feature == feature &&
        *proposed_option == option)
        return *proposed_value;
    return effective_option_value(package, selection, feature, option);
}

bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                      const ModConditions &conditions)
{
    // An empty list matches. Values are compared as text, and whether the feature is on plays no
    // part.
    for (const auto &[option, value] : conditions)
        if (effective_option_value(package, selection, feature, option) != value) return false;
    return true;
}

bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error)
{
    const ModFeature *own = find_feature(package, constraint.feature);
    // The constraint of an absent or switched-off feature holds, and `error` stays as it was.
    if (!own || !feature_on(*own, selection)) return true;
    if (constraint.kind == ModConstraintKind::ordered_integer) {
        const ModValueSource values = [&](const std::string &option) {
            // No proposal is passed, so this yields the effective value.
            return prospective_option_value(package, selection, constraint.feature, option);
        };
        return constraint_satisfied(package, constraint, values, error);
    }
    if (constraint.kind != ModConstraintKind::requires_feature) {
        if (error) *error = "unsupported constraint kind";
        return false;
    }
    const ModFeature *required = find_feature(package, constraint.requires_feature);
    const std::string name = required && !required->name.empty() ? required->name : constraint.requires_feature;
    if (required && feature_on(*required, selection)) {
        // Without a named option, it is enough that the required feature is on.
        if (constraint.requires_option.empty()) return true;
        const std::string value =
            prospective_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
        // Compared as text, so "01" would not meet a required "1".
        if (value == constraint.requires_value) return true;
        const ModOption *o = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string label = o && !o->label.empty() ? o->label : constraint.requires_option;
        if (error) *error = "requires " + name + " " + label + " = " + constraint.requires_value;
        return false;
    }
    if (error) *error = "requires " + name + " to be enabled";
    return false;
}

bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string &failing_feature, std::string &message)
{
    for (const ModConstraint &c : package.constraints) {
        // A fresh text for each constraint, copied out only on failure; on success both
        // out-arguments keep their former contents.
        std::string reason;
        if (!runtime_constraint_satisfied(package, selection, c, &reason)) {
            failing_feature = c.feature;
            message = reason;
            return false;
        }
    }
    return true;
}

} // namespace VandorielV4
