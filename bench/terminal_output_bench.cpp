// Terminal output throughput: a child's large output through the real reader, PtyOutput, Base64 and
// the event bridge into a counting shell. Each iteration also measures, outside the timed part, two
// references with the same child: the raw pseudo-terminal read by a bare loop, and a pipe. Counters
// give MB/s of each, the ratio native / raw pseudo-terminal, and the peak resident size (memory stays
// flat: at most 64 KiB per terminal waits for the page).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quiet_shell.hpp"
#include "raw_pty.hpp"
#include "smoke.hpp"
#include "support/pty.hpp"
#include "support/runtime.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_commands.hpp"

namespace {

const std::size_t FILE_BYTES = bench::sized<std::size_t>(200u << 20, 1u << 20);
using Clock = std::chrono::steady_clock;

// 200 MB (1 MiB in the smoke run) of printable text with line breaks, written once per run and removed at exit.
struct BigFile {
    std::string path = (std::filesystem::temp_directory_path() / ("qm-bench-" + std::to_string(::getpid()))).string();
    BigFile() {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::mt19937_64 random(42);
        std::vector<char> block(1 << 20);
        for (std::size_t written = 0; written < FILE_BYTES; written += block.size()) {
            for (auto& c : block) {
                auto r = random();
                c = (r & 31) == 0 ? '\n' : static_cast<char>(' ' + r % 95);
            }
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }
    ~BigFile() { std::filesystem::remove(path); }
};

std::string script(std::int64_t which) {
    static BigFile file;
    if (which == 0) return "cat '" + file.path + "'";
    return "yes 'the quick brown fox jumps over the lazy dog' | head -c " + std::to_string(FILE_BYTES);
}

double mb_per_s(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// The child's output through a pipe, read by a bare loop: bytes and time.
std::pair<std::size_t, Clock::duration> pipe_reference(const std::string& text) {
    std::vector<char> buffer(65536);
    auto start = Clock::now();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const char* argv[] = {"sh", "-c", text.c_str(), nullptr};
    pid_t pid;
    ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0) total += static_cast<std::size_t>(n);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return {total, Clock::now() - start};
}

// Counts the bytes of "pty-data-" events as the page would receive them.
class CountingShell final : public QuietShell {
public:
    Result<void> emit_all(std::string_view event, std::string_view payload) override {
        if (event.starts_with("pty-exit-")) {
            exited = true;
        } else if (event.starts_with("pty-data-")) {
            std::string_view data = payload.substr(9, payload.size() - 11);  // {"data":"…"}
            std::size_t pad = data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0;
            bytes += data.size() / 4 * 3 - pad;
            ++events;
        }
        return {};
    }

    std::size_t bytes = 0;
    std::size_t events = 0;
    bool exited = false;
};

void BM_TerminalOutput(benchmark::State& state) {
    runtime::init_main();
    const std::string text = script(state.range(0));
    CountingShell shell;
    std::size_t native_bytes = 0, raw_bytes = 0, pipe_bytes = 0, events = 0;
    Clock::duration native_time{}, raw_time{}, pipe_time{};
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto [rb, rt] = bench::raw_pty_reference(text);
        auto [pb, pt] = pipe_reference(text);
        raw_bytes += rb, raw_time += rt, pipe_bytes += pb, pipe_time += pt;
        shell.bytes = shell.events = 0;
        shell.exited = false;
        std::string id = "bench-" + std::to_string(run++);
        state.ResumeTiming();

        auto start = Clock::now();
        auto ensured = pty::commands::pty_ensure(app::AppHandle{&shell}, id, "/bin/sh", {"-c", text}, std::nullopt, {},
                                                 false, false);
        if (!ensured) {
            state.SkipWithError(ensured.error().c_str());
            return;
        }
        while (!shell.exited) g_main_context_iteration(nullptr, TRUE);
        native_time += Clock::now() - start;
        native_bytes += shell.bytes;
        events += shell.events;

        state.PauseTiming();
        pty::kill_session(id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(native_bytes));
    double native = mb_per_s(native_bytes, native_time), raw = mb_per_s(raw_bytes, raw_time);
    state.counters["native_MBps"] = native;
    state.counters["raw_pty_MBps"] = raw;
    state.counters["pipe_MBps"] = mb_per_s(pipe_bytes, pipe_time);
    state.counters["native_vs_raw_pty"] = native / raw;
    state.counters["events_per_run"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (native_bytes != raw_bytes) state.SkipWithError("the native path lost or added bytes");
}

}  // namespace

// Arg 0: a 200 MB file through cat; arg 1: a yes-style flood of the same size.
BENCHMARK(BM_TerminalOutput)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench::sized(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
