// A private X server for the tests that need a display (see xvfb_server.h).

#include "tests/support/xvfb_server.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vtest {

XvfbServer::XvfbServer(int width, int height)
{
    if (const char *d = std::getenv("DISPLAY")) {
        had_display_ = true;
        old_display_ = d;
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end may itself be descriptor 3: close it before the write end takes that number.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: by default the server resets when its last client leaves, and a SIGTERM that comes
    // while it resets is lost (the destructor's wait would then never end).
    const char *argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                          nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    // The server writes its display number once it accepts connections.
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        text += c;
    }
    ::close(fds[0]);
    if (text.empty()) return;
    display_ = std::atoi(text.c_str());
    const std::string value = ":" + std::to_string(display_);
    ::setenv("DISPLAY", value.c_str(), 1);
}

XvfbServer::~XvfbServer()
{
    if (pid_ > 0) {
        // Five seconds to end on SIGTERM, then SIGKILL: a server that stays never hangs the test.
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) ::usleep(50000);
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    if (had_display_) ::setenv("DISPLAY", old_display_.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

} // namespace vtest
