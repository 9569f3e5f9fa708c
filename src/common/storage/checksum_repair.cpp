/*
 * Rewrites stored migration digests in place, on a connection of its own. The start-up step hands
 * over the database file if it is a regular one; the repair reads the recorded versions and
 * digests into memory, lets checksum_repairs pick the pairs to change and updates those rows one
 * by one. Start-up only prints the outcome, so a failure here does not stop the program.
 */
#include "common/storage/checksum_repair.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "common/storage/migrations.hpp"
#include "common/storage/sqlite_db.hpp"
#include "support/paths.hpp"

namespace migrations {

Result<std::uint64_t> repair(const std::filesystem::path& path) {
    // Without the create flag a missing file is an error, not a new empty database.
    storage::Db db = TRY(storage::Db::open(path, SQLITE_OPEN_READWRITE));
    {
        auto lookup = TRY(db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
        sqlite3_bind_text(lookup.get(), 1, BOOKKEEPING_TABLE.data(), static_cast<int>(BOOKKEEPING_TABLE.size()),
                          SQLITE_STATIC);
        int rc = sqlite3_step(lookup.get());
        // No bookkeeping table means no digests to mend: zero, not a failure.
        if (rc == SQLITE_DONE) return std::uint64_t{0};
        if (rc != SQLITE_ROW) return fail(db.error());
    }

    // The read ends before the first update, so no row changes under a running select.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        auto select =
            TRY(db.prepare("SELECT version, checksum FROM " + std::string(BOOKKEEPING_TABLE) + " ORDER BY version"));
        int rc;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.get(), 1));
            int size = sqlite3_column_bytes(select.get(), 1);
            // SQLite gives a null pointer for an empty blob, and its bytes last only until the
            // next step, hence the check and the copy.
            rows.emplace_back(sqlite3_column_int64(select.get(), 0),
                              bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string());
        }
        if (rc != SQLITE_DONE) return fail(db.error());
    }

    std::uint64_t count = 0;
    auto update = TRY(db.prepare("UPDATE " + std::string(BOOKKEEPING_TABLE) + " SET checksum = ? WHERE version = ?"));
    for (const auto& [version, digest] : checksum_repairs(rows)) {
        // A statement that has been stepped refuses new bindings until it is reset.
        sqlite3_reset(update.get());
        sqlite3_bind_blob(update.get(), 1, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update.get(), 2, version);
        if (sqlite3_step(update.get()) != SQLITE_DONE) return fail(db.error());
        ++count;
    }
    return count;
}

void checksum_repair_setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::filesystem::path database = paths::app_config_dir() / "fernwick.db";
        struct stat st {};
        // lstat does not follow links, so a symbolic link at this name is skipped.
        if (::lstat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        auto repaired = repair(database);
        if (!repaired)
            std::fprintf(stderr, "[storage] migration checksum repair failed: %s\n", repaired.error().c_str());
        else if (*repaired > 0)
            std::fprintf(stderr, "[storage] repaired %llu migration checksums\n",
                         static_cast<unsigned long long>(*repaired));
    });
}

}  // namespace migrations
