// Placement of debug files whose names come from outside.

#include "debug/debug_diag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Checks how a name from outside becomes a path under the diagnostics folder, and when it is
// refused. The resolver returns 1 and fills the caller's buffer, or returns 0 and leaves an empty
// string there; the opening function follows the same rule with a null stream. The paths are
// relative, so the tests read and write below the current directory.
TEST(DebugDiagPath, OutsideNamesLandInTheDiagnosticsFolder)
{
    const struct {
        const char *name;
        const char *path; // null: refused
    } cases[] = {
        {"shot.png", "diagnostics/shot.png"},
        {"dumps/frame_01.png", "diagnostics/dumps/frame_01.png"},
        {".hidden", "diagnostics/.hidden"},
        {"/etc/passwd", nullptr},
        {"/tmp/x.png", nullptr},
        {"../x.png", nullptr},
        {"a/../../x.png", nullptr},
        {"a/..", nullptr},
        {"x..y.png", nullptr}, // any ".." is refused, not only a whole path component
        {"", nullptr},
    };
    for (const auto &c : cases) {
        // Starts as junk so that the empty string expected after a refusal must have been written
        // by the call.
        char out[256] = "junk";
        const int ok = debug_diag_path(c.name, out, sizeof out);
        if (c.path != nullptr) {
            EXPECT_EQ(ok, 1) << c.name;
            EXPECT_STREQ(out, c.path);
        } else {
            EXPECT_EQ(ok, 0) << c.name;
            EXPECT_STREQ(out, "") << c.name;
        }
    }
    char out[64];
    EXPECT_EQ(debug_diag_path(nullptr, out, sizeof out), 0);
    // The table resolved dumps/frame_01.png but opened no file, so resolving a name is expected to
    // create its parent folder too.
    EXPECT_TRUE(std::filesystem::is_directory("diagnostics/dumps"));
}

TEST(DebugDiagPath, PathThatDoesNotFitIsRefused)
{
    char out[20];
    EXPECT_EQ(debug_diag_path("abcdefgh.png", out, sizeof out), 0); // needs 25 bytes
    EXPECT_STREQ(out, "");
    EXPECT_EQ(debug_diag_path("abcdefg", out, sizeof out), 1); // "diagnostics/abcdefg" + NUL = 20
    EXPECT_STREQ(out, "diagnostics/abcdefg");
}

TEST(DebugDiagPath, FopenWritesInsideTheFolderOnly)
{
    char resolved[128];
    FILE *f = debug_diag_fopen("note.txt", "w", resolved, sizeof resolved);
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_STREQ(resolved, "diagnostics/note.txt");
    EXPECT_EQ(std::filesystem::file_size("diagnostics/note.txt"), 5u);

    // The buffer still holds the path from the successful open, so the refusal has to clear it.
    EXPECT_EQ(debug_diag_fopen("../note.txt", "w", resolved, sizeof resolved), nullptr);
    EXPECT_STREQ(resolved, "");
    EXPECT_FALSE(std::filesystem::exists("../note.txt"));
}

} // namespace
