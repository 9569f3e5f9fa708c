#pragma once
// The user's plugin choices in "settings.json" of the plugins folder: enabled plugins, whether the
// coding agents are connected, the file-access mode and the per-project application grants.
//
// Reading: unknown members are ignored; a known member given twice or of the wrong type, or a grant
// without "app" or "projectId", makes the whole file invalid. A missing file reads as the
// defaults. Writing: the whole record, all five members in order, two-space indented, no final
// line feed, through bridge::write_private.
//
// Getters answer the defaults when the file cannot be read or is invalid; setters fail with that
// reason and write nothing, so a damaged file is never replaced by the defaults.
//
// Lock order: SETTINGS_LOCK is always taken last. It is held from before each read until after the
// write (or the give-up), and nothing under it waits on another lock or emits an event; the
// catalog's one-time build may run under it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "plugins/catalog/catalog.hpp"
#include "support/result.hpp"

namespace plugins {

// The application data folder joined with "plugins"; not created here.
Result<std::filesystem::path> plugins_dir(app::AppHandle app);

}  // namespace plugins

namespace plugins::catalog {

// Grows by one whenever what the gateway offers to agents may have changed; only ever compared
// with an earlier value. 0 at start, never stored.
inline std::atomic<std::uint64_t> REVISION{0};

// Guards "settings.json"; see the lock order above.
inline std::mutex SETTINGS_LOCK;

inline constexpr std::string_view SETTINGS_FILE = "settings.json";

struct AppGrant {
    std::string app;
    std::string project_id;
    bool operator==(const AppGrant&) const = default;
};

struct PluginSettings {
    std::vector<std::string> enabled;  // plugin ids, in the order last enabled
    bool agents_connected = false;
    bool files_enabled = false;   // file access "always"
    bool files_declined = false;  // file access "off"
    std::vector<AppGrant> app_grants;
};

// The file's record, or the system's or the reader's message. Callers hold SETTINGS_LOCK.
Result<PluginSettings> read(const std::filesystem::path& plugins_dir);
// The file's text for the record.
std::string settings_text(const PluginSettings& settings);
// Writes the record. Callers hold SETTINGS_LOCK.
Result<void> save(const std::filesystem::path& plugins_dir, const PluginSettings& settings);

// The enabled catalog entries in list order; ids the catalog lacks are skipped.
std::vector<const PluginSpec*> enabled(const std::filesystem::path& plugins_dir);
// Moves the id to the end of "enabled", or removes it; "Unknown plugin" before any file access
// when the catalog lacks it. REVISION + 1 after the save.
Result<void> set_enabled(const std::filesystem::path& plugins_dir, std::string_view id, bool on);

bool agents_connected(const std::filesystem::path& plugins_dir);
// Sets the flag and saves, also when it was set; REVISION stays.
Result<void> connect_agents(const std::filesystem::path& plugins_dir);
// Clears the flag; writes (and REVISION + 1) only when it was set.
Result<void> disconnect_agents(const std::filesystem::path& plugins_dir);

// "always" (files_enabled), "off" (files_declined alone) or "ask".
std::string files_access(const std::filesystem::path& plugins_dir);
bool files_enabled(const std::filesystem::path& plugins_dir);
// False only when the mode is "off".
bool files_offered(const std::filesystem::path& plugins_dir);
// "always" and "off" set their flag; every other text clears both. Saves and REVISION + 1 always.
Result<void> set_files_access(const std::filesystem::path& plugins_dir, std::string_view mode);

std::vector<AppGrant> app_grants(const std::filesystem::path& plugins_dir);
// Removes every equal grant, then appends it when granted. Saves and REVISION + 1 always.
Result<void> set_app_grant(const std::filesystem::path& plugins_dir, const AppGrant& grant, bool granted);

}  // namespace plugins::catalog

template <>
struct std::hash<plugins::catalog::AppGrant> {
    std::size_t operator()(const plugins::catalog::AppGrant& grant) const noexcept {
        const std::size_t app = std::hash<std::string>()(grant.app);
        return app ^ (std::hash<std::string>()(grant.project_id) + 0x9e3779b97f4a7c15ULL + (app << 6) + (app >> 2));
    }
};
