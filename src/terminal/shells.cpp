/*
 * Probes four fixed paths for shells and gives every one present the same environment, built once
 * per call from a short list of this process's variables. One entry is then marked as default,
 * unless none was found. Text from the environment passes through one UTF-8 check first, because
 * the JSON library throws when it dumps malformed text.
 */
#include "terminal/shells.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/json.hpp"

namespace shells {
namespace {

struct Candidate {
    const char* path;
    const char* name;
    std::vector<std::string> args;
};

// Unset and malformed both give nothing, so callers fall through to their next choice; a variable
// set to empty text is still returned.
std::optional<std::string> unicode_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DetectedShell& shell) {
    // Starting from an object keeps an empty environment as {} in the output, where a default
    // value would be null.
    nlohmann::ordered_json env = nlohmann::ordered_json::object();
    for (const auto& [name, value] : shell.env) env[name] = value;
    out = nlohmann::ordered_json{{"name", shell.name},
                                 {"path", shell.path},
                                 {"args", shell.args},
                                 {"env", env},
                                 {"isDefault", shell.is_default}};
}

std::string home_dir() {
    if (auto profile = unicode_var("USERPROFILE")) return *profile;
    if (auto home = unicode_var("HOME")) return *home;
    return "C:\\";
}

std::vector<DetectedShell> detect_shells() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"PATH", "HOME", "TERM", "USER", "SHELL", "LANG", "XDG_CONFIG_HOME"})
        if (auto value = unicode_var(name)) env.emplace_back(name, *value);
    // The inherited TERM is dropped so that the fixed one added next is the sole entry of that
    // name.
    std::erase_if(env, [](const auto& entry) { return entry.first == "TERM"; });
    env.emplace_back("TERM", "xterm-256color");
    std::sort(env.begin(), env.end());

    const std::array<Candidate, 4> candidates = {{
        {"/bin/zsh", "Zsh", {"-l"}},
        {"/bin/bash", "Bash", {"-l"}},
        {"/usr/bin/fish", "Fish", {}},
        {"/bin/sh", "Sh", {}},
    }};
    std::vector<DetectedShell> found;
    // Candidate order matters: it is the order of the result, and the first one present is the
    // fallback default.
    for (const auto& candidate : candidates) {
        struct stat st {};
        if (::stat(candidate.path, &st) != 0) continue;
        found.push_back({candidate.name, candidate.path, candidate.args, env, false});
    }
    // The user's login shell is the default when it is one of them, so the shell the menus mark is
    // the one agents are hosted in; otherwise the first found.
    if (found.empty()) return found;
    auto login = unicode_var("SHELL").value_or("");
    // Only file names are compared, so a SHELL of /usr/local/bin/fish marks /usr/bin/fish.
    auto named = [&](const DetectedShell& s) {
        return !login.empty() && std::filesystem::path(s.path).filename() == std::filesystem::path(login).filename();
    };
    auto chosen = std::find_if(found.begin(), found.end(), named);
    (chosen == found.end() ? found.front() : *chosen).is_default = true;
    return found;
}

std::string detect_home() { return home_dir(); }

}  // namespace shells
