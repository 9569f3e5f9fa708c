#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/command_handler.hpp"
#include "common/storage/care.hpp"
#include "common/storage/notices.hpp"
#include "common/storage/session_mark.hpp"
#include "common/storage/sql.hpp"
#include "common/storage/sqlite_db.hpp"
#include "common/storage/workspace_rules.hpp"
#include "main_loop.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace common_storage_care_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct Answered {
    app::Answer answer;
    bool done = false;
};

app::Answer call(const std::string& name, const Json& args) {
    auto state = std::make_shared<Answered>();
    app::CommandCall c;
    c.name = name;
    c.body = args.dump();
    c.window = c.webview = "main";
    c.sink = [state](app::Answer a) {
        state->answer = std::move(a);
        state->done = true;
    };
    EXPECT_TRUE(app::dispatch(c, storage::sql::commands())) << name;
    testing_shell::pump_until([&] { return state->done; }, std::chrono::seconds(60));
    return state->answer;
}

std::string shown(const app::Answer& a) { return (a.kind == app::Answer::Kind::Error ? "err: " : "ok: ") + a.body; }

const Json DB = "sqlite:fernwick.db";

std::string rows_of(const std::string& query) {
    return shown(call("plugin:sql|select", {{"db", DB}, {"query", query}}));
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites `size` bytes at `offset` with random bytes, as a failing disk or a stray write would.
void damage(const fs::path& file, std::size_t offset, std::size_t size) {
    std::mt19937 random(7);
    std::string noise(size, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

std::vector<fs::path> named(const fs::path& dir, std::string_view part) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `sql` on `file` with a connection of the test's own, as another program would.
void exec_on(const fs::path& file, const std::string& sql) {
    auto db = storage::Db::open(file, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.has_value());
    auto done = db->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error();
}

std::int64_t page_of(const fs::path& file, const std::string& name) {
    auto db = storage::Db::open(file, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db.has_value());
    auto stmt = db->prepare("SELECT pageno FROM dbstat WHERE name = '" + name + "'");
    EXPECT_TRUE(stmt.has_value()) << stmt.error();
    EXPECT_EQ(sqlite3_step(stmt->get()), SQLITE_ROW);
    return sqlite3_column_int64(stmt->get(), 0);
}

// The stored workspace of `file` ("" when there is none).
std::string workspace_in(const fs::path& file) {
    auto db = storage::Db::open(file, SQLITE_OPEN_READONLY);
    if (!db) return "unreadable: " + db.error();
    auto stmt = db->prepare("SELECT value FROM terminal_state WHERE key = 'quillmark-terminal-workspace-v1'");
    if (!stmt) return "unreadable: " + stmt.error();
    if (sqlite3_step(stmt->get()) != SQLITE_ROW) return "";
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
}

// A workspace in the form the page takes.
const std::string WHOLE =
    R"({"version":1,"state":{"activeGroupId":"g1","groups":[{"id":"g1","name":"Home"}],"tabs":[]}})";
const std::string PROJECTS = "SELECT id, name FROM projects ORDER BY id";
const std::string WORKSPACE = "SELECT key, value FROM terminal_state ORDER BY key";
const std::string KEPT_PROJECTS = R"(ok: [{"id":"p1","name":"Home"},{"id":"p2","name":"work"}])";
const std::string KEPT_WORKSPACE =
    R"(ok: [{"key":"quillmark-terminal-workspace-v1","value":)" + Json(WHOLE).dump() + "}]";
// Two terminal tabs; `sharing` gives the second the first one's id or session, as one changed byte would.
std::string two_tabs(const std::string& sharing = "") {
    std::string second = sharing == "id" ? "1" : "2", session = sharing == "session" ? "term-1" : "term-2";
    return R"({"version":1,"state":{"activeGroupId":"g1","groups":[{"id":"g1","name":"Home"}],"tabs":[)"
           R"({"id":"1","sessionId":"term-1","title":"bash"},{"id":")" +
           second + R"(","sessionId":")" + session + R"(","title":"bash 2"}]}})";
}

std::string step_to_kill;
void kill_at_step(std::string_view step) {
    if (step == step_to_kill) ::raise(SIGKILL);
}

