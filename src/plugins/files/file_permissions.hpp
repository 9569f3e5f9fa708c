#pragma once
// Path approvals: an agent's access to a file or folder outside its terminal's project folder,
// approved by the user one request at a time. An approval becomes a grant, a project scope bound to
// the approved folder (or the approved file's parent); later requests of the same terminal scope
// for that file, or anything under an approved folder, are answered from it without asking.
//
// Pending requests (at most 16 after expired ones are swept) and grants (at most 256) live in the
// file-access runtime under its lock and die with their scope. A request waits 60 s at most; a
// dropped reply channel (clear, retain, a failed reply) ends the wait at once with a refusal.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plugins/files/file_consent.hpp"
#include "plugins/files/file_scope.hpp"
#include "plugins/files/file_wait.hpp"
#include "support/result.hpp"

namespace plugins::file_permissions {

inline constexpr std::size_t MAX_PENDING = 16;
inline constexpr std::size_t MAX_GRANTS = 256;
inline constexpr std::int64_t PENDING_SECONDS = 60;
inline constexpr std::string_view NO_LONGER_PENDING = "This file approval is no longer pending.";

enum class Decision { Deny, File, Folder };
void from_json(const nlohmann::json& value, Decision& out);

struct Grant {
    std::string scope_id;
    std::string terminal;
    std::string path;
    std::shared_ptr<const file_scope::ProjectScope> project;
    bool directory = false;
};

struct Pending {
    file_wait::Sender<std::optional<Grant>> reply;
    std::string path;
    file_wait::Clock::time_point created;
    std::shared_ptr<const file_runtime::Scope> scope;
    bool directory = false;
};

struct Permissions {
    std::map<std::string, Pending> pending;
    std::vector<Grant> grants;

    Result<void> reply(const std::string& request_id, Decision decision);
    void clear();
    void retain(const std::map<std::string, std::shared_ptr<const file_runtime::Scope>, std::less<>>& scopes);
};

// The scope to read `path` (absolute, normalised) through: from a matching grant, or after the
// user's approval. Never called with the runtime lock held; blocks up to 60 s.
file_scope::FileResult<std::shared_ptr<const file_scope::ProjectScope>> request_access(
    const std::shared_ptr<const file_runtime::Scope>& scope, const std::string& path, bool directory,
    const file_consent::Deliver& announce);

}  // namespace plugins::file_permissions
