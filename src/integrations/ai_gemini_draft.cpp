// The arguments of the system's own Gemini CLI runs and the reading of a one-shot reply.

#include <nlohmann/json.hpp>

#include "integrations/ai_gemini.hpp"
#include "integrations/cli_paths.hpp"

namespace ai_gemini {

std::vector<std::string> draft_args() {
    return {"--output-format",
            "json",
            "--approval-mode",
            "default",
            "--skip-trust",
            "--extensions",
            "none",
            "--allowed-mcp-server-names",
            "quillmark-no-mcp"};
}

std::vector<std::string> agent_args() {
    return {"--approval-mode", "auto_edit", "--extensions", "none", "--allowed-mcp-server-names", "quillmark-no-mcp"};
}

// An "error" that is present but null counts as no error, and a non-null one wins over a
// "response" in the same object. A missing or non-text "response" comes back as an empty string, a
// success and not a failure.
Result<std::string> parse_draft(std::string_view output) {
    auto reply = ai_detection::first_object_with(output, {"response", "error"});
    if (!reply) return fail("Unsupported Gemini CLI response. Update the CLI.");
    // The whole error value is dumped, so request_error can match words at any depth. The replace
    // handler matters because the default one throws on invalid UTF-8.
    if (auto error = reply->find("error"); error != reply->end() && !error->is_null())
        return fail(request_error(error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    auto response = reply->find("response");
    if (response != reply->end() && response->is_string()) return response->get<std::string>();
    return std::string();
}

// The marks must be lower case, since they are searched in lowered text: "Quota exceeded" becomes
// "quota exceeded" and gives the usage limit text.
std::string request_error(std::string_view output) {
    const std::string lower = cli_paths::ascii_lower(output);
    for (std::string_view mark : {"quota", "exhausted", "usage limit", "rate limit"})
        if (lower.find(mark) != std::string::npos)
            return "Gemini usage limit reached. Wait for your quota to reset, check your Google AI plan or choose "
                   "another provider in AI providers.";
    return "Gemini CLI request failed. Check your login, CLI version and quota in Settings → AI providers.";
}

}  // namespace ai_gemini