class Care : public testing::Test {
protected:
    void SetUp() override {
        runtime::init_main();
        ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
        (void)call("plugin:sql|close", Json::object());
    }
    void TearDown() override { (void)call("plugin:sql|close", Json::object()); }
    fs::path folder() const { return m_dir.path() / "com.hollowbrook.app"; }
    fs::path database() const { return folder() / "fernwick.db"; }

    // A database holding two projects and the workspace row, closed; with `kept`, opened and closed
    // once more, so that the open found it sound and kept a copy.
    void make_database(bool kept) {
        ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
        ASSERT_EQ(shown(call("plugin:sql|execute",
                             {{"db", DB},
                              {"query",
                               "INSERT INTO projects (id, name, root_path) VALUES ('p1', 'Home', '/h'), "
                               "('p2', 'work', '/w'); INSERT INTO terminal_state (key, value, updated_at) VALUES "
                               "('quillmark-terminal-workspace-v1', '" +
                                   WHOLE + "', 5)"}})),
                  "ok: [3,1]");
        ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
        EXPECT_TRUE(named(folder(), ".kept").empty()) << "a new database has nothing worth keeping";
        if (!kept) return;
        ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
        ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    }

    testing_shell::TempDir m_dir;
};

}  // namespace

// An index page overwritten with random bytes: the rows still read, so they are copied into a new
// file; the damaged file is kept aside as it was and the report names the mending.
TEST_F(Care, ADamagedIndexPageIsMendedFromTheRowsAndTheDamagedFileKept) {
    make_database(false);
    std::int64_t page = page_of(database(), "sqlite_autoindex_projects_1");
    damage(database(), static_cast<std::size_t>(page - 1) * 4096, 4096);
    const std::string damaged = bytes_of(database());

    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
    EXPECT_EQ(rows_of(WORKSPACE), KEPT_WORKSPACE);
    EXPECT_EQ(rows_of("PRAGMA integrity_check"), R"(ok: [{"integrity_check":"ok"}])");
    EXPECT_EQ(rows_of("SELECT id FROM projects WHERE id = 'p2'"), R"(ok: [{"id":"p2"}])");  // through the index
    auto aside = named(folder(), ".damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytes_of(aside[0]), damaged);
    struct stat st {};
    ASSERT_EQ(::stat(database().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Json report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "rowsCopied");
    EXPECT_EQ(report["cause"], "1 damaged page (page " + std::to_string(page) + ")");
    EXPECT_EQ(report["aside"], aside[0].string());
    EXPECT_EQ(report["file"], database().string());
    // The mended file was sound at this open: it is the kept copy now.
    EXPECT_EQ(named(folder(), ".kept-").size(), 1u);
}

// The header overwritten: nothing of the file reads, so the newest kept copy comes back; two
// generations are kept, the newest first.
TEST_F(Care, ADamagedHeaderRestoresTheKeptCopy) {
    make_database(true);
    ASSERT_EQ(named(folder(), ".kept-").size(), 1u);
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    auto kept = named(folder(), ".kept-");
    ASSERT_EQ(kept.size(), 2u);
    // The newest copy is unreadable too: the older generation is used.
    damage(kept[0], 0, 100);
    struct stat st {};
    ASSERT_EQ(::stat(kept[1].c_str(), &st), 0);
    const std::int64_t copied = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;

    damage(database(), 0, 4096);
    const std::string damaged = bytes_of(database());
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
    EXPECT_EQ(rows_of(WORKSPACE), KEPT_WORKSPACE);
    auto aside = named(folder(), ".damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytes_of(aside[0]), damaged);
    Json report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "restored");
    EXPECT_EQ(report["cause"], "file is not a database");
    EXPECT_EQ(report["copyTime"], copied);
}

// Without a copy the damage cannot be undone: the file stays where it was, as it was, and the open
// names the damage. A file held by another program is not judged at all.
TEST_F(Care, WhatCannotBeMendedOrCheckedIsLeftAlone) {
    make_database(false);
    damage(database(), 0, 4096);
    const std::string damaged = bytes_of(database());
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), "err: file is not a database");
    EXPECT_EQ(bytes_of(database()), damaged);
    EXPECT_TRUE(named(folder(), ".damaged-").empty());
    EXPECT_TRUE(named(folder(), ".mending-").empty());

    fs::remove(database());
    make_database(false);
    auto holder = storage::Db::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(holder.has_value());
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE; INSERT INTO projects (id, name, root_path) VALUES ('p3', 'x', '/x')")
                    .has_value());
    EXPECT_EQ(storage::care::check_and_mend(database()).health, storage::care::Health::Unchecked);
    ASSERT_TRUE(holder->exec("ROLLBACK").has_value());
    EXPECT_EQ(storage::care::check_and_mend(database()).health, storage::care::Health::Sound);
    EXPECT_TRUE(named(folder(), ".damaged-").empty());
}

