// The main() of every test binary.
//
// Each test process gets a fresh temporary working directory, and each test a folder of its own in
// it, made and entered before the fixture is built: t1, t2, ... in the order the tests run (kept
// short, since the runtime's messages quote paths; tests.txt in the directory names each folder's
// test). Tests that make the runtime write files (psx_crash.txt, psx_last_run_report.json, memory
// cards, ...) therefore never see another test's files, whether ctest runs them one per process
// side by side or a binary runs them all in one process, in any order. Each test starts from the
// environment the process started with and with the title image the binary links installed (when
// it links one), whatever an earlier test set or took away. The directory is removed
// when every test passed; set VANDORIEL_KEEP_TEST_DIR=1 to keep it. Fixtures are found through the
// absolute paths the build passes in (VANDORIEL_SOURCE_DIR, VANDORIEL_GUEST_DIR, ...).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "translated/psx_image.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

class TestFolders : public testing::EmptyTestEventListener {
public:
    explicit TestFolders(fs::path run) : run_(std::move(run)), title_image_(psx_title_image())
    {
        for (char **e = environ; *e; ++e) env_.emplace_back(*e);
    }

    void OnTestStart(const testing::TestInfo &t) override
    {
        restore_environment();
        if (psx_title_image() != title_image_) psx_title_image_install(title_image_);
        const std::string name = "t" + std::to_string(++started_);
        const fs::path dir = run_ / name;
        std::error_code ec;
        fs::remove_all(dir, ec); // a repeated run (--gtest_repeat) starts each test empty again
        fs::create_directories(dir, ec);
        if (FILE *f = std::fopen((run_ / "tests.txt").c_str(), "a")) {
            std::fprintf(f, "%s %s.%s\n", name.c_str(), t.test_suite_name(), t.name());
            std::fclose(f);
        }
        if (ec || chdir(dir.c_str()) != 0) {
            std::fprintf(stderr, "test main: cannot make the test folder %s\n", dir.c_str());
            std::abort();
        }
    }

    void OnTestIterationStart(const testing::UnitTest &, int) override { started_ = 0; }

    void OnTestEnd(const testing::TestInfo &) override
    {
        if (chdir(run_.c_str()) != 0) std::perror("test main: cannot return to the working directory");
    }

private:
    void restore_environment()
    {
        std::vector<std::string> names;
        for (char **e = environ; *e; ++e) names.emplace_back(*e, std::strcspn(*e, "="));
        for (const std::string &n : names) unsetenv(n.c_str());
        for (const std::string &kv : env_) {
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) setenv(kv.substr(0, eq).c_str(), kv.c_str() + eq + 1, 1);
        }
    }

    fs::path run_;
    std::vector<std::string> env_;
    const PsxTitleImageRecord *title_image_; // the one the binary links, installed at its start
    int started_ = 0;
};

// The process's working directory, removed at its very end when every test passed: exit handlers
// run in the reverse order of their registration, so this one, registered before any test runs,
// comes after those the runtime registers during the tests, and what they write at exit (the
// last-run report, say) lands in the process's own directory and goes with it, never beside it.
std::string s_run_dir;
bool s_remove_run_dir = false;

void remove_run_dir()
{
    if (!s_remove_run_dir) return;
    std::error_code ec;
    fs::remove_all(s_run_dir, ec);
}

// The test process's directory, for the death-test children it starts.
constexpr const char *kRunDirVariable = "VANDORIEL_TEST_RUN_DIR";

// Whether this process is the child a "threadsafe" death test starts: the binary run again for one
// test's statement.
bool death_test_child(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // A death test's child works in a directory inside that of the process that runs the test, which
    // goes with it: the child's statement ends the child, so nothing of the child's would remove a
    // directory of its own elsewhere. (It starts where the parent was started, the build tree under
    // ctest, so the parent names its directory in the environment the child inherits.)
    const bool child = death_test_child(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const char *parent = child ? std::getenv(kRunDirVariable) : nullptr;
    const bool inside_parent = parent && *parent;
    fs::path base = inside_parent ? fs::path(parent) : fs::temp_directory_path() / "vandoriel-tests";
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string templ = (base / (inside_parent ? "death-XXXXXX" : "run-XXXXXX")).string();
    if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
        std::perror("test main: cannot make a working directory");
        return 2;
    }
    if (child) {
        testing::UnitTest::GetInstance()->listeners().Append(new TestFolders(templ));
        return RUN_ALL_TESTS();
    }
    setenv(kRunDirVariable, templ.c_str(), 1); // part of the environment every test starts from
    testing::UnitTest::GetInstance()->listeners().Append(new TestFolders(templ));
    s_run_dir = templ;
    std::atexit(remove_run_dir);
    const int rc = RUN_ALL_TESTS();
    const char *keep = std::getenv("VANDORIEL_KEEP_TEST_DIR");
    if (rc == 0 && !(keep && keep[0] == '1')) {
        s_remove_run_dir = true;
    } else if (rc != 0) {
        std::fprintf(stderr, "test working directory kept: %s\n", templ.c_str());
    }
    return rc;
}
