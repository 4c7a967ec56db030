// Launch reports and the file prompt (see host_prompt.h).

#include "app/startup/host_prompt.h"

#include "app/frontend/sdl_adapter.h"
#include "app/startup/startup_settings.h"

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Puts messages and one question to the player, on standard error or through desktop windows. Both
// launcher functions go through report and differ in the icon only. pick_runtime_file chains the
// other helpers: find_on_path picks a tool, filter_pairs reshapes the filter, and run_capture
// starts the tool and collects the chosen path from its output. The prompt blocks the calling
// thread until the tool ends, and a failure on the way comes out as false.
extern char **environ;

namespace {

void report(uint32_t icon, const char *title, const char *message)
{
    // Written and flushed before the box opens, so the text can be read while the box waits.
    std::fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
    std::fflush(stderr);
    if (!g_headless && !g_hidden_window) sdl3::ShowSimpleMessageBox(icon, title, message, nullptr);
}

bool has_display()
{
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *s = std::getenv(v);
        // A variable that is set but empty does not count as a display.
        if (s && *s) return true;
    }
    return false;
}

// The full path of an executable named prog on PATH, or empty.
std::string find_on_path(const char *prog)
{
    const char *path = std::getenv("PATH");
    if (!path) return {};
    std::string dirs(path);
    size_t start = 0;
    // Empty entries are skipped, so /usr/bin::/bin gives two candidates. The last entry leaves
    // start one past the size, which ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string cand = dir + "/" + prog;
            if (access(cand.c_str(), X_OK) == 0) return cand;
        }
        start = end + 1;
    }
    return {};
}

// Runs argv (no shell), collects its standard output; true when it exited with status 0.
bool run_capture(const std::vector<std::string> &args, std::string &out)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy onto descriptor 1 must come before the closes, which drop the child's spare pipe
    // ends.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char *> argv;
    // The pointers borrow the strings in args, which outlive the spawn call.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds the write end open, read never reports end of file and the loop below
    // would hang.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // The wait follows the reading, because a child blocked on a full pipe would never exit.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The (description, patterns) pairs of a zero-separated filter list.
std::vector<std::pair<std::string, std::string>> filter_pairs(const char *filter)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each pass takes two strings and their terminators, and an empty description ends the list.
    // Images, *.cue;*.bin and the empty string give one pair, Images with *.cue *.bin. Without
    // that last empty string the loop would read past the data.
    while (filter && *filter) {
        std::string desc = filter;
        filter += desc.size() + 1;
        std::string pats = filter;
        filter += pats.size() + 1;
        for (char &c : pats)
            if (c == ';') c = ' ';
        pairs.emplace_back(desc, pats);
    }
    return pairs;
}

} // namespace

void launcher_warning(const char *title, const char *message)
{
    report(sdl3::MESSAGEBOX_WARNING, title, message);
}

void launcher_notice(const char *title, const char *message)
{
    report(sdl3::MESSAGEBOX_INFORMATION, title, message);
}

bool pick_runtime_file(const char *title, const char *filter, std::filesystem::path &out, const char *option)
{
    std::vector<std::string> args;
    if (!g_headless && !g_hidden_window && has_display()) {
        const auto pairs = filter_pairs(filter);
        // zenity is preferred when both tools exist. It takes one option per filter, description
        // first; kdialog takes patterns first, with all filters in one argument separated by line
        // breaks.
        if (std::string zenity = find_on_path("zenity"); !zenity.empty()) {
            args = {zenity, "--file-selection", std::string("--title=") + (title ? title : "")};
            for (const auto &[desc, pats] : pairs) args.push_back("--file-filter=" + desc + " | " + pats);
        } else if (std::string kdialog = find_on_path("kdialog"); !kdialog.empty()) {
            std::string kfilter;
            for (const auto &[desc, pats] : pairs) kfilter += (kfilter.empty() ? "" : "\n") + pats + "|" + desc;
            args = {kdialog, "--title", title ? title : "", "--getopenfilename", ".", kfilter};
        }
    }
    // Empty args cover every case without a prompt: headless, hidden window, no display, or
    // neither tool found.
    if (args.empty()) {
        std::fprintf(stderr,
                     "vandoriel: headless \xE2\x80\x94 cannot prompt for '%s'.\n"
                     "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                     title ? title : "", option ? option : "");
        std::fflush(stderr);
        return false;
    }
    std::string picked;
    // A cancelled dialog exits with a status other than 0 and ends here, before out is assigned.
    if (!run_capture(args, picked)) return false;
    while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
    if (picked.empty()) return false;
    out = picked;
    return true;
}
