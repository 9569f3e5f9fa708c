// git_status through the full dispatch path on a large generated repository, against plain
// `git status --porcelain=v1 -z -uall` run directly in the same run. The figure that matters is the
// "ratio" counter of BM_GitStatusDispatch: dispatch time over the reference's time, measured
// alternately in the same loop so both see the same caches.
//
// QM_BENCH_GIT_FILES sets the number of tracked files (50,000 by default).

#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_handler.hpp"
#include "git/process.hpp"
#include "smoke.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void must_git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir.string()});
    auto out = git::process::run("git", args);
    if (!out || !out->success()) {
        std::fprintf(stderr, "git %s failed: %s\n", args[2].c_str(), out ? out->err.c_str() : out.error().c_str());
        std::abort();
    }
}

// Created once per run: tracked files in 100-file folders, 1% modified, 1% untracked.
const fs::path& repository() {
    static const fs::path repo = [] {
        const char* env = std::getenv("QM_BENCH_GIT_FILES");
        int count = env ? std::atoi(env) : bench::sized(50000, 200);
        fs::path base = bench::make_temp_dir("qm-bench-git");
        ::setenv("HOME", base.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base / ".config").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        fs::path dir = base / "repo";
        fs::create_directories(dir);
        must_git(dir, {"init", "-q"});
        must_git(dir, {"config", "user.name", "Bench"});
        must_git(dir, {"config", "user.email", "bench@example.com"});
        auto file = [&](int i) {
            return dir / ("d" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt");
        };
        for (int i = 0; i < count; ++i) {
            if (i % 100 == 0) fs::create_directories(file(i).parent_path());
            std::ofstream(file(i)) << "line " << i << "\n";
        }
        must_git(dir, {"add", "-A"});
        must_git(dir, {"commit", "-q", "-m", "initial"});
        for (int i = 0; i < count; i += 100) std::ofstream(file(i), std::ios::app) << "changed\n";
        for (int i = 0; i < count / 100; ++i) std::ofstream(dir / "new" / ("u" + std::to_string(i))) << "u\n";
        return dir;
    }();
    return repo;
}

void reference_status(const fs::path& dir) {
    auto out = git::process::run("git", {"-C", dir.string(), "status", "--porcelain=v1", "-z", "-uall"});
    benchmark::DoNotOptimize(out);
}

void dispatched_status(const fs::path& dir) {
    std::atomic<bool> done{false};
    app::CommandCall call;
    call.name = "git_status";
    call.body = "{\"root\":" + nlohmann::json(dir.string()).dump() + "}";
    call.window = call.webview = "main";
    call.headers = {{"origin", std::string(app::APP_ORIGIN)}};
    call.sink = [&done](app::Answer answer) {
        benchmark::DoNotOptimize(answer);
        done.store(true, std::memory_order_release);
    };
    app::handle_command(call);
    while (!done.load(std::memory_order_acquire)) g_main_context_iteration(nullptr, TRUE);
}

void BM_ReferenceGitStatus(benchmark::State& state) {
    const fs::path& dir = repository();
    for (auto _ : state) reference_status(dir);
}

void BM_GitStatusDispatch(benchmark::State& state) {
    runtime::init_main();
    const fs::path& dir = repository();
    dispatched_status(dir);  // warms the guard's verdict, as a panel that polls status sees it
    Clock::duration dispatched{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        dispatched_status(dir);
        auto t1 = Clock::now();
        state.PauseTiming();
        reference_status(dir);
        reference += Clock::now() - t1;
        state.ResumeTiming();
        dispatched += t1 - t0;
    }
    state.counters["ratio"] = reference.count() > 0 ? double(dispatched.count()) / double(reference.count()) : 0;
}

}  // namespace

BENCHMARK(BM_ReferenceGitStatus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitStatusDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();
