// One boot of the demo per process: start-up keeps process-wide state, so each benchmark run boots
// in a child process of its own, in a fresh folder, with its output going to run.stdout and
// run.stderr there, and hands its result (a plain record) back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace demo_bench {

// Runs `body` (returning R) in a child process whose working directory is `folder`, made afresh;
// answers what it returned, or R{} when the child did not get that far.
template <class R, class Body> R run_in_child(const std::filesystem::path &folder, Body &&body)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    int fds[2];
    if (pipe(fds) != 0) return R{};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::filesystem::current_path(folder);
        std::freopen("run.stdout", "w", stdout);
        std::freopen("run.stderr", "w", stderr);
        const R r = body();
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    R r{};
    const ssize_t n = pid > 0 ? read(fds[0], &r, sizeof r) : -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return n == ssize_t(sizeof r) ? r : R{};
}

} // namespace demo_bench
