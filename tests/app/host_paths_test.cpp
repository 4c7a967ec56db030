// Host path rules, whole-file replacement and BIOS lookup by model token.

#include "app/startup/bios_choice.h"
#include "core/host_file.h"
#include "app/startup/host_paths.h"
#include "tests/support/limited_child.h"

#include <gtest/gtest.h>

#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VandorielV4;
namespace fs = std::filesystem;

namespace {

// Runs the host file helpers against real files and compares what they return and leave on disk
// with outcomes written out by hand. The cases build their files by relative path in the current
// directory, and two of them list that directory and accept one name only, so each needs an empty
// working directory of its own. Many are tables whose failure messages carry the path at fault.
// The cases that need a dead process id or a bounded run fork a child or go through run_limited.
void touch(const fs::path &p, const std::string &text = "x")
{
    fs::create_directories(p.parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the code under test sees the full contents straight away.
    std::ofstream(p) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// rather than throws.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HostPaths, AbsoluteMeansStartingWithASlash)
{
    // Only a leading slash counts. The drive form C:\x and the single backslash are relative here,
    // although another platform would root them.
    const struct {
        const char *path;
        bool absolute;
    } cases[] = {{"/x", true},     {"//server/share", true}, {"/", true},   {"x/y", false},
                 {"C:\\x", false}, {"\\x", false},           {"", false},   {"./x", false}};
    for (const auto &c : cases) EXPECT_EQ(host_path_is_absolute(c.path), c.absolute) << c.path;
}

TEST(HostPaths, ResolveJoinsRelativePathsAndMakesTheResultAbsolute)
{
    // An absolute path drops the base altogether; the later cases show that a relative or empty
    // base is itself placed under the current directory.
    EXPECT_EQ(host_resolve("/base", "/abs/file"), "/abs/file");
    EXPECT_EQ(host_resolve("/base", "sub/file"), "/base/sub/file");
    EXPECT_EQ(host_resolve("rel", "file"), fs::current_path() / "rel/file");
    EXPECT_EQ(host_resolve("", "file"), fs::current_path() / "file");
}

TEST(HostFile, ReplacesTheWholeFileAndKeepsItsMode)
{
    ASSERT_TRUE(host_write_file_atomic("f.txt", "first"));
    EXPECT_EQ(slurp("f.txt"), "first");
    // 0640 differs from the 0644 a new file gets under the common umask of 022, so a replacement
    // that merely created a fresh file would show in the mode check.
    ASSERT_EQ(chmod("f.txt", 0640), 0);
    ASSERT_TRUE(host_write_file_atomic("f.txt", "second, longer"));
    EXPECT_EQ(slurp("f.txt"), "second, longer");
    struct stat st {};
    ASSERT_EQ(stat("f.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Two writes have happened by now, and the folder must hold just the target: a temporary left
    // by either would appear here under another name.
    for (const auto &entry : fs::directory_iterator(".")) EXPECT_EQ(entry.path().filename(), "f.txt");
}

TEST(HostFile, FailsWithoutTouchingAnythingWhenTheFolderIsMissing)
{
    // The missing parents are not created on the caller's behalf; the listing at the end would
    // show a folder named "no" if they were.
    EXPECT_FALSE(host_write_file_atomic("no/such/folder/f.txt", "x"));
    EXPECT_FALSE(host_write_file_atomic("", "x"));
    // A folder in the target's place must make the write fail and must survive it. The listing
    // then also proves that the failed attempt left no temporary beside it.
    fs::create_directory("target-is-a-folder");
    EXPECT_FALSE(host_write_file_atomic("target-is-a-folder", "x"));
    EXPECT_TRUE(fs::is_directory("target-is-a-folder"));
    for (const auto &entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename(), "target-is-a-folder");
}

TEST(HostFile, OnlyRegularFilesCountAsFiles)
{
    std::ofstream("plain.bin") << "x";
    fs::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    fs::create_symlink("plain.bin", "link");
    using F = HostReadFault;
    // Links are judged by what they lead to, so "link" passes. A path that goes on below a plain
    // file, such as plain.bin/below, is reported as missing, the same as an absent name or an
    // empty one.
    const struct {
        const char *path;
        bool regular;
        F fault;
        const char *why;
    } cases[] = {{"plain.bin", true, F::none, ""},
                 {"link", true, F::none, ""},
                 {"folder", false, F::folder, "is a folder"},
                 {"pipe", false, F::not_regular, "is not a regular file (a FIFO, device or socket)"},
                 {"/dev/null", false, F::not_regular, "is not a regular file (a FIFO, device or socket)"},
                 {"absent", false, F::missing, "no such file"},
                 {"plain.bin/below", false, F::missing, "no such file"},
                 {"", false, F::missing, "no such file"}};
    // Each path goes through both overloads, the one giving text alone and the one giving a fault
    // with its text, so the two cannot drift apart. On success the reason must stay empty.
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(host_is_regular_file(c.path, &why), c.regular) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        HostReadFailure failure;
        EXPECT_EQ(host_is_regular_file(c.path, failure), c.regular) << c.path;
        EXPECT_EQ(failure.fault, c.fault) << c.path;
        EXPECT_EQ(failure.why, c.why) << c.path;
    }
}

TEST(HostFile, AWriteRemovesTheTemporariesDeadProcessesLeftForTheSameFile)
{
    // A process that has ended: its id is free (until reused, which the test cannot rule out, so
    // the child is reaped only after its name has been used).
    const pid_t child = fork();
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent, which would otherwise print test output twice.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The parent and this process are both running, so they supply ids whose temporaries must not
    // be taken for leftovers.
    const std::string dead = std::to_string(child), live = std::to_string(getppid()), own = std::to_string(getpid());

    // Near misses that must stay: an id that is not a number, a temporary of card2.mcd, a suffix
    // without the dash, and a name with nothing after its last dash.
    const char *kept[] = {"card1.mcd.tmp-x-1", "card2.mcd.tmp-1-1", "card1.mcd.tmpfile", "card1.mcd.tmp-1-"};
    const std::string removed[] = {"card1.mcd.tmp-" + dead + "-0", "card1.mcd.tmp-" + dead + "-17"};
    const std::string also_kept[] = {"card1.mcd.tmp-" + live + "-3", "card1.mcd.tmp-" + own + "-99"};
    touch("cards/card1.mcd", "old");
    for (const char *n : kept) touch(fs::path("cards") / n);
    for (const auto &n : removed) touch(fs::path("cards") / n);
    for (const auto &n : also_kept) touch(fs::path("cards") / n);

    // This one write both replaces the card and clears the leftovers; no separate cleanup call is
    // made.
    ASSERT_TRUE(host_write_file_atomic("cards/card1.mcd", "new"));
    EXPECT_EQ(slurp("cards/card1.mcd"), "new");
    for (const auto &n : removed) EXPECT_FALSE(fs::exists(fs::path("cards") / n)) << n;
    for (const char *n : kept) EXPECT_TRUE(fs::exists(fs::path("cards") / n)) << n;
    for (const auto &n : also_kept) EXPECT_TRUE(fs::exists(fs::path("cards") / n)) << n;
}

TEST(HostFile, AKilledWritersTemporaryIsRemovedBeforeItsParentReapsIt)
{
    // A killed process stays a zombie, its pid still answering, until its parent waits for it; the
    // files it held are closed all the same, so its temporary file is a leftover.
    const pid_t child = fork();
    if (child == 0) {
        // Keeps the child alive until the signal arrives, so that it dies by SIGKILL and not by
        // ending on its own.
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    siginfo_t info {};
    // Waiting here makes sure the kill has taken effect before the write looks at the id. WNOWAIT
    // leaves the child a zombie; a plain wait would free the id and turn this into the previous
    // test.
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0); // dead, not reaped
    const fs::path leftover = "cards/card1.mcd.tmp-" + std::to_string(child) + "-4";
    touch("cards/card1.mcd", "old");
    touch(leftover);
    ASSERT_TRUE(host_write_file_atomic("cards/card1.mcd", "new"));
    EXPECT_FALSE(fs::exists(leftover));
    int status = 0;
    // The zombie is collected only now, after the write has been checked against it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST(HostFile, ReadingOutsideFilesNeverBlocksAndStaysWithinItsBound)
{
    touch("in/plain.txt", "twelve bytes");
    touch("in/big.txt", std::string(5000, 'b'));
    fs::create_directories("in/folder");
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait for ever.
    ASSERT_EQ(mkfifo("in/pipe", 0600), 0);
    fs::create_symlink("plain.txt", "in/link-inside");
    touch("elsewhere/secret.txt", "outside");
    fs::create_symlink(fs::absolute("elsewhere/secret.txt"), "in/link-outside");
    // /dev/zero never ends, so a reader that skipped the file type check would be held back by its
    // bound alone.
    fs::create_symlink("/dev/zero", "in/zero");
    fs::create_symlink(fs::absolute("in"), "root-link");
    using F = HostReadFault;
    // The bound is inclusive: plain.txt holds 12 bytes, so 12 reads it and 11 refuses it. The
    // inside rule goes by where a path ends up, so a link to a neighbour in the folder is read,
    // while a link or ".." leading out is refused.
    const struct {
        const char *path;
        bool inside_rule;   // read through host_read_file_inside("in", ...)
        uint64_t bound;
        F fault;
        const char *expect; // the contents, or the reason of the refusal after "!"
    } cases[] = {
        {"in/plain.txt", false, 100, F::none, "twelve bytes"},
        {"in/plain.txt", false, 12, F::none, "twelve bytes"},
        {"in/plain.txt", false, 11, F::too_large, "!is larger than 11 bytes"},
        {"in/big.txt", false, 4999, F::too_large, "!is larger than 4999 bytes"},
        {"in/folder", false, 100, F::folder, "!is a folder"},
        {"in/pipe", false, 100, F::not_regular, "!is not a regular file (a FIFO, device or socket)"},
        {"in/zero", false, 100, F::not_regular, "!is not a regular file (a FIFO, device or socket)"},
        {"in/absent", false, 100, F::missing, "!no such file"},
        {"in/link-outside", false, 100, F::none, "outside"}, // a file the player names may be a link
        {"in/link-inside", true, 100, F::none, "twelve bytes"},
        {"in/link-outside", true, 100, F::outside_root, "!lies outside its folder"},
        {"in/../elsewhere/secret.txt", true, 100, F::outside_root, "!lies outside its folder"},
        {"in/pipe", true, 100, F::not_regular, "!is not a regular file (a FIFO, device or socket)"},
        {"in/big.txt", true, 10, F::too_large, "!is larger than 10 bytes"},
    };
    for (const auto &c : cases) {
        // Both forms of the reader: the fault and its text, and the text alone.
        const auto r = vtest::run_limited([&] {
            std::string text, why, bytes_text;
            // The run happens under limits, so a reader that blocks or keeps growing fails its own
            // case through r.finished and does not hang the whole test.
            std::vector<uint8_t> bytes;
            HostReadFailure failure;
            const bool ok = c.inside_rule ? host_read_file_inside("in", c.path, c.bound, text, &why)
                                          : host_read_file(c.path, c.bound, text, &why);
            const bool ok2 = c.inside_rule ? host_read_file_inside("in", c.path, c.bound, bytes, failure)
                                           : host_read_file(c.path, c.bound, bytes, failure);
            if (ok != ok2 || (!ok && failure.why != why)) return std::string("the two forms disagree: ") + failure.why;
            // A refusal must leave both outputs empty, so a caller cannot mistake a partly read
            // file for contents.
            if (!ok && (!text.empty() || !bytes.empty())) return std::string("refused but left contents");
            if (ok && std::string(bytes.begin(), bytes.end()) != text) return std::string("the two forms read apart");
            // Packs the outcome into one string: the text, or "!" and the reason, then "#" and the
            // fault's number. A read that succeeds must therefore also report F::none.
            return (ok ? text : "!" + why) + "#" + std::to_string(int(failure.fault));
        }, uint64_t(1) << 30, 30);
        ASSERT_TRUE(r.finished) << c.path << ": " << r.describe();
        EXPECT_EQ(r.answer, std::string(c.expect) + "#" + std::to_string(int(c.fault))) << c.path;
    }
    // The root itself may be reached through a link: it is resolved first.
    std::vector<uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(host_read_file_inside("root-link", "root-link/plain.txt", 100, bytes, &why)) << why;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "twelve bytes");
}

TEST(BiosChoice, ModelTokenIsTheUpperCasedStemAfterTheLastDash)
{
    // For psx-scph1001.bin the stem is psx-scph1001, the part after the last dash scph1001, and
    // the token SCPH1001. The same rule cuts SCPH-1001.bin down to 1001.
    const struct {
        const char *name, *token;
    } cases[] = {{"scph1001.bin", "SCPH1001"}, {"psx-scph1001.bin", "SCPH1001"}, {"SCPH1001.ROM", "SCPH1001"},
                 {"SCPH-1001.bin", "1001"},    {"OpenBIOS.BIN", "OPENBIOS"},     {"dir/a-b-c.bin", "C"}};
    for (const auto &c : cases) EXPECT_EQ(bios_model_token(c.name), c.token) << c.name;
    EXPECT_TRUE(bios_name_matches("x/psx-scph1001.ROM", "SCPH1001"));
    // The token fits, but .img is not taken as a BIOS file's extension. An empty token matches
    // nothing.
    EXPECT_FALSE(bios_name_matches("scph1001.img", "SCPH1001"));
    EXPECT_FALSE(bios_name_matches("scph1001.bin", ""));
}

TEST(BiosChoice, ResolveFindsAFileWithTheSameTokenBesideOrInABiosFolder)
{
    touch("roms/real.bin");
    EXPECT_EQ(resolve_bios_rom("roms/real.bin"), "roms/real.bin");
    // The files are added one at a time because a better match hides a lesser one: the copy in the
    // bios folder has to be looked up before the copy beside the request exists.
    touch("roms/bios/psx-SCPH7502.bin");
    EXPECT_EQ(resolve_bios_rom("roms/scph7502.bin"), "roms/bios/psx-SCPH7502.bin");
    touch("roms/SCPH7502.ROM");
    EXPECT_EQ(resolve_bios_rom("roms/scph7502.bin"), "roms/SCPH7502.ROM"); // beside it comes first
    fs::create_directories("roms/SCPH5501");
    // Its last extension is .txt, so it is no candidate for SCPH5501. With no match the request
    // comes back unchanged, as it does for a missing folder or an empty path.
    touch("roms/scph5501.bin.txt");
    EXPECT_EQ(resolve_bios_rom("roms/SCPH5501"), "roms/SCPH5501"); // a folder, and nothing matches
    EXPECT_EQ(resolve_bios_rom("missing/scph1001.bin"), "missing/scph1001.bin");
    EXPECT_EQ(resolve_bios_rom(""), "");
}

} // namespace
