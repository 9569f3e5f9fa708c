#pragma once
// The file-tree commands: reads (no path rule, no lock), changes (the path rule first; saves under
// WRITE_LOCK) and opening with the desktop's opener. Every change that adds or removes files asks
// the search index to rebuild.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace app {
struct CommandCall;
struct RawBytes;
}  // namespace app

namespace fs_cmds {

// The largest file the page is given to show: a read holds it two or three times over (bytes, JSON
// answer, page string); a larger one is refused before it is read.
inline constexpr std::uint64_t MAX_READ_BYTES = 256ull << 20;
// The largest file read as text, the most the editor handles well: the page decodes it and the
// editor takes it whole on the page's one thread. Measured on a machine with three to five times
// more work than cores, a 30 MB file held that thread up to 2 s at a time while it opened (18 s
// when it came as JSON, past the hang watchdog's warning). Whatever opens for editing can be saved
// (a save's body stays far below 128 MiB).
inline constexpr std::uint64_t MAX_TEXT_BYTES = 32ull << 20;

// Held by every save of the file tree and by document saves; it guards no data.
extern std::mutex WRITE_LOCK;

// A save can name the version of the file its text was read at or last written as: the SHA-256 of
// the file's bytes in lower-case hex. A save that finds the file changed or gone since then writes
// nothing and answers one of these sentences, so an agent's change beside the editor is never
// overwritten unseen, and a folder that was renamed away is not made again.
inline constexpr std::string_view CHANGED_ON_DISK = "The file changed on disk since you opened it.";
inline constexpr std::string_view GONE_FROM_DISK =
    "The file is no longer on disk: it was moved or deleted since you opened it.";
std::string version_of(std::string_view bytes);

struct FsEntry {
    std::string name;
    std::string path;
    bool isDirectory = false;
    std::optional<std::uint64_t> size;
};
void to_json(nlohmann::ordered_json& j, const FsEntry& e);

Result<std::vector<FsEntry>> list_dir(const std::string& path);
Result<std::string> read_file(const std::string& path);
Result<std::string> read_file_data_url(const std::string& path);
Result<void> write_file(const std::string& path, const std::string& content,
                        const std::optional<std::string>& expected_version = std::nullopt);

// Page commands, in the command table's argument order.
Result<std::vector<FsEntry>> fs_list_dir(std::string path);
Result<std::string> fs_read_file(std::string path);
// fs_read_file's bytes as they are (no JSON to parse, the version taken from the bytes themselves):
// what a text tab opens.
Result<app::RawBytes> fs_read_text(std::string path);
Result<std::string> fs_read_file_data_url(std::string path);
bool fs_exists(std::string path);
Result<void> fs_write_file(std::string path, std::string content, std::optional<std::string> expected_version);
// fs_write_file with the text as the raw body (no JSON escaping, so any file the editor edits fits
// the body limit): the path URI-encoded in the header "x-file-path", the version, when one is
// known, in "x-file-version". Answers null or the failure, like the JSON form.
void fs_write_file_raw(app::CommandCall& call);
Result<void> fs_create_dir(std::string path);
Result<void> fs_create_file(std::string path);
Result<void> fs_copy(std::string from, std::string to);
Result<void> fs_rename(std::string from, std::string to);
Result<void> fs_delete(std::string path);
Result<void> fs_open_default(std::string path);

// A save written in place that was stopped midway (support/unfinished_saves.hpp), for the notice
// the page shows at start.
// `state` is what became of the file since: "torn" (as the stop left it), "changed", "replaced"
// (another file holds its name) or "gone"; `changedAt` the time of that change, `movedTo` the
// file's name now when it is no longer `path`; `hasText` whether the text the save was writing is
// kept (fs_unfinished_save_text gives it).
struct FsUnfinishedSave {
    std::string id;
    std::string path;
    std::int64_t startedAt = 0;
    std::string state;
    std::optional<std::int64_t> changedAt;
    std::optional<std::string> movedTo;
    bool hasText = false;
};
void to_json(nlohmann::ordered_json& j, const FsUnfinishedSave& e);
Result<std::vector<FsUnfinishedSave>> fs_unfinished_saves();
// Puts the earlier version back into the file, or lets it go and keeps the file as it is. A file
// changed, replaced or gone since is written only when `seen` is that state, as the user agreed to;
// the answer names what was not restored, or is null.
Result<nlohmann::ordered_json> fs_restore_unfinished_save(std::string id, std::optional<std::string> seen);
Result<void> fs_forget_unfinished_save(std::string id);
// The bytes the stopped save was writing, as they are: what its tab takes back as unsaved text.
Result<app::RawBytes> fs_unfinished_save_text(std::string id);
Result<void> fs_reveal(std::string path);

}  // namespace fs_cmds
