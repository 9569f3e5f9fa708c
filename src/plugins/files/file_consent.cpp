/*
 * Decides whether a terminal's agent may proceed, by checking remembered answers or by parking the
 * call until the user replies. The waiting side, require, stores a Pending with the sending end of
 * a channel and blocks on the receiving end; Consent's methods send through that channel or drop
 * it, and a dropped request counts as a refusal. Consent takes no lock itself, so its methods must
 * run while the file-access runtime's lock is held, as require does for its own accesses.
 */
#include "plugins/files/file_consent.hpp"

#include <nlohmann/json.hpp>

#include "plugins/files/file_runtime.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace plugins::file_consent {

using file_scope::FileError;

namespace {

std::string session_key(std::string_view scope_id, std::string_view subject) {
    return std::string(scope_id) + "|" + std::string(subject);
}

// Cuts at the first bar, so "s1|app:x" gives "s1". A scope id containing a bar would be cut short,
// and retain would then judge its entries by the wrong id.
std::string_view scope_of(std::string_view key) { return key.substr(0, key.find('|')); }

}  // namespace

void from_json(const nlohmann::json& value, ConsentDecision& out) {
    const nlohmann::json* name = &value;
    if (value.is_object()) {
        // The size is tested first because an empty object has no first member to look at.
        // {"session": null} is accepted, while {"session": 1} and an object with two keys are
        // refused.
        if (value.size() != 1 || !value.begin().value().is_null())
            throw json::DecodeError("invalid type: map, expected enum ConsentDecision");
        // Static storage keeps the key alive after this block, since name still points at it
        // below; one copy per thread prevents concurrent decoders from overwriting each other.
        static thread_local nlohmann::json key;
        key = value.begin().key();
        name = &key;
    }
    if (!name->is_string())
        throw json::DecodeError("invalid type: " + json::describe(*name) + ", expected enum ConsentDecision");
    const auto& text = name->get_ref<const std::string&>();
    if (text == "always")
        out = ConsentDecision::Always;
    else if (text == "session")
        out = ConsentDecision::Session;
    else if (text == "deny")
        out = ConsentDecision::Deny;
    else
        throw json::DecodeError("unknown variant `" + text + "`, expected one of `always`, `session`, `deny`");
}

bool is_app_subject(std::string_view subject) { return subject.size() >= 4 && subject.starts_with("app:"); }

catalog::AppGrant grant(std::string app, std::string project_id) { return {std::move(app), std::move(project_id)}; }

Result<std::pair<std::string, std::string>> Consent::reply(const std::string& request_id, ConsentDecision decision) {
    // Taking the request out first makes a second reply with the same id fail, and keeps the loop
    // below from meeting it again. The node owns the request until the function returns, so the
    // reference stays valid.
    auto node = pending.extract(request_id);
    if (node.empty()) return fail(std::string(NO_LONGER_PENDING));
    Pending& request = node.mapped();
    const std::string key = session_key(request.scope_id, request.subject);
    const bool app = is_app_subject(request.subject);
    switch (decision) {
        // A denial answers this request alone. Others with the same scope and subject stay
        // pending, but new calls under that key are refused while the denial is fresh.
        case ConsentDecision::Deny:
            denied[key] = file_wait::now();
            request.reply.send(false);
            return std::pair{request.subject, request.project_id};
        case ConsentDecision::Session: sessions.insert(key); break;
        case ConsentDecision::Always:
            if (app)
                app_grants.insert(grant(request.subject.substr(4), request.project_id));
            else
                files_always = true;
            break;
    }
    request.reply.send(true);
    // One approval also releases the waiting requests it covers. Suppose "files" is pending twice
    // in scope s1 and once in s2: "session" on the first releases the other one in s1, whereas
    // "always" releases both others. For an application, "always" reaches the same subject in the
    // same project, whatever the scope.
    for (auto it = pending.begin(); it != pending.end();) {
        Pending& other = it->second;
        bool covered = other.subject == request.subject;
        if (decision == ConsentDecision::Session)
            covered = covered && other.scope_id == request.scope_id;
        else if (app)
            covered = covered && other.project_id == request.project_id;
        if (!covered) {
            ++it;
            continue;
        }
        other.reply.send(true);
        it = pending.erase(it);
    }
    return std::pair{request.subject, request.project_id};
}

// An unknown id is ignored, as the request may have been answered or withdrawn already. The flag
// is read by require once the first window has passed.
void Consent::mark_seen(const std::string& request_id) {
    if (auto it = pending.find(request_id); it != pending.end()) it->second.seen = true;
}

// Gives the standing file consent and releases the file requests already waiting, which would
// otherwise block until answered or expired. Application requests are left for the user to decide.
void Consent::grant_all() {
    files_always = true;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.subject != "files") {
            ++it;
            continue;
        }
        it->second.reply.send(true);
        it = pending.erase(it);
    }
}

// Forgets session answers for file access only; those for applications remain, as do recorded
// denials and the standing consent.
void Consent::clear_sessions() {
    std::erase_if(sessions, [](const std::string& key) { return key.ends_with("|files"); });
}

// Standing consents survive this. Erasing the pending requests drops their senders, which wakes
// the blocked calls with a closed channel.
void Consent::clear() {
    sessions.clear();
    denied.clear();
    pending.clear();
}