// A removed or emptied file beside a sound copy: the copy comes back with a report, and later
// starts keep copies of it; a file with no workspace never rotates away a copy that has one.
TEST_F(Care, AnEmptiedOrRemovedDatabaseComesBackFromItsCopyAndTheCopiesKeepIt) {
    make_database(true);
    for (bool emptied : {false, true}) {
        SCOPED_TRACE(emptied ? "emptied" : "removed");
        if (emptied)
            fs::resize_file(database(), 0);
        else
            fs::remove(database());
        ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
        EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
        EXPECT_EQ(rows_of(WORKSPACE), KEPT_WORKSPACE);
        Json report = storage::notices::storage_report().value()["mended"];
        EXPECT_EQ(report["how"], "restored");
        EXPECT_EQ(report["found"], emptied ? "empty" : "missing");
        auto aside = named(folder(), ".damaged-");
        ASSERT_EQ(aside.size(), emptied ? 1u : 0u);
        EXPECT_EQ(report["aside"], emptied ? aside[0].string() : "");
        ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    }
    for (int start = 0; start < 3; ++start) {
        ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
        ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    }
    for (const char* copy : {".kept-1", ".kept-2"}) EXPECT_EQ(workspace_in(database().string() + copy), WHOLE) << copy;

    exec_on(database(), "DELETE FROM terminal_state");
    const std::string newest = bytes_of(database().string() + ".kept-1");
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    EXPECT_EQ(bytes_of(database().string() + ".kept-1"), newest);
}

// A removed file whose copies are all damaged: a new database starts, and the copies are set aside
// where no start can rotate them away; the report names them.
TEST_F(Care, ARemovedDatabaseWithOnlyDamagedCopiesStartsAfreshAndSetsTheCopiesAside) {
    make_database(true);
    const fs::path copy = database().string() + ".kept-1";
    damage(copy, 0, 4096);
    const std::string damaged = bytes_of(copy);
    fs::remove(database());
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(rows_of(PROJECTS), "ok: []");
    Json report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "failed");
    EXPECT_EQ(report["found"], "missing");
    auto aside = named(folder(), ".kept-1.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytes_of(aside[0]), damaged);
    EXPECT_EQ(report["kept"], Json::array({aside[0].string()}));
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
}

// A workspace value changed in place (the pages are sound): it comes back from the newest copy
// whose workspace parses, or is left out and named; the file as it was is kept; no copy is made of
// a database whose workspace does not parse.
TEST_F(Care, AWorkspaceThatDoesNotParseIsRestoredFromACopyAndNeverCopied) {
    make_database(true);
    const std::string garbled =
        "UPDATE terminal_state SET value = '{\"version\":1,\"st' || char(1) || 'te\":{}' WHERE key = "
        "'quillmark-terminal-workspace-v1'";
    exec_on(database(), garbled);
    std::string damaged = bytes_of(database());
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(rows_of(WORKSPACE), KEPT_WORKSPACE);
    EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
    Json report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "workspace");
    EXPECT_EQ(report["cause"], "the stored workspace is not valid JSON");
    EXPECT_GT(report["copyTime"].get<std::int64_t>(), 0);
    auto aside = named(folder(), ".damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytes_of(aside[0]), damaged);
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");

    // No copy holds a workspace that parses.
    for (const auto& copy : named(folder(), ".kept-")) fs::remove(copy);
    exec_on(database(), garbled);
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(rows_of(WORKSPACE), "ok: []");
    EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
    report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "workspace");
    EXPECT_EQ(report["copyTime"], 0);
    EXPECT_NE(workspace_in(report["aside"].get<std::string>()).find(std::string(1, '\1')), std::string::npos);
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");

    exec_on(database(),
            "INSERT INTO terminal_state (key, value, updated_at) VALUES "
            "('quillmark-terminal-workspace-v1', '{', 9)");
    const std::string newest = bytes_of(database().string() + ".kept-1");
    auto db = storage::Db::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(storage::care::keep_copy(*db, database()).value(), false);
    EXPECT_EQ(bytes_of(database().string() + ".kept-1"), newest);
}

