// Command dispatch per call, through the full path (handler, lookup, decoding, answer marshalling),
// reported against a reference measured in the same run: a bare std::function call for the immediate
// path, a bare spawn_blocking + post_main round trip for the task path.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <array>
#include <atomic>

#include "app/command_handler.hpp"
#include "core/command_spec.hpp"
#include "support/runtime.hpp"

namespace {

app::CommandCall pong_call(bool& answered) {
    app::CommandCall call;
    call.name = "pong";
    call.window = call.webview = "main";
    call.headers = {{"origin", std::string(app::APP_ORIGIN)}};
    call.sink = [&answered](app::Answer) { answered = true; };
    return call;
}

void BM_ReferenceDirectCall(benchmark::State& state) {
    bool answered = false;
    std::function<void()> direct = [&] { answered = true; };
    for (auto _ : state) {
        direct();
        benchmark::DoNotOptimize(answered);
    }
}

void BM_DispatchPong(benchmark::State& state) {
    runtime::init_main();
    for (auto _ : state) {
        bool answered = false;
        auto call = pong_call(answered);
        app::handle_command(call);
        benchmark::DoNotOptimize(answered);
    }
}

Result<std::uint64_t> add_one(std::uint64_t n) { return n + 1; }
constexpr std::array TASK_TABLE = {app::task<add_one, app::Arg<"n", std::uint64_t>>("add_one", app::Work::Pool)};

void wait_on_main(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire)) g_main_context_iteration(nullptr, TRUE);
}

void BM_ReferencePoolRoundTrip(benchmark::State& state) {
    runtime::init_main();
    for (auto _ : state) {
        std::atomic<bool> done{false};
        (void)runtime::spawn_blocking(
            [&done] { (void)runtime::post_main([&done] { done.store(true, std::memory_order_release); }); });
        wait_on_main(done);
    }
}

void BM_DispatchTask(benchmark::State& state) {
    runtime::init_main();
    for (auto _ : state) {
        std::atomic<bool> done{false};
        app::CommandCall call;
        call.name = "add_one";
        call.body = R"({"n":41})";
        call.sink = [&done](app::Answer) { done.store(true, std::memory_order_release); };
        app::dispatch(call, TASK_TABLE);
        wait_on_main(done);
    }
}

}  // namespace

BENCHMARK(BM_ReferenceDirectCall);
BENCHMARK(BM_DispatchPong);
BENCHMARK(BM_ReferencePoolRoundTrip)->UseRealTime();
BENCHMARK(BM_DispatchTask)->UseRealTime();

// Prints each figure's ratio to its reference after the usual table; fails when a benchmark could not run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Collector : benchmark::ConsoleReporter {
        std::map<std::string, double> ns;
        bool failed = false;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const auto& run : runs) {
                ns[run.benchmark_name()] = run.GetAdjustedRealTime();
                failed |= run.error_occurred;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* reference) {
        if (reporter.ns.count(name) && reporter.ns.count(reference) && reporter.ns[reference] > 0)
            std::printf("%s / %s = %.2f\n", name, reference, reporter.ns[name] / reporter.ns[reference]);
    };
    ratio("BM_DispatchPong", "BM_ReferenceDirectCall");
    ratio("BM_DispatchTask/real_time", "BM_ReferencePoolRoundTrip/real_time");
    return reporter.failed ? 1 : 0;  // a benchmark that could not run fails the smoke run
}
