// The plug-in registry: which registrations it takes, what it answers about an id, the resolver
// and preparer registries, and the audit of registered ids against manifests.

#include "fixtures.h"

#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

#include <functional>

using namespace VandorielV4;
using namespace mods_test;

namespace {

int g_calls = 0;
void first() { g_calls += 1; }
void second() { g_calls += 100; }
void hook(CPUState *, uint32_t) {}
int filter(CPUState *, uint32_t) { return 0; }

class ModPluginRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        g_calls = 0;
    }
};

TEST_F(ModPluginRegistryTest, IdsFollowTheIdentifierRule)
{
    const struct {
        std::string id;
        bool accepted;
    } cases[] = {
        {"a", true},
        {"0-._9", true},
        {std::string(96, 'x'), true},
        {"psx.Upper", false},
        {".lead", false},
        {"trail.", false},
        {"a b", false},
        {std::string(97, 'x'), false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mod_register_activation_plugin(c.id, first), c.accepted);
        EXPECT_EQ(mod_plugin_registered(c.id), c.accepted);
    }
}

TEST_F(ModPluginRegistryTest, EachKindTakesItsOwnPlacesOnce)
{
    // In order: each registration sees those before it.
    const struct {
        const char *what;
        std::function<bool()> op;
        bool accepted;
    } cases[] = {
        {"activation", [] { return mod_register_activation_plugin("p", first); }, true},
        {"activation again", [] { return mod_register_activation_plugin("p", second); }, false},
        {"a null callback", [] { return mod_register_vblank_plugin("p", nullptr); }, false},
        {"vblank beside activation", [] { return mod_register_vblank_plugin("p", second); }, true},
        {"entry hook", [] { return mod_register_function_entry_plugin("p", 0x80012340, hook); }, true},
        {"filter at the same 29-bit address", [] { return mod_register_function_filter_plugin("p", 0x00012340, filter); },
         false},
        {"the same filter under another id",
         [] { return mod_register_function_filter_plugin("q", 0x00012340, filter); }, true},
        {"entry hook at address 0", [] { return mod_register_function_entry_plugin("p", 0, hook); }, false},
        {"guest function in the reserved window", [] { return mod_register_guest_function_plugin("p", 0x8F000000, hook); },
         true},
        {"guest function in RAM", [] { return mod_register_guest_function_plugin("p", 0x80010000, hook); }, false},
        {"guest function past the window", [] { return mod_register_guest_function_plugin("p", 0x9F000000, hook); },
         false},
        {"guest function unaligned", [] { return mod_register_guest_function_plugin("p", 0x8F000002, hook); }, false},
        {"guest function above the KSEG1 end", [] { return mod_register_guest_function_plugin("p", 0xCF000004, hook); },
         false},
        {"the window address under another id",
         [] { return mod_register_guest_function_plugin("q", 0x0F000000, hook); }, false},
        {"instruction hook at the last RAM word",
         [] { return mod_register_instruction_plugin("p", 0x807FFFFC, 0x1234, hook); }, true},
        {"instruction hook past RAM", [] { return mod_register_instruction_plugin("p", 0x80800000, 0, hook); }, false},
        {"instruction hook unaligned", [] { return mod_register_instruction_plugin("p", 0x80001002, 0, hook); }, false},
        {"instruction hook twice at one pc", [] { return mod_register_instruction_plugin("p", 0x007FFFFC, 0, hook); },
         false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.op(), c.accepted) << c.what;

    mod_invoke_activation_plugin("p");
    EXPECT_EQ(g_calls, 1); // the first activation stays
    mod_invoke_vblank_plugin("p");
    EXPECT_EQ(g_calls, 101);
    mod_invoke_savestate_plugin("p"); // a kind the id lacks
    mod_invoke_activation_plugin("unknown");
    EXPECT_EQ(g_calls, 101);

    const auto entries = mod_function_entry_hooks("p");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].address, 0x80012340u); // kept with its segment bits
    const auto guests = mod_guest_functions("p");
    ASSERT_EQ(guests.size(), 1u);
    EXPECT_EQ(guests[0].address, 0x0F000000u);
    const auto instructions = mod_instruction_hooks("p");
    ASSERT_EQ(instructions.size(), 1u);
    EXPECT_EQ(instructions[0].pc, 0x007FFFFCu);
    EXPECT_EQ(instructions[0].instruction, 0x1234u);
    EXPECT_TRUE(mod_function_entry_hooks("unknown").empty());
}

