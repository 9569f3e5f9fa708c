// The MCP server list as the page asks for it: `mcp_servers_list` through the command handler on a
// home with all thirteen agents installed, a 5 MB ".claude.json" and a project with its own files,
// against reading and parsing the same files once each with nlohmann (comments allowed) and toml++,
// measured alternately in the same loop. Target ratio <= 3. The "ratio" counter is ours over the
// reference.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_configs.hpp"
#include "integrations/agent_targets.hpp"
#include "smoke.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The reference parses exactly the files in the two lists, split by parser, so a configuration
// file added to the fixture has to be pushed to one of them as well, or the ratio compares unequal
// work.
struct Home {
    fs::path root, home, project;
    std::vector<fs::path> json_files, toml_files;
};

// Many projects with their own history and a few servers, as Claude Code keeps them.
std::string claude_json(const std::string& project) {
    json servers = {
        {"github", {{"command", "npx"}, {"args", {"-y", "gh-mcp", "--token", "ghp_abcdefghijklmnop"}}}},
        {"remote", {{"type", "http"}, {"url", "https://u:p@mcp.example.com/v1/abcdefghij0123456789?key=1"}}}};
    // The key is the same path string that the request body later sends as "project", which ties
    // this "db" entry to the project being asked for.
    json projects = {{project, {{"mcpServers", {{"db", {{"command", "db-mcp"}, {"args", {"--password", "pw"}}}}}}}}};
    return bench::claude_json(servers, projects);
}

// Built on the first call and kept for the process: the library may enter the benchmark function
// several times while it settles the iteration count, and the 5 MB file is written only once.
const Home& fixture() {
    static const Home made = [] {
        Home h;
        h.root = bench::make_temp_dir("qm-bench-mcp");
        h.home = h.root / "home";
        h.project = h.root / "project";
        fs::create_directories(h.home);
        // Answers nullopt for every variable, so the caller's own environment cannot move a
        // target's path out of the temporary home through this lookup.
        auto lookup = [&](const char*) -> std::optional<fs::path> { return std::nullopt; };
        // The comment line inside the object makes a strict JSON parser refuse this text, so both
        // sides need a parser that accepts comments.
        const std::string servers = R"({
  // servers
  "mcpServers": {"a": {"command": "npx", "args": ["-y", "a-mcp", "--api-key", "sk-abcdefghijkl"]}, "b": {"url": "https://b.example/mcp"}}
})";
        for (const auto& target : plugins::agent_targets::targets(h.home.string(), lookup)) {
            fs::create_directories(target.detect_dirs.front());
            std::string text = target.id == "claude"  ? claude_json(h.project.string())
                               : target.id == "codex" ? "# servers\n[mcp_servers.a]\ncommand = \"npx\"\nargs = "
                                                        "[\"-y\", \"a-mcp\"]\n\n[mcp_servers.a.env]\nKEY = \"v\"\n"
                                                      : servers;
            // Runs after the choice above and replaces its text. One document serves the other
            // containers because it holds both keys; "amp.mcpServers" is a single key with a dot
            // in it, not a nested object.
            if (target.container != "mcpServers" && target.id != "codex")
                text =
                    R"({"mcp": {"a": {"type": "local", "command": ["npx", "-y", "a-mcp"]}}, "amp.mcpServers": {"b": {"url": "https://b/"}}})";
            bench::write_file(target.config_path, text);
            (target.id == "codex" ? h.toml_files : h.json_files).push_back(target.config_path);
        }
        for (const char* file : {".mcp.json", ".cursor/mcp.json", ".gemini/settings.json", "opencode.json"}) {
            bench::write_file(h.project / file, servers);
            h.json_files.push_back(h.project / file);
        }
        bench::write_file(h.project / ".codex/config.toml", "[mcp_servers.p]\nurl = \"http://localhost:1/mcp\"\n");
        h.toml_files.push_back(h.project / ".codex/config.toml");
        return h;
    }();
    return made;
}

void BM_McpServersList(benchmark::State& state) {
    const Home& h = fixture();
    runtime::init_main();
    const char* saved_home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string previous = saved_home ? saved_home : "";
    ::setenv("HOME", h.home.c_str(), 1);
    for (const char* name : {"USERPROFILE", "XDG_CONFIG_HOME", "CODEX_HOME", "GEMINI_CLI_HOME", "KIMI_CODE_HOME",
                             "KIRO_HOME", "PI_CODING_AGENT_DIR"})
        ::unsetenv(name);
    // Serialised before the loop so that building the request is not counted as the handler's
    // time.
    const std::string body = json{{"project", h.project.string()}}.dump();
    std::size_t answer_size = 0;
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        answer_size = bench::handle("mcp_servers_list", body).size();
        auto t1 = Clock::now();
        // t1 ends our interval and starts the reference's; the additions to the sums come after
        // the last clock reading that matters, so they burden neither side.
        bench::parse_each(h.json_files, h.toml_files);
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    if (saved_home) ::setenv("HOME", previous.c_str(), 1);
    // Checks the last answer's size, since an error reply or an empty list would be quick and pass
    // for a good ratio.
    if (answer_size < 1000) state.SkipWithError("the list did not answer the fixture's servers");
    // Both sums use the same clock unit, so it cancels: 30 ms against 15 ms gives 2.0.
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

}  // namespace

// The time shown per iteration covers the handler and the reference together; only the counter
// separates them.
BENCHMARK(BM_McpServersList)->Unit(benchmark::kMillisecond)->UseRealTime();
