#pragma once
// Care of the page database before it opens: a damaged "fernwick.db" is mended, and a recent sound
// copy of it is kept for when it cannot be.
//
// A file the start check finds damaged is set aside first (renamed, with its journal, to
// "fernwick.db.damaged-{UTC time}"; never removed). Then, in order: the rows of every table are
// read into a new file (damage to an index or a free page leaves them all readable); else the
// newest sound kept copy ("fernwick.db.kept-1", then "fernwick.db.kept-2") is restored. Whatever works is renamed into
// place. When nothing works, the damaged file goes back where it was and the caller's open fails
// as before.
//
// Outcomes of one check: sound | not checked (no file, a lock, an error that is not damage) |
// mended | damaged for good.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace storage {
class Db;
}

namespace storage::care {

enum class Health { Sound, Unchecked, Mended, Damaged };

enum class How { RowsCopied, Restored };

struct Mended {
    How how = How::RowsCopied;
    std::string cause;              // the damage as SQLite names it
    std::filesystem::path file;     // the database
    std::filesystem::path aside;    // the damaged file, kept
    std::int64_t copy_time_ms = 0;  // Restored: when the restored copy was made
};

struct Checked {
    Health health = Health::Unchecked;
    std::optional<Mended> mended;
};

// Checks the database at `file` and mends it when it is damaged. Runs before any connection of
// this process has the file open.
Checked check_and_mend(const std::filesystem::path& file);

// The last mending of this process, if any.
std::optional<Mended> last_mended();

// Keeps a copy of the open database `db` (whose file is `file`) as "{file}.kept-1"; the one there
// before becomes "{file}.kept-2". The copy is written under a temporary name and renamed when complete.
Result<void> keep_copy(Db& db, const std::filesystem::path& file);

}  // namespace storage::care
