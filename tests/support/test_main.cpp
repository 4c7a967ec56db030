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

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    fs::path base = fs::temp_directory_path() / "vandoriel-tests";
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string templ = (base / "run-XXXXXX").string();
    if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
        std::perror("test main: cannot make a working directory");
        return 2;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new TestFolders(templ));
    const int rc = RUN_ALL_TESTS();
    const char *keep = std::getenv("VANDORIEL_KEEP_TEST_DIR");
    if (rc == 0 && !(keep && keep[0] == '1')) {
        if (chdir(base.c_str()) == 0) fs::remove_all(templ, ec);
    } else if (rc != 0) {
        std::fprintf(stderr, "test working directory kept: %s\n", templ.c_str());
    }
    return rc;
}
