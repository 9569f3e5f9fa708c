#pragma once
// Launch requests: the command line of this process and of every later launch that the single-
// instance facility forwards becomes at most one LaunchRequest, queued (PENDING, first in first out,
// unbounded, its own mutex) until the page drains it with app_take_launch_requests.
//
// Start-up order: print_info() (version/help end the process) -> queue_startup() -> ... later
// launches: submit() from the single-instance callback.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace launch_requests {

struct LaunchRequest {
    std::optional<std::string> path;  // resolved and absolute
    bool is_file = false;
    bool terminal = false;
    std::optional<std::string> agent;
    std::optional<std::string> panel;
    std::optional<std::string> settings;

    bool operator==(const LaunchRequest&) const = default;
};
void to_json(nlohmann::ordered_json& out, const LaunchRequest& request);

// This process's arguments after the program name, read once from the kernel's copy of argv (so it
// does not matter what a toolkit later does to argv).
const std::vector<std::string>& own_arguments();

// The version line and the help text, each ending in a line feed.
std::string version_line();
std::string help_text();

// What --version/--help print for `arguments`, or nothing when they ask for neither (a command
// line that does not parse included: queue_startup reports it).
std::optional<std::string> info_for(const std::vector<std::string>& arguments);

// Prints the version or the help text to standard output and returns true when this process's
// command line asks for one. Called by start-up before any window, bus or file work.
bool print_info();

// Queues this process's own command line (or prints "[launch] Ignoring arguments: {}").
void queue_startup();

// The single-instance callback's first step: `arguments` has the program name first. Queues the
// request and emits "app-launch-request" to window "main"; from any thread.
void submit(app::AppHandle handle, const std::vector<std::string>& arguments, const std::string& working_dir);

// Parses and resolves one command line into a queue entry; nothing when it asks for nothing.
Result<std::optional<LaunchRequest>> request_for(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& working_dir,
                                                 const std::optional<std::filesystem::path>& home);

// Page command app_take_launch_requests: the queue, oldest first; it is empty afterwards.
std::vector<LaunchRequest> app_take_launch_requests();

}  // namespace launch_requests
