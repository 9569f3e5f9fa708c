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

// What a failed fetch, pull or push says went wrong: a rejected ref ("! [rejected] …"), else the
// message from the first "fatal: "/"error: " line, else from the first line that is not a "To …"/
// "From …" header; each message whole (git::message_from), leading "fatal: " removed as for every
// git message.
std::string exchange_failure(const git::process::Output& output);

Result<std::vector<std::string>> remotes(std::string root);
Result<RemoteStatus> remote_status(std::string root);
Result<void> sync(std::string root, std::string action, std::optional<std::string> remote);

}  // namespace git_ops::remotes
