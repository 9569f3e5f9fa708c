#pragma once
// The "migration-checksums" step: before the page database is opened, digests that were recorded
// over the migration texts with CR LF line ends are rewritten to the digests of the texts as the
// program holds them, so such databases keep opening. Other mismatches are left for the migration
// check to refuse.

#include <cstdint>
#include <filesystem>

#include "support/result.hpp"

namespace migrations {

// Rewrites the CR LF digests of the database at `path` (which must exist); the number rewritten.
// Repairs made before a failure stay.
Result<std::uint64_t> repair(const std::filesystem::path& path);

// Start-up's step, run at most once per process (the SQL facility runs it too before its first open,
// so the order holds whoever comes first): repairs "fernwick.db" in the application configuration
// folder when it exists and prints "[storage] repaired {n} migration checksums" or
// "[storage] migration checksum repair failed: {error}" to standard error.
void checksum_repair_setup();

}  // namespace migrations