// Drops what belongs to scopes that are no longer live, and pending requests aged 60 s or more.
// That age equals the 5 s and 55 s windows together, so a request is not cut off while its caller
// may still be waiting.
void Consent::retain(const std::set<std::string>& live) {
    auto is_live = [&](std::string_view key) { return live.contains(std::string(scope_of(key))); };
    std::erase_if(sessions, [&](const std::string& key) { return !is_live(key); });
    std::erase_if(denied, [&](const auto& item) { return !is_live(item.first); });
    std::erase_if(pending, [&](const auto& item) {
        return !live.contains(item.second.scope_id) || file_wait::age_seconds(item.second.created) >= PENDING_SECONDS;
    });
}

file_scope::FileResult<void> require(const file_runtime::Scope& scope, std::string_view subject, std::string_view name,
                                     const Deliver& deliver) {
    const bool app = is_app_subject(subject);
    const std::string words = subject == "files" ? "Quillmark file access" : "agents to control " + std::string(name);
    const std::string denial = "The user did not allow " + words + " for this terminal.";
    const std::string key = session_key(scope.id, subject);
    const std::string request_id = uuid::v4();
    std::optional<file_wait::Receiver<bool>> answer;
    // Both deadlines count from this moment, so time spent on the lock or in delivery comes out of
    // the windows.
    const auto created = file_wait::now();
    {
        auto runtime = file_runtime::lock();
        if (!runtime) return file_scope::unavailable(std::string(file_scope::POISONED));
        auto& consent = (*runtime)->consent;
        // Positive answers are looked up before the denial, so an "always" given after a "deny"
        // takes effect at once. An application's grant is keyed by the text after "app:" together
        // with the project, so it does not carry over to another project.
        if (app ? consent.app_grants.contains(grant(std::string(subject.substr(4)), scope.project_id))
                : consent.files_always)
            return {};
        if (consent.sessions.contains(key)) return {};
        // A denial 29 s old still refuses without asking; at 30 s the user is asked again.
        if (auto it = consent.denied.find(key);
            it != consent.denied.end() && file_wait::age_seconds(it->second) < DENIAL_SECONDS)
            return FileError::make("not-authorized", denial + " Do not retry.");
        // The cap counts the requests of all scopes together. It comes after the remembered
        // answers, so a full queue does not stop calls that are already allowed.
        if (consent.pending.size() >= MAX_PENDING)
            return FileError::make("permission-queue-full", "Too many pending approvals.");
        auto [sender, receiver] = file_wait::channel<bool>();
        answer.emplace(std::move(receiver));
        // Stored before delivery, so that a confirmation or reply arriving immediately finds its
        // request.
        consent.pending.emplace(
            request_id, Pending{std::move(sender), scope.id, std::string(subject), scope.project_id, created, false});
    }
    deliver(nlohmann::json{{"access", "consent"},
                           {"directory", false},
                           {"label", name},
                           {"path", scope.root_path},
                           {"projectId", scope.project_id},
                           {"requestId", request_id},
                           {"rootPath", scope.root_path},
                           {"subject", subject},
                           {"terminal", scope.session_id}});

    enum class Outcome { Allowed, Refused, NotShown } outcome = Outcome::Refused;
    std::optional<bool> value;
    // An answer within the first 5 s ends the wait even if the page never confirmed showing the
    // request. A closed channel keeps the initial Refused.
    switch (answer->wait_until(created + SEEN_WINDOW, value)) {
        case file_wait::Got::Value: outcome = *value ? Outcome::Allowed : Outcome::Refused; break;
        case file_wait::Got::Closed: break;
        case file_wait::Got::Timeout: {
            // Stays false when the lock cannot be had or the request is gone, and both cases go on
            // to the last look at the channel below.
            bool seen = false;
            if (auto runtime = file_runtime::lock()) {
                auto it = (*runtime)->consent.pending.find(request_id);
                seen = it != (*runtime)->consent.pending.end() && it->second.seen;
            }
            if (!seen) {
                // A reply that took the request away just before the check still counts.
                const auto got = answer->wait_until(file_wait::now(), value);
                outcome = got == file_wait::Got::Value    ? (*value ? Outcome::Allowed : Outcome::Refused)
                          : got == file_wait::Got::Closed ? Outcome::Refused
                                                          : Outcome::NotShown;
                break;
            }
            // The deadline is 60 s after creation, not 55 s after the page's confirmation. Expiry,
            // a closed channel and a "deny" all leave the outcome at Refused.
            if (answer->wait_until(created + SEEN_WINDOW + ANSWER_WINDOW, value) == file_wait::Got::Value && *value)
                outcome = Outcome::Allowed;
            break;
        }
    }
    // Every outcome passes through here, which frees the queue slot and makes a late reply fail as
    // no longer pending. After a reply the request is already gone and the erase does nothing.
    if (auto runtime = file_runtime::lock()) (*runtime)->consent.pending.erase(request_id);
    switch (outcome) {
        case Outcome::Allowed: return {};
        case Outcome::NotShown:
            return FileError::make(
                "dialog-unavailable",
                "Quillmark could not show its permission dialog. Ask the user to restart Quillmark.");
        case Outcome::Refused: break;
    }
    // An expired or withdrawn request gives the same text as a fresh "deny" but records no denial,
    // so the next call may ask again at once.
    return FileError::make("not-authorized", denial);
}

}  // namespace plugins::file_consent
