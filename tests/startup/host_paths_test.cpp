// Executable-relative lookups: the executable's directory, the upward search, runtime files and
// the cached disc/BIOS choices.

#include "app/startup/host_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the path lookups on real files created under the current working directory, so the run
// needs a writable one. touch lays down the fixtures and slurp reads back the exact bytes. Lookups
// that find the executable's folder themselves are compared with VANDORIEL_BIN_DIR, while the
// cached-choice tests pass in a folder of their own.
void touch(const fs::path &p, const std::string &text = "x")
{
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExeDir, IsTheFolderOfTheRunningExecutable)
{
    EXPECT_EQ(fs::canonical(exe_dir_from_argv(nullptr)), fs::canonical(VANDORIEL_BIN_DIR));
    // The argument names a folder that does not hold the running program, yet the real folder
    // still comes back.
    EXPECT_EQ(fs::canonical(exe_dir_from_argv("/somewhere/else/prog")), fs::canonical(VANDORIEL_BIN_DIR));
}

TEST(FindUpward, SearchesFromTheStartFolderThroughItsAncestors)
{
    touch("a/marker.txt");
    touch("a/b/c/file.bin");
    const fs::path a = fs::absolute("a");
    EXPECT_EQ(find_upward("a/b/c", "marker.txt"), a);
    EXPECT_EQ(find_upward("a/b/c/file.bin", "marker.txt"), a); // a file starts from its folder
    // The name may have several parts: a/b/b/c/file.bin is missing, then a/b/c/file.bin exists.
    // The result is the folder the name was found from, not the file.
    EXPECT_EQ(find_upward(a / "b", "b/c/file.bin"), a);
    EXPECT_EQ(find_upward("a/b/c", "no-such-name-anywhere-9d1f.txt"), fs::path());
}

TEST(RuntimePath, PrefersTheWorkingDirectoryThenTheExecutablesFolder)
{
    // The build puts the demo's game.toml beside the executable.
    ASSERT_TRUE(fs::exists(fs::path(VANDORIEL_BIN_DIR) / "game.toml"));
    // Must run before the touch below, because a game.toml in the working directory wins over the
    // one beside the executable.
    EXPECT_EQ(fs::canonical(resolve_existing_runtime_path("game.toml", nullptr)),
              fs::canonical(fs::path(VANDORIEL_BIN_DIR) / "game.toml"));
    touch("game.toml");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), fs::absolute("game.toml"));
    // A missing absolute path gives an empty result and does not fall back to the game.toml that
    // exists in both folders.
    EXPECT_EQ(resolve_existing_runtime_path("/no/such/absolute/game.toml", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("no-such-runtime-file-4e2a.toml", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
}

TEST(CachedChoice, ReadsTheFirstLineRelativeToTheExecutablesFolder)
{
    const fs::path exe = fs::absolute("exe");
    touch(exe / "disc.cfg", "discs/title.cue\r\nignored\n");
    // The carriage return is dropped along with the newline; otherwise the path would end in an
    // invisible character.
    EXPECT_EQ(read_cached_path_in(exe, "disc.cfg"), exe / "discs/title.cue");
    touch(exe / "bios.cfg", "\nbios/scph1001.bin\n");
    EXPECT_EQ(read_cached_path_in(exe, "bios.cfg"), fs::path()); // an empty first line is no choice
    touch(exe / "abs.cfg", "/elsewhere/x.bin\n");
    EXPECT_EQ(read_cached_path_in(exe, "abs.cfg"), "/elsewhere/x.bin");
    EXPECT_EQ(read_cached_path_in(exe, "missing.cfg"), fs::path());
}

TEST(CachedChoice, WritesInsidePathsRelativeAndOthersAbsolute)
{
    const fs::path exe = fs::absolute("exe");
    fs::create_directories(exe / "discs");
    write_cached_path_in(exe, "disc.cfg", exe / "discs" / "game.cue");
    EXPECT_EQ(slurp(exe / "disc.cfg"), "discs/game.cue\n");
    const fs::path outside = fs::absolute("other/game.cue");
    write_cached_path_in(exe, "disc.cfg", outside);
    EXPECT_EQ(slurp(exe / "disc.cfg"), outside.string() + "\n");
    EXPECT_EQ(read_cached_path_in(exe, "disc.cfg"), outside);
    write_cached_path_in(fs::absolute("no/such/folder"), "disc.cfg", outside); // silently skipped
}

TEST(AnchorOnExeDir, ResolvesRelativePathsAgainstTheExecutablesFolder)
{
    // An empty path stays empty instead of turning into the executable's folder.
    EXPECT_EQ(anchor_on_exe_dir(nullptr, ""), fs::path());
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "/abs/x"), "/abs/x");
    // weakly_canonical accepts a path whose last parts do not exist, where canonical would throw.
    EXPECT_EQ(fs::weakly_canonical(anchor_on_exe_dir(nullptr, "cards/c1.mcd")),
              fs::weakly_canonical(fs::path(VANDORIEL_BIN_DIR) / "cards/c1.mcd"));
}

} // namespace
