// The scheduled-task commands through build/qm-dispatch in a temporary data folder: before and
// after {"init": "scheduled-tasks"}, project removal writing the store, the repair at init, and a
// second instance (another qm-dispatch holding the lock) answering the ownership text, and a store
// file that does not parse, named in every answer and left as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "dispatch_process.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace scheduled_tasks_scheduled_tasks_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Answer of list, save and action in these tests. Removing a project's tasks is exempt from it and
// really works on the store.
const std::string PLATFORM =
    "Automatic agent scheduling is currently available on Windows only. Calendar events remain available.";
const std::string OWNED = "Scheduled tasks are owned by another Quillmark instance. Close it and reopen this app.";
const json INIT = {{"init", "scheduled-tasks"}};

// One stored task as it stands in the file, with the run state that input() lacks. Only the fields
// the tests tell tasks apart by are parameters.
ordered_json task_json(const std::string& id, const std::string& project, const std::string& status = "scheduled") {
    return {{"id", id},
            {"title", "T"},
            {"prompt", "P"},
            {"projectId", project},
            {"projectName", "N"},
            {"rootPath", "/w"},
            {"agent", "codex"},
            {"nextAt", 1},
            {"intervalMinutes", nullptr},
            {"enabled", true},
            {"requested", false},
            {"status", status},
            {"lastRun", nullptr},
            {"output", ""}};
}

// A complete definition for the save command. It has to be valid, so that the platform text is the
// only reason left to refuse it; the test removes a field to get a different answer.
json input() {
    return {{"id", nullptr},    {"title", "T"},         {"prompt", "P"}, {"projectId", "p"},     {"projectName", "N"},
            {"rootPath", "/w"}, {"agent", "quillmark"}, {"nextAt", 1},   {"intervalMinutes", 60}};
}

class ScheduledTasksDispatch : public ::testing::Test {
protected:
    // Points the home, data and config folders into the temporary folder. Processes started within
    // one test therefore share a store and a lock, while separate tests don't meet.
    std::map<std::string, std::string> env() {
        return {{"HOME", (dir.path() / "home").string()},
                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
    }
    fs::path folder() const { return dir.path() / "data" / "com.hollowbrook.app"; }
    fs::path store() const { return folder() / "scheduled-tasks.json"; }
    std::string read() const { return files::read_all(store()).value_or("<missing>"); }
    // An answer without an error yields a text that contains the whole answer, so a failed
    // comparison shows what came back.
    static std::string err(const json& answer) { return answer.value("err", "<no error: " + answer.dump() + ">"); }

    testing_shell::TempDir dir;
};

}  // namespace

