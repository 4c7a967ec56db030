// Child processes of the runtime's jobs: the command-splitting rule, the child's own environment
// list and working directory, its merged output and exit codes, and the end of a whole tree.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/child_process.h"

namespace {

using Args = std::vector<std::string>;

// Runs the child to its end (a generous 30 s bound): its output and exit code.
std::string run_to_end(PsxChild &child, int *code)
{
    std::string out;
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const long n = psx_child_read(child, buf, sizeof buf, 100);
        if (n == 0) break;
        if (n > 0) out.append(buf, size_t(n));
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the child did not end";
            psx_child_kill_tree(child);
            break;
        }
    }
    psx_child_close_output(child);
    EXPECT_TRUE(psx_child_wait(child, code, true));
    return out;
}

TEST(CommandSplit, BlanksSeparateQuotesGroupNothingExpands)
{
    struct Case {
        const char *command;
        Args args;
        bool unbalanced;
    } cases[] = {
        {"python3 tool.py --out x", {"python3", "tool.py", "--out", "x"}, false},
        {"  a \t b  ", {"a", "b"}, false},
        {"\"/opt/my tools/py\" \"a b\"c", {"/opt/my tools/py", "a bc"}, false},
        {"x \"\" y", {"x", "", "y"}, false},
        {"echo $HOME *.c ~ `id` ; rm -rf / | cat > f", {"echo", "$HOME", "*.c", "~", "`id`", ";", "rm", "-rf", "/", "|", "cat", ">", "f"}, false},
        {"a\\\"b", {"a\\b"}, true}, // no escapes: the backslash stays, the quote opens a group
        {"run \"open end", {"run", "open end"}, true},
        {"", {}, false},
    };
    for (const Case &c : cases) {
        bool open = false;
        EXPECT_EQ(psx_command_split(c.command, &open), c.args) << c.command;
        EXPECT_EQ(open, c.unbalanced) << c.command;
    }
}

TEST(ChildProcess, RunsWithItsOwnEnvironmentAndFolderAndMergesItsOutput)
{
    namespace fs = std::filesystem;
    fs::create_directories("work dir");
    setenv("CHILD_TEST_INHERITED", "from-runtime", 1);
    unsetenv("CHILD_TEST_SET");
    PsxChildSpec spec;
    spec.argv = {"sh", "-c", "echo \"set=$CHILD_TEST_SET inh=$CHILD_TEST_INHERITED\"; pwd; echo oops >&2; exit 3"};
    spec.env = psx_child_environment({{"CHILD_TEST_SET", "job value"}, {"CHILD_TEST_INHERITED", "replaced"}});
    spec.cwd = "work dir";
    spec.lower_priority = true;
    PsxChild child;
    int error = 0;
    ASSERT_TRUE(psx_child_start(spec, &child, &error)) << error;
    int code = 0;
    const std::string out = run_to_end(child, &code);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "set=job value inh=replaced\n" + fs::canonical("work dir").string() + "\noops\n");
    // The runtime's own environment is untouched.
    EXPECT_EQ(std::getenv("CHILD_TEST_SET"), nullptr);
    EXPECT_STREQ(std::getenv("CHILD_TEST_INHERITED"), "from-runtime");
}

TEST(ChildProcess, KillingTheTreeEndsWhatTheChildStarted)
{
    // The child starts a grandchild that keeps the output pipe open and outlives it; only the end
    // of the whole group closes the pipe.
    PsxChildSpec spec;
    spec.argv = {"sh", "-c", "sleep 300 & echo started; wait"};
    spec.env = psx_child_environment({});
    PsxChild child;
    ASSERT_TRUE(psx_child_start(spec, &child, nullptr));
    char buf[64];
    long n = -1;
    for (int i = 0; i < 300 && n < 0; i++) n = psx_child_read(child, buf, sizeof buf, 100);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "started\n");
    int code = 0;
    EXPECT_FALSE(psx_child_wait(child, &code, false)) << "still running";
    psx_child_kill_tree(child);
    EXPECT_EQ(run_to_end(child, &code), "");
    EXPECT_EQ(code, 128 + 9);
}

TEST(ChildProcess, AProgramThatCannotStartIsReported)
{
    PsxChildSpec spec;
    spec.argv = {"/nonexistent/program"};
    PsxChild child;
    int error = 0;
    EXPECT_FALSE(psx_child_start(spec, &child, &error));
    EXPECT_EQ(error, ENOENT);
    spec.argv = {"no-such-program-anywhere-on-path"};
    EXPECT_FALSE(psx_child_start(spec, &child, &error));
    EXPECT_EQ(psx_child_resolve_program("no-such-program-anywhere-on-path"), "");
    EXPECT_EQ(psx_child_resolve_program("sh").substr(psx_child_resolve_program("sh").size() - 3), "/sh");
}

} // namespace
