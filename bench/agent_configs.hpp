#pragma once
// What the benchmarks over the coding agents' MCP configuration share: writing the fixture files,
// a ".claude.json" of many projects as Claude Code keeps them, the reference (reading and parsing
// each file once with nlohmann, comments allowed, or toml++), and one page command through the
// command handler.

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "app/command_handler.hpp"
#include "smoke.hpp"

namespace bench {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// About 5 MB (a few KB in smoke runs): projects with their history, then `projects` laid over them,
// and the top-level `servers`.
inline std::string claude_json(const nlohmann::json& servers,
                               const nlohmann::json& projects = nlohmann::json::object()) {
    using nlohmann::json;
    json history = json::array();
    for (int h = 0; h < 20; ++h)
        history.push_back({{"display", "rename the helper in module " + std::to_string(h) + " and update its callers"},
                           {"pastedContents", json::object()}});
    json all = json::object();
    const int count = sized(2400, 8);
    for (int p = 0; p < count; ++p)
        all["/home/u/project-" + std::to_string(p)] = {
            {"history", history}, {"mcpServers", json::object()}, {"allowedTools", json::array()}};
    all.update(projects);
    return json{{"numStartups", 42}, {"projects", all}, {"mcpServers", servers}}.dump(2);
}

// The reference: every file read and parsed once.
inline void parse_each(const std::vector<std::filesystem::path>& json_files,
                       const std::vector<std::filesystem::path>& toml_files) {
    for (const auto& file : json_files)
        benchmark::DoNotOptimize(nlohmann::json::parse(slurp(file), nullptr, true, true));
    for (const auto& file : toml_files) benchmark::DoNotOptimize(toml::parse(slurp(file)));
}

// Runs the page command through the handler, turning the main loop until it answers; its body.
inline std::string handle(const std::string& name, const std::string& body) {
    std::atomic<bool> done{false};
    std::string answer_body;
    app::CommandCall call;
    call.name = name;
    call.window = call.webview = "main";
    call.headers = {{"origin", std::string(app::APP_ORIGIN)}};
    call.body = body;
    call.sink = [&](app::Answer answer) {
        answer_body = std::move(answer.body);
        done.store(true, std::memory_order_release);
    };
    app::handle_command(call);
    while (!done.load(std::memory_order_acquire)) g_main_context_iteration(nullptr, TRUE);
    return answer_body;
}

}  // namespace bench