TEST_F(ScheduledTasksDispatch, RemovesAProjectsTasksAndAnswersThePlatformText) {
    {
        // Without init nothing is registered and nothing is written.
        testing_shell::DispatchProcess qm(env());
        EXPECT_EQ(err(qm.call("scheduled_tasks_delete_project", {{"projectId", "p"}}, 60s)),
                  "The application is still starting. Try again in a moment.");
        qm.finish();
        // Checked after the process has finished, so nothing can still create the folder
        // afterwards.
        EXPECT_FALSE(fs::exists(folder()));
    }
    {
        testing_shell::DispatchProcess qm(env());
        qm.send(INIT);
        EXPECT_EQ(err(qm.call("scheduled_tasks_list", json::object(), 60s)), PLATFORM);
        // Init takes the lock at once but leaves the store file alone until there is something to
        // write.
        EXPECT_TRUE(fs::exists(folder() / "scheduled-tasks.lock"));
        EXPECT_FALSE(fs::exists(store()));
        EXPECT_EQ(err(qm.call("scheduled_tasks_save", {{"input", input()}}, 60s)), PLATFORM);
        EXPECT_EQ(err(qm.call("scheduled_tasks_action", {{"id", "none"}, {"action", "run"}}, 60s)), PLATFORM);
        auto no_title = input();
        no_title.erase("title");
        // The arguments are parsed before the platform is considered, so a malformed command gets
        // its own error and not the platform text. The two checks below pin only that it differs,
        // not its wording.
        auto refused = err(qm.call("scheduled_tasks_save", {{"input", no_title}}, 60s));
        EXPECT_NE(refused.find("missing field `title`"), std::string::npos) << refused;
        EXPECT_NE(err(qm.call("scheduled_tasks_save", json::object(), 60s)), PLATFORM);
        EXPECT_NE(err(qm.call("scheduled_tasks_action", {{"id", 1}, {"action", "run"}}, 60s)), PLATFORM);
        EXPECT_FALSE(fs::exists(store())) << "an unavailable command wrote the store";

        // Success is an "ok" key holding null. The default "missing" keeps that apart from an
        // answer with no such key, which would otherwise look the same.
        EXPECT_EQ(qm.call("scheduled_tasks_delete_project", {{"projectId", "p"}}, 60s).value("ok", json("missing")),
                  nullptr);
        // Removing from an empty list still commits, and this is the first write of the store.
        EXPECT_EQ(read(), "[]");
        struct stat st {};
        ASSERT_EQ(::stat(store().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        qm.finish();
    }

    // A later start: a running task is interrupted at init, then one project's tasks go.
    std::ofstream(store()) << ordered_json::array({task_json("a", "p1"), task_json("b", "p2", "running"),
                                                   task_json("c", "p1"), task_json("d", "p3")})
                                  .dump(2);
    testing_shell::DispatchProcess qm(env());
    qm.send(INIT);
    EXPECT_EQ(qm.call("scheduled_tasks_delete_project", {{"projectId", "p1"}}, 60s).value("ok", json("missing")),
              nullptr);
    auto kept = json::parse(read());
    // Tasks a and c belonged to p1; b and d stay in their old order. The running b comes out
    // interrupted, so the repair and the removal both reached the file.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["id"], "b");
    EXPECT_EQ(kept[0]["status"], "interrupted");
    EXPECT_EQ(kept[1]["id"], "d");
    // A project with no tasks left is no error, and the list stays as it was.
    EXPECT_EQ(qm.call("scheduled_tasks_delete_project", {{"projectId", "p1"}}, 60s).value("ok", json("missing")),
              nullptr);
    EXPECT_EQ(json::parse(read()).size(), 2u);
    qm.finish();
}

TEST_F(ScheduledTasksDispatch, SecondInstanceReportsTheOwnerAndWritesNothing) {
    testing_shell::DispatchProcess first(env());
    first.send(INIT);
    // Besides checking the answer, this makes sure the first process has handled its init and
    // holds the lock before the second one starts.
    ASSERT_EQ(first.call("scheduled_tasks_delete_project", {{"projectId", "x"}}, 60s).value("ok", json("missing")),
              nullptr);
    std::string before = read();

    fs::path stderr_file = dir.path() / "second.err";
    {
        testing_shell::DispatchProcess second(env(), stderr_file);
        second.send(INIT);
        // Asked twice because the answer must come each time, while the line on stderr, checked
        // below, is written only once.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(err(second.call("scheduled_tasks_delete_project", {{"projectId", "x"}}, 60s)), OWNED);
        // The platform text wins over the ownership text for list, even in an instance that
        // doesn't hold the lock.
        EXPECT_EQ(err(second.call("scheduled_tasks_list", json::object(), 60s)), PLATFORM);
        second.finish();
    }
    std::string errors = files::read_all(stderr_file).value_or("");
    std::string line = "[scheduler] " + OWNED + "\n";
    auto at = errors.find(line);
    EXPECT_NE(at, std::string::npos) << errors;
    // If the line was not found at all, at + 1 wraps to 0 and the search finds nothing again, so
    // only the check above fails.
    EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "written more than once";
    EXPECT_EQ(read(), before);
    // The owner keeps working after the other instance has come and gone.
    EXPECT_EQ(first.call("scheduled_tasks_delete_project", {{"projectId", "x"}}, 60s).value("ok", json("missing")),
              nullptr);
    first.finish();
}

TEST_F(ScheduledTasksDispatch, AStoreThatDoesNotParseNamesItsFileAndStaysUntouched) {
    // No process has run yet in this test, so the data folder has to be made by hand.
    fs::create_directories(folder());
    // Cut off inside the first object, so the parser runs into the end of the input.
    const std::string broken = R"([{"id": "a", "title": "T", "prompt": "P", "projectId": "p1",)";
    std::ofstream(store()) << broken;
    fs::path stderr_file = dir.path() / "broken.err";
    {
        testing_shell::DispatchProcess qm(env(), stderr_file);
        qm.send(INIT);
        for (int i = 0; i < 2; ++i) {
            auto refused = err(qm.call("scheduled_tasks_delete_project", {{"projectId", "p1"}}, 60s));
            // The prefix stops before the column number, which keeps the parser's exact position
            // and wording out of the test.
            EXPECT_TRUE(refused.starts_with("Cannot read scheduled tasks: parse error at line 1, column ")) << refused;
            EXPECT_TRUE(refused.ends_with(". Repair or move " + store().string() +
                                          " (Quillmark leaves it as it is), then restart Quillmark."))
                << refused;
        }
        qm.finish();
    }
    // Two refused removals and a clean exit must leave the damaged text byte for byte, since the
    // user is asked to repair it.
    EXPECT_EQ(read(), broken);
    std::string errors = files::read_all(stderr_file).value_or("");
    EXPECT_NE(errors.find("[scheduler] Cannot read scheduled tasks: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(store().string()), std::string::npos) << errors;
}

}  // namespace scheduled_tasks_scheduled_tasks_dispatch_test
