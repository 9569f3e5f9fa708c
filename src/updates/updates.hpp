#pragma once
// The update check. Automatic updates are off on this platform: the check answers "disabled" with
// the running version, installing and restarting fail with fixed sentences, and the pending-update
// slot that exit consults stays empty.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace updates {

inline constexpr const char* RELEASE_REPO = "hollowbrook/quillmark";
inline constexpr const char* RELEASE_BRANCH = "main";

struct UpdateCheck {
    std::string state;
    std::string current;
    std::string repo;
    std::string branch;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> page;
    bool installable = false;
    bool ready = false;
};
void to_json(nlohmann::ordered_json& j, const UpdateCheck& c);

// Page commands.
Result<UpdateCheck> update_check();
Result<void> update_install();
Result<void> update_restart(app::AppHandle handle);

namespace install {
// Whether a verified update waits in the pending slot (never on this platform).
bool has_pending();
// Takes the pending update and starts its installer; with an empty slot, nothing. Called at exit.
void launch_pending();
}  // namespace install

}  // namespace updates
