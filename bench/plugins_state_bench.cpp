// The plugins page's state as the page asks for it every 15 seconds: `plugins_state` through the
// command handler (after a first call) on a home where all thirteen agents hold this installation's
// bridge entry and ".claude.json" is 5 MB, against reading and parsing the same configuration files
// once each with nlohmann (comments allowed) and toml++, measured alternately in the same loop.
// Target ratio <= 3. The "ratio" counter is ours over the reference.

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
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The benchmark points HOME at home and XDG_DATA_HOME at data, and puts bin first in PATH; the
// fixture itself changes no variable.
struct Home {
    fs::path root, home, data, bin;
    std::vector<fs::path> json_files, toml_files;
};

const Home& fixture() {
    static const Home made = [] {
        Home h;
        h.root = bench::make_temp_dir("qm-bench-plugins");
        h.home = h.root / "home";
        h.data = h.root / "data";
        h.bin = h.root / "bin";
        // An empty script with the executable bit set, so that a search of PATH for "node"
        // succeeds even on a machine without Node.
        bench::write_file(h.bin / "node", "#!/bin/sh\n");
        fs::permissions(h.bin / "node", fs::perms(0755));
        // Must stay the path that follows from XDG_DATA_HOME as set in the benchmark, because the
        // entries written below name this file as the installation's bridge.
        const std::string bridge = (h.data / paths::APP_ID / "plugins" / "mcp-bridge.cjs").string();
        auto lookup = [&](const char*) -> std::optional<fs::path> { return std::nullopt; };
        for (const auto& target : plugins::agent_targets::targets(h.home.string(), lookup)) {
            fs::create_directories(target.detect_dirs.front());
            using Format = plugins::agent_targets::TargetFormat;
            // The common form, which the formats below extend: update adds keys and leaves command
            // and args in place.
            json entry = {{"command", "node"}, {"args", {bridge}}};
            if (target.format == Format::TypedJson) entry["type"] = "stdio";
            if (target.format == Format::Copilot) entry.update({{"type", "local"}, {"tools", {"*"}}});
            // Replaces the whole entry instead of extending it, since here the program and its
            // argument share one "command" array and there is no "args".
            if (target.format == Format::OpenCode)
                entry = {{"type", "local"}, {"command", {"node", bridge}}, {"enabled", true}};
            if (target.id == "pi") entry.update({{"description", "d"}, {"exposure", "direct"}});
            std::string text;
            // The path goes through json::dump to get its quotes and escapes, which a TOML basic
            // string reads the same way for an ordinary path.
            if (target.format == Format::Toml)
                text = "# servers\n[mcp_servers.quillmark]\ncommand = \"node\"\nargs = [" + json(bridge).dump() +
                       "]\n\n[mcp_servers.a]\ncommand = \"npx\"\n";
            else if (target.id == "claude")
                text = bench::claude_json(
                    {{"github", {{"command", "npx"}, {"args", {"-y", "gh-mcp"}}}}, {"quillmark", entry}});
            else
                text = "// servers\n" + json{{target.container, {{"quillmark", entry}}}}.dump(2);
            bench::write_file(target.config_path, text);
            (target.format == Format::Toml ? h.toml_files : h.json_files).push_back(target.config_path);
        }
        return h;
    }();
    return made;
}

void BM_PluginsState(benchmark::State& state) {
    const Home& h = fixture();
    runtime::init_main();
    // Keeps the old values in the order of the changes; nullopt marks a variable that was not set,
    // which differs from one set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // Records the old value before changing it, copying it because setenv may invalidate getenv's
    // pointer. A null value unsets the variable.
    auto set = [&](const char* name, const char* value) {
        const char* before = std::getenv(name);
        saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // The caller's PATH stays behind the fixture's directory, so "node" resolves to the script
    // while other programs can still be found.
    const std::string path = h.bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    set("HOME", h.home.c_str());
    set("XDG_DATA_HOME", h.data.c_str());
    set("PATH", path.c_str());
    for (const char* name : {"USERPROFILE", "XDG_CONFIG_HOME", "CODEX_HOME", "GEMINI_CLI_HOME", "KIMI_CODE_HOME",
                             "KIRO_HOME", "PI_CODING_AGENT_DIR"})
        set(name, nullptr);

    // Has to come after the environment is in place. It is not timed, so first-call work stays out
    // of the ratio, and its answer is what the check below reads.
    const std::string first = bench::handle("plugins_state", "");
    // The absence of "registered":false alone would also hold for an empty or failed answer, so
    // one agent's id must be present too.
    const bool all_registered =
        first.find("\"registered\":false") == std::string::npos && first.find("\"id\":\"auggie\"") != std::string::npos;
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Keeps the compiler from dropping an answer that nothing else reads.
        benchmark::DoNotOptimize(bench::handle("plugins_state", ""));
        auto t1 = Clock::now();
        bench::parse_each(h.json_files, h.toml_files);
        reference += Clock::now() - t1;
        ours += t1 - t0;
    }
    // Undone in reverse, so a name that was set twice would still end with its oldest value.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // Reported only after the environment is restored, so a failed check leaves no changed
    // variables behind for later benchmarks.
    if (!all_registered) state.SkipWithError("the state did not show every agent registered");
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
}

}  // namespace

// Wall time per iteration includes the reference's parsing, so judge the handler by the counter:
// 12 ms against 6 ms gives 2.0.
BENCHMARK(BM_PluginsState)->Unit(benchmark::kMillisecond)->UseRealTime();
