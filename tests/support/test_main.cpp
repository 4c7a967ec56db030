// The main() of every test binary.
//
// Each test process gets a fresh temporary working directory, so tests that make the runtime write
// files (psx_crash.txt, psx_last_run_report.json, memory cards, ...) can run side by side under
// ctest -j without meeting. The directory is removed when every test passed; set
// VANDORIEL_KEEP_TEST_DIR=1 to keep it. Fixtures are found through the absolute paths the build
// passes in (VANDORIEL_SOURCE_DIR, VANDORIEL_GUEST_DIR, ...).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / "vandoriel-tests";
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string templ = (base / "run-XXXXXX").string();
    if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
        std::perror("test main: cannot make a working directory");
        return 2;
    }
    const int rc = RUN_ALL_TESTS();
    const char *keep = std::getenv("VANDORIEL_KEEP_TEST_DIR");
    if (rc == 0 && !(keep && keep[0] == '1')) {
        if (chdir(base.c_str()) == 0) fs::remove_all(templ, ec);
    } else if (rc != 0) {
        std::fprintf(stderr, "test working directory kept: %s\n", templ.c_str());
    }
    return rc;
}
