// The agent-integration hot spots against a reference measured alternately in the same loop:
// - the session hook script on a SessionStart input (as agents run it, report written) against
//   `python3 -c ""`; target ratio <= 1.5;
// - add_json and remove_json on a 5 MB Claude-style ".claude.json" against one nlohmann parse of it;
//   target ratio <= 4.
// The "ratio" counter is ours over the reference.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integrations/integration_scripts.hpp"
#include "integrations/mcp_edit.hpp"
#include "smoke.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& work_dir() {
    static const fs::path dir = bench::make_temp_dir("qm-bench-integrations");
    return dir;
}

// Runs python3 with the arguments, standard input from `input`; waits for it.
void run_python(const std::vector<std::string>& args, const fs::path& input) {
    std::vector<char*> argv{const_cast<char*>("python3")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_SessionHookScript(benchmark::State& state) {
    fs::path script = work_dir() / "quillmark-session.py";
    std::ofstream(script, std::ios::binary) << integration_scripts::session_hook();
    fs::path input = work_dir() / "input.json";
    std::ofstream(input)
        << R"({"session_id": "s1", "cwd": "/w", "hook_event_name": "SessionStart", "transcript_path": "/t.jsonl"})";
    ::setenv("QUILLMARK_SESSION_REPORT", (work_dir() / "report.json").c_str(), 1);
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        run_python({script.string(), "claude"}, input);
        auto t1 = Clock::now();
        run_python({"-c", ""}, input);
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

// About 5 MB (a smoke run: 20 kB): many projects with their own history, as Claude Code keeps them.
const std::string& claude_json() {
    static const std::string text = [] {
        std::string out = "{\n  \"numStartups\": 42,\n  \"projects\": {\n";
        for (int p = 0; out.size() < bench::sized<std::size_t>(5'000'000, 20'000); ++p) {
            out += "    \"/home/u/project-" + std::to_string(p) + "\": {\n      \"history\": [";
            for (int h = 0; h < 20; ++h)
                out += std::string(h ? ", " : "") + "{\"display\": \"fix the failing test in module " +
                       std::to_string(h) + " and explain why\", \"pastedContents\": {}}";
            out += "],\n      \"mcpServers\": {},\n      \"allowedTools\": []\n    },\n";
        }
        out +=
            "    \"/last\": {}\n  },\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\", \"args\": []}\n  }\n}\n";
        return out;
    }();
    return text;
}

void BM_JsonServerEdits(benchmark::State& state) {
    const std::string& text = claude_json();
    const json::Value entry = {{"command", "npx"}, {"args", {"-y", "pkg"}}};
    const bool add = state.range(0) == 0;
    std::string with_entry = *plugins::mcp_edit::add_json(text, "mcpServers", "srv", entry);
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto out = add ? plugins::mcp_edit::add_json(text, "mcpServers", "srv", entry)
                       : plugins::mcp_edit::remove_json(with_entry, {"mcpServers"}, "srv");
        benchmark::DoNotOptimize(out);
        auto t1 = Clock::now();
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    state.SetLabel(add ? "add_json" : "remove_json");
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

}  // namespace

BENCHMARK(BM_SessionHookScript)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JsonServerEdits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
