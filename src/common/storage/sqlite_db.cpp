/*
 * Wraps the SQLite C calls so that failures come back as Result text and handles belong to Db and
 * Statement.
 */
#include "common/storage/sqlite_db.hpp"

#include <cstdint>

namespace storage {

Result<Db> Db::open(const std::filesystem::path& path, int flags) {
    Db db;
    int rc = sqlite3_open_v2(path.c_str(), &db.m_db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    // The message is copied before `db` is destroyed, which closes the handle; without a handle
    // only the code can be described.
    if (rc != SQLITE_OK) return fail(db.m_db ? db.error() : sqlite3_errstr(rc));
    return db;
}

Result<void> Db::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view need not have.
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : this->error();
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

Result<Statement> Db::prepare(std::string_view sql, std::string_view* tail) {
    if (sql.size() > static_cast<std::size_t>(INT32_MAX)) return fail("string or blob too big");
    sqlite3_stmt* stmt = nullptr;
    const char* end = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, &end) != SQLITE_OK)
        return fail(error());
    // `end` points just past the first statement.
    if (tail) *tail = sql.substr(static_cast<std::size_t>(end - sql.data()));
    return Statement(stmt);
}

}  // namespace storage
