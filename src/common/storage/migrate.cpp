/*
 * Brings an open database up to the migrations in sources(), inside one transaction. The recorded
 * versions are read and checked against the program's texts first; only when all of them match do
 * the absent ones run, each in a savepoint together with its bookkeeping row. The caller must have
 * no transaction open, because BEGIN fails inside one.
 */
#include "common/storage/migrate.hpp"

#include <chrono>
#include <map>

#include "common/storage/migrations.hpp"
#include "common/storage/sqlite_db.hpp"

namespace migrations {
namespace {

// The checksum holds the raw bytes of the stored blob, not hex text, so it compares directly with
// what checksum() returns.
struct Applied {
    std::string checksum;
    bool success = true;
};

// Creating the table first lets a fresh database take the same path: it yields an empty map, and
// every migration counts as absent.
Result<std::map<std::int64_t, Applied>> applied_versions(storage::Db& db) {
    std::string table(BOOKKEEPING_TABLE);
    TRY(db.exec("CREATE TABLE IF NOT EXISTS " + table +
                " (\n    version BIGINT PRIMARY KEY,\n    description TEXT NOT NULL,\n"
                "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n    success BOOLEAN NOT NULL,\n"
                "    checksum BLOB NOT NULL,\n    execution_time BIGINT NOT NULL\n);"));
    auto select = TRY(db.prepare("SELECT version, checksum, success FROM " + table + " ORDER BY version"));
    std::map<std::int64_t, Applied> out;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.get(), 1));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 1));
        out[sqlite3_column_int64(select.get(), 0)] =
            Applied{bytes ? std::string(bytes, size) : std::string(), sqlite3_column_int(select.get(), 2) != 0};
    }
    if (rc != SQLITE_DONE) return fail(db.error());
    return out;
}

// Null means the program has no such version, which check reports as an error.
const Migration* find(std::int64_t version) {
    for (const auto& m : sources())
        if (m.version == version) return &m;
    return nullptr;
}

// One version and its bookkeeping row inside the open transaction; a failure undoes this version
// only.
Result<void> run_one(storage::Db& db, const Migration& migration) {
    auto started = std::chrono::steady_clock::now();
    TRY(db.exec("SAVEPOINT migration"));
    // The lambda catches the early returns of TRY and fail, so a failure still reaches the
    // rollback below; it also ends the insert statement's scope before the savepoint is closed.
    auto ran = [&]() -> Result<void> {
        if (auto done = db.exec(migration.sql); !done)
            return fail("while executing migration " + std::to_string(migration.version) + ": " + done.error());
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        auto insert =
            TRY(db.prepare("INSERT INTO " + std::string(BOOKKEEPING_TABLE) +
                           " (version, description, success, checksum, execution_time) VALUES (?, ?, TRUE, ?, ?)"));
        // Taken over the same text that check hashes at a later start, so an unchanged migration
        // matches its row.
        std::string digest = checksum(migration.sql);
        sqlite3_bind_int64(insert.get(), 1, migration.version);
        sqlite3_bind_text(insert.get(), 2, migration.description.data(), static_cast<int>(migration.description.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 3, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 4, elapsed.count());
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail(db.error());
        return {};
    }();
    // Inside the outer transaction RELEASE only folds the work into it; the COMMIT in apply makes
    // it last. ROLLBACK TO undoes the work but leaves the savepoint on the stack, so the failure
    // path needs a RELEASE too.
    if (ran) return db.exec("RELEASE migration");
    (void)db.exec("ROLLBACK TO migration");
    (void)db.exec("RELEASE migration");
    return ran;
}

// Stops at the first bad row in version order, before any new migration has run.
Result<void> check(const std::map<std::int64_t, Applied>& applied) {
    for (const auto& [version, row] : applied) {
        std::string v = std::to_string(version);
        if (!row.success)
            return fail("migration " + v + " is partially applied; fix and remove row from `" +
                        std::string(BOOKKEEPING_TABLE) + "` table");
        const Migration* migration = find(version);
        if (!migration)
            return fail("migration " + v + " was previously applied but is missing in the resolved migrations");
        if (row.checksum != checksum(migration->sql))
            return fail("migration " + v + " was previously applied but has been modified");
    }
    return {};
}

Result<void> apply_all(storage::Db& db) {
    auto applied = TRY(applied_versions(db));
    TRY(check(applied));
    // Absence is judged per version, not by the highest one applied: with 1 and 3 recorded and 1,
    // 2, 3 in sources(), version 2 still runs.
    for (const auto& migration : sources())
        if (!applied.contains(migration.version)) TRY(run_one(db, migration));
    return {};
}

}  // namespace

// One transaction for everything: a commit waits for the disk, and a fresh database needs every
// version. The versions that ran before a failing one are still committed.
Result<void> apply(storage::Db& db) {
    TRY(db.exec("BEGIN"));
    // Kept rather than passed to TRY, since an early return would leave the transaction open.
    auto applied = apply_all(db);
    // SQLite itself ends the transaction after some errors (a full disk, for one).
    Result<void> committed = sqlite3_get_autocommit(db.get()) ? Result<void>{} : db.exec("COMMIT");
    // A COMMIT that fails, on a lock for example, can leave the transaction open, and the
    // connection could not begin another.
    if (!committed) (void)db.exec("ROLLBACK");
    // A migration's error comes before a commit's, as it is the earlier cause.
    return applied ? committed : applied;
}

}  // namespace migrations
