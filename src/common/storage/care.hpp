#pragma once
// Care of the page database before it opens: a damaged, emptied or removed "fernwick.db" is mended,
// a stored workspace that does not read is never left to be overwritten, and a recent sound copy of
// the database is kept for when it cannot be mended.
//
// A file the start check finds damaged is mended beside itself, in order: the rows of every table
// are read into a new file (damage to an index or a free page leaves them all readable); else the
// newest sound kept copy ("fernwick.db.kept-1", then "fernwick.db.kept-2") is restored, with every
// table that still reads whole taken from the damaged file instead. Whatever works replaces the
// file in one rename, once the file as it was has a second name, "fernwick.db.damaged-{UTC time}"
// (never removed); so a kill at any step leaves the database at its name, and the next start mends
// it again. When nothing works, the file stays as it was, the caller's open fails as before, and the
// same unchanged file is not checked again by this process.
//
// A missing or empty file beside a sound kept copy is restored from it. A workspace value the page
// would refuse (see workspace_rules) is mended the same way: the new file takes the workspace of
// the newest kept copy whose workspace the page takes, or none. A copy is kept only of a database
// whose workspace the page takes (or that has none while the copies hold none either), so the copies
// never copy the loss.
//
// Outcomes of one check: sound | not checked (no file, a lock, an error that is not damage) |
// mended | damaged for good.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace storage {
class Db;
}

namespace storage::care {

inline constexpr std::string_view WORKSPACE_KEY = "quillmark-terminal-workspace-v1";

enum class Health { Sound, Unchecked, Mended, Damaged };

// How the care ended: the rows copied into a new file; a kept copy restored (the tables that read
// whole taken from the damaged file); only the workspace taken from a kept copy (or left out); or
// nothing worked.
enum class How { RowsCopied, Restored, Workspace, Failed };

// What the check found.
enum class Found { Damaged, Missing, Empty, Workspace };

struct Mended {
    How how = How::RowsCopied;
    Found found = Found::Damaged;
    std::string cause;                        // the damage as found ("1 damaged page (page 5)" ...)
    std::filesystem::path file;               // the database
    std::filesystem::path aside;              // the damaged (or empty) file, kept; empty when none was
    std::int64_t copy_time_ms = 0;            // when the kept copy used was made (0: none was)
    std::vector<std::string> from_copy;       // Restored: the tables taken from the copy
    int read_whole = 0;                       // Restored: the tables read whole from the damaged file
    std::vector<std::string> failures;        // Failed: why each way failed
    std::vector<std::filesystem::path> kept;  // Failed: where the files are now
};

struct Checked {
    Health health = Health::Unchecked;
    std::optional<Mended> mended;
};

// Checks the database at `file` and mends it when it is damaged, empty, missing beside a kept copy,
// or holds a workspace that does not parse. Runs before any connection of this process has the file
// open. Leftovers of a copy or a mending that a kill interrupted are removed first.
Checked check_and_mend(const std::filesystem::path& file);

// The last mending (or failed one) of this process, if any.
std::optional<Mended> last_mended();

// Keeps a copy of the open database `db` (whose file is `file`) as "{file}.kept-1"; the one there
// before becomes "{file}.kept-2". The copy is written, private, under a temporary name and renamed
// when complete. A database whose workspace does not read whole is not copied (nor one without a
// workspace while kept-1 holds one): answers whether a copy was made.
Result<bool> keep_copy(Db& db, const std::filesystem::path& file);

// A copy of the open database `db` (whose file is `file`) as it is now, private, under the name a
// repair gives the file it sets aside ("{file}.damaged-{UTC time}"); answers that name. For a stored
// value the page refused after the start check took it: the value is kept before the page writes.
Result<std::filesystem::path> keep_as_it_is(Db& db, const std::filesystem::path& file);

// For tests: called at each step of a repair that a kill may cut short ("mended": the new file is
// complete beside the damaged one; "aside": the damaged file has its second name).
void set_step_hook(void (*hook)(std::string_view step));

}  // namespace storage::care