// The start check and the page read one table of stored workspaces: a value one side takes and the
// other refuses would be emptied by the page or mended away by the start.
TEST_F(Care, TheStartCheckRefusesExactlyTheWorkspacesThePageRefuses) {
    Json table = Json::parse(bytes_of(QUILLMARK_SOURCE_DIR "/tests/fixtures/saved-workspaces.json"));
    ASSERT_GT(table["cases"].size(), 10u);
    for (const auto& item : table["cases"]) {
        std::string text = item.contains("text") ? item["text"].get<std::string>() : item["value"].dump();
        std::string wanted = item["refusal"].is_null() ? "taken" : item["refusal"].get<std::string>();
        EXPECT_EQ(storage::workspace_rules::refusal(text).value_or("taken"), wanted) << item["case"];
    }
}

// Two tabs given one id, or one session, by a changed byte: the page would refuse the workspace, so
// the start takes the copy's tabs, keeps the file as it was aside and names the fault; three starts
// later both copies still hold the tabs.
TEST_F(Care, AWorkspaceThePageWouldRefuseComesBackFromACopyAndTheCopiesKeepItsTabs) {
    make_database(false);
    exec_on(database(), "UPDATE terminal_state SET value = '" + two_tabs() + "'");
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    for (const std::string sharing : {"id", "session"}) {
        SCOPED_TRACE(sharing);
        exec_on(database(), "UPDATE terminal_state SET value = '" + two_tabs(sharing) + "'");
        ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
        EXPECT_EQ(workspace_in(database()), two_tabs());
        EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
        Json report = storage::notices::storage_report().value()["mended"];
        EXPECT_EQ(report["how"], "workspace");
        EXPECT_EQ(report["cause"], sharing == "id" ? "two tabs of the stored workspace share an id"
                                                   : "two tabs of the stored workspace share a terminal session");
        EXPECT_GT(report["copyTime"].get<std::int64_t>(), 0);
        EXPECT_EQ(workspace_in(report["aside"].get<std::string>()), two_tabs(sharing));
        ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
        for (int start = 0; start < 3; ++start) {
            ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
            ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
        }
        for (const char* copy : {".kept-1", ".kept-2"})
            EXPECT_EQ(workspace_in(database().string() + copy), two_tabs()) << copy;
    }
}

