// Runs a test again in a fresh process of the same binary (see own_process.h).

#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vtest {

// Works by spawning the same binary with a filter for the current test. In that child one test is
// to run, so this function returns here at once and the nesting ends after one level.
OwnProcess run_in_own_process()
{
    testing::UnitTest *u = testing::UnitTest::GetInstance();
    if (u->test_to_run_count() <= 1) return OwnProcess::here;
    const testing::TestInfo *t = u->current_test_info();
    const std::string name = std::string(t->test_suite_name()) + "." + t->name();
    const std::string filter = "--gtest_filter=" + name;
    const std::string self = "/proc/self/exe";
    // The array points into self and filter, which must outlive the spawn. Colour is turned off
    // because escape codes would split the result lines searched for below.
    std::vector<char *> argv = {const_cast<char *>(self.c_str()), const_cast<char *>(filter.c_str()),
                                const_cast<char *>("--gtest_color=no"), nullptr};

    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "cannot make a pipe for the test's own process";
        // Answering ran after a recorded failure makes the macro leave the test, so its body does
        // not run in this shared process.
        return OwnProcess::ran;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in this order in the child: the write end has to be duplicated onto standard
    // output and standard error before the original descriptor is closed.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot start the test's own process: " << err;
        return OwnProcess::ran;
    }
    std::string out;
    char buf[4096];
    // Reads until end of file, which comes only because this process has closed its own copy of
    // the write end. Draining the pipe before waitpid also keeps a child with much output from
    // blocking on a full pipe.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Shown indented, so that its lines are not taken for this process's own.
    std::string shown;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        // A line keeps its newline, and a last line without one runs to the end: "ab\ncd" is shown
        // as two indented pieces.
        const size_t stop = end == std::string::npos ? out.size() : end + 1;
        shown += "    | ";
        shown.append(out, at, stop - at);
        at = stop;
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    // EXPECT is used because the ASSERT macros return without a value, which a function with a
    // result cannot do.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " failed in a process of its own (its output is above)";
    // Has to come before the check for a pass: a run that skipped its test reports 0 tests passed
    // and would fail that check. The check itself also catches a filter that matched nothing,
    // which still exits with 0.
    if (out.find("[  SKIPPED ] 1 test,") != std::string::npos) return OwnProcess::skipped;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos)
        << name << " was not run in a process of its own (its output is above)";
    return OwnProcess::ran;
}

} // namespace vtest
