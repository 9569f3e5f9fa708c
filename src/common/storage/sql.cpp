/*
 * Runs the page's SQL commands against one SQLite connection shared by the whole process. Loading
 * checks and if need be mends the file, makes it private, opens it, restricts the connection and
 * applies the migrations; until that has succeeded, queries fail as not loaded. Select and execute
 * go through the same runner and differ in the part of its outcome they return. One mutex covers
 * loading, queries, copying and closing, so the statements of two callers never mix.
 */
#include "common/storage/sql.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "common/storage/care.hpp"
#include "common/storage/checksum_repair.hpp"
#include "common/storage/migrate.hpp"
#include "common/storage/sqlite_db.hpp"
#include "core/command_spec.hpp"
#include "support/fd.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"

namespace storage::sql {
namespace {

namespace fs = std::filesystem;

// How long a statement waits for a lock held by another connection before SQLite reports it busy.
constexpr int BUSY_TIMEOUT_MS = 5000;
// A page statement that runs longer than this is interrupted, so an endless one (a recursive query
// without end) cannot hold the one connection every window shares. It leaves room for the busy
// timeout above and for any real statement of the page's small database.
constexpr auto STATEMENT_BOUND = std::chrono::seconds(10);
// A larger number notices an overrun later, a smaller one reads the clock more often.
constexpr int PROGRESS_STEPS = 10'000;  // virtual machine steps between two looks at the clock
constexpr std::string_view STATEMENT_TOO_LONG = "The statement ran longer than 10 seconds and was stopped";

using Clock = std::chrono::steady_clock;

// SQLite calls this while a statement runs, and a nonzero result ends the statement with
// SQLITE_INTERRUPT. The steady clock keeps a change of the system time from moving the bound.
int past_deadline(void* deadline) { return Clock::now() > *static_cast<Clock::time_point*>(deadline) ? 1 : 0; }

struct Connection {
    std::mutex lock;  // held for a whole load, statement sequence or close
    Db db;
};

// Created at first use and kept until the program ends; an empty Db means that nothing is loaded.
Connection& connection() {
    static Connection slot;
    return slot;
}

// Callers check the name before they take the lock, so a wrong one fails at once even while a long
// query runs.
Result<void> check_name(std::string_view db) {
    if (db != DATABASE) return fail("Only the database " + std::string(DATABASE) + " can be opened");
    return {};
}

Error not_loaded() { return fail("database " + std::string(DATABASE) + " is not loaded"); }

// Creates missing parents first, each with mode 0700, and leaves folders that exist as they are.
// With only /a present, /a/b/c makes /a/b and then /a/b/c. The empty path ends the recursion for a
// relative one. EEXIST is accepted because another process may create the folder between the two
// calls.
Result<void> make_private_dir(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        TRY(make_private_dir(dir.parent_path()));
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(dir.string() + ": " + files::os_error(errno));
    }
    return {};
}

// The folder and the file are made private before SQLite sees them; SQLite gives its journal the
// database file's mode.
Result<fs::path> prepare_file() {
    fs::path dir = paths::app_config_dir();
    TRY(make_private_dir(dir));
    // The folder may have existed with a wider mode, which make_private_dir does not change.
    if (::chmod(dir.c_str(), 0700) != 0) return fail(dir.string() + ": " + files::os_error(errno));
    fs::path file = dir / FILE_NAME;
    // The mode given to open() counts only for a new file, so fchmod sets it on an existing one
    // too. The descriptor is closed on return, before SQLite opens the file: closing it later
    // would drop the POSIX locks this process holds on that file.
    files::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::fchmod(fd.get(), 0600) != 0) return fail(file.string() + ": " + files::os_error(errno));
    return file;
}

