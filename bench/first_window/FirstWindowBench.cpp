// Times, as whole processes, the start of the terminal and of the bare skeleton up to their first
// window: each is started with VEMLO_FIRST_WINDOW_PROBE=1 and the clock stops when it reports the first
// window exposed. Runs alternate (skeleton, terminal, skeleton, ...) so both see the same machine; the
// ratio is taken pair by pair. The display is the caller's (QT_QPA_PLATFORM, DISPLAY).
//
// Usage: bench_first_window [--runs N] [--terminal PATH] [--skeleton PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 20000;

// Milliseconds from the spawn to the "first-window" line; nothing when the program failed or timed out.
std::optional<double> timeFirstWindow(const std::string& program) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VEMLO_FIRST_WINDOW_PROBE=", 25) != 0)
            env.emplace_back(*e);
    env.emplace_back("VEMLO_FIRST_WINDOW_PROBE=1");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return std::nullopt;
    }

    std::optional<double> result;
    std::string seen;
    char buf[512];
    for (;;) {
        const int left = kTimeoutMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (left <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, size_t(n));
        if (seen.find("first-window\n") != std::string::npos) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    close(out[0]);
    if (!result)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* name, const std::vector<double>& v) {
    std::printf("%-10s min %8.1f  median %8.1f  max %8.1f\n", name, *std::min_element(v.begin(), v.end()),
                median(v), *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string terminal = VEMLO_TERMINAL_PATH, skeleton = VEMLO_SKELETON_PATH;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--runs")
            runs = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (opt == "--terminal")
            terminal = argv[i + 1];
        else if (opt == "--skeleton")
            skeleton = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--terminal PATH] [--skeleton PATH]\n", argv[0]);
            return 2;
        }
    }
    // One warm-up pair fills the file cache; it is not counted.
    if (!timeFirstWindow(skeleton) || !timeFirstWindow(terminal)) {
        std::fprintf(stderr, "a program did not show its first window within %d ms\n", kTimeoutMs);
        return 1;
    }
    std::vector<double> bare, term, ratio;
    for (int i = 0; i < runs; ++i) {
        const auto b = timeFirstWindow(skeleton);
        const auto t = timeFirstWindow(terminal);
        if (!b || !t) {
            std::fprintf(stderr, "run %d: a program did not show its first window\n", i + 1);
            return 1;
        }
        bare.push_back(*b);
        term.push_back(*t);
        ratio.push_back(*t / *b);
    }
    std::printf("first window, ms from process start (%d pairs)\n", runs);
    report("skeleton", bare);
    report("terminal", term);
    std::printf("%-10s min %8.2f  median %8.2f  max %8.2f   (goal: median at most 2)\n", "ratio",
                *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
    return 0;
}
