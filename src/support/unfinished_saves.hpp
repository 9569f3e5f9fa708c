#pragma once
// Saves written in place, made undoable. Before the first byte of a user's file is overwritten, its
// earlier bytes are copied to "unfinished-saves/<id>.unfinished" in the app data folder and synced:
// the record (the file's path, identity and extended attributes, when the save began) and the copy
// in one file that appears only when whole. Beside it, "<id>.text" keeps what the save writes: the
// new bytes, so that the text being saved outlives a stop, and a digest of each 4 KiB chunk of the
// bytes the file held when the save began, so that any later start can tell the file as the stop
// left it (the new bytes up to a chunk seam, the earlier ones after it) from a change by another
// program. When the new bytes are synced both go. One still there at the next start belongs to a
// save that was stopped midway: the user chooses to put the earlier version back or to keep the
// file as it is; until then the copy stays. "<id>.state" notes the time of the last stop of the
// file's saves and, for a copy kept without the text, the file's size and time as the first start
// after the stop found them.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace files {

// The earlier bytes of a file being written in place, kept until the write is synced.
class KeptCopy {
public:
    // Copies the bytes of the open file `fd` (the file at `path`) and what the save writes there
    // (`bytes`) to the data folder and syncs them. While the copy of an earlier save of the same
    // file that was stopped midway is still pending and the file is as that stop left it, its copy
    // is the earlier version instead: the torn bytes are never kept as one. Fails with a sentence
    // saying that the file was not changed.
    static Result<KeptCopy> keep(const std::filesystem::path& path, int fd, std::string_view bytes);
    // The new bytes are synced: the copy goes.
    void release();
    // The write failed: the earlier bytes go back into `fd`, synced; the copy goes once they are.
    Result<void> put_back(int fd);
    // Nothing was written after all: a copy made for this save goes, a pending one stays as it was.
    void cancel();

private:
    KeptCopy(std::filesystem::path copy, Fd held, std::optional<std::string> pending_state = std::nullopt)
        : m_copy(std::move(copy)), m_held(std::move(held)), m_pending_state(std::move(pending_state)) {}
    std::filesystem::path m_copy;
    Fd m_held;                                   // locked: the save is still at work
    std::optional<std::string> m_pending_state;  // a pending copy taken over: its state before
};

// What became of a file since its save was stopped.
enum class SinceStop : unsigned char {
    Torn,      // as the stop left it
    Changed,   // the same file, changed since by another program
    Replaced,  // the file is nowhere to be found, and another file holds its name
    Gone,      // the file is nowhere to be found, and nothing holds its name
};

struct UnfinishedSave {
    std::string id;  // 16 lower-case hex digits
    std::filesystem::path path;
    std::int64_t started_at_ms = 0;  // the last save of the file that was stopped
    SinceStop since = SinceStop::Torn;
    std::optional<std::int64_t> changed_at_ms;      // Changed, Replaced: the file's time of change
    std::optional<std::filesystem::path> moved_to;  // Torn, Changed: the file's name now, when not `path`
    bool has_text = false;                          // the text the save was writing is kept
};

std::string_view since_stop_name(SinceStop since);

// The saves stopped midway, oldest first. One whose file holds its earlier bytes all the same (it
// was stopped before the first byte changed, or was put back) is let go without a word; one still
// at work in a living process is left out.
std::vector<UnfinishedSave> unfinished_saves();

// Writes the kept earlier bytes back into the file itself (in place, so every name of it gets
// them), syncs them and lets the copy go; the answer says which name did not get them, or is
// empty. A file changed, replaced or gone since the stop is written (or made again with its mode,
// and its owner and extended attributes where they can be given) only when `seen` names that very state, as the user
// was shown it; otherwise the answer is a sentence saying what happened to the file, and nothing changes. On failure
// the copy stays.
Result<std::string> put_back_unfinished_save(std::string_view id, std::optional<SinceStop> seen, mode_t new_mode);

// Lets the copy go: the file stays as it is.
Result<void> forget_unfinished_save(std::string_view id);

// The bytes the stopped save `id` was writing, as it was given them.
Result<std::string> unfinished_save_text(std::string_view id);

// Whether a save of `bytes` to the file at `path` (identity `st`) would write back the very bytes
// it holds while a stopped save of it is pending: such a save changes nothing and lets no earlier
// version go. A file that holds the whole text the stopped save was writing is not torn: a save of
// that text finishes as any other.
bool rewrites_unfinished_save(const std::filesystem::path& path, const struct stat& st, std::string_view bytes);

// A save of the file at `path` (identity `before`, as it was when the save began) finished: the
// copies of its earlier saves that were stopped midway go, so that none is ever offered over it.
void retire_unfinished_saves(const std::filesystem::path& path, const struct stat* before);

}  // namespace files
