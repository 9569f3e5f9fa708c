#pragma once
// Consent before an agent in a terminal may use the file tools ("files") or drive an installed
// application ("app:" + its key). The tool call blocks while the page shows the question; the user
// answers "always", "session" or "deny".
//
// Remembered answers: "session" per scope id and subject (dies with the scope), "always" as the
// standing file consent or one application in one project, and "deny" for 30 s so that a retrying
// agent is refused at once. All of it lives in the file-access runtime under its lock.
//
// A request: pending, not seen -> seen (the page confirms within 5 s) -> answered | withdrawn
// (dropped: clear, switch, retain) | expired (55 s more) ; pending, not seen -> not shown (5 s).
// The lock is held only to check, to store, for the seen check and for the final removal; never
// while delivering or waiting.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "plugins/catalog/plugin_settings.hpp"
#include "plugins/files/file_scope.hpp"
#include "plugins/files/file_wait.hpp"
#include "support/result.hpp"

namespace plugins::file_runtime {
struct Scope;
}

namespace plugins::file_consent {

inline constexpr std::size_t MAX_PENDING = 16;
inline constexpr std::int64_t DENIAL_SECONDS = 30;
inline constexpr auto SEEN_WINDOW = std::chrono::seconds(5);
inline constexpr auto ANSWER_WINDOW = std::chrono::seconds(55);
inline constexpr std::int64_t PENDING_SECONDS = 60;
inline constexpr std::string_view NO_LONGER_PENDING = "This request is no longer pending.";

enum class ConsentDecision { Always, Session, Deny };
// "always", "session", "deny", or an object with one of them as its only key and null as value.
void from_json(const nlohmann::json& value, ConsentDecision& out);

// Hands a request object to the page; a failed delivery shows only as a request never seen.
using Deliver = std::function<void(const nlohmann::json& request)>;

struct Pending {
    file_wait::Sender<bool> reply;
    std::string scope_id;
    std::string subject;
    std::string project_id;
    file_wait::Clock::time_point created;
    bool seen = false;
};

// Whether the subject names an application ("app:" and its key, which may be empty).
bool is_app_subject(std::string_view subject);

struct Consent {
    std::unordered_set<catalog::AppGrant> app_grants;
    std::set<std::string> sessions;                              // "{scope id}|{subject}"
    std::map<std::string, file_wait::Clock::time_point> denied;  // session key -> last "deny"
    std::map<std::string, Pending> pending;                      // by request id
    bool files_always = false;

    // The answered request's (subject, project id), or "This request is no longer pending.".
    Result<std::pair<std::string, std::string>> reply(const std::string& request_id, ConsentDecision decision);
    void mark_seen(const std::string& request_id);
    void grant_all();
    void clear_sessions();
    void clear();
    void retain(const std::set<std::string>& live_scope_ids);
};

catalog::AppGrant grant(std::string app, std::string project_id);

// Blocks up to about 60 s; see the states above.
file_scope::FileResult<void> require(const file_runtime::Scope& scope, std::string_view subject, std::string_view name,
                                     const Deliver& deliver);

}  // namespace plugins::file_consent
