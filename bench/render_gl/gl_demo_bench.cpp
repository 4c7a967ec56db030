// The OpenGL renderer on the demo at internal scales 1, 2 and 4: each run boots the demo disc in
// the headless test runner with the hidden OpenGL context (Mesa's llvmpipe where there is no GPU)
// for 300 frames and reports, over the frames after the boot, the wall time per frame and the
// renderer's draw calls and batch flushes per frame (counters frame_ms, draw_calls,
// batch_flushes). The frames are unpaced, so frame time is the emulation and drawing cost.
//
// It needs an X display: run it as `xvfb-run -a build/bench/bench_render_gl` where there is none.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Runs headless-run at `scale` (an argument vector, its standard error through a pipe) and parses
// its figures line; false with a reason on failure.
bool run_demo(int scale, double *frame_ms, double *draws, double *flushes, std::string *why)
{
    const std::string bin = VANDORIEL_BIN_DIR;
    const std::string tool = bin + "/headless-run", disc = bin + "/demo.cue";
    std::vector<std::string> env_s = {"PSX_INTERNAL_RESOLUTION=" + (scale == 1 ? std::string("native")
                                                                                : std::to_string(240 * scale)),
                                      "SDL_VIDEODRIVER=x11"};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "PSX_INTERNAL_RESOLUTION=", 24) != 0 && std::strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0)
            env_s.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {tool, "--disc", disc, "--frames", "300", "--renderer", "opengl"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        *why = "cannot start headless-run";
        return false;
    }
    FILE *err = fdopen(fds[0], "r");
    char line[512];
    bool found = false;
    int got_scale = 0;
    while (err && std::fgets(line, sizeof line, err))
        if (std::sscanf(line,
                        "headless-run: opengl scale %d: frame time %lf ms, draw calls %lf per frame, batch flushes %lf",
                        &got_scale, frame_ms, draws, flushes) == 4)
            found = true;
    if (err) std::fclose(err);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!found || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "headless-run gave no figures (is there an X display with OpenGL 3.3?)";
        return false;
    }
    if (got_scale != scale) {
        *why = "the renderer ran at scale " + std::to_string(got_scale);
        return false;
    }
    return true;
}

void BM_DemoFrame(benchmark::State &state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return;
    }
    const int scale = int(state.range(0));
    double ms = 0, draws = 0, flushes = 0;
    for (auto _ : state) {
        std::string why;
        if (!run_demo(scale, &ms, &draws, &flushes, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["frame_ms"] = ms;
    state.counters["draw_calls"] = draws;
    state.counters["batch_flushes"] = flushes;
}

BENCHMARK(BM_DemoFrame)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
