/*
 * Drives the SQL commands and the schema migrations against a real database in a temporary
 * directory, then reads much of the result back with the separate sqlite3 program, which sees only
 * what was committed to disk. Commands go through call(), which dispatches a request, pumps the
 * main loop until the sink has fired and returns the answer; shown() turns that into one
 * comparable string. The fixture must point XDG_CONFIG_HOME at its own directory before a command
 * runs, because the database path follows from it. Tests that need odd digests or a half-migrated
 * schema build the file directly through storage::Db and the migration list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/command_handler.hpp"
#include "common/storage/checksum_repair.hpp"
#include "common/storage/migrate.hpp"
#include "common/storage/migrations.hpp"
#include "common/storage/sql.hpp"
#include "common/storage/sqlite_db.hpp"
#include "main_loop.hpp"
#include "support/encoding.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace common_storage_storage_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Runs the sqlite3 program on `db` and returns its output.
std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
    // The path stands in single quotes and the statement in double quotes, so the shell still
    // interprets `$`, backticks and double quotes inside `sql`. A statement that needs a double
    // quote has to carry it with a backslash.
    std::string command = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
    // Only standard output is piped. The program's error text goes to the test's own stderr, so a
    // failing statement shows up as missing output.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Permission bits of the entry itself, since lstat does not follow a link. The mask drops the file
// type, so a private directory compares as 0700 and not as 040700.
mode_t mode_of(const fs::path& p) {
    // Zeroed first, so a path that does not exist gives mode 0, which no expectation here accepts.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Puts a carriage return before each line feed: "a\nb" becomes "a\r\nb". The input must have bare
// line feeds, as an existing "\r\n" would become "\r\r\n".
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// A database at the latest version, made the way the facility makes it, with its digests then
// replaced by `digest_of` each migration text.
template <typename DigestOf>
void make_database(const fs::path& file, DigestOf digest_of) {
    // SQLite creates the file but not the folders above it.
    fs::create_directories(file.parent_path());
    auto db = storage::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // An ASSERT returns from this helper only, so the calling test goes on after a failure here.
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = ON").has_value());
    auto applied = migrations::apply(*db);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    for (const auto& m : migrations::sources()) {
        auto update = db->prepare("UPDATE _sqlx_migrations SET checksum = ? WHERE version = ?");
        ASSERT_TRUE(update.has_value());
        std::string digest = digest_of(m.sql);
        // The digest is raw bytes that may include zeros, hence a blob with an explicit length.
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
        // local string.
        sqlite3_bind_blob(update->get(), 1, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update->get(), 2, m.version);
        // An UPDATE yields no rows, so a single step runs it to the end. SQLITE_DONE comes back
        // even when no row has that version.
        ASSERT_EQ(sqlite3_step(update->get()), SQLITE_DONE);
    }
}

// Shared by call() and the sink it hands over. Both hold it through a shared_ptr, so a sink that
// fires after call() has stopped waiting still writes to live memory.
struct Answered {
    app::Answer answer;
    bool done = false;
};

// One shell call through the facility's dispatch rows, as the shell will make it.
app::Answer call(const std::string& name, const Json& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto state = std::make_shared<Answered>();
    app::CommandCall c;
    c.name = name;
    c.body = args.dump();
    c.window = c.webview = "main";
    c.sink = [state](app::Answer a) {
        state->answer = std::move(a);
        state->done = true;
    };
    // ASSERT cannot be used in a function that returns a value, so a name without a dispatch row
    // is recorded as a failure and the wait below still follows.
    EXPECT_TRUE(app::dispatch(c, storage::sql::commands())) << name;
    testing_shell::pump_until([&] { return state->done; }, timeout);
    return state->answer;
}

// The prefix keeps an error apart from a success with the same body. Successful bodies are JSON,
// so a string answer keeps its quotes, while error bodies are plain text.
std::string shown(const app::Answer& a) { return (a.kind == app::Answer::Kind::Error ? "err: " : "ok: ") + a.body; }

// googletest builds a new fixture object for each test, so each one gets its own directory and
// starts without a database. The environment variable outlives the test and is overwritten by the
// next SetUp().
class Storage : public testing::Test {
protected:
    void SetUp() override {
        runtime::init_main();
        ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    fs::path database() const { return m_dir.path() / "com.hollowbrook.app" / "fernwick.db"; }
    testing_shell::TempDir m_dir;
};

}  // namespace

// The first load has to create the folder and the file and bring the schema to the latest version.
// What it leaves is compared as a whole, so an extra table, column or index fails as surely as a
// missing one.
TEST_F(Storage, AFreshDatabaseHasExactlyTheSchemaAndIsPrivate) {
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", "sqlite:fernwick.db"}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(mode_of(database().parent_path()), 0700u);
    EXPECT_EQ(mode_of(database()), 0600u);

    // SQLite makes its own sqlite_autoindex entries for primary keys and unique constraints; they
    // are left out. Tables that early migrations create and later ones drop, such as kanban_cards,
    // must not appear.
    EXPECT_EQ(sqlite3_cli(database(),
                          "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' "
                          "ORDER BY type, name"),
              "index|idx_calendar_events_project\ntable|_sqlx_migrations\ntable|calendar_events\n"
              "table|projects\ntable|settings\ntable|terminal_state\n");
    struct Table {
        const char* name;
        const char* columns;  // name type notnull default pk
    } tables[] = {
        {"calendar_events",
         "id|TEXT|1||1\ntitle|TEXT|1||0\ndate|TEXT|1||0\nend_date|TEXT|0||0\nstart_time|TEXT|1||0\nend_time|TEXT|1||0\n"
         "color|TEXT|1|'#3b82f6'|0\ndescription|TEXT|1|''|0\ncreated_at|TEXT|1|datetime('now')|0\n"
         "updated_at|TEXT|1|datetime('now')|0\nproject_id|TEXT|0||0\n"},
        {"settings", "key|TEXT|1||1\nvalue|TEXT|1|''|0\nupdated_at|TEXT|1|datetime('now')|0\n"},
        {"projects",
         "id|TEXT|1||1\nname|TEXT|1||0\nroot_path|TEXT|1||0\ncolor|TEXT|0||0\ncreated_at|TEXT|1|datetime('now')|0\n"
         "background|TEXT|0||0\ngem_cut|TEXT|0||0\n"},
        {"terminal_state", "key|TEXT|1||1\nvalue|TEXT|0||0\nupdated_at|INTEGER|1||0\n"},
    };
    // NOTNULL is an SQL keyword, so the column name needs double quotes, and the backslashes carry
    // those through the shell's own quoting.
    for (const auto& t : tables)
        EXPECT_EQ(
            sqlite3_cli(database(),
                        std::string("SELECT name, type, \\\"notnull\\\", dflt_value, pk FROM pragma_table_info('") +
                            t.name + "')"),
            t.columns)
            << t.name;
    EXPECT_EQ(sqlite3_cli(database(), "SELECT sql FROM sqlite_master WHERE name = 'idx_calendar_events_project'"),
              "CREATE INDEX idx_calendar_events_project ON calendar_events(project_id)\n");

    // Builds the expected bookkeeping from the migration list: one successful row per version,
    // with the SHA-384 of its text in lower-case hex.
    std::string expected;
    for (const auto& m : migrations::sources())
        expected += std::to_string(m.version) + "|" + std::string(m.description) + "|1|" +
                    digest::hex(digest::sha384(m.sql)) + "\n";
    EXPECT_EQ(sqlite3_cli(
                  database(),
                  "SELECT version, description, success, lower(hex(checksum)) FROM _sqlx_migrations ORDER BY version"),
              expected);
    // The database is the only entry in its folder, so no journal or write-ahead file lies beside
    // it at this point.
    EXPECT_EQ(std::distance(fs::directory_iterator(database().parent_path()), fs::directory_iterator()), 1);
}

// The steps build on one another: refusals before the database is open, then rows that later
// statements update, count and delete, and closing at the end.
TEST_F(Storage, StatementsAnswerWhatThePageExpects) {
    const Json db = "sqlite:fernwick.db";
    EXPECT_EQ(shown(call("plugin:sql|select", {{"db", db}, {"query", "SELECT 1"}})),
              "err: database sqlite:fernwick.db is not loaded");
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", "sqlite:other.db"}})),
              "err: Only the database sqlite:fernwick.db can be opened");
    // The name is refused before anything is created on disk.
    EXPECT_FALSE(fs::exists(m_dir.path() / "com.hollowbrook.app" / "other.db"));
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", db}})), R"(ok: "sqlite:fernwick.db")");

    const std::string upsert =
        "INSERT INTO projects (id, name, root_path, color, background, gem_cut) VALUES (?, ?, ?, ?, ?, ?)\n"
        "  ON CONFLICT(id) DO UPDATE SET name=excluded.name, root_path=excluded.root_path,\n"
        "  color=excluded.color, background=excluded.background, gem_cut=excluded.gem_cut";
    // execute answers with the number of rows changed and the last inserted rowid, here one row
    // with rowid 1.
    EXPECT_EQ(
        shown(call("plugin:sql|execute",
                   {{"db", db}, {"query", upsert}, {"values", {"p1", "Home", "/home/u", nullptr, nullptr, "oval"}}})),
        "ok: [1,1]");
    // The id exists already, so the conflict branch updates that row and the rowid stays 1. The
    // SQL inside the name is a bound value and is stored as plain text.
    EXPECT_EQ(shown(call("plugin:sql|execute",
                         {{"db", db},
                          {"query", upsert},
                          {"values", {"p1", "Home'); DROP TABLE projects;--", "/h", "#fff", nullptr, nullptr}}})),
              "ok: [1,1]");
    // Covers how column types become JSON: NULL gives null, a real gives a number and a blob gives
    // an array of its bytes. Keys keep the order of the query's columns.
    auto rows = call("plugin:sql|select",
                     {{"db", db}, {"query", "SELECT id, name, color, gem_cut, 2.5 AS n, x'0102' AS b FROM projects"}});
    EXPECT_EQ(
        shown(rows),
        R"(ok: [{"id":"p1","name":"Home'); DROP TABLE projects;--","color":"#fff","gem_cut":null,"n":2.5,"b":[1,2]}])");

    const std::string flush =
        "INSERT INTO terminal_state (key,value,updated_at) VALUES (?,?,?),(?,?,?)\n"
        "        ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at";
    // Six values fill two rows of three placeholders, so two rows change and the last rowid is 2.
    EXPECT_EQ(
        shown(call("plugin:sql|execute", {{"db", db}, {"query", flush}, {"values", {"a", "1", 5, "b", nullptr, 6}}})),
        "ok: [2,2]");
    // Only row "b" has a NULL value. Deleting it changes one row, while the last inserted rowid
    // stays 2 because a DELETE does not touch it.
    EXPECT_EQ(
        shown(call("plugin:sql|execute", {{"db", db}, {"query", "DELETE FROM terminal_state WHERE value IS NULL"}})),
        "ok: [1,2]");
    // The first row's key of 257 characters breaks a CHECK while the second row is valid. The
    // statement fails as a whole, so "c" is not stored either and only "a" is left.
    auto refused = call("plugin:sql|execute",
                        {{"db", db}, {"query", flush}, {"values", {std::string(257, 'k'), "1", 7, "c", "2", 8}}});
    EXPECT_EQ(refused.kind, app::Answer::Kind::Error);
    EXPECT_NE(refused.body.find("CHECK constraint failed"), std::string::npos) << refused.body;
    EXPECT_EQ(shown(call("plugin:sql|select", {{"db", db}, {"query", "SELECT key FROM terminal_state"}})),
              R"(ok: [{"key":"a"}])");

    // Values must match the placeholders; the statement cannot reach another file.
    EXPECT_EQ(shown(call("plugin:sql|select", {{"db", db}, {"query", "SELECT ?"}, {"values", {1, 2}}})),
              "err: the query has 1 placeholders but 2 values were given");
    // ATTACH and VACUUM INTO would each create this file if they were let through, so its absence
    // below confirms that they never ran.
    const fs::path elsewhere = m_dir.path() / "elsewhere.db";
    for (const std::string& query :
         {"ATTACH DATABASE '" + elsewhere.string() + "' AS x", "VACUUM INTO '" + elsewhere.string() + "'",
          std::string("SELECT load_extension('/tmp/none.so')")}) {
        EXPECT_EQ(call("plugin:sql|execute", {{"db", db}, {"query", query}}).kind, app::Answer::Kind::Error) << query;
    }
    EXPECT_FALSE(fs::exists(elsewhere));

    // The answer tells whether a connection was closed. The second call names no database and
    // finds none open, which is false and not an error.
    EXPECT_EQ(shown(call("plugin:sql|close", {{"db", db}})), "ok: true");
    EXPECT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: false");
}

// An endless statement from the page is interrupted past its bound; the one connection every window
// shares is free again afterwards.
TEST_F(Storage, AnEndlessStatementIsInterrupted) {
    const Json db = "sqlite:fernwick.db";
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", db}})), R"(ok: "sqlite:fernwick.db")");
    // The recursive part has no end condition, so count(*) can never produce its row. The wait
    // below is longer than the ten-second bound, so the interruption has time to answer.
    const std::string endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    EXPECT_EQ(shown(call("plugin:sql|select", {{"db", db}, {"query", endless}}, std::chrono::seconds(60))),
              "err: The statement ran longer than 10 seconds and was stopped");
    EXPECT_EQ(shown(call("plugin:sql|select", {{"db", db}, {"query", "SELECT 1 AS one"}})), R"(ok: [{"one":1}])");
}

// The versions run in one transaction; a failing one still leaves the database at the version
// before it, recorded.
TEST_F(Storage, AFailingVersionKeepsTheVersionsBeforeIt) {
    fs::path file = m_dir.path() / "steps.db";
    auto db = storage::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.has_value());
    // Version 1 creates this table only when missing; version 6 then adds a column it already has.
    ASSERT_TRUE(db->exec("CREATE TABLE kanban_cards (id TEXT PRIMARY KEY, assigned_to TEXT)").has_value());
    auto applied = migrations::apply(*db);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), "while executing migration 6: duplicate column name: assigned_to");
    // Another process sees only committed data, so versions 1 to 5 were committed although version
    // 6 failed.
    EXPECT_EQ(sqlite3_cli(file, "SELECT group_concat(version) FROM _sqlx_migrations WHERE success"), "1,2,3,4,5\n");
    // The bookkeeping alone would not show that the earlier schema changes were kept, so one
    // column they added is looked up as well.
    EXPECT_EQ(sqlite3_cli(file, "SELECT count(*) FROM pragma_table_info('kanban_columns') WHERE name = 'scope'"),
              "1\n");
    // Nonzero means that no transaction is open on the connection after the failure.
    EXPECT_TRUE(sqlite3_get_autocommit(db->get()));
}

TEST_F(Storage, DigestsTakenOverCrLfTextsAreRepairedOnce) {
    make_database(database(), [](std::string_view sql) { return digest::sha384(crlf(sql)); });
    testing::internal::CaptureStderr();
    migrations::checksum_repair_setup();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[storage] repaired 13 migration checksums\n");
    EXPECT_EQ(migrations::repair(database()).value(), 0u);  // the next start rewrites nothing
    testing::internal::CaptureStderr();
    // Loading compares the stored digests with the migration texts, so it succeeds here only
    // because the repair has already run.
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", "sqlite:fernwick.db"}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Storage, OtherDigestsAreLeftToTheMigrationCheck) {
    // The text that creates risk_transitions is version 3. Its digest is replaced by one that fits
    // neither the text nor its CR LF form, so the repair stays silent and loading refuses the
    // database.
    make_database(database(), [](std::string_view sql) {
        return sql.find("risk_transitions (") != std::string_view::npos ? digest::sha384("changed")
                                                                        : digest::sha384(sql);
    });
    testing::internal::CaptureStderr();
    migrations::checksum_repair_setup();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", "sqlite:fernwick.db"}})),
              "err: migration 3 was previously applied but has been modified");

    const auto& v2 = migrations::sources()[1];
    // Only a digest equal to the SHA-384 of a version's CR LF text is repaired. Row 3 covers the
    // right text but holds a SHA-256 of 32 bytes where SHA-384 has 48, and row 14 has no text to
    // compare with. Index i in sources() holds version i + 1.
    std::vector<std::pair<std::int64_t, std::string>> rows = {
        {1, digest::sha384(migrations::sources()[0].sql)},        // already right
        {2, digest::sha384(crlf(v2.sql))},                        // CR LF: repaired
        {3, digest::sha256(crlf(migrations::sources()[2].sql))},  // 32 bytes
        {14, digest::sha384("\r\n")},                             // unknown version
    };
    auto repairs = migrations::checksum_repairs(rows);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0], std::make_pair(std::int64_t{2}, digest::sha384(v2.sql)));
}

TEST_F(Storage, NothingToRepairWithoutADatabaseOrItsBookkeeping) {
    testing::internal::CaptureStderr();
    migrations::checksum_repair_setup();
    EXPECT_FALSE(fs::exists(database()));
    fs::path other = m_dir.path() / "other.db";
    // A valid database without the _sqlx_migrations table has nothing to repair, which counts as
    // success with zero rows.
    ASSERT_EQ(sqlite3_cli(other, "CREATE TABLE t (x); PRAGMA user_version = 3;"), "");
    EXPECT_EQ(migrations::repair(other).value(), 0u);
    // repair() reports a missing file as an error, while the setup call above passes over the same
    // situation without a word.
    EXPECT_FALSE(migrations::repair(m_dir.path() / "missing.db").has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Storage, KanbanMigrationsKeepPersonalColumnsThenRemoveTheTables) {
    fs::path file = m_dir.path() / "steps.db";
    auto db = storage::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = ON").has_value());
    auto sources = migrations::sources();
    // Runs the texts of versions 1 to 7 directly, so rows can be added before version 8. As
    // apply() is bypassed, no bookkeeping table exists, which is why the last list of tables lacks
    // it.
    for (int v = 0; v < 7; ++v) ASSERT_TRUE(db->exec(sources[v].sql).has_value()) << v + 1;
    // Column "c" is the only one with team scope and holds the only card. Of the two events, only
    // "e2" is tied to a ticket.
    ASSERT_TRUE(db->exec("INSERT INTO kanban_columns (id, title, scope) VALUES ('a', 'Pendiente', 'personal'), "
                         "('b', 'Revisión', 'personal'), ('c', 'Listo', 'team');"
                         "INSERT INTO kanban_cards (id, column_id, title) VALUES ('x', 'c', 'gone');"
                         "INSERT INTO calendar_events (id, title, date, start_time, end_time, ticket_id) VALUES "
                         "('e1', 'keep', 'd', 's', 'e', NULL), ('e2', 'drop', 'd', 's', 'e', 't1');")
                    .has_value());
    auto v8 = db->exec(sources[7].sql);
    ASSERT_TRUE(v8.has_value()) << v8.error();
    // Version 8 removes the team column together with its card and gives the personal columns
    // English titles.
    EXPECT_EQ(sqlite3_cli(file, "SELECT id, title FROM kanban_columns ORDER BY id; SELECT count(*) FROM kanban_cards"),
              "a|Pending\nb|Review\n0\n");
    auto v9 = db->exec(sources[8].sql);
    ASSERT_TRUE(v9.has_value()) << v9.error();
    // After version 9 the kanban tables are gone and so is the event with a ticket, while the
    // plain event "e1" is kept.
    EXPECT_EQ(sqlite3_cli(file,
                          "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name; "
                          "SELECT id FROM calendar_events"),
              "calendar_events\nsettings\ne1\n");
}

}  // namespace common_storage_storage_test
