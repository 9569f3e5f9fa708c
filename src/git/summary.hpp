#pragma once
// Commit-message proposals: the change text of a commit mode, handed with fixed instructions to the
// drafting tool the user selected, or else to the own agent's HTTP provider.
//
// git_summarize holds the repository's REPORT_LOCK only while it reads the change text: a provider
// may think for a minute, and no other git command waits for it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace git_summary {

// The change text is cut to this many bytes (on a character boundary), so the request stays small.
inline constexpr std::size_t CHANGES_LIMIT = 24000;
inline constexpr std::size_t MESSAGE_LIMIT = 4000;
inline constexpr std::chrono::milliseconds TIMEOUT = std::chrono::seconds(60);
inline constexpr std::string_view DEFAULT_BASE_URL = "https://api.openai.com/v1";
inline constexpr std::string_view DEFAULT_MODEL = "gpt-4o-mini";

// The system prompt of the HTTP path and the head of the drafting tool's prompt.
extern const std::string_view INSTRUCTIONS;

// The change text of "staged", "tracked" or "all" in the repository at `root`, at most
// CHANGES_LIMIT bytes. Errors: "Unknown commit mode", "No changes in the selected commit mode.",
// git's one-line message, the system's text when the root cannot be resolved.
Result<std::string> context(const std::filesystem::path& root, std::string_view mode);

// Asks the provider at `base_url` for a message (at most MESSAGE_LIMIT bytes). Without `key` no key
// header is sent; a key never goes over plain http to another computer.
Result<std::string> request_summary(std::string_view base_url, std::string_view model,
                                    const std::optional<std::string>& key, bool anthropic, std::string_view changes,
                                    std::chrono::milliseconds timeout = TIMEOUT);

// Page command: a proposed message for the changes of `mode` in the repository of `root`.
Result<std::string> git_summarize(std::string root, std::string mode);

}  // namespace git_summary
