// Child processes (see child_process.h): Linux, through posix_spawn.
//
// posix_spawn (a vfork underneath) keeps the start cheap for a caller on the emulation thread: the
// runtime's memory is not copied. The child gets its own process group in the spawn itself, so the
// group exists before the child can start anything. Spawn attributes cannot lower a priority, so
// the caller lowers the group's right after the start; the child's first instructions (an
// interpreter starting up) may run before that, but nothing it starts later does.

#include "core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

bool psx_child_start(const PsxChildSpec &spec, PsxChild *child, int *error)
{
    auto fail = [error](int e) {
        if (error) *error = e;
        return false;
    };
    if (spec.argv.empty() || spec.argv[0].empty()) return fail(EINVAL);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    // Its own process group; default dispositions and an empty mask whatever the runtime ignores
    // or blocks (an ignored SIGPIPE would otherwise carry over into the child).
    sigset_t defaults, none;
    sigfillset(&defaults);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> argv, envp;
    for (const std::string &a : spec.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : spec.env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const bool path_given = spec.argv[0].find('/') != std::string::npos;
    const int rc = path_given ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                              : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return fail(rc);
    }
    if (spec.lower_priority) ::setpriority(PRIO_PGRP, pid, 10);
    child->pid = pid;
    child->out_fd = fds[0];
    return true;
}

long psx_child_read(const PsxChild &child, char *buf, size_t cap, int timeout_ms)
{
    if (child.out_fd < 0) return 0;
    pollfd p{child.out_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) return -1;
    const ssize_t n = ::read(child.out_fd, buf, cap);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
    return long(n);
}

void psx_child_kill_tree(const PsxChild &child)
{
    if (child.pid > 0) ::kill(-child.pid, SIGKILL);
}

bool psx_child_wait(PsxChild &child, int *code, bool block)
{
    if (child.pid <= 0) {
        if (code) *code = -1;
        return true;
    }
    int status = 0;
    pid_t r;
    do r = ::waitpid(child.pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    int c = -1;
    if (r == child.pid) {
        if (WIFEXITED(status)) c = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) c = 128 + WTERMSIG(status);
    }
    if (code) *code = c;
    // The group id stays valid while the child's descendants live; keep it for psx_child_kill_tree.
    return true;
}

void psx_child_close_output(PsxChild &child)
{
    if (child.out_fd >= 0) ::close(child.out_fd);
    child.out_fd = -1;
}

std::vector<std::string> psx_child_environment(const std::vector<std::pair<std::string, std::string>> &set)
{
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        const std::string name = eq ? std::string(*e, size_t(eq - *e)) : std::string(*e);
        bool replaced = false;
        for (const auto &[n, v] : set) replaced |= n == name;
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto &[n, v] : set) env.push_back(n + "=" + v);
    return env;
}

std::vector<std::string> psx_command_split(const std::string &command, bool *unbalanced)
{
    std::vector<std::string> args;
    std::string cur;
    bool in_arg = false, quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            in_arg = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_arg) args.push_back(cur);
            cur.clear();
            in_arg = false;
        } else {
            cur += c;
            in_arg = true;
        }
    }
    if (in_arg) args.push_back(cur);
    if (unbalanced) *unbalanced = quoted;
    return args;
}

std::string psx_child_resolve_program(const std::string &name)
{
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}
