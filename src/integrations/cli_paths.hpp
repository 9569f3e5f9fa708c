#pragma once
// Where agent command-line tools live and how a path to one is cleaned and recognised. Agent tools
// are installed by npm, Node.js version managers, Bun, Volta, pnpm, Yarn, asdf, mise, fnm, Homebrew
// or into the user's own bin folders; a program started from the desktop session inherits a PATH
// that knows none of them, so lookups use an extended search path: the process's PATH followed by
// those folders.
//
// Stateless: every call reads the environment and the file system afresh, so a tool installed while
// the program runs is found by the next lookup. Callable from any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace cli_paths {

// Only A-Z folded: extensions and program names compare this way.
std::string ascii_lower(std::string_view text);

// An existing regular file / folder (links followed); any error answers false.
bool is_file(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

// USERPROFILE, else HOME (either only when non-empty), else the empty path: folders joined to it
// are then relative to the working folder.
std::filesystem::path agent_home();

// PATH (unset: empty) with every entry kept as it is, followed by each extra tool folder that is an
// absolute, existing directory right now, then the nvm bin folders, newest version first. When an
// entry holds ":" the text cannot be joined: the answer is PATH unchanged.
std::string search_path();

// "bin" inside every entry of ~/.nvm/versions/node, greatest version key first (a stable sort).
std::vector<std::filesystem::path> nvm_bins();

// The first executable regular file named `name` on `search` (a PATH-style text); relative entries
// and a name holding "/" are taken from `cwd`, never from the process's working folder.
std::optional<std::filesystem::path> lookup(std::string_view name, std::string_view search,
                                            const std::filesystem::path& cwd);

// `lookup` on the extended search path from the system's temporary folder.
std::optional<std::filesystem::path> find(std::string_view name);

// A path as the user typed or pasted it: trimmed, one pair of matching quotes removed.
// Errors: "Paths must not contain NUL or line breaks.", "Remove incomplete quotes around the path.".
Result<std::string> normalize(std::string_view text);

// An npm launcher script: the extension cmd, bat or ps1, in any case.
bool is_launcher(const std::filesystem::path& path);

// A Node.js entry script: by its extension (js, cjs, mjs) when it has one, else by a first line
// naming node (at most 128 bytes read).
bool is_node_entry(const std::filesystem::path& path);

// The script an npm launcher starts: one of `scripts` (relative to the launcher's folder) when it
// exists, else the one the launcher's text names (at most 64,000 bytes read).
std::optional<std::filesystem::path> launcher_script(const std::filesystem::path& launcher,
                                                     std::span<const std::string_view> scripts);

// The Node.js program of the installation that holds the entry script `entry`.
std::optional<std::filesystem::path> node_beside(const std::filesystem::path& entry);

}  // namespace cli_paths