// A workspace the page refused although the start check took it: the database as it is is kept
// aside, private, before the page writes over it, once; the answer names both files.
TEST_F(Care, AWorkspaceThePageRefusedIsKeptAsideOnceBeforeThePageWrites) {
    make_database(false);
    EXPECT_FALSE(storage::notices::storage_workspace_refused().has_value()) << "nothing is loaded";
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    auto answer = storage::notices::storage_workspace_refused();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto aside = named(folder(), ".damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*answer, Json({{"file", database().string()}, {"aside", aside[0].string()}}));
    EXPECT_EQ(workspace_in(aside[0]), WHOLE);
    struct stat st {};
    ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(storage::notices::storage_workspace_refused().value(), *answer);
    EXPECT_EQ(named(folder(), ".damaged-").size(), 1u);
}

// A kill at each step of a repair (the mended file complete beside the damaged one; the damaged one
// given its second name): the database is still at its name as it was, and the next start mends it,
// says what it found, and keeps aside one file, the damaged one.
TEST_F(Care, AKillAtAnyStepOfARepairLosesNothingAndTheNextStartSaysWhatItFound) {
    const std::string typed = WHOLE.substr(0, WHOLE.size() - 2) + R"(,"typed":"since the copy"}})";
    for (const std::string kind : {"page", "workspace", "empty"}) {
        for (const char* step : {"mended", "aside"}) {
            SCOPED_TRACE(kind + " at " + step);
            fs::remove_all(folder());
            make_database(true);
            std::int64_t page = page_of(database(), "projects");
            if (kind == "page") {
                exec_on(database(), "UPDATE terminal_state SET value = '" + typed + "'");
                damage(database(), static_cast<std::size_t>(page - 1) * 4096, 4096);
            } else if (kind == "workspace") {
                exec_on(database(), "UPDATE terminal_state SET value = '" + two_tabs("id") + "'");
            } else {
                fs::resize_file(database(), 0);
            }
            const std::string before = bytes_of(database());

            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                step_to_kill = step;
                storage::care::set_step_hook(kill_at_step);
                (void)storage::care::check_and_mend(database());
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the repair never reached the step";
            ASSERT_TRUE(fs::exists(database()));
            EXPECT_EQ(bytes_of(database()), before);

            ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
            EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
            EXPECT_EQ(workspace_in(database()), kind == "page" ? typed : WHOLE);
            Json report = storage::notices::storage_report().value()["mended"];
            EXPECT_EQ(report["found"], kind == "page" ? "damaged" : kind);
            if (kind == "page") {
                EXPECT_EQ(report["cause"], "1 damaged page (page " + std::to_string(page) + ")");
            }
            auto aside = named(folder(), ".damaged-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(report["aside"], aside[0].string());
            EXPECT_EQ(bytes_of(aside[0]), before);
            EXPECT_TRUE(named(folder(), ".mending-").empty());
            ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
        }
    }
}

// The projects table's only page damaged after the copy was kept: the copy gives the projects, and
// everything else (the workspace written since) is read from the damaged file.
TEST_F(Care, ARestoreTakesEveryTableTheDamagedFileStillReadsWhole) {
    make_database(true);
    const std::string typed = WHOLE.substr(0, WHOLE.size() - 2) + R"(,"typed":"since the copy"}})";
    exec_on(database(), "UPDATE terminal_state SET value = '" + typed + "'");
    const std::int64_t page = page_of(database(), "projects");
    damage(database(), static_cast<std::size_t>(page - 1) * 4096, 4096);
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    EXPECT_EQ(rows_of(PROJECTS), KEPT_PROJECTS);
    EXPECT_EQ(workspace_in(database()), typed);
    Json report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "restored");
    EXPECT_EQ(report["fromCopy"], Json::array({"projects"}));
    EXPECT_GT(report["readWhole"].get<int>(), 0);
    EXPECT_EQ(report["cause"], "1 damaged page (page " + std::to_string(page) + ")");
}

// The database and both copies damaged: one report of both failures and where the files are, and
// the same file is not checked again by a later open of this process.
TEST_F(Care, WhenNothingMendsTheReportSaysSoOnceAndWhereTheFilesAre) {
    make_database(true);
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    const fs::path kept1 = database().string() + ".kept-1", kept2 = database().string() + ".kept-2";
    for (const auto& file : {database(), kept1, kept2}) damage(file, 0, 4096);
    const std::string damaged = bytes_of(database());

    testing::internal::CaptureStderr();
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), "err: file is not a database");
    EXPECT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), "err: file is not a database");
    const std::string printed = testing::internal::GetCapturedStderr();
    std::size_t checks = 0;
    for (std::size_t at = printed.find("is damaged"); at != std::string::npos; at = printed.find("is damaged", at + 1))
        ++checks;
    EXPECT_EQ(checks, 1u) << printed;
    Json report = storage::notices::storage_report().value()["mended"];
    EXPECT_EQ(report["how"], "failed");
    EXPECT_EQ(report["cause"], "file is not a database");
    ASSERT_EQ(report["failures"].size(), 2u);
    EXPECT_NE(report["failures"][1].get<std::string>().find(kept2.string()), std::string::npos);
    EXPECT_EQ(report["kept"], Json::array({database().string(), kept1.string(), kept2.string()}));
    EXPECT_EQ(bytes_of(database()), damaged);
}

