// The mod function interface's hold on the HD texture session: a plug-in opens the session on its
// pack folder, switches dumping and reopens the pack, each refusal with its line; inside a
// host-output preview the same calls change nothing.

#include "runtime_fixture.h"

#include "content/hd_textures.h"
#include "mods/mod_api.h"
#include "tests/support/machine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace runtime_test;
namespace fs = std::filesystem;

constexpr uint32_t kFn = 0x00011000; // a hooked guest function (low 29 bits)

class ModApiHd : public vtest::MachineTest {
protected:
    fs::path pack = fs::absolute("hd-pack");
    ModResolution::Plugin self = plugin("p.hd");

    void SetUp() override
    {
        vtest::MachineTest::SetUp();
        mod_clear_plugins_for_tests();
        gpu_hd_textures_shutdown();
        mod_runtime_state().own_view_only = false;
        fs::remove_all(pack);
        fs::create_directories(pack);
        log().clear();
    }
    void TearDown() override
    {
        gpu_hd_textures_shutdown();
        mod_runtime_state().own_view_only = false;
    }
    // The plug-in's resource "pack" (package "pkg", feature "main") naming the folder.
    ModResolution::Resource pack_resource(const fs::path &folder)
    {
        ModResolution::Resource r = resource("pack", {});
        r.path = folder;
        return r;
    }
    static GpuHdTextureDiag diag()
    {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
};

struct Said {
    int result;
    std::string out, err;
};

template <class F> Said say(F call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = call();
    Said s{result, testing::internal::GetCapturedStdout(), ""};
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

TEST_F(ModApiHd, APlugInOpensItsPackFolderSwitchesDumpingAndReopensIt)
{
    const fs::path refused = fs::absolute("game-texture-replacements");
    fs::remove_all(refused);
    fs::create_directories(refused);
    ModResolution plan;
    plan.plugins = {self};
    plan.resources = {pack_resource(pack)};
    ModResolution::Resource other = pack_resource(refused);
    other.id = "crc-pack";
    plan.resources.push_back(other);
    install(std::move(plan));

    // Outside a callback there is no plug-in whose folder to open, and no session to act on.
    Said s = say([] { return psx_mod_set_hd_texture_pack("pack", 1, 0); });
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.err, "vandoriel: HD textures require a selected pack folder\n");
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    s = say([] { return psx_mod_set_hd_texture_dump(1); });
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.out + s.err, "");
    s = say([] { return psx_mod_reload_hd_texture_pack(); });
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.err, "vandoriel: HD textures: No texture-pack session is active.\n");

    ModInvocationFrame frame(&self, &cpu);
    s = say([] { return psx_mod_set_hd_texture_pack("missing", 1, 0); });
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.err, "vandoriel: HD textures require a selected pack folder\n");
    // A folder named for the Crcpair layout that holds none of it: the session's own error.
    s = say([] { return psx_mod_set_hd_texture_pack("crc-pack", 1, 0); });
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.err, "vandoriel: HD textures: no numeric PNGs or Hashes.ini + replacement directory found\n");
    EXPECT_EQ(gpu_hd_textures_active(), 0);

    s = say([] { return psx_mod_set_hd_texture_pack("pack", 1, 0); });
    ASSERT_EQ(s.result, 1) << s.err;
    const std::string line = "vandoriel: HD textures: " + pack.string() + " (replacements on, dumping off)\n";
    EXPECT_EQ(s.out.substr(s.out.size() - std::min(s.out.size(), line.size())), line) << "the last line";
    EXPECT_EQ(diag().root, pack.string());
    EXPECT_EQ(diag().replacements, 1);
    EXPECT_EQ(diag().dump, 0);
    EXPECT_EQ(diag().format, 2) << "an empty folder is a Hashname pack";

    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
    EXPECT_EQ(diag().dump, 1);
    EXPECT_EQ(psx_mod_set_hd_texture_dump(0), 1);
    EXPECT_EQ(diag().dump, 0);

    // A numeric PNG added to the folder is seen once the pack is reopened.
    std::ofstream(pack / "0a1b2c3d-00000000.png", std::ios::binary) << "x";
    EXPECT_EQ(diag().format, 2);
    s = say([] { return psx_mod_reload_hd_texture_pack(); });
    ASSERT_EQ(s.result, 1) << s.err;
    EXPECT_EQ(diag().format, 1);
    EXPECT_EQ(diag().replacement_count, 1u);
    EXPECT_EQ(diag().root, pack.string());
}

TEST_F(ModApiHd, InsideAHostOutputPreviewTheSessionIsLeftAlone)
{
    ASSERT_TRUE(psx_mod_register_function_entry_plugin("p.view", kFn, [](CPUState *, uint32_t) {
        const int opened = psx_mod_set_hd_texture_pack("pack", 1, 1);
        const int dumping = psx_mod_set_hd_texture_dump(1);
        const int reloaded = psx_mod_reload_hd_texture_pack();
        log().push_back(std::to_string(opened) + std::to_string(dumping) + std::to_string(reloaded));
    }));
    activate({plugin("p.view", "pkg", true)}, {pack_resource(pack)});
    // The session is open on another folder (dumping off) before the preview.
    fs::create_directories("other-pack");
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(fs::absolute("other-pack").c_str(), 1, 0, nullptr, 0), 1);
    testing::internal::GetCapturedStdout();

    mod_runtime_state().own_view_only = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_mod_function_entry(&cpu, kFn);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log(), std::vector<std::string>{"000"});
    EXPECT_EQ(diag().root, fs::absolute("other-pack").string());
    EXPECT_EQ(diag().dump, 0);

    // The same hook outside a view-only session acts.
    mod_runtime_state().own_view_only = false;
    testing::internal::CaptureStdout();
    psx_mod_function_entry(&cpu, kFn);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log().back(), "111");
    EXPECT_EQ(diag().root, pack.string());
    EXPECT_EQ(diag().dump, 1);
}

} // namespace
