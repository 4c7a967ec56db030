// The command line (see cmdline.h).

#include "app/startup/cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Fills a StartupCommandLine in one pass over the arguments, then lets the environment add
// headless mode. An option that takes a value moves the loop index past it, so the value is not
// seen again as an option or as the BIOS. Path options do this through join_path_argument, which
// probes the file system with names_existing_entry to find where a path containing spaces ends.
// has_argument, env_unsigned_or and trim_copy keep no state and can be called in any order.
bool names_existing_entry(const std::string &text)
{
    std::error_code ec;
    return std::filesystem::status(text, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool starts_with_two_hyphens(const char *a)
{
    return a[0] == '-' && a[1] == '-';
}

} // namespace

const char *join_path_argument(int argc, char **argv, std::vector<std::string> &joined, int &index)
{
    const int first = index + 1;
    // The caller must make sure an argument follows, since argv[first] is read unchecked;
    // has_value does this in parse_command_line.
    std::string candidate = argv[first];
    std::string best = candidate;
    int best_index = first;
    // For --game My Game - v2 --headless the texts tried are "My Game", "My Game -" and "My Game -
    // v2": a lone hyphen belongs to the path. The loop goes on after a hit because a longer run
    // may exist too.
    for (int i = first + 1; i < argc && !starts_with_two_hyphens(argv[i]); ++i) {
        candidate += ' ';
        candidate += argv[i];
        if (names_existing_entry(candidate)) {
            best = candidate;
            best_index = i;
        }
    }
    // The first argument alone stays the answer when neither it nor any longer run exists.
    index = best_index;
    joined.push_back(best);
    return joined.back().c_str();
}

void parse_command_line(int argc, char **argv, StartupCommandLine &cl)
{
    // join_path_argument returns a pointer into this vector, which a reallocation could leave
    // dangling. Each call uses up at least two arguments, so argc entries suffice for a parse.
    cl.joined.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        const auto is = [a](const char *opt) { return std::strcmp(a, opt) == 0; };
        if (has_value && is("--bios")) {
            cl.bios_path = join_path_argument(argc, argv, cl.joined, i);
            cl.bios_on_command_line = cl.bios_explicit = true;
        } else if (has_value && is("--game")) {
            cl.game_path = join_path_argument(argc, argv, cl.joined, i);
            cl.game_given = true;
        } else if (has_value && is("--disc")) {
            cl.disc_path = join_path_argument(argc, argv, cl.joined, i);
            cl.disc_given = true;
        } else if (has_value && is("--memcard-dir")) {
            cl.memcard_dir = join_path_argument(argc, argv, cl.joined, i);
            cl.memcard_dir_given = true;
        } else if (has_value && is("--renderer")) {
            // An unknown renderer name is still consumed, and the earlier choice stands.
            const char *w = argv[++i];
            if (!std::strcmp(w, "software")) cl.renderer = 0;
            else if (!std::strcmp(w, "opengl")) cl.renderer = 1;
            else if (!std::strcmp(w, "vulkan")) cl.renderer = 2;
        } else if (has_value && is("--window-title")) {
            cl.window_title = argv[++i];
            cl.window_title_given = true;
        } else if (has_value && is("--debug-port")) {
            const char *v = argv[++i];
            char *end = nullptr;
            const long port = std::strtol(v, &end, 10);
            // No digits leaves end at v, and trailing text leaves it short of the terminator, so
            // "80x" is refused, as are 0 and 65536.
            if (end != v && *end == '\0' && port >= 1 && port <= 65535) {
                cl.debug_port = static_cast<int>(port);
            } else {
                std::fprintf(stderr, "vandoriel: --debug-port '%s' is not a port (1..65535); no debug server\n", v);
                cl.debug_port = 0;
            }
        } else if (has_value && is("--netplay-query")) {
            // Steps over the value, which could otherwise be taken as the positional BIOS path.
            ++i;
        } else if (is("--headless-opengl")) {
            cl.headless = cl.headless_opengl = true;
        } else if (is("--headless")) {
            cl.headless = true;
        } else if (is("--hidden-window")) {
            cl.hidden_window = true;
        } else if (is("--netplay")) {
            cl.netplay.enabled = 1;
        } else if (has_value && is("--net-slot")) {
            cl.netplay.enabled = 1;
            cl.netplay.slot = std::atoi(argv[++i]);
        } else if (has_value && is("--net-input-player")) {
            cl.netplay.enabled = 1;
            cl.netplay.input_player = std::atoi(argv[++i]);
        } else if (has_value && is("--net-bind")) {
            cl.netplay.enabled = 1;
            psx_netplay_copy_address(cl.netplay.bind, argv[++i]);
        } else if (has_value && is("--net-peer")) {
            cl.netplay.enabled = 1;
            psx_netplay_copy_address(cl.netplay.peer, argv[++i]);
        } else if (has_value && is("--net-delay")) {
            cl.netplay.enabled = 1;
            cl.netplay.delay = std::atoi(argv[++i]);
        } else if (has_value && is("--net-session-id")) {
            cl.netplay.enabled = 1;
            cl.netplay.session_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a[0] == '-') {
            // --launcher, --no-launcher, the early options and anything unknown.
        } else if (!cl.bios_on_command_line) {
            cl.bios_path = a;
            cl.bios_on_command_line = cl.bios_explicit = true;
        } else {
            std::fprintf(stderr, "vandoriel: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
    const char *h = std::getenv("PSX_HEADLESS");
    // Can switch headless on but not off: an empty value, or one starting with 0, leaves the
    // parsed result alone.
    if (h && *h && h[0] != '0') cl.headless = true;
}

bool has_argument(int argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

uint32_t env_unsigned_or(const char *name, uint32_t def)
{
    const char *v = std::getenv(name);
    if (!v || !*v) return def;
    // "0x1F" gives 31 and "010" gives 8; text with no number gives 0, not def.
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

std::string trim_copy(const std::string &text)
{
    // The kept text is the half-open range b to e: " a b " ends with b = 1 and e = 4, giving "a
    // b", and all-blank text ends with b equal to e, giving an empty string.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}
