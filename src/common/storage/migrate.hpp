#pragma once
// Brings a page database up to the latest migration. Applied versions are checked first: a version
// whose recorded digest differs from its text, a version the program does not know, or one that
// failed half-way refuses the database. The missing versions then run in one transaction, each with
// its bookkeeping row.
//
// States of one database: empty -> (each version in turn) -> current; a failed version rolls back
// and leaves the database at the previous one.

#include "support/result.hpp"

namespace storage {
class Db;
}

namespace migrations {

Result<void> apply(storage::Db& db);

}  // namespace migrations
