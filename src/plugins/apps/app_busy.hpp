#pragma once
// Refusing a script for an application suspected of still being busy with an earlier one, when a
// probe finds it not answering. Nothing on this platform marks an application, so the check passes.

#include <string>

#include "plugins/apps/app_discovery.hpp"
#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_runtime.hpp"
#include "plugins/files/file_scope.hpp"

namespace plugins::app_busy {

void finished(const std::string& app_id, bool busy);

// Success unless the application is marked, still runs and its probe shows it busy:
// "script-failed", "app-dialog", "cancelled" or "app-busy".
file_scope::FileResult<void> answering(const app_discovery::App& app, const file_runtime::Scope& scope,
                                       const file_consent::Deliver& deliver);

}  // namespace plugins::app_busy
