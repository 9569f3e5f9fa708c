/*
 * Works out per-user folders from the environment on each call and caches nothing, so a changed
 * variable counts from the next call on. The XDG folders fall back to a place under home(), and
 * the app folders add APP_ID to them. Paths are only composed here; no folder is created.
 */
#include "support/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace paths {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::filesystem::path xdg_or(const char* variable, const char* fallback_under_home) {
    // A relative value is ignored: XDG_CACHE_HOME=cache gives ~/.cache, not a folder that moves
    // with the working directory.
    if (const char* value = non_empty_env(variable); value && value[0] == '/') return value;
    return home() / fallback_under_home;
}

}  // namespace

std::filesystem::path home() {
    if (const char* value = non_empty_env("HOME")) return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path user_data_dir() { return xdg_or("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path user_config_dir() { return xdg_or("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path user_cache_dir() { return xdg_or("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path app_data_dir() { return user_data_dir() / APP_ID; }
std::filesystem::path app_config_dir() { return user_config_dir() / APP_ID; }
std::filesystem::path app_cache_dir() { return user_cache_dir() / APP_ID; }

std::filesystem::path agent_dir() {
    std::filesystem::path base;
    if (const char* value = non_empty_env("USERPROFILE"))
        base = value;
    else if (const char* home_value = non_empty_env("HOME"))
        base = home_value;
    else
        base = std::filesystem::current_path();
    return base / ".fernwick" / "agent";
}

}  // namespace paths
