#pragma once
// A small owner of one SQLite connection and its prepared statements, private to storage.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.hpp"

namespace storage {

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    Statement(Statement&& other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        std::swap(m_stmt, other.m_stmt);
        return *this;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

class Db {
public:
    Db() = default;
    Db(Db&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    Db& operator=(Db&& other) noexcept {
        std::swap(m_db, other.m_db);
        return *this;
    }
    ~Db() { sqlite3_close_v2(m_db); }

    // `flags`: SQLITE_OPEN_* (SQLITE_OPEN_NOFOLLOW and the no-mutex mode are added).
    static Result<Db> open(const std::filesystem::path& path, int flags);

    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

    // The connection's last error sentence.
    std::string error() const { return m_db ? sqlite3_errmsg(m_db) : "out of memory"; }

    Result<void> exec(std::string_view sql);
    // The first statement of `sql`; `tail` receives the rest when given.
    Result<Statement> prepare(std::string_view sql, std::string_view* tail = nullptr);

private:
    sqlite3* m_db = nullptr;
};

}  // namespace storage
