#pragma once
// The one door through which the system changes other programs' files (the agents' settings, hook
// and plugin lists). Invariants:
// - a write that would not change a byte does nothing at all (no backup, no time stamps touched);
// - the first change of a file keeps its earlier bytes once, in "<stem>.quillmark-backup", with the
//   file's permission bits; the backup is written like the file (below) and never refreshed, so it
//   is whole or absent;
// - a file that cannot be read, is not valid UTF-8 or is not a regular file is never rewritten;
// - a link at the path is written through when it finally leads to a regular file inside the home
//   folder (the link stays); any other link is refused, and so is a path through a linked folder
//   that leads out of the home folder: every link on the way must stay inside it;
// - new bytes go to "<stem>.quillmark-tmp.<random>" beside the file (created exclusively, never
//   through a link), are synced and renamed over it: it is the old file or the whole new one; such
//   temporaries left by a killed writer are removed at the next write of the file;
// - a new file is 0600; an existing one keeps its mode;
// - two edits of one file in this process never lose a change: each caller holds lock_path() from
//   its read to the rename.
// The plugin-list edits splice bytes into the text, so comments, order and layout survive; the lines
// they add end as the file's own lines do.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace integration_config {

enum class Backup { No, Yes };

// Replaces the file's contents as described above; the error is the system's message.
Result<void> write_config_with(const std::filesystem::path& path, std::string_view contents, Backup backup);

// Whether write_config_with would write to the path at all (see the links and kinds above); a
// caller that writes files of its own first asks before it does.
Result<void> writable(const std::filesystem::path& path);

// Held from reading a foreign file to writing it back; one lock per canonical path, so two names of
// one file share it.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// The file as UTF-8 text; "{path}: stream did not contain valid UTF-8" when it is not.
Result<std::string> read_text(const std::filesystem::path& path);

// JSON with comments to text a strict reader accepts: comments and trailing commas become spaces,
// byte for byte, so the result has the input's length and every other byte keeps its position.
std::string clean_jsonc(std::string_view text);

// Adds `entry` as the first string of the array member `key` of the root object (creating the
// member when absent); the text unchanged when the entry is already listed.
Result<std::string> add_plugin(std::string_view text, std::string_view key, std::string_view entry);

// Removes every string equal to `entry` from the array member `key`, by cutting one occurrence
// and checking the result; refuses when no single cut gives the expected list.
Result<std::string> remove_plugin(std::string_view text, std::string_view key, std::string_view entry);

// The line break a text uses: "\r\n" when its first line feed follows a carriage return, else "\n".
std::string_view line_break(std::string_view text);

// The pretty form in which strict-JSON settings of other tools are written: two-space indentation,
// members in ascending key order, no final line feed.
std::string pretty(const nlohmann::json& document);

// pretty(), its lines ending as those of `text` (the file it replaces) do.
std::string pretty_as(const nlohmann::json& document, std::string_view text);

}  // namespace integration_config