// A kill during the start's copy leaves a temporary database and its journal: the next start
// removes them (and nothing else of that look), and the copy it keeps is private.
TEST_F(Care, LeftoversOfAnInterruptedCopyGoAtTheNextStart) {
    make_database(false);
    for (const char* name : {"fernwick.db.kept-new-0a1b2c3d", "fernwick.db.kept-new-0a1b2c3d-journal",
                             "fernwick.db.mending-11112222", "other.db.kept-new-0a1b2c3d"})
        std::ofstream(folder() / name) << "left";
    ASSERT_EQ(shown(call("plugin:sql|load", {{"db", DB}})), R"(ok: "sqlite:fernwick.db")");
    ASSERT_EQ(shown(call("plugin:sql|close", Json::object())), "ok: true");
    EXPECT_EQ(named(folder(), ".kept-new-"), std::vector<fs::path>{folder() / "other.db.kept-new-0a1b2c3d"});
    EXPECT_TRUE(named(folder(), ".mending-").empty());
    struct stat st {};
    ASSERT_EQ(::stat((database().string() + ".kept-1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The mark of a session: what it names survives to the next start, its size never changes, and a
// disk that filled meanwhile still takes its rewrites.
TEST_F(Care, TheSessionMarkTellsTheNextStartWhatWasNotStored) {
    namespace mark = storage::session_mark;
    fs::create_directories(folder());
    const fs::path other = m_dir.path() / "other";
    fs::create_directories(other);
    const fs::path file = folder() / mark::FILE_NAME;

    EXPECT_TRUE(mark::begin(folder()).is_null());
    EXPECT_EQ(fs::file_size(file), mark::SIZE);
    ASSERT_TRUE(mark::update({{"quillmark-terminal-workspace-v1", 11}, {"fernwick-scrollback:t1", 12}}, {},
                             "database or disk is full")
                    .has_value());
    ASSERT_TRUE(mark::update({}, {"fernwick-scrollback:t1"}, "").has_value());
    EXPECT_EQ(fs::file_size(file), mark::SIZE);

    (void)mark::begin(other);  // another process's session
    Json previous = mark::begin(folder());
    ASSERT_TRUE(previous.is_object()) << previous;
    EXPECT_EQ(previous["unstored"], Json::parse(R"([{"key":"quillmark-terminal-workspace-v1","stamp":11}])"));
    EXPECT_EQ(previous["cause"], "database or disk is full");
    EXPECT_GT(previous["at"].get<std::int64_t>(), 0);
    EXPECT_EQ(previous["more"], 0);
    // A session that stored everything leaves nothing to tell.
    (void)mark::begin(other);
    EXPECT_TRUE(mark::begin(folder()).is_null());

    // Entries past the mark's room are counted.
    std::vector<mark::Unstored> many;
    for (int i = 0; i < 400; ++i)
        many.push_back({"fernwick-scrollback:term-" + std::string(40, 'x') + std::to_string(i), i});
    std::string text = mark::render(1, 2, "full", many);
    ASSERT_EQ(text.size(), mark::SIZE);
    Json rendered = Json::parse(text);
    EXPECT_EQ(rendered["unstored"].size() + rendered["more"].get<std::size_t>(), 400u);
    EXPECT_GT(rendered["more"].get<std::size_t>(), 0u);

    // A small disk filled to the last byte after the session began.
    const fs::path small = m_dir.path() / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    (void)mark::begin(small);
    {
        std::ofstream fill(small / "fill", std::ios::binary);
        std::string block(4096, 'x');
        while (fill.write(block.data(), block.size())) fill.flush();
    }
    auto rewritten = mark::update({{"quillmark-terminal-workspace-v1", 21}}, {}, "database or disk is full");
    EXPECT_TRUE(rewritten.has_value()) << rewritten.error();
    (void)mark::begin(other);
    EXPECT_EQ(mark::begin(small)["unstored"][0]["stamp"], 21);
    // A session that begins on the full disk takes the last mark's room for its own.
    rewritten = mark::update({{"fernwick-scrollback:t2", 31}}, {}, "database or disk is full");
    EXPECT_TRUE(rewritten.has_value()) << rewritten.error();
    (void)mark::begin(other);
    EXPECT_EQ(mark::begin(small)["unstored"][0]["stamp"], 31);
    ::umount(small.c_str());
}

}  // namespace common_storage_care_test
