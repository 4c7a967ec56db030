// Option values, ordered-integer constraints, hex bytes, encodings and the selection rules that
// decide whether a feature is on and whether its constraints hold.

#include "mods/mod_values.h"

#include <gtest/gtest.h>

using namespace VandorielV4;

namespace {

// The three numbers are min, max and step, in that order. The default is text, because option
// values are stored and checked as text.
ModOption integer(const std::string &id, int64_t min, int64_t max, int64_t step, const std::string &def,
                  const std::string &feature = "main", const std::string &label = "")
{
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.type = ModOptionType::integer;
    o.min = min;
    o.max = max;
    o.step = step;
    o.default_value = def;
    return o;
}

ModFeature feature(const std::string &id, const std::string &name = "", bool on_by_default = false)
{
    ModFeature f;
    f.id = id;
    f.name = name;
    f.default_enabled = on_by_default;
    return f;
}

TEST(ModValues, ValidOptionValues)
{
    // Step 5 from 0 leaves 0, 5 and 10. "-5" would fit the step but lies below the minimum, 7 lies
    // between steps, and "05" and "+5" are not written canonically.
    const ModOption five = integer("n", 0, 10, 5, "0");
    for (const char *ok : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(five, ok)) << ok;
    for (const char *bad : {"05", "+5", "5 ", "7", "11", "-5", "", "5.0"}) EXPECT_FALSE(valid_option_value(five, bad)) << bad;

    // The whole signed range on a grid of 3 from INT64_MIN: the distance to INT64_MAX is 2^64 - 1.
    const ModOption wide = integer("w", INT64_MIN, INT64_MAX, 3, "0");
    // 2^64 - 1 is divisible by 3, so INT64_MAX is on the grid and the value one below it is not.
    // The distance does not fit a signed 64-bit integer; it has to be taken unsigned.
    EXPECT_TRUE(valid_option_value(wide, "9223372036854775807"));
    EXPECT_FALSE(valid_option_value(wide, "9223372036854775806"));
    EXPECT_TRUE(valid_option_value(wide, "-9223372036854775808"));
    // Even the minimum is refused with step 0. The case must be caught before any remainder is
    // taken, as a remainder by zero is undefined.
    EXPECT_FALSE(valid_option_value(integer("z", 0, 10, 0, "0"), "0")); // no step grid at all

    ModOption flag;
    flag.type = ModOptionType::boolean;
    EXPECT_TRUE(valid_option_value(flag, "true"));
    EXPECT_TRUE(valid_option_value(flag, "false"));
    EXPECT_FALSE(valid_option_value(flag, "True"));
    EXPECT_FALSE(valid_option_value(flag, "1"));

    ModOption choice;
    choice.type = ModOptionType::choice;
    // With no choices listed nothing is valid, not even the empty text.
    EXPECT_FALSE(valid_option_value(choice, ""));
    choice.choices = {{"low", "Low"}, {"high", "High"}};
    EXPECT_TRUE(valid_option_value(choice, "high"));
    // A choice is matched by its id, "high", not by its label, "High".
    EXPECT_FALSE(valid_option_value(choice, "High"));
}

TEST(ModValues, OrderedIntegerConstraints)
{
    ModPackage p;
    p.options = {integer("a", 0, 9, 1, "1", "main", "First"), integer("b", 0, 9, 1, "1", "main", ""),
                 integer("c", 0, 9, 1, "2", "main", "Third")};
    ModConstraint c;
    c.feature = "main";
    c.options = {"a", "b", "c"};
    // x and y have values here but no option in the package, for the message that falls back to
    // the id.
    std::map<std::string, std::string> values = {{"a", "1"}, {"b", "1"}, {"c", "2"}, {"x", "2"}, {"y", "1"}};
    // The map is captured by reference, so later changes to values are seen by the checks that
    // follow. An unknown id gives an empty text.
    const ModValueSource source = [&](const std::string &id) { return values[id]; };
    std::string error = "untouched";
    // 1 <= 1 <= 2: equal neighbours are in order, and without a direction set the order is
    // nondecreasing. A constraint that holds does not touch the error text.
    EXPECT_TRUE(constraint_satisfied(p, c, source, &error));
    EXPECT_EQ(error, "untouched");

    c.options = {"c", "a"};
    // c is 2 and a is 1, so 2 <= 1 fails. The message names the failing pair by label, in the
    // order listed.
    EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
    EXPECT_EQ(error, "Third must be less than or equal to First");
    // The same pair passes in the other direction, since 2 >= 1.
    c.direction = ModConstraintDirection::nonincreasing;
    EXPECT_TRUE(constraint_satisfied(p, c, source, &error));
    c.options = {"a", "c"};
    EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
    EXPECT_EQ(error, "First must be greater than or equal to Third");
    // An option that is not found shows its id.
    c.options = {"y", "x"};
    EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
    EXPECT_EQ(error, "y must be greater than or equal to x");

    values["b"] = "one";
    c.options = {"a", "b"};
    EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
    EXPECT_EQ(error, "constraint references a non-integer value");

    // This function judges ordered integers alone. Another kind gives false without a message, so
    // a caller cannot count on an error text after every failure.
    c.kind = ModConstraintKind::requires_feature;
    error = "untouched";
    EXPECT_FALSE(constraint_satisfied(p, c, source, &error));
    EXPECT_EQ(error, "untouched");
    c.kind = ModConstraintKind::ordered_integer;
    // A single option has no neighbour to compare with, so the constraint holds.
    c.options = {"a"};
    EXPECT_TRUE(constraint_satisfied(p, c, source, &error));
}

TEST(ModValues, HexBytesAndNameTables)
{
    std::vector<uint8_t> out = {9};
    // Spaces, underscores, tabs and line ends are skipped, even between digits, and both cases are
    // accepted.
    EXPECT_TRUE(parse_hex_bytes("DE AD_be\tef\n", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    out = {9};
    EXPECT_FALSE(parse_hex_bytes("abc", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{9})); // untouched on an odd count
    // Four characters pass the test for an even count, then the first pair "0x" fails. By then the
    // earlier content of out is gone, unlike with the odd count above.
    EXPECT_FALSE(parse_hex_bytes("0x12", out));
    EXPECT_TRUE(out.empty()); // the pairs before the bad one: none
    EXPECT_FALSE(parse_hex_bytes("12zz", out));
    // The bytes converted before the bad pair stay in out, so out is meaningful just when the
    // result is true.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12}));
    // Separators alone make zero digits, which is a valid, empty result.
    EXPECT_TRUE(parse_hex_bytes(" _ ", out));
    EXPECT_TRUE(out.empty());

    ModValueEncoding e = ModValueEncoding::u8;
    EXPECT_TRUE(parse_value_encoding("mips_lui_ori_u32", e));
    EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
    // An unknown name leaves the output at its earlier value, and names are case-sensitive.
    EXPECT_FALSE(parse_value_encoding("U8", e));
    EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
    ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
    EXPECT_TRUE(parse_integer_predicate_op("ge", op));
    EXPECT_EQ(op, ModIntegerPredicateOp::ge);
    EXPECT_FALSE(parse_integer_predicate_op("gte", op));
    EXPECT_EQ(op, ModIntegerPredicateOp::ge);
}

// A package with features main (off by default), base (on by default) and the constraint that main
// requires base.
ModPackage requiring_package()
{
    ModPackage p;
    // The third feature has no name, so that messages about it have to show its id.
    p.features = {feature("main", "Main"), feature("base", "Base layer", true), feature("unnamed")};
    ModOption mode;
    mode.feature = "base";
    mode.id = "mode";
    mode.label = "Mode";
    mode.type = ModOptionType::choice;
    mode.choices = {{"a", "A"}, {"b", "B"}};
    mode.default_value = "a";
    p.options = {mode};
    ModConstraint c;
    c.feature = "main";
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = "base";
    p.constraints = {c};
    return p;
}

TEST(ModValues, FeatureOnRuleAndEffectiveValues)
{
    ModPackage p = requiring_package();
    ModSelection s;
    // Nothing is selected yet, so the answers are the features' own defaults; an unknown feature
    // counts as off.
    EXPECT_FALSE(feature_on(p, s, "main"));
    EXPECT_TRUE(feature_on(p, s, "base"));
    EXPECT_FALSE(feature_on(p, s, "nope"));
    s.features["base"].enabled = false; // not explicit: the default still counts
    EXPECT_TRUE(feature_on(p, s, "base"));
    // The flag is what turns the stored false into a decision of its own. Without it, an entry
    // created merely to hold values would switch off a feature that is on by default.
    s.features["base"].enabled_explicit = true;
    EXPECT_FALSE(feature_on(p, s, "base"));

    EXPECT_EQ(effective_option_value(p, s, "base", "mode"), "a");
    s.features["base"].values["mode"] = "b";
    EXPECT_EQ(effective_option_value(p, s, "base", "mode"), "b");
    EXPECT_EQ(effective_option_value(p, s, "base", "nope"), "");
    s.features["base"].values["nope"] = "x"; // a value of no option counts for nothing
    EXPECT_EQ(effective_option_value(p, s, "base", "nope"), "");
    const std::string f = "base", o = "mode", v = "c", other = "main";
    // Asks what the value would be if the proposed one were set, without changing the selection.
    // The proposal counts when both feature and option match; for the feature "main" the stored
    // "b" is returned instead.
    EXPECT_EQ(prospective_option_value(p, s, "base", "mode", &f, &o, &v), "c");
    EXPECT_EQ(prospective_option_value(p, s, "base", "mode", &other, &o, &v), "b");
    // Conditions are compared with the effective value, now "b". An empty list matches.
    EXPECT_TRUE(conditions_match(p, s, "base", {{"mode", "b"}}));
    EXPECT_FALSE(conditions_match(p, s, "base", {{"mode", "a"}}));
    EXPECT_TRUE(conditions_match(p, s, "base", {}));

    // The legacy feature follows the package switch and its package-level values.
    ModPackage legacy;
    ModFeature lf = feature("legacy");
    lf.legacy = true;
    lf.default_enabled = true;
    legacy.features = {lf};
    ModOption lo = integer("n", 0, 9, 1, "4", "legacy");
    legacy.options = {lo};
    ModSelection ls;
    // This entry is a decoy. While the package switch is off, neither the explicit enabling nor
    // the default turns the legacy feature on, and the stored "8" is passed over for the default
    // "4".
    ls.features["legacy"].enabled = true;
    ls.features["legacy"].enabled_explicit = true;
    ls.features["legacy"].values["n"] = "8";
    EXPECT_FALSE(feature_on(legacy, ls, "legacy"));
    EXPECT_EQ(effective_option_value(legacy, ls, "legacy", "n"), "4");
    // The legacy feature reports no selection of its own, even though an entry with its id exists.
    EXPECT_EQ(find_feature_selection(legacy, ls, "legacy"), nullptr);
    // The package switch and the package-level value "7" now decide, and the "8" in the feature
    // entry still has no effect.
    ls.enabled = true;
    ls.values["n"] = "7";
    EXPECT_TRUE(feature_on(legacy, ls, "legacy"));
    EXPECT_EQ(effective_option_value(legacy, ls, "legacy", "n"), "7");
}

TEST(ModValues, RuntimeConstraints)
{
    ModPackage p = requiring_package();
    ModSelection s;
    std::string why;
    // main is off: its constraint binds nothing, whatever base does.
    s.features["base"] = {false, true, {}, {}};
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, p.constraints[0], &why));
    // The first two fields are enabled and enabled_explicit. With main on, its requirement
    // applies, and base has been switched off explicitly.
    s.features["main"] = {true, true, {}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[0], &why));
    EXPECT_EQ(why, "requires Base layer to be enabled");
    s.features["base"].enabled = true;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, p.constraints[0], &why));

    // A copy of the base requirement, narrowed to one option value. Base is on at this point, so
    // the failure comes from mode still having its default "a".
    ModConstraint with_option = p.constraints[0];
    with_option.requires_option = "mode";
    with_option.requires_value = "b";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, with_option, &why));
    EXPECT_EQ(why, "requires Base layer Mode = b");
    s.features["base"].values["mode"] = "b";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, with_option, &why));

    ModConstraint missing = p.constraints[0];
    // A required feature that the package does not have counts as not enabled, and the message
    // shows its id for want of a name.
    missing.requires_feature = "ghost";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, missing, &why));
    EXPECT_EQ(why, "requires ghost to be enabled");
    ModConstraint unnamed = p.constraints[0];
    unnamed.requires_feature = "unnamed";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, unnamed, &why));
    EXPECT_EQ(why, "requires unnamed to be enabled");
    ModConstraint odd = p.constraints[0];
    // An unknown kind is refused rather than passed over. It is main being on that lets the check
    // get this far.
    odd.kind = static_cast<ModConstraintKind>(5);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, &why));
    EXPECT_EQ(why, "unsupported constraint kind");

    // ordered_integer over the selected values, or the defaults where nothing is selected.
    p.options.push_back(integer("lo", 0, 9, 1, "2", "main", "Near"));
    p.options.push_back(integer("hi", 0, 9, 1, "5", "main", "Far"));
    ModConstraint order;
    order.feature = "main";
    // The kind is left at its default, the ordered integers, and so is the direction. The default
    // values 2 and 5 are in order.
    order.options = {"lo", "hi"};
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, order, &why));
    // The selected 6 is compared with the default 5 of hi, so a selection in one option can break
    // the order with another that was never touched.
    s.features["main"].values["lo"] = "6";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, order, &why));
    EXPECT_EQ(why, "Near must be less than or equal to Far");

    // The base requirement before it holds by now, so the new constraint is the one reported.
    // failing receives the id of the feature that owns the constraint, and message the text for
    // it.
    p.constraints.push_back(order);
    std::string failing, message;
    EXPECT_FALSE(package_constraints_satisfied(p, s, failing, message));
    EXPECT_EQ(failing, "main");
    EXPECT_EQ(message, "Near must be less than or equal to Far");
    // 1 <= 5 restores the order, and the package as a whole passes again.
    s.features["main"].values["lo"] = "1";
    EXPECT_TRUE(package_constraints_satisfied(p, s, failing, message));
}

} // namespace
