// A one-shot request (`ai_cli::request`) against a fake Codex that writes 200 MB to each stream
// before its reply, against a bare loop that drains the same child's two pipes, alternately in the
// same run. "rate" is the request's throughput over the bare loop's (target >= 0.7); "peak_mb" is
// how much the process's peak resident memory grew over the whole run (the captures stop at their
// caps, so it stays flat). The reply itself lies past the capture cap, so the request answers its
// "empty draft" text: only the draining is measured.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "integrations/ai_cli.hpp"
#include "integrations/ai_runtime.hpp"
#include "smoke.hpp"
#include "support/child_process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& fake_codex() {
    static const fs::path script = [] {
        fs::path dir = bench::make_temp_dir("qm-bench-ai");
        const std::string bytes = std::to_string(bench::sized<long>(200'000'000, 1'000'000));
        fs::path path = dir / "codex";
        std::ofstream(path)
            << "#!/bin/sh\ncat >/dev/null\nhead -c " << bytes << " /dev/zero >&2 &\nhead -c " << bytes
            << " /dev/zero\nwait\n"
            << R"(printf '%s\n' '{"type":"item.completed","item":{"type":"agent_message","text":"done"}}')"
            << "\n";
        fs::permissions(path, fs::perms(0755));
        return path;
    }();
    return script;
}

// Reads both pipes to their ends and throws the bytes away, then reaps the child.
void drain_bare(const fs::path& program) {
    child_process::Command command;
    command.program = program.string();
    auto child = child_process::spawn(command, child_process::Input::Null);
    if (!child) return;
    pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
    char buffer[65536];
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (auto& fd : fds)
            if (fd.revents && ::read(fd.fd, buffer, sizeof buffer) <= 0) {
                fd.fd = -1;  // poll() skips a negative descriptor
                --open;
            }
    }
    int status = 0;
    ::waitpid(child->pid, &status, 0);
}

long peak_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

void BM_RequestDrain(benchmark::State& state) {
    const AiRuntime runtime{fake_codex().string(), ""};
    const long peak_before = peak_kb();
    Clock::duration ours{}, bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto reply = ai_cli::request("codex", runtime, "prompt", std::nullopt);
        benchmark::DoNotOptimize(reply);
        auto t1 = Clock::now();
        drain_bare(fake_codex());
        bare += Clock::now() - t1;
        ours += t1 - t0;
    }
    state.counters["rate"] = double(bare.count()) / double(ours.count());
    state.counters["peak_mb"] = double(peak_kb() - peak_before) / 1024.0;
}

}  // namespace

BENCHMARK(BM_RequestDrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(3, 1));
