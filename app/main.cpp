// Process entry of the vandoriel executable.
//
// Start-up proper (command line, configuration, disc and BIOS choice, machine bring-up, guest
// entry) lives in the app/ start-up module. Until it exists this entry answers the build
// information options only: the capability lines external tools read before anything else starts.

#include <cstdio>
#include <cstring>

extern "C" const char g_vandoriel_build_hash[65];

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--corvane-runtime-info") == 0) {
            std::printf("PS1_CORVANE_BUILD:%s\n", g_vandoriel_build_hash);
            return 0;
        }
    }
    std::printf("PS1_CORVANE_BUILD:%s\n", g_vandoriel_build_hash);
    std::printf("PS1_PGXP_HOOKS:1\n");
    std::fflush(stdout);
    std::fprintf(stderr, "vandoriel: start-up is not built yet; nothing to run.\n");
    return 1;
}
