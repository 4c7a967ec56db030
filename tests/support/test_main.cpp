// The main() of every test binary.
//
// Each test process gets a fresh temporary working directory, and each test a folder of its own in
// it (named after the test), made and entered before the fixture is built. Tests that make the
// runtime write files (psx_crash.txt, psx_last_run_report.json, memory cards, ...) therefore never
// see another test's files, whether ctest runs them one per process side by side or a binary runs
// them all in one process (in any order). The environment each test starts from is the one the
// process started with, whatever an earlier test set. The directory is removed when every test
// passed; set VANDORIEL_KEEP_TEST_DIR=1 to keep it. Fixtures are found through the absolute paths the
// build passes in (VANDORIEL_SOURCE_DIR, VANDORIEL_GUEST_DIR, ...).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// A folder name from a test's full name: characters other than letters, digits, '.', '-' and '_'
// (the '/' of parameterised names) become '_'.
std::string folder_name(const testing::TestInfo &t)
{
    std::string n = std::string(t.test_suite_name()) + "." + t.name();
    for (char &c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
    return n;
}

class TestFolders : public testing::EmptyTestEventListener {
public:
    explicit TestFolders(fs::path run) : run_(std::move(run))
    {
        for (char **e = environ; *e; ++e) env_.emplace_back(*e);
    }

    void OnTestStart(const testing::TestInfo &t) override
    {
        restore_environment();
        const fs::path dir = run_ / folder_name(t);
        std::error_code ec;
        fs::remove_all(dir, ec); // a test repeated by --gtest_repeat starts empty again
        fs::create_directories(dir, ec);
        if (ec || chdir(dir.c_str()) != 0) {
            std::fprintf(stderr, "test main: cannot make the test folder %s\n", dir.c_str());
            std::abort();
        }
    }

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
