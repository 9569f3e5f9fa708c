#pragma once
// Running a script inside an installed application. This platform has no script driver: a run
// takes the application's lock (runs in one application never overlap) and answers why not.

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plugins/apps/app_discovery.hpp"
#include "support/result.hpp"

namespace plugins::app_script {

inline constexpr std::string_view NO_DRIVER =
    "Scripting installed applications is available on Windows and macOS; on Linux, applications with their own "
    "MCP server are driven with quillmark_app_call.";

// The application's lock, made on first use and kept for the life of the process.
std::shared_ptr<std::mutex> lock_for(const std::string& app_id);

Result<nlohmann::json> run(const app_discovery::App& app, std::chrono::steady_clock::time_point started);

}  // namespace plugins::app_script
