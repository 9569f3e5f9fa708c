#pragma once
// The own agent working through Codex or Gemini CLI: the variables that hand it the exact command
// that runs the selected tool, with settings the system fixes, as compact JSON
// {"args":[…],"program":"…"} in one variable, plus the tool's home folder. Nothing is kept: every
// call reads the selection and the runtime afresh (and may rewrite the Gemini CLI policy files).

#include <map>
#include <optional>
#include <string>

#include "integrations/ai_runtime.hpp"
#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace ai_native {

// Name to value, in name order.
using Variables = std::map<std::string, std::string>;

// CODEX_HOME and QUILLMARK_CODEX_COMMAND. Errors: "Codex CLI not found. Check AI providers.", the
// runtime's and the command's texts.
Result<Variables> codex_environment(const AiRuntime& runtime);

// The isolation's variables, GEMINI_CLI_HOME and QUILLMARK_GEMINI_COMMAND. Errors: "Gemini CLI not
// found. Check AI providers.", the runtime's, the command's and the isolation's texts.
Result<Variables> gemini_environment(const AiRuntime& runtime);

// The backend's variables when its tool is the selected one, else none.
Result<std::optional<Variables>> codex_agent_env();
Result<std::optional<Variables>> gemini_agent_env();

// Page commands: the same as a JSON object of texts, or null.
Result<json::Ordered> get_codex_agent_env();
Result<json::Ordered> get_gemini_agent_env();

}  // namespace ai_native
