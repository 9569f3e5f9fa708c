#pragma once
// Gemini CLI's configuration folder and the login it is set up for, read from its settings text
// and the environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/ai_detection.hpp"

namespace ai_gemini {

// `folder` when its last component is ".gemini", else `folder`/.gemini.
std::filesystem::path config_folder(const std::filesystem::path& folder);

// From settings.json in `folder` (which wins) and the environment's switches and API keys.
ai_detection::AuthState read_auth_status(const std::filesystem::path& folder);

// The quoted value after "selectedType", else after "selectedAuthType". A text search, never a
// parse: the file may hold comments and errors elsewhere; lines starting with "//" are dropped.
std::optional<std::string> selected_auth(std::string_view settings);

}  // namespace ai_gemini
