// Test observation throughput: a large recorded log (the runners' recordings repeated among ordinary
// compiler and build output and long lines) fed (a) to a terminal's observer alone and (b) through
// the whole terminal path with observation on (a child cats it into a real terminal). Each iteration
// also reads the same bytes from a pseudo-terminal with a bare loop, the reference. Hostile lines
// (16,000-unit runs of "=" and digits, long lines led by "- " or a check mark) are measured apart as
// cost per byte against the ordinary log. Counters: MB/s, ratios, peak resident size.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quiet_shell.hpp"
#include "raw_pty.hpp"
#include "smoke.hpp"
#include "support/runtime.hpp"
#include "terminal/hooks.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_commands.hpp"
#include "testing/observer.hpp"
#include "testing/test_output.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t ORDINARY_BYTES = bench::sized<std::size_t>(64u << 20, 1u << 20);
const std::size_t HOSTILE_BYTES = bench::sized<std::size_t>(16u << 20, 256u << 10);
constexpr std::size_t CHUNK = 4096;  // what the terminal reader hands over per read

// Appends whole copies until there are at least `n` bytes, so the result can run over: the 11
// bytes of "1 passed 2 " with n = 16,000 give 1,455 copies, 16,005 bytes. `piece` must not be
// empty, or the loop never ends.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    while (out.size() < n) out += piece;
    return out;
}

