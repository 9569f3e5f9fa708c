// The scheduled-task store at its size limits (100 tasks with 100,000-byte outputs and 20,000-byte
// prompts; each output ends in 10,000 zero bytes, six-byte escapes each: about 18 MB of text),
// measured alternately with its reference in the same loop:
// - Store::open (lock, size check, read, SAX pass with the checks) against one nlohmann parse of the
//   same bytes; target ratio <= 2;
// - Store::commit of the list against one bare write and fsync of the same bytes to a new file;
//   target ratio <= 1.5. Both make a new file and neither waits for freeing an old one: the
//   reference's is removed before its clock starts, and the commit lets the file it replaces go in
//   the background, as it does in the application.
// The "ratio" counter is ours over the reference.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "scheduled_tasks/store.hpp"
#include "smoke.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace scheduled_tasks;

const fs::path& work_dir() {
    static const fs::path dir = bench::make_temp_dir("qm-bench-scheduler");
    return dir;
}

// The store file at its limits (a smoke run: two small tasks).
const std::string& store_text() {
    static const std::string text = [] {
        std::vector<task::Task> tasks;
        const std::size_t count = bench::sized<std::size_t>(store::MAX_TASKS, 2);
        const std::size_t output = bench::sized<std::size_t>(task::MAX_OUTPUT, 100);
        for (std::size_t i = 0; i < count; ++i) {
            task::Task t;
            t.input.id = "task-" + std::to_string(i);
            t.input.title = "Review changes " + std::to_string(i);
            t.input.prompt = std::string(bench::sized<std::size_t>(task::MAX_PROMPT, 50) - 1, 'p') + "\n";
            t.input.project_id = "project-" + std::to_string(i % 7);
            t.input.project_name = "Project";
            t.input.root_path = "/home/user/work/project";
            t.input.agent = "codex";
            t.input.next_at = 1'800'000'000 + i;
            t.input.interval_minutes = 60;
            t.enabled = true;
            t.status = "succeeded";
            t.last_run = 1'700'000'000;
            for (std::size_t n = 0; n < output; n += 50)
                t.output += "line of agent output \"quoted\" with a tab\t ok\n";
            t.output.resize(output);
            t.changes = std::vector<std::string>{"src/a.cpp", "src/b.cpp"};
            tasks.push_back(std::move(t));
        }
        return task::write_tasks(tasks).value();
    }();
    return text;
}

void BM_StoreOpen(benchmark::State& state) {
    fs::path path = work_dir() / "open" / "scheduled-tasks.json";
    fs::create_directories(path.parent_path());
    (void)files::replace(path, store_text());
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto opened = store::Store::open(path);
        auto t1 = Clock::now();
        if (!opened) state.SkipWithError(opened.error().c_str());
        auto parsed = nlohmann::json::parse(files::read_all(path).value());
        reference += Clock::now() - t1;
        ours += t1 - t0;
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond)->Iterations(bench::sized(10, 1));

void BM_StoreCommit(benchmark::State& state) {
    fs::path path = work_dir() / "commit" / "scheduled-tasks.json";
    fs::create_directories(path.parent_path());
    (void)files::replace(path, store_text());
    auto opened = store::Store::open(path);
    if (!opened) return state.SkipWithError(opened.error().c_str());
    const auto tasks = opened->tasks();
    fs::path bare = work_dir() / "commit" / "bare.json";
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto copy = tasks;  // commit takes the list; the copy is not measured
        auto t0 = Clock::now();
        auto committed = opened->commit(std::move(copy));
        auto t1 = Clock::now();
        if (!committed) state.SkipWithError(committed.error().c_str());
        ::unlink(bare.c_str());
        auto t2 = Clock::now();
        int fd = ::open(bare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        (void)files::write_all(fd, store_text());
        ::fsync(fd);
        ::close(fd);
        reference += Clock::now() - t2;
        ours += t1 - t0;
    }
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}
BENCHMARK(BM_StoreCommit)->Unit(benchmark::kMillisecond)->Iterations(bench::sized(10, 1));

}  // namespace
