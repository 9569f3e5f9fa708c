#pragma once
// The page commands of the documents subsystem, in the command table's argument order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "documents/bundled.hpp"
#include "documents/manifest.hpp"
#include "documents/store.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace documents::commands {

inline constexpr std::string_view PROVIDERS_CHANGED = "document-providers-changed";

Result<install::Inspection> document_provider_inspect(app::AppHandle app, std::string path);
Result<std::vector<install::Installed>> document_providers_list(app::AppHandle app);
Result<manifest::Manifest> document_provider_install(app::AppHandle app, std::string path, std::string approval_hash);
Result<void> document_provider_remove(app::AppHandle app, std::string id);
Result<std::vector<bundled::Bundled>> document_providers_bundled(app::AppHandle app);
Result<manifest::Manifest> document_provider_install_bundled(app::AppHandle app, std::string name);
Result<std::string> document_view_url(app::AppHandle app, std::string provider, std::string scope);

Result<void> document_ticket_ack(app::CallingWebview caller, std::string ticket, std::optional<std::string> opened_in,
                                 std::optional<json::Value> operations, std::optional<std::string> error);
Result<app::RawBytes> document_ticket_read(app::CallingWebview caller, std::string ticket);
Result<void> document_request_complete(app::CallingWebview caller, std::string id, std::optional<json::Value> result,
                                       std::optional<std::string> error);

Result<app::RawBytes> document_read_snapshot(std::string path, std::uint64_t max_bytes);
// Takes the raw request body and the "x-document-path" and "x-document-version" headers.
void document_save(app::CommandCall& call);

// The plugin gateway's origin, starting the gateway when it is not running. The gateway serves
// documents, so it is handed in at start-up rather than included (app_hooks registers it).
using GatewayOrigin = Result<std::string> (*)(app::AppHandle);
void set_gateway_origin(GatewayOrigin source);

// Scope texts longer than this are refused.
inline constexpr std::size_t MAX_SCOPE_BYTES = 512;
// The percent-encoding of an entry path for the view URL's query.
std::string query_value(std::string_view text);

}  // namespace documents::commands