std::string recordings() {
    std::string out;
    for (const auto& entry : fs::directory_iterator(fs::path(QUILLMARK_SOURCE_DIR) / "tests/testing/recordings")) {
        std::ifstream in(entry.path(), std::ios::binary);
        out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Builds rounds of the recordings, 400 build lines and one long line. The size is tested only
// between rounds, so the log ends on a whole round and overshoots ORDINARY_BYTES by less than one
// round.
std::string ordinary_log() {
    const std::string runs = recordings();
    std::mt19937 random(42);
    std::string out;
    out.reserve(ORDINARY_BYTES + (1 << 20));
    int n = 0;
    while (out.size() < ORDINARY_BYTES) {
        out += runs;
        for (int i = 0; i < 400; ++i, ++n) {
            out += "[" + std::to_string(n % 977) + "/977] Building CXX object CMakeFiles/core.dir/src/module_" +
                   std::to_string(n) + ".cpp.o\r\n";
            if (random() % 7 == 0)
                out += "src/module_" + std::to_string(n) + ".cpp:" + std::to_string(random() % 900) +
                       ":12: \x1b[35mwarning:\x1b[0m unused variable 'x' [-Wunused-variable]\r\n";
        }
        out += repeat("a long line of ordinary output ", 4000) + "\r\n";
    }
    return out;
}

// Lines that start like a summary or a test result, or repeat its characters, several of them
// ending so that a match can fail only near the end. Matching that restarts at many positions
// would cost far more per byte here than on ordinary text.
std::string hostile_log() {
    const std::string lines[] = {
        repeat("=", 16'000),
        repeat("1", 16'000),
        repeat("=1", 8'000),
        "= 1 errors " + repeat("=", 16'000) + "x",
        "=" + repeat("1 passed 2 ", 16'000) + "x",
        "- a" + repeat(" ", 16'000) + "b",
        "- " + repeat("a ", 8'000),
        "\u2713 " + repeat("a (1", 4'000),
        "\u2713 a " + repeat(" ", 16'000) + "(1s)x",
    };
    std::string out;
    // Whole rounds of the nine lines. A round is 116,058 bytes, so the smoke run's 262,144 bytes
    // take three rounds, 348,174 bytes.
    while (out.size() < HOSTILE_BYTES)
        for (const auto& line : lines) out += line + "\r\n";
    return out;
}

// Holds the same log twice: `bytes` in memory for the observer, and a file at `path` for `cat` in
// a child. The process id in the name keeps simultaneous runs apart.
struct LogFile {
    std::string path;
    std::string bytes;
    LogFile(const std::string& name, std::string text)
        : path((fs::temp_directory_path() / ("qm-bench-" + name + "-" + std::to_string(::getpid()))).string()),
          bytes(std::move(text)) {
        // The temporary stream closes at the end of this statement, so the file is flushed before
        // a child opens it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~LogFile() { fs::remove(path); }
};

// Built on the first call, which the benchmarks make ahead of their loops, so generating the text
// is not timed.
LogFile& ordinary() {
    static LogFile file("tests-ordinary", ordinary_log());
    return file;
}

LogFile& hostile() {
    static LogFile file("tests-hostile", hostile_log());
    return file;
}

double mb_per_s(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Times one complete pass, including the observer's construction and finish(). A new observer per
// call keeps the state of one pass out of the next.
Clock::duration observe(const std::string& bytes) {
    auto start = Clock::now();
    pty::test_observer::TestObserver observer("bench");
    // Pieces are cut at byte counts, not at line ends, so a line or an escape sequence may span
    // two pushes. substr() shortens the last one: 10,000 bytes go in as 4,096, 4,096 and 1,808.
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) observer.push(std::string_view(bytes).substr(at, CHUNK));
    observer.finish();
    benchmark::DoNotOptimize(observer.tracker().revision());
    return Clock::now() - start;
}

// Linux reports ru_maxrss in KiB. It is the peak of the whole process and never falls, so logs
// held in memory and earlier benchmarks count too.
double maxrss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ObserverAlone(benchmark::State& state) {
    const LogFile& log = ordinary();
    const LogFile& bad = hostile();
    Clock::duration observed{}, hostile_time{}, raw_time{};
    std::size_t raw_bytes = 0;
    for (auto _ : state) {
        observed += observe(log.bytes);
        state.PauseTiming();
        hostile_time += observe(bad.bytes);
        auto [rb, rt] = bench::raw_pty_reference("cat '" + log.path + "'");
        raw_bytes += rb, raw_time += rt;
        state.ResumeTiming();
    }
    auto n = static_cast<std::size_t>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(log.bytes.size() * n));
    double observer = mb_per_s(log.bytes.size() * n, observed), raw = mb_per_s(raw_bytes, raw_time);
    double hostile_rate = mb_per_s(bad.bytes.size() * n, hostile_time);
    state.counters["observer_MBps"] = observer;
    state.counters["raw_pty_MBps"] = raw;
    state.counters["observer_vs_raw_pty"] = observer / raw;
    state.counters["hostile_MBps"] = hostile_rate;
    // Dividing the rates this way compares cost per byte: 200 MB/s ordinary against 50 MB/s
    // hostile gives 4, a hostile byte costing four times as much.
    state.counters["hostile_cost_vs_ordinary"] = observer / hostile_rate;
}

// Sets `exited` to end the benchmark's event loop. `updates` is not reset between iterations,
// hence the division by the run count at the end.
class ExitShell final : public QuietShell {
public:
    Result<void> emit_all(std::string_view event, std::string_view) override {
        if (event.starts_with("pty-exit-")) exited = true;
        if (event.starts_with("pty-test-")) ++updates;
        return {};
    }
    bool exited = false;
    std::size_t updates = 0;
};

void BM_TerminalWithObservation(benchmark::State& state) {
    runtime::init_main();
    pty::hooks::update([](pty::hooks::Hooks& h) { h.test_output = pty::test_output::create; });
    const LogFile& log = state.range(0) == 0 ? ordinary() : hostile();
    ExitShell shell;
    Clock::duration native_time{}, raw_time{};
    std::size_t raw_bytes = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto [rb, rt] = bench::raw_pty_reference("cat '" + log.path + "'");
        raw_bytes += rb, raw_time += rt;
        // Without this reset the wait below would end at once from the second iteration on.
        shell.exited = false;
        std::string id = "bench-" + std::to_string(run++);
        state.ResumeTiming();
        auto start = Clock::now();
        auto ensured = pty::commands::pty_ensure(app::AppHandle{&shell}, id, "/bin/sh",
                                                 {"-c", "cat '" + log.path + "'"}, std::nullopt, {}, false, false);
        if (!ensured) {
            state.SkipWithError(ensured.error().c_str());
            return;
        }
        while (!shell.exited) g_main_context_iteration(nullptr, TRUE);
        native_time += Clock::now() - start;
        state.PauseTiming();
        pty::kill_session(id);
        state.ResumeTiming();
    }
    auto n = static_cast<std::size_t>(state.iterations());
    double native = mb_per_s(log.bytes.size() * n, native_time), raw = mb_per_s(raw_bytes, raw_time);
    state.SetBytesProcessed(static_cast<int64_t>(log.bytes.size() * n));
    state.counters["observed_terminal_MBps"] = native;
    state.counters["raw_pty_MBps"] = raw;
    state.counters["observed_vs_raw_pty"] = native / raw;
    state.counters["updates_per_run"] = static_cast<double>(shell.updates) / static_cast<double>(n);
    state.counters["maxrss_MB"] = maxrss_mb();
}

}  // namespace

// The count is fixed because every iteration also runs untimed passes, which the library would not
// account for when choosing a count itself.
BENCHMARK(BM_ObserverAlone)->Iterations(bench::sized(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);
// Arg 0: the ordinary log; arg 1: the hostile lines alone.
BENCHMARK(BM_TerminalWithObservation)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench::sized(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
