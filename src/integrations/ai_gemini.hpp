#pragma once
// Gemini CLI's configuration folder and the login it is set up for, read from its settings text
// and the environment; the arguments of the system's own runs and the reading of a one-shot reply.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/ai_detection.hpp"
#include "support/result.hpp"

namespace ai_gemini {

// `folder` when its last component is ".gemini", else `folder`/.gemini.
std::filesystem::path config_folder(const std::filesystem::path& folder);

// From settings.json in `folder` (which wins) and the environment's switches and API keys.
ai_detection::AuthState read_auth_status(const std::filesystem::path& folder);

// The quoted value after "selectedType", else after "selectedAuthType". A text search, never a
// parse: the file may hold comments and errors elsewhere; lines starting with "//" are dropped.
std::optional<std::string> selected_auth(std::string_view settings);

// A one-shot draft: JSON output, approvals asked (and so refused), no extensions, and an MCP allow
// list that names no configured server.
std::vector<std::string> draft_args();
// The own agent: file edits approved, otherwise as the draft.
std::vector<std::string> agent_args();

// The reply of a one-shot run: the first JSON object in the output, at some "{", with "response" or
// "error". Errors: "Unsupported Gemini CLI response. Update the CLI." and request_error's texts.
Result<std::string> parse_draft(std::string_view output);

// The sentence for a failed run: the usage-limit one when the output speaks of quota or limits.
std::string request_error(std::string_view output);

}  // namespace ai_gemini
