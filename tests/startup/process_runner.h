// Runs a built program as a child process for the start-up and window tests: an argument vector
// (no shell), standard output and error captured through files in the working directory, no
// display unless asked (so no message box can wait for a click), no inherited PSX_ switches, and a
// generous time limit after which the child is killed and the test fails. The child leads a session
// of its own, so whatever it started (a BIOS module build, a compile job, each in a process group of
// its own) ends with it when the time runs out instead of running on after the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace process_runner {

struct Result {
    int code = -1; // the exit code; -1 when the child did not exit normally
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the program: an argument vector, standard output and error into child.out and child.err
// of the working directory, this process's environment without PSX_ switches, without a display
// unless keep_display is set, and with extra_env ("NAME=value") in place of any inherited value of
// those names. Answers the child's process id, or -1 (with a test failure) when it cannot start.
inline pid_t spawn(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &extra_env = {}, bool keep_display = false)
{
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto overridden = [&](const std::string &v) {
        for (const std::string &x : extra_env) {
            const size_t n = x.find('=');
            if (n != std::string::npos && v.compare(0, n + 1, x, 0, n + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (!keep_display && (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
        if (v.rfind("PSX_", 0) == 0 || overridden(v)) continue;
        env_s.push_back(v);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp;
    for (std::string &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "child.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

// Kills every process still in the session the child led (spawn makes it a session leader): what it
// started in process groups of their own outlives a SIGKILL of the child alone.
inline void kill_session(pid_t sid)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // "pid (comm) state ppid pgrp session ...": the name may hold blanks and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
        if (session == sid) kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

inline Result run(const std::string &program, const std::vector<std::string> &args,
                  const std::vector<std::string> &extra_env = {}, int time_limit_s = 300)
{
    Result r;
    const pid_t pid = spawn(program, args, extra_env);
    if (pid < 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_s);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            kill_session(pid);
            ADD_FAILURE() << program << " did not end within " << time_limit_s << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp("child.out");
    r.err = slurp("child.err");
    return r;
}

// The program linked into dir, or copied when a hard link cannot be made, so that whatever it
// keeps beside itself (input.ini, keybinds.ini, memory cards when no folder is given) lands in dir
// and not in the build's folder; answers the new path. The build's files that start-up looks for
// beside the executable (`beside`, names in build/bin) are linked in too.
inline std::string program_in(const std::filesystem::path &dir, const std::filesystem::path &program,
                              const std::vector<std::string> &beside = {})
{
    namespace fs = std::filesystem;
    const fs::path bin = VANDORIEL_BIN_DIR, to = fs::absolute(dir), copy = to / program.filename();
    fs::create_directories(to);
    std::error_code ec;
    fs::create_hard_link(program, copy, ec);
    if (ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    for (const std::string &file : beside) fs::create_symlink(bin / file, to / file, ec);
    return copy.string();
}

// The program with the build's demo files beside it: the title profile, its executable and seeds,
// the licence, the translations and the BIOS images, as in build/bin.
inline std::string program_with_demo_in(const std::filesystem::path &dir, const std::string &name)
{
    return program_in(dir, std::filesystem::path(VANDORIEL_BIN_DIR) / name, {"game.toml", "DEMO.EXE", "demo.seeds", "licenses", "translations", "bios"});
}

// Polls a running child every 100 ms, two minutes at most (a loaded machine is slow) unless told
// otherwise, until ready() holds or the child ends (*ended set, its wait status in *status).
// Answers whether ready() held.
inline bool wait_until_ready(pid_t pid, const std::function<bool()> &ready, int *status, bool *ended,
                             int time_limit_s = 120)
{
    *ended = false;
    for (int i = 0; i < time_limit_s * 10; ++i) {
        if (ready()) return true;
        if (waitpid(pid, status, WNOHANG) == pid) {
            *ended = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Ends a running child as a desktop session ends a program (SIGTERM, or the signal given), and by
// SIGKILL when it has not ended a minute later; its wait status goes to *status.
inline void terminate(pid_t pid, int *status, int signal = SIGTERM)
{
    kill(pid, signal);
    for (int i = 0; i < 600; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
}

// A run that goes on until it is ended: the program started as spawn starts it, waited for until
// its standard output or error holds the ready line (time_limit_s at most), let run on for
// linger_ms past it, then ended as a desktop session ends it (terminate).
struct EndedRun {
    bool ready = false;           // the ready line came
    bool ended_by_itself = false; // the run ended before it was asked to
    int status = 0;
    std::string out, err;
};

inline EndedRun run_until(const std::string &program, const std::vector<std::string> &args,
                          const std::vector<std::string> &extra_env, const std::string &ready_line,
                          int time_limit_s = 120, int linger_ms = 500)
{
    EndedRun r;
    const pid_t pid = spawn(program, args, extra_env);
    if (pid <= 0) return r;
    const auto ready = [&] { return (slurp("child.out") + slurp("child.err")).find(ready_line) != std::string::npos; };
    r.ready = wait_until_ready(pid, ready, &r.status, &r.ended_by_itself, time_limit_s);
    if (!r.ended_by_itself) {
        std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
        r.ended_by_itself = waitpid(pid, &r.status, WNOHANG) == pid;
        if (!r.ended_by_itself) terminate(pid, &r.status);
    }
    r.out = slurp("child.out");
    r.err = slurp("child.err");
    return r;
}

// Lowers this process's soft limit on open files while it lives, so that the children it starts
// begin with that limit, as a desktop session starts programs with a soft limit of 1,024.
class LowSoftFileLimit {
public:
    explicit LowSoftFileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit low = before_;
        if (low.rlim_cur > soft) low.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowSoftFileLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    LowSoftFileLimit(const LowSoftFileLimit &) = delete;
    LowSoftFileLimit &operator=(const LowSoftFileLimit &) = delete;

private:
    rlimit before_{};
};

// The command that starts program with args from a shell that limits it to `limit` open files, soft
// and hard, so that it cannot raise them: as a session whose hard limit is that low starts it.
// Answers the program to start (the shell) and its arguments.
inline std::pair<std::string, std::vector<std::string>> under_file_limit(int limit, const std::string &program,
                                                                        std::vector<std::string> args)
{
    args.insert(args.begin(), {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", program});
    return {"/bin/sh", std::move(args)};
}

// A running process's soft and hard limits on open files, from /proc/PID/limits ("Max open files
// SOFT HARD files"); {0, 0} when they cannot be read.
inline std::pair<unsigned long long, unsigned long long> open_file_limits(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        unsigned long long soft = 0, hard = 0;
        if (std::sscanf(line.c_str(), "Max open files %llu %llu", &soft, &hard) == 2) return {soft, hard};
    }
    return {0, 0};
}

// Whether the program (vandoriel or headless-run) has the built-in OpenBIOS backend compiled in:
// run from a folder without a BIOS image and without a title profile, it then reports the
// missing bundled image instead of the setup-host notice. The test binaries themselves cannot
// tell, since compiled-in images are linked into the executables only.
inline bool has_builtin_bios(const std::string &program, const std::vector<std::string> &args)
{
    const Result r = run(program_in("bios-probe", program), args);
    return r.err.find("Bundled BIOS Missing") != std::string::npos;
}

} // namespace process_runner