TEST_F(ModPluginRegistryTest, SaveStateAndInstructionOnlyIdsCountAsRegisteredButAreNotListed)
{
    ASSERT_TRUE(mod_register_savestate_plugin("save.only", first));
    ASSERT_TRUE(mod_register_instruction_plugin("insn.only", 0x80001000, 0, hook));
    ASSERT_TRUE(mod_register_function_filter_plugin("filter.only", 0x80001000, filter));
    ASSERT_TRUE(mod_register_activation_plugin("act", first));
    EXPECT_TRUE(mod_plugin_registered("save.only") && mod_plugin_registered("insn.only"));
    EXPECT_FALSE(mod_plugin_registered("never"));
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>({"act", "filter.only"}));
    mod_invoke_savestate_plugin("save.only");
    EXPECT_EQ(g_calls, 1);
}

TEST_F(ModPluginRegistryTest, TheCEntryPointsForward)
{
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("c.act", first), 1);
    EXPECT_EQ(psx_mod_register_activation_plugin("c.act", second), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("c.act", second), 1);
    EXPECT_EQ(psx_mod_register_savestate_plugin("Bad", first), 0);
    mod_invoke_vblank_plugin("c.act");
    EXPECT_EQ(g_calls, 100);
}

TEST_F(ModPluginRegistryTest, ResolversAndPreparersKeepTheFirstOfAnId)
{
    auto yes = [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                  std::vector<ModResolution::Write> &, std::vector<std::string> &) { return true; };
    EXPECT_FALSE(mod_register_builtin_resolver("r", nullptr));
    EXPECT_TRUE(mod_register_builtin_resolver("r", yes));
    EXPECT_FALSE(mod_register_builtin_resolver("r", yes));
    EXPECT_EQ(builtin_resolvers().count("r"), 1u);
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_TRUE(builtin_resolvers().empty());

    auto prepare = [](const ModPrepareContext &, std::map<std::string, fs::path> &, std::string &) { return true; };
    EXPECT_FALSE(mod_register_media_preparer("registry.prep", nullptr, prepare));
    EXPECT_TRUE(mod_register_media_preparer("registry.prep", prepare, nullptr)); // strict may be empty
    EXPECT_FALSE(mod_register_media_preparer("registry.prep", prepare, prepare));
    EXPECT_FALSE(media_preparers().at("registry.prep").strict_prepare);
}

TEST_F(ModPluginRegistryTest, TheAuditSetsRegisteredIdsAgainstDeclaredOnes)
{
    const std::string plugins = "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[plugin]]\nfeature = \"main\"\nid = "
                                "\"x.declared\"\n[[plugin]]\nfeature = \"main\"\nid = \"y.declared\"\n";
    write_file("roots/one/pack/1.0.0/manifest.toml", manifest(9, "", plugins));
    write_file("roots/one/deep/er/manifest.toml", manifest(9, "", "[[plugin]]\nid = \"z.declared\"\n"));
    write_file("roots/one/pack/notes.toml", "not a manifest name");
    write_file("roots/file", "x");
    ASSERT_TRUE(mod_register_activation_plugin("x.declared", first));
    ASSERT_TRUE(mod_register_vblank_plugin("u.undeclared", first));
    ASSERT_TRUE(mod_register_savestate_plugin("s.undeclared", first)); // never listed, never reported

    const ModPluginAudit audit = mod_audit_registered_plugins({"roots/one", "roots/file"});
    EXPECT_EQ(audit.manifests, 1u);
    EXPECT_EQ(audit.declared, std::vector<std::string>({"x.declared", "y.declared"}));
    EXPECT_EQ(audit.undeclared, std::vector<std::string>({"u.undeclared"}));
    ASSERT_EQ(audit.errors.size(), 2u);
    EXPECT_EQ(audit.errors[0], "roots/one/deep/er/manifest.toml: plugins require explicit [[feature]] ownership");
    EXPECT_EQ(audit.errors[1], "roots/file: not a directory");

    const ModPluginAudit none = mod_audit_registered_plugins({});
    EXPECT_EQ(none.manifests, 0u);
    EXPECT_TRUE(none.declared.empty() && none.errors.empty());
    EXPECT_EQ(none.undeclared, std::vector<std::string>({"u.undeclared", "x.declared"}));
}

} // namespace
