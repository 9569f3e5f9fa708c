// Agent sessions: the own agent's JSON-lines stream through the real reader and decoder against the
// same bytes on the plain Base64 path, in the same iteration; and the busy count over 64 terminals
// against a bare /proc listing, with the snapshot's time per terminal.
//
// Streams: 0 plain-text lines; 1 event-heavy (one distinct event per line); 2 a 4 MB object spread
// over 100,000 lines (ten of them); 3 the same objects each on one line.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "app/subsystem_hooks.hpp"
#include "quiet_shell.hpp"
#include "smoke.hpp"
#include "support/process_list.hpp"
#include "support/runtime.hpp"
#include "terminal/hooks.hpp"
#include "terminal/pane_snapshot.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_commands.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const std::size_t STREAM_BYTES = bench::sized<std::size_t>(200u << 20, 1u << 20);
const int OBJECT_LINES = bench::sized(100000, 1000);  // about 4 MB (40 KB in the smoke run)
const int TERMINALS = bench::sized(64, 4);

std::filesystem::path temp_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("qm-bench-" + std::to_string(::getpid()) + "-" + name);
}

std::string big_object(int n, bool multi_line) {
    const char* sep = multi_line ? "\n" : "";
    std::string out = R"({"type":"big","n":)" + std::to_string(n) + R"(,"data":{)" + sep;
    for (int i = 0; i < OBJECT_LINES; ++i)
        out += "  \"k" + std::to_string(i) + "\": \"" + std::string(28, 'a' + i % 26) + "\"" +
               (i + 1 < OBJECT_LINES ? "," : "") + sep;
    return out + "}}\n";
}

// The recorded streams, written once per run and removed at exit.
struct Streams {
    std::map<int, std::filesystem::path> files;
    ~Streams() {
        for (auto& [kind, path] : files) std::filesystem::remove(path);
    }
    const std::filesystem::path& get(int kind) {
        auto& path = files[kind];
        if (!path.empty()) return path;
        path = temp_path("stream-" + std::to_string(kind));
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::mt19937_64 random(7);
        std::string line;
        if (kind >= 2) {
            for (int n = 0; n < 10; ++n) std::fputs(big_object(n, kind == 2).c_str(), f);
        } else {
            for (std::size_t written = 0, n = 0; written < STREAM_BYTES; written += line.size(), ++n) {
                if (kind == 0) {
                    line.assign(20 + random() % 100, ' ');
                    for (auto& c : line) c = static_cast<char>('a' + random() % 26);
                    line += '\n';
                } else if (n % 8 == 7) {
                    line = R"({"type":"tool_execution_end","toolCallId":")" + std::to_string(n) +
                           R"(","result":{"content":[{"type":"text","text":"done"}]},"isError":false})"
                           "\n";
                } else {
                    line = R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"token )" +
                           std::to_string(n) +
                           R"( "}})"
                           "\n";
                }
                std::fputs(line.c_str(), f);
            }
        }
        std::fclose(f);
        return path;
    }
};

class CountingShell final : public QuietShell {
public:
    Result<void> emit_all(std::string_view event, std::string_view payload) override {
        if (event.starts_with("pty-exit-"))
            exited = true;
        else if (event == "agent-event")
            ++agent_events;
        else if (event.starts_with("pty-data-"))
            bytes += payload.size();
        return {};
    }
    std::size_t bytes = 0;
    std::size_t agent_events = 0;
    bool exited = false;
};

struct Run {
    Clock::duration time{};
    std::size_t events = 0;
};

