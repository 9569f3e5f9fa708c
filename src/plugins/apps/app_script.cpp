/*
 * Hands out one mutex per application id and, for a run, takes it before answering with the fixed
 * refusal.
 */
#include "plugins/apps/app_script.hpp"

#include <map>

#include <nlohmann/json.hpp>

namespace plugins::app_script {

std::shared_ptr<std::mutex> lock_for(const std::string& app_id) {
    static std::mutex map_lock;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    // The map lock covers only the lookup, so runs in different applications do not wait for each
    // other.
    std::lock_guard held(map_lock);
    auto& lock = locks[app_id];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

Result<nlohmann::json> run(const app_discovery::App& app, std::chrono::steady_clock::time_point) {
    auto lock = lock_for(app.id);
    std::lock_guard held(*lock);
    return fail(std::string(NO_DRIVER));
}

}  // namespace plugins::app_script
