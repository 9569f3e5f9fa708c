#pragma once
// Saves written in place, made undoable. Before the first byte of a user's file is overwritten, its
// earlier bytes are copied to "unfinished-saves/<id>.unfinished" in the app data folder and synced:
// the record (the file's path, when the save began) and the copy in one file that appears only when
// whole. When the new bytes are synced it goes. One that is still there at the next start belongs to
// a save that was stopped midway: the file may hold part of the new text, and the user chooses to
// put the earlier version back or to keep the file as it is; until then the copy stays.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace files {

// The earlier bytes of a file being written in place, kept until the write is synced.
class KeptCopy {
public:
    // Copies the bytes of the open file `fd` (the file at `path`) to the data folder and syncs them.
    // Fails with a sentence saying that the file was not changed.
    static Result<KeptCopy> keep(const std::filesystem::path& path, int fd);
    // The new bytes are synced: the copy goes.
    void release();
    // The write failed: the earlier bytes go back into `fd`, synced; the copy goes once they are.
    Result<void> put_back(int fd);

private:
    KeptCopy(std::filesystem::path copy, Fd held) : m_copy(std::move(copy)), m_held(std::move(held)) {}
    std::filesystem::path m_copy;
    Fd m_held;  // locked: the save is still at work
};

struct UnfinishedSave {
    std::string id;  // 16 lower-case hex digits
    std::filesystem::path path;
    std::int64_t started_at_ms = 0;
};

// The saves stopped midway, oldest first. One whose file holds its earlier bytes all the same (it
// was stopped before the first byte changed, or was put back) is let go without a word; one still
// at work in a living process is left out.
std::vector<UnfinishedSave> unfinished_saves();

// Writes the kept earlier bytes back into the file (in place, so its names stay; a file no longer
// there is made again with `new_mode`), syncs them and lets the copy go. On failure the copy stays.
Result<void> put_back_unfinished_save(std::string_view id, mode_t new_mode);

// Lets the copy go: the file stays as it is.
Result<void> forget_unfinished_save(std::string_view id);

}  // namespace files
