/*
 * Keeps a process-wide set of application ids marked as possibly busy, and decides from it whether
 * a new script may start. An unmarked application passes at once, without a process lookup or a
 * probe. A marked one is checked for running processes and then probed with a script, whose
 * outcome becomes success or one of the error codes.
 */
#include "plugins/apps/app_busy.hpp"

#include <chrono>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "plugins/apps/app_script.hpp"
#include "plugins/apps/app_windows.hpp"

namespace plugins::app_busy {
namespace {

struct Suspects {
    std::mutex lock;
    std::set<std::string> ids;
};

Suspects& suspects() {
    static Suspects s;
    return s;
}

}  // namespace

void finished(const std::string& app_id, bool busy) {
    auto& s = suspects();
    std::lock_guard held(s.lock);
    if (busy)
        s.ids.insert(app_id);
    else
        s.ids.erase(app_id);
}

// The lock covers only the lookup in the set. It must be released before finished() is called,
// which takes the same non-recursive mutex, and it is not held during the probe.
file_scope::FileResult<void> answering(const app_discovery::App& app, const file_runtime::Scope&,
                                       const file_consent::Deliver&) {
    {
        auto& s = suspects();
        std::lock_guard held(s.lock);
        if (!s.ids.contains(app.id)) return {};
    }
    // Without a process nothing can still be busy, so the mark is removed and the request passes.
    if (app_windows::pids(app.executable).empty()) {
        finished(app.id, false);
        return {};
    }
    auto probe = app_script::run(app, std::chrono::steady_clock::now());
    if (!probe) return file_scope::FileError::make("script-failed", probe.error());
    const auto& result = *probe;
    // value() throws on anything but an object, hence the type tests. A result of another type
    // leaves all fields null, which is not a clean exit and ends as "app-busy".
    auto stopped = result.is_object() ? result.value("stopped", nlohmann::json()) : nlohmann::json();
    auto exit_code = result.is_object() ? result.value("exitCode", nlohmann::json()) : nlohmann::json();
    const bool exited_cleanly = exit_code.is_number_integer() && exit_code.get<std::int64_t>() == 0;
    if (stopped.is_null() && exited_cleanly) return {};
    finished(app.id, true);
    auto message = result.is_object() ? result.value("message", nlohmann::json()) : nlohmann::json();
    // A dialog stop without a text message falls through to the general "app-busy" answer.
    if (stopped == "app-dialog" && message.is_string())
        return file_scope::FileError::make("app-dialog", message.get<std::string>());
    if (stopped == "cancelled") return file_scope::FileError::make("cancelled", "The request was cancelled.");
    return file_scope::FileError::make("app-busy",
                                       app.name +
                                           " is still busy with an earlier request that did not finish, so "
                                           "this one was not started. Ask the user to finish or close it in " +
                                           app.name + "; Quillmark never closes the user's applications.");
}

}  // namespace plugins::app_busy
