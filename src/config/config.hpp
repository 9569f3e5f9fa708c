#pragma once
// The settings file "quillmark.json" in the application data folder: JSON with line comments, block
// comments and trailing commas. The page reads and writes its text (config_read/config_write); a
// watcher announces every change of its modification time as "config-changed"; native code reads
// one top-level key through config::section, parsed once per modification time.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/result.hpp"

namespace config {

inline constexpr std::size_t MAX_BYTES = 1024 * 1024;
inline constexpr unsigned WATCH_INTERVAL_MS = 800;

// The settings file's path; the first successful call fixes it for the process.
Result<std::filesystem::path> path();

// Set-up: writes the schema file beside the settings file when its bytes differ, then starts the
// watcher thread. Silent about every failure.
void init(app::AppHandle handle);

// The top-level object of a settings text, or the sentence naming what is wrong with it.
Result<nlohmann::json> parse(std::string_view text);

// The value under `key` of the settings file, or null (missing, unreadable, too large, invalid, or
// the path not fixed yet).
nlohmann::json section(const std::string& key);

struct ConfigFile {
    std::string path;
    std::optional<std::string> text;  // null: the file does not exist
};
void to_json(nlohmann::ordered_json& out, const ConfigFile& file);

// Page commands.
Result<ConfigFile> config_read();
Result<void> config_write(std::string text);

// The built-in JSON Schema text written to "quillmark.schema.json".
std::string_view schema_text();

}  // namespace config