// SQLite asks this while it prepares a statement, so ATTACH and DETACH are refused before they run
// and the page's SQL cannot reach other database files that way.
int deny_attach(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

// A damaged file is mended before it opens; a file found sound (or mended) at this open leaves a
// kept copy once it is at the current version. A new file has nothing worth keeping yet, and keep_copy
// declines a file whose workspace did not read whole.
Result<Db> open_database() {
    migrations::checksum_repair_setup();
    // Must run before prepare_file(), which creates a missing file and would hide that it was
    // gone.
    care::Checked checked = care::check_and_mend(paths::app_config_dir() / FILE_NAME);
    if (checked.health == care::Health::Mended) {
        // The start's digest repair met the damage; it runs again on the mended file.
        if (auto repaired = migrations::repair(checked.mended->file); !repaired)
            std::fprintf(stderr, "[storage] migration checksum repair failed: %s\n", repaired.error().c_str());
    }
    fs::path file = TRY(prepare_file());
    Db db = TRY(Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    // These settings belong to the connection and not to the file, so they are made again at each
    // open. Defensive mode refuses SQL that could corrupt the file, such as direct writes to the
    // schema table.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(db.get(), deny_attach, nullptr);
    sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
    TRY(db.exec("PRAGMA foreign_keys = ON"));
    TRY(migrations::apply(db));
    if (checked.health == care::Health::Sound || checked.health == care::Health::Mended) {
        // A copy that cannot be kept is only logged, since the database itself is usable.
        if (auto kept = care::keep_copy(db, file); !kept)
            std::fprintf(stderr, "[storage] no copy of the database could be kept: %s\n", kept.error().c_str());
    }
    return db;
}

// `index` counts from 1, as SQLite's placeholders do. SQLite has no boolean type, so true and
// false are stored as 1 and 0 and come back as integers.
Result<void> bind(sqlite3_stmt* stmt, int index, const json::Value& value) {
    int rc = SQLITE_OK;
    switch (value.type()) {
        case json::Value::value_t::null: rc = sqlite3_bind_null(stmt, index); break;
        case json::Value::value_t::boolean: rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0); break;
        case json::Value::value_t::number_integer:
            rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
            break;
        case json::Value::value_t::number_unsigned: {
            auto n = value.get<std::uint64_t>();
            // SQLite integers are signed 64-bit. 9223372036854775807 is still bound exactly; from
            // 9223372036854775808 on the value becomes a double and may lose its last digits.
            rc = n <= std::uint64_t(INT64_MAX) ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(n))
                                               : sqlite3_bind_double(stmt, index, static_cast<double>(n));
            break;
        }
        case json::Value::value_t::number_float: rc = sqlite3_bind_double(stmt, index, value.get<double>()); break;
        case json::Value::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // The explicit length keeps text with embedded NUL bytes whole. SQLITE_TRANSIENT makes
            // SQLite take its own copy, which the JSON text below needs because it is gone before
            // the statement runs.
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        default: {  // arrays and objects are stored as their JSON text
            std::string text = json::text(value);
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
    }
    if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
    return {};
}

// The type is that of the stored value, not the column's declared one, so one column may give
// different JSON types from row to row.
json::Ordered column_value(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(stmt, column);
        case SQLITE_FLOAT: return sqlite3_column_double(stmt, column);
        case SQLITE_TEXT: {
            // The text is fetched before its length, because fetching may convert it and the byte
            // count must be that of the result.
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        }
        case SQLITE_BLOB: {
            // A blob becomes an array of byte values: the two bytes 0x41 0x42 give [65, 66]. An
            // empty blob has a null pointer, which the loop then never reads.
            auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
            auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
            json::Ordered out = json::Ordered::array();
            for (std::size_t i = 0; i < size; ++i) out.push_back(bytes[i]);
            return out;
        }
        default: return nullptr;
    }
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Gathered over all statements of one query: rows of several SELECTs end up in the same array.
struct Outcome {
    json::Ordered rows = json::Ordered::array();
    std::uint64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

// Runs every statement of `query` in turn; each takes its placeholders' values from the front of
// what is left of `values`, and the values must be used up exactly.
Result<Outcome> run(std::string_view query, const std::vector<json::Value>& values) {
    Connection& c = connection();
    // Held until the last statement is done, so a transaction written as one query is not
    // interleaved with another caller's statements.
    std::lock_guard guard(c.lock);
    if (!c.db) return not_loaded();
    Db& db = c.db;
    Outcome out;
    std::size_t next = 0;
    // The running total also counts changes made by triggers and foreign key actions, so rows
    // removed by a cascade are part of rows_affected.
    sqlite3_int64 changes_before = sqlite3_total_changes64(db.get());
    std::string_view rest = query;
    while (!blank(rest)) {
        std::string_view tail;
        Statement stmt = TRY(db.prepare(rest, &tail));
        rest = tail;
        if (!stmt.get()) continue;  // a comment
        auto wanted = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt.get()));
        std::size_t available = values.size() - next;
        // Too few values fail at the statement that lacks them, too many at the last one. With
        // three values for two statements of one placeholder each, the second finds two left and
        // reports 2 placeholders but 3 values. Statements that have already run are not undone by
        // this, unless the query opened a transaction that is then rolled back.
        if (wanted > available || (blank(rest) && wanted != available))
            return fail("the query has " + std::to_string(next + wanted) + " placeholders but " +
                        std::to_string(values.size()) + " values were given");
        for (std::size_t i = 0; i < wanted; ++i) TRY(bind(stmt.get(), static_cast<int>(i + 1), values[next++]));
        int columns = sqlite3_column_count(stmt.get());
        int rc;
        // Set anew for each statement, so the bound applies to one statement and not to the whole
        // query.
        Clock::time_point deadline = Clock::now() + STATEMENT_BOUND;
        sqlite3_progress_handler(db.get(), PROGRESS_STEPS, past_deadline, &deadline);
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            // Columns are keyed by name, so of two with the same name the last wins: SELECT 1 AS
            // a, 2 AS a gives {a: 2}. Aliases keep both.
            json::Ordered row = json::Ordered::object();
            for (int col = 0; col < columns; ++col)
                row[sqlite3_column_name(stmt.get(), col)] = column_value(stmt.get(), col);
            out.rows.push_back(std::move(row));
        }
        // The handler holds the address of the local deadline, so it must be removed before that
        // variable goes out of scope.
        sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
        if (rc == SQLITE_INTERRUPT) return fail(std::string(STATEMENT_TOO_LONG));
        if (rc != SQLITE_DONE) return fail(db.error());
    }
    out.rows_affected = static_cast<std::uint64_t>(sqlite3_total_changes64(db.get()) - changes_before);
    // Belongs to the connection: a query that inserts nothing still returns the id of an earlier
    // insert, or 0 if there was none.
    out.last_insert_id = sqlite3_last_insert_rowid(db.get());
    return out;
}

}  // namespace