Run stream(CountingShell& shell, const std::string& id, const std::filesystem::path& file, bool jsonl) {
    shell.bytes = shell.agent_events = 0;
    shell.exited = false;
    auto start = Clock::now();
    auto ensured = pty::commands::pty_ensure(app::AppHandle{&shell}, id, "/bin/cat", {file.string()}, std::nullopt, {},
                                             jsonl, false);
    if (!ensured) std::abort();
    while (!shell.exited) g_main_context_iteration(nullptr, TRUE);
    Run run{Clock::now() - start, shell.agent_events};
    pty::kill_session(id);
    return run;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_JsonlStream(benchmark::State& state) {
    static Streams streams;
    runtime::init_main();
    app_hooks::register_all();
    // The decoder is measured, not the own agent's launch check: cat stands in for the agent.
    pty::hooks::update([](pty::hooks::Hooks& h) {
        h.launch_environment = [](const std::string&, const std::vector<std::string>&) {
            return Result<std::map<std::string, std::string>>{};
        };
    });
    const int kind = static_cast<int>(state.range(0));
    const auto& file = streams.get(kind);
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    static CountingShell shell;  // reader threads may still post to it after the benchmark
    Clock::duration jsonl_time{}, plain_time{}, one_line_time{};
    std::size_t events = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plain_time += stream(shell, "plain-" + std::to_string(run), file, false).time;
        if (kind == 2) one_line_time += stream(shell, "line-" + std::to_string(run), streams.get(3), true).time;
        state.ResumeTiming();
        auto jsonl = stream(shell, "jsonl-" + std::to_string(run++), file, true);
        jsonl_time += jsonl.time;
        events += jsonl.events;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["jsonl_MBps"] = mb * n / seconds(jsonl_time);
    state.counters["plain_MBps"] = mb * n / seconds(plain_time);
    state.counters["jsonl_vs_plain"] = seconds(plain_time) / seconds(jsonl_time);
    state.counters["events_per_s"] = static_cast<double>(events) / seconds(jsonl_time);
    if (kind == 2) state.counters["multi_line_vs_one_line_time"] = seconds(jsonl_time) / seconds(one_line_time);
}

// 64 terminals (4 in the smoke run), each a shell waiting on sleep: the busy count against the bare listing it reads.
void BM_BusyCount(benchmark::State& state) {
    runtime::init_main();
    app_hooks::register_all();
    auto home = temp_path("home");
    std::filesystem::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    static CountingShell shell;  // the ended terminals' last events arrive after the benchmark
    pty::hooks::PaneList panes;
    for (int i = 0; i < TERMINALS; ++i) {
        std::string id = "busy-" + std::to_string(i);
        auto ensured = pty::commands::pty_ensure(app::AppHandle{&shell}, id, "/bin/sh", {"-c", "sleep 600; true"},
                                                 std::nullopt, {}, false, false);
        if (!ensured) std::abort();
        panes.emplace_back(id, pty::find_session(id)->session->pid());
    }
    ::usleep(200000);  // every shell has started its sleep
    Clock::duration count_time{}, scan_time{}, capture_time{};
    std::uint64_t counted = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        counted = pty::commands::pty_busy_count();
        count_time += Clock::now() - start;
        state.PauseTiming();
        start = Clock::now();
        benchmark::DoNotOptimize(process_list::read_all());
        scan_time += Clock::now() - start;
        start = Clock::now();
        if (!session_report::snapshot::capture(panes)) std::abort();
        capture_time += Clock::now() - start;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["busy_counted"] = static_cast<double>(counted);
    state.counters["count_vs_bare_scan"] = seconds(count_time) / seconds(scan_time);
    state.counters["capture_ms_per_terminal"] = seconds(capture_time) * 1e3 / n / TERMINALS;
    // Ended here and now: no thread of theirs may outlive the benchmark into the process's exit.
    for (const auto& [id, pid] : panes) pty::kill_session(id);
    std::filesystem::remove_all(home);
    if (counted != static_cast<std::uint64_t>(TERMINALS)) state.SkipWithError("not every terminal counted as busy");
}

}  // namespace

BENCHMARK(BM_JsonlStream)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(bench::sized(2, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyCount)->Iterations(bench::sized(20, 1))->UseRealTime()->Unit(benchmark::kMillisecond);
