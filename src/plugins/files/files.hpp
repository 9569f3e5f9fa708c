#pragma once
// The five built-in file tools of the gateway: their definitions and guide, their calls, and the
// tool result every built-in tool answers in.
//
// A call checks its arguments (JSON-RPC -32602 before anything else), passes the consent gate,
// confines the path to the terminal's project folder unless the user approves an outside path,
// does its work through the handle-bound layer, and re-checks that nothing was revoked meanwhile.
// List, read and open change nothing on disk; reads are bounded (1 MiB, 25 MiB for open) and a
// listing stops at its 1,001st entry.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "plugins/catalog/context.hpp"
#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_runtime.hpp"
#include "plugins/files/file_scope.hpp"

namespace plugins::files {

inline constexpr std::string_view FILES_GUIDE =
    "Quillmark file access: list directories, read UTF-8 text, create documents (such as .xlsx) and open files for "
    "the user in a Quillmark pane beside this terminal. The first use may ask the user to allow file access. "
    "External paths need explicit per-file or session-folder approval. Opening shows a snapshot of the file as it "
    "was when opened and lists the operations its document provider offers; run them with "
    "quillmark_document_operation. Changes are saved only by the document provider through Quillmark, with a "
    "version check and backup. User instructions and client permissions take precedence.";

inline constexpr std::string_view TOOL_NAMES[] = {"quillmark_list_files", "quillmark_read_file", "quillmark_open_file",
                                                  "quillmark_create_file", "quillmark_document_operation"};

inline constexpr std::uint64_t READ_LIMIT = 1'048'576;
inline constexpr std::uint64_t OPEN_LIMIT = 26'214'400;
inline constexpr std::size_t MAX_ENTRIES = 1000;

// The calling terminal's scope for the gateway: none without a session id, for a client not
// allowed, a terminal the registry does not hold, a poisoned lock or a terminal without scope.
file_runtime::ScopeRef eligible(const std::optional<std::string>& session_id, bool client_allowed);

// "scope-revoked" unless the scope is current and its terminal still lives.
file_scope::FileResult<void> still_authorized(const file_runtime::Scope& scope);

bool is_file_tool(std::string_view name);

// The five definitions, built anew on every call.
nlohmann::json tools();

// The tool result: {"content": [{"text": compact JSON, "type": "text"}], "isError", "structuredContent"}.
nlohmann::json result(file_scope::FileResult<nlohmann::json> outcome);

// A tool result already written as compact JSON text (a listing's: its entries cost more as a
// tree than as text), which the reply carries as it stands.
struct Written {
    std::string text;
};
using Outcome = std::variant<nlohmann::json, Written, context::RpcError>;

// One "tools/call" of a file tool; blocks up to about a minute for consent, another for an
// approval, and 20 s for the page to open a pane.
Outcome call(const nlohmann::json& params, const file_runtime::ScopeRef& scope, const file_consent::Deliver& deliver);

}  // namespace plugins::files
