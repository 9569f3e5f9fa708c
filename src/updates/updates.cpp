#include "updates/updates.hpp"

#include <mutex>

#include "support/json.hpp"

namespace updates {
namespace install {
namespace {

// A downloaded, verified update. This platform never fills the slot, so it carries nothing more.
struct PendingUpdate {};

struct Slot {
    std::mutex mutex;  // guards `pending`
    std::optional<PendingUpdate> pending;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

bool has_pending() {
    std::lock_guard lock(slot().mutex);
    return slot().pending.has_value();
}

void launch_pending() {
    std::optional<PendingUpdate> taken;
    {
        std::lock_guard lock(slot().mutex);
        taken.swap(slot().pending);
    }
    // An empty slot ends here; no installer exists on this platform to start for a full one.
}

}  // namespace install

void to_json(nlohmann::ordered_json& j, const UpdateCheck& c) {
    j = nlohmann::ordered_json::object();
    j["state"] = c.state;
    j["current"] = c.current;
    j["repo"] = c.repo;
    j["branch"] = c.branch;
    j["version"] = json::or_null(c.version);
    j["notes"] = json::or_null(c.notes);
    j["page"] = json::or_null(c.page);
    j["installable"] = c.installable;
    j["ready"] = c.ready;
}

Result<UpdateCheck> update_check() {
    return UpdateCheck{"disabled",   QUILLMARK_VERSION, RELEASE_REPO, RELEASE_BRANCH,        std::nullopt,
                       std::nullopt, std::nullopt,      false,        install::has_pending()};
}

Result<void> update_install() { return fail("Automatic updates are not active yet"); }

Result<void> update_restart(app::AppHandle) {
    // Restarting needs a verified pending update, which this platform never has.
    return fail("No verified update is ready");
}

}  // namespace updates
