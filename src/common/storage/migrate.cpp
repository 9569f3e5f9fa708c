#include "common/storage/migrate.hpp"

#include <chrono>
#include <map>

#include "common/storage/migrations.hpp"
#include "common/storage/sqlite_db.hpp"

namespace migrations {
namespace {

struct Applied {
    std::string checksum;
    bool success = true;
};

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

const Migration* find(std::int64_t version) {
    for (const auto& m : sources())
        if (m.version == version) return &m;
    return nullptr;
}

Result<void> run_one(storage::Db& db, const Migration& migration) {
    auto started = std::chrono::steady_clock::now();
    TRY(db.exec("BEGIN"));
    auto ran = db.exec(migration.sql);
    if (!ran) {
        (void)db.exec("ROLLBACK");
        return fail("while executing migration " + std::to_string(migration.version) + ": " + ran.error());
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    auto record = [&]() -> Result<void> {
        auto insert =
            TRY(db.prepare("INSERT INTO " + std::string(BOOKKEEPING_TABLE) +
                           " (version, description, success, checksum, execution_time) VALUES (?, ?, TRUE, ?, ?)"));
        std::string digest = checksum(migration.sql);
        sqlite3_bind_int64(insert.get(), 1, migration.version);
        sqlite3_bind_text(insert.get(), 2, migration.description.data(), static_cast<int>(migration.description.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 3, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 4, elapsed.count());
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail(db.error());
        return {};
    };
    if (auto recorded = record(); !recorded) {
        (void)db.exec("ROLLBACK");
        return recorded;
    }
    if (auto committed = db.exec("COMMIT"); !committed) {
        (void)db.exec("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace

Result<void> apply(storage::Db& db) {
    auto applied = TRY(applied_versions(db));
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
    for (const auto& migration : sources())
        if (!applied.contains(migration.version)) TRY(run_one(db, migration));
    return {};
}

}  // namespace migrations
