// Features, options, values and constraints of a package, as the manifest reader, the selection
// editing, the effective selections and the plan resolver all see them.
//
// A feature is on for a package selection S: the implicit legacy feature when S.enabled; any other
// feature by its feature selection when that exists and was set explicitly, else by the manifest's
// `default_enabled`. The effective value of an option is the selection's value (the package-level
// values for the legacy feature), else the option's default, else "" for an unknown option.
// Pure functions: they change nothing but their out-arguments.
#pragma once

#include "mods/mod_package.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VandorielV4 {

const ModFeature *find_feature(const ModPackage &package, const std::string &feature);
const ModOption *find_option(const std::vector<ModOption> &options, const std::string &feature,
                             const std::string &option);
const ModOption *find_option(const ModPackage &package, const std::string &feature, const std::string &option);
const ModResource *find_resource(const ModPackage &package, const std::string &feature, const std::string &resource);

// Booleans "true"/"false"; a declared choice value; the canonical decimal form of an integer
// within [min, max] on the step grid from min.
bool valid_option_value(const ModOption &option, const std::string &value);

// Maps an option id to that option's current value text.
using ModValueSource = std::function<std::string(const std::string &option)>;

// An ordered_integer constraint over the values the source gives. Any other kind answers false
// and leaves `error` alone.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueSource &values,
                          std::string *error = nullptr);

// Hex bytes with '_' and white space ignored; an odd digit count or a non-digit answers false.
bool parse_hex_bytes(const std::string &text, std::vector<uint8_t> &out);
bool parse_value_encoding(const std::string &text, ModValueEncoding &out);
bool parse_integer_predicate_op(const std::string &text, ModIntegerPredicateOp &out);

// Bytes an encoding covers (1, 2, 4, 8) and the largest value it holds.
uint64_t value_encoding_width(ModValueEncoding encoding);
uint64_t value_encoding_max(ModValueEncoding encoding);

// Whether the 8 bytes at `bytes` are a LUI rN followed by an ORI rN, rN (N not 0), little-endian.
bool linked_lui_ori_pair(const uint8_t *bytes);

// The selection rules above.
bool feature_on(const ModFeature &feature, const ModSelection &selection);
bool feature_on(const ModPackage &package, const ModSelection &selection, const std::string &feature);
// The feature selection of a non-legacy feature of the package, or null.
const ModFeatureSelection *find_feature_selection(const ModPackage &package, const ModSelection &selection,
                                                  const std::string &feature);
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature, const std::string &option);
// The proposed value when all three proposals are given and name this feature and option;
// otherwise the effective value.
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature, const std::string &option,
                                     const std::string *proposed_feature = nullptr,
                                     const std::string *proposed_option = nullptr,
                                     const std::string *proposed_value = nullptr);
// True when every pair holds for the effective values of the feature's options.
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                      const ModConditions &conditions);

// A constraint binds only while its own feature is on. requires_feature: the required feature is
// on (and its named option holds the value); reasons "requires <name> to be enabled" and
// "requires <name> <option label> = <value>". ordered_integer: `constraint_satisfied` over the
// effective values. Any other kind: "unsupported constraint kind".
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error = nullptr);
// Every constraint in manifest order; the first that fails hands out its feature and reason.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string &failing_feature, std::string &message);

} // namespace VandorielV4
