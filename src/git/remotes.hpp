#pragma once
// The configured remotes, how the current branch stands against its upstream, and the exchange
// with remotes (fetch, pull, push, publish, push to the upstream, force-push with lease).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/process.hpp"
#include "support/result.hpp"

namespace git_ops::remotes {

struct RemoteStatus {
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::optional<std::string> remote;
    bool upstream = false;
};

void to_json(nlohmann::ordered_json& j, const RemoteStatus& status);

// What a failed fetch, pull or push says went wrong: git's standard error whole (git::message_from)
// from its first line that is neither a "To …"/"From …" header nor a ref it updated, so a refused
// ref ("! [rejected] …") comes with git's error and its hint; leading "fatal: " removed as for every
// git message.
std::string exchange_failure(const git::process::Output& output);

Result<std::vector<std::string>> remotes(std::string root);
Result<RemoteStatus> remote_status(std::string root);
Result<void> sync(std::string root, std::string action, std::optional<std::string> remote);

}  // namespace git_ops::remotes