Result<std::string> load(std::string db) {
    TRY(check_name(db));
    Connection& c = connection();
    std::lock_guard guard(c.lock);
    // Loading again while open does nothing more. If opening fails, the connection stays empty and
    // the next load tries again from the start.
    if (!c.db) c.db = TRY(open_database());
    return db;
}

// Absent values count as an empty list. Nothing here limits the query to reading; a statement that
// writes takes effect as well.
Result<json::Ordered> select(std::string db, std::string query, std::optional<std::vector<json::Value>> values) {
    TRY(check_name(db));
    Outcome outcome = TRY(run(query, values.value_or(std::vector<json::Value>{})));
    return std::move(outcome.rows);
}

Result<std::pair<std::uint64_t, std::int64_t>> execute(std::string db, std::string query,
                                                       std::optional<std::vector<json::Value>> values) {
    TRY(check_name(db));
    Outcome outcome = TRY(run(query, values.value_or(std::vector<json::Value>{})));
    return std::make_pair(outcome.rows_affected, outcome.last_insert_id);
}

Result<fs::path> keep_aside_once() {
    Connection& c = connection();
    std::lock_guard guard(c.lock);
    if (!c.db) return not_loaded();
    // The database file and its copy, under the connection's lock.
    static std::optional<std::pair<fs::path, fs::path>> kept;
    fs::path file = paths::app_config_dir() / FILE_NAME;
    // The path is compared so that another configuration folder gets a copy of its own. If copying
    // fails, nothing is remembered and the next call tries again.
    if (!kept || kept->first != file) kept = std::make_pair(file, TRY(care::keep_as_it_is(c.db, file)));
    return kept->second;
}

// Without a name it means the one database. An unknown name or a database that is not open gives
// false, not an error.
Result<bool> close(std::optional<std::string> db) {
    if (db && *db != DATABASE) return false;
    Connection& c = connection();
    std::lock_guard guard(c.lock);
    if (!c.db) return false;
    // Queries fail as not loaded from here on, until a load goes through the checks and migrations
    // again.
    c.db = Db();
    return true;
}

namespace {

using app::Arg;
using app::Work;

// Each of these may wait for the lock or the disk, so all are marked for the pool. The quoted
// argument names are part of the interface to the page.
constexpr std::array ROWS = {
    app::task<load, Arg<"db", std::string>>("plugin:sql|load", Work::Pool),
    app::task<select, Arg<"db", std::string>, Arg<"query", std::string>,
              Arg<"values", std::optional<std::vector<json::Value>>>>("plugin:sql|select", Work::Pool),
    app::task<execute, Arg<"db", std::string>, Arg<"query", std::string>,
              Arg<"values", std::optional<std::vector<json::Value>>>>("plugin:sql|execute", Work::Pool),
    app::task<close, Arg<"db", std::optional<std::string>>>("plugin:sql|close", Work::Pool),
};

// Sorts while compiling, so a new row can go anywhere in ROWS and the table still comes out in
// name_order.
constexpr auto sorted_rows() {
    auto rows = ROWS;
    std::sort(rows.begin(), rows.end(),
              [](const app::CommandSpec& a, const app::CommandSpec& b) { return app::name_order(a.name, b.name); });
    return rows;
}

constexpr auto TABLE = sorted_rows();

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const app::CommandSpec> commands() { return TABLE; }

}  // namespace storage::sql
