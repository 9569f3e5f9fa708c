#pragma once
// The page commands that manage agent file access: the page's live terminals, the file-access
// switch (only "off" is accepted on this platform), the answers to consent and approval requests,
// the "seen" confirmation of a consent dialog, and forgetting an application grant. Only the main
// window may call them; the check comes after the arguments are decoded. Settings are written
// first, then the runtime changes, then the event is sent; no lock is held while emitting.

#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/shell.hpp"
#include "plugins/commands/plugin_state.hpp"
#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_permissions.hpp"
#include "plugins/files/file_runtime.hpp"
#include "support/result.hpp"

namespace plugins::file_commands {

Result<void> plugins_sync_workspace(std::vector<file_runtime::TerminalFileScope> terminals,
                                    std::vector<std::string> dirty_paths, app::CallingWindow window);
Result<PluginsState> plugins_set_files_access(app::AppHandle app, std::string access, app::CallingWindow window);
Result<PluginsState> plugin_file_consent_reply(app::AppHandle app, std::string request_id,
                                               file_consent::ConsentDecision decision, app::CallingWindow window);
Result<void> plugin_file_permission_reply(std::string request_id, file_permissions::Decision decision,
                                          app::CallingWindow window);
Result<void> plugin_file_request_seen(std::string request_id, app::CallingWindow window);
Result<PluginsState> plugins_forget_app(app::AppHandle app, std::string id, std::string project_id,
                                        app::CallingWindow window);

}  // namespace plugins::file_commands
