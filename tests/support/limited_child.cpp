// Forks, limits and reaps the child of run_limited (see limited_child.h).

#include "tests/support/limited_child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above; Clang may answer through __has_feature instead, whose use is
// nested so that a compiler without it never has to parse the call.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

} // namespace

std::string ChildResult::describe() const
{
    if (timed_out) return "the child was still running at its time limit";
    if (signal) return "the child ended with signal " + std::to_string(signal);
    if (!finished) return "the child failed";
    return "the child answered: " + answer;
}

// The child writes its answer to the pipe and leaves by _exit, which skips the exit handlers and
// stdio buffers inherited from the test. The parent reads until end of file or the deadline, then
// reaps the child.
ChildResult run_limited(const std::function<std::string()> &fn, uint64_t address_space, int seconds)
{
    ChildResult result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (!kSanitized) {
            struct rlimit lim {address_space, address_space};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        std::string answer;
        try {
            answer = fn();
        } catch (const std::exception &e) {
            // An exception becomes the answer, so the child still counts as finished.
            answer = std::string("exception: ") + e.what();
        } catch (...) {
            answer = "exception";
        }
        size_t put = 0;
        while (put < answer.size()) {
            // A pipe may take only part of a long answer, so put tracks how much has gone.
            const ssize_t n = ::write(fds[1], answer.data() + put, answer.size() - put);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) put += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    for (;;) {
        // Worked out anew on each pass, so output arriving in pieces does not extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p {fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the deadline check, which kills the child.
        if (r <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file: the child's write end is closed, the parent's own copy having been closed
        // before the loop.
        if (n <= 0) break;
        result.answer.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline keeps signal 0, so SIGKILL is not reported as its own
    // failure.
    if (!result.timed_out) {
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return result;
}

} // namespace vtest
