// The store on real files: opening in its order of checks, the interrupted-run repair, the lock
// against a second process (util-linux flock holding it), commits with their mode and failures,
// and the Scheduler's answers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "scheduled_tasks/store.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace scheduled_tasks_store_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace scheduled_tasks;
using store::Store;

namespace {

// A valid task whose enabled, requested and output values all differ from what the repair of an
// interrupted run sets, so the change shows. lastRun is 42 so that its survival shows too.
ordered_json task_json(const std::string& id, const std::string& project = "p1",
                       const std::string& status = "scheduled") {
    return {
        {"id", id},          {"title", "Title " + id}, {"prompt", "Go"}, {"projectId", project},  {"projectName", "P"},
        {"rootPath", "/w"},  {"agent", "codex"},       {"nextAt", 100},  {"intervalMinutes", 60}, {"enabled", true},
        {"requested", true}, {"status", status},       {"lastRun", 42},  {"output", "done"}};
}

// Works on a store in a data folder that doesn't exist yet. Tests that need a file there first go
// through write(), which creates the folder; otherwise Store::open has to.
class StoreTest : public ::testing::Test {
protected:
    fs::path path() const { return dir.path() / "data" / "scheduled-tasks.json"; }
    fs::path lock_path() const { return dir.path() / "data" / "scheduled-tasks.lock"; }
    void write(const std::string& text) {
        fs::create_directories(path().parent_path());
        std::ofstream(path(), std::ios::binary) << text;
    }
    // Uses the indented form that the store itself writes, so the result can be compared with
    // read() as text.
    void write(const ordered_json& tasks) { write(tasks.dump(2)); }
    std::string read() const { return files::read_all(path()).value_or("<missing>"); }
    // Whatever is neither the store nor its lock counts as a leftover of a commit, which should
    // clean up after success and after failure.
    std::vector<fs::path> temporaries() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(path().parent_path()))
            if (e.path().extension() != ".json" && e.path().extension() != ".lock") out.push_back(e.path());
        return out;
    }

    testing_shell::TempDir dir;
};

// The count includes the descriptor of the directory listing itself. That is the same in each
// count, so compare counts with each other and don't read meaning into the number alone.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Gives an empty text when the store opens. The opened store is dropped on return, so the lock is
// free again for the next call.
std::string open_error(const fs::path& path) {
    auto opened = Store::open(path);
    return opened ? "" : opened.error();
}

}  // namespace

// A missing store file is an empty list and no error. Opening creates the folder and the lock file
// but doesn't write an empty store.
TEST_F(StoreTest, FreshStartMakesTheLockFileAndNoStore) {
    auto opened = Store::open(path());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->tasks().empty());
    EXPECT_TRUE(fs::exists(lock_path()));
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(StoreTest, ChecksRefuseTheWholeStoreAndLeaveItAndTheLockAlone) {
    auto tasks = [](std::initializer_list<ordered_json> list) { return ordered_json(list).dump(2); };
    // A discarded value means "remove this key". Null can't serve for that, because a null id is a
    // case of its own.
    auto edited = [](ordered_json t, const char* key, ordered_json value) {
        if (value.is_discarded())
            t.erase(key);
        else
            t[key] = std::move(value);
        return t;
    };
    // Exactly at the limit and one over it, so the pair pins where the limit lies.
    ordered_json hundred = ordered_json::array(), hundred_one;
    for (int i = 0; i < 100; ++i) hundred.push_back(task_json("t" + std::to_string(i)));
    hundred_one = hundred;
    hundred_one.push_back(task_json("t100"));
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // empty: opens
    };
    const std::string STATE = "Invalid saved scheduled task state.";
    const std::string ID = "Invalid saved scheduled task ID";
    // Limits come in pairs where it matters: an id of 100 bytes opens, one of 101 doesn't. The
    // entry with both an empty id and an empty title expects the title's message, which shows that
    // the definition is checked first.
    const Case cases[] = {
        {"100 tasks", hundred.dump(2), ""},
        {"101 tasks", hundred_one.dump(2), "Too many saved scheduled tasks."},
        {"bad definition", tasks({edited(task_json("a"), "agent", "Codex")}), "Choose a supported agent."},
        {"no id", tasks({edited(task_json("a"), "id", ordered_json(ordered_json::value_t::discarded))}), ID},
        {"null id", tasks({edited(task_json("a"), "id", nullptr)}), ID},
        {"empty id", tasks({edited(task_json("a"), "id", "")}), ID},
        {"id of 101 bytes", tasks({task_json(std::string(101, 'x'))}), ID},
        {"id of 100 bytes", tasks({task_json(std::string(100, 'x'))}), ""},
        {"repeated id", tasks({task_json("a"), task_json("a")}), STATE},
        {"status with a capital", tasks({task_json("a", "p", "Running")}), STATE},
        {"output over 100,000 bytes", tasks({edited(task_json("a"), "output", std::string(100'001, 'o'))}), STATE},
        {"definition checked before the id", tasks({edited(edited(task_json("a"), "id", ""), "title", "")}),
         "A title (up to 200 bytes) and instructions (up to 20,000 bytes) are required."},
        {"not UTF-8", "[\"\xff\"]", "Cannot read scheduled tasks: stream did not contain valid UTF-8"},
        {"empty file", "",
         "Cannot read scheduled tasks: parse error at line 1, column 1: syntax error while parsing value - unexpected "
         "end "
         "of input; expected '[', '{', or a literal"},
    };
    // Every refusal names the file and the way out.
    const std::string named =
        " Repair or move " + path().string() + " (Quillmark leaves it as it is), then restart Quillmark.";
    for (const auto& c : cases) {
        write(c.text);
        // Adds the full stop where the message has none: the ID text becomes "Invalid saved
        // scheduled task ID." before the advice follows, while the STATE text already ends in one.
        std::string expected = c.expected.empty() ? "" : c.expected + (c.expected.ends_with('.') ? "" : ".") + named;
        EXPECT_EQ(open_error(path()), expected) << c.name;
        // Holds for the texts that open as well: a valid store is not rewritten just for being
        // read.
        EXPECT_EQ(read(), c.text) << c.name;
    }
    // No failed open kept the lock.
    fs::remove(path());
    // The last case left an empty file, which would be refused for its content, so it is removed
    // first and only a lock still held could make this fail.
    EXPECT_TRUE(Store::open(path())) << "the lock stayed taken";
}

TEST_F(StoreTest, SizeLimitIsCheckedBeforeReading) {
    fs::create_directories(path().parent_path());
    {
        std::ofstream out(path(), std::ios::binary);
        // Two bytes less than the limit, since the brackets add two: the file is exactly as large
        // as allowed and still a valid empty list.
        std::string padding(store::MAX_FILE_BYTES - 2, ' ');
        out << "[" << padding << "]";
    }
    EXPECT_EQ(open_error(path()), "");
    fs::resize_file(path(), store::MAX_FILE_BYTES + 1);  // one byte more: a NUL the reader never sees
    // The added byte would also break the parse, so getting the size message shows which check
    // comes first.
    EXPECT_EQ(open_error(path()), "The scheduled task store exceeds its size limit. Repair or move " + path().string() +
                                      " (Quillmark leaves it as it is), then restart Quillmark.");
}

TEST_F(StoreTest, InterruptedRunsAreRepairedAndWrittenAtOnce) {
    auto running = task_json("b", "p1", "running");
    running["changes"] = {"x.txt"};
    // A key the store doesn't know is lost when the file is rewritten, while "changes" is known
    // and kept.
    running["unknown"] = "dropped";
    auto other = task_json("c");
    other["changes"] = nullptr;
    write(ordered_json::array({task_json("a"), running, other}));

    auto opened = Store::open(path());
    ASSERT_TRUE(opened) << opened.error();
    const auto& t = opened->tasks();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].status, "interrupted");
    EXPECT_FALSE(t[1].enabled);
    EXPECT_FALSE(t[1].requested);
    EXPECT_EQ(t[1].output, store::INTERRUPTED_OUTPUT);
    // The time of the last run is kept; the repair touches only the status, the two flags and the
    // output.
    EXPECT_EQ(t[1].last_run, 42u);
    EXPECT_EQ(t[1].changes, std::vector<std::string>{"x.txt"});

    // Turns the input into the expected file. Assigning to a key that exists keeps its place in
    // ordered_json, so the comparison below covers the key order as well.
    running["status"] = "interrupted";
    running["enabled"] = false;
    running["requested"] = false;
    running["output"] = store::INTERRUPTED_OUTPUT;
    running.erase("unknown");
    other.erase("changes");  // a stored null is not written back
    // The store is still open and nothing was committed by the test, so the repaired text was
    // written by open itself.
    EXPECT_EQ(read(), ordered_json::array({task_json("a"), running, other}).dump(2));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(StoreTest, UnchangedStoreIsNeverRewritten) {
    // A rewrite would turn this compact text into the indented form, so even one that changes no
    // task would show.
    std::string text = ordered_json::array({task_json("a")}).dump();  // not the pretty form
    write(text);
    ASSERT_TRUE(Store::open(path()));
    EXPECT_EQ(read(), text);
}

TEST_F(StoreTest, AnotherProcessHoldingTheLockKeepsTheStore) {
    fs::create_directories(path().parent_path());
    // One pipe tells the test that the lock is taken, the other keeps the holder alive. Each side
    // closes the ends it doesn't use: otherwise cat would not see its input end, and the read
    // below could wait for good if flock failed to start.
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(stop[0], 0);
        ::dup2(ready[1], 1);
        ::close(stop[1]);
        ::close(ready[0]);
        // Holds the lock until its input closes, after saying so.
        ::execlp("flock", "flock", "-x", lock_path().c_str(), "sh", "-c", "echo locked; cat >/dev/null", nullptr);
        ::_exit(127);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "flock did not take the lock";

    // Written only after the lock is held elsewhere. The task is marked running on purpose: an
    // open that got past the lock would repair it and change the file.
    write(ordered_json::array({task_json("a", "p1", "running")}));
    std::string before = read();
    EXPECT_EQ(open_error(path()), store::OWNED_ELSEWHERE);
    EXPECT_EQ(read(), before) << "the repair ran without the lock";

    ::close(stop[1]);
    ::close(ready[0]);
    // Waiting for the holder to end makes sure its lock is gone before the store is opened again.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(Store::open(path())) << "the failed open kept the lock file busy";
}

TEST_F(StoreTest, CommitWritesPrivatelyAndAFailureKeepsTheList) {
    write(ordered_json::array({task_json("a")}));
    ::chmod(path().c_str(), 0644);
    // Opening doesn't rewrite an unchanged store, so the file still has mode 0644 here and the
    // 0600 below must come from the commit.
    auto opened = Store::open(path());
    ASSERT_TRUE(opened) << opened.error();
    // Taken while the store is open, so the descriptor that holds the lock is part of the
    // baseline.
    const std::size_t descriptors = open_descriptors();
    // A copy to edit. A commit takes the complete new list, and the store's own list changes only
    // if the write succeeds.
    auto tasks = opened->tasks();
    tasks.push_back(tasks.front());
    // The copied task needs an id of its own, since a repeated id would make the file unreadable
    // at the next open.
    tasks.back().input.id = "b";
    ASSERT_TRUE(opened->commit(tasks));
    EXPECT_EQ(opened->tasks().size(), 2u);
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(temporaries().empty());
    // The replaced file is let go in the background, but let go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls because the descriptor is closed at some later moment; the check after the loop
    // decides if the deadline passes first.
    while (open_descriptors() != descriptors && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(open_descriptors(), descriptors);

    tasks.push_back(tasks.front());
    tasks.back().input.id = "c";
    ASSERT_TRUE(opened->commit(tasks));
    // Drops the tasks the predicate matches and commits the rest: from a, b and c, the tasks a and
    // c remain.
    ASSERT_TRUE(opened->commit_without([](const task::Task& t) { return t.input.id == "b"; }));
    ASSERT_EQ(opened->tasks().size(), 2u);
    EXPECT_EQ(opened->tasks()[1].input.id, "c");
    // Reads the file itself, to show that it agrees with the list in memory.
    auto stored = nlohmann::json::parse(read());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["id"], "c");

    // A folder in the store file's place refuses the rename: the commit fails and nothing changes.
    fs::remove(path());
    fs::create_directories(path() / "inside");
    // An empty list would be a visible change, so the two tasks still present below show that the
    // failed commit didn't touch memory.
    auto failed = opened->commit({});
    ASSERT_FALSE(failed);
    // Looks only for the system error's form, not for its number.
    EXPECT_NE(failed.error().find("(os error"), std::string::npos) << failed.error();
    EXPECT_FALSE(opened->commit_without([](const task::Task&) { return true; }));
    EXPECT_EQ(opened->tasks().size(), 2u);
    EXPECT_TRUE(fs::is_directory(path() / "inside"));
    EXPECT_TRUE(temporaries().empty());
}

TEST(SchedulerTest, AnswersTheOpenErrorAndTurnsBusyAfterAnAbnormalEnd) {
    // The scheduler can be built from a failed open and then hands out that error. The callback
    // here would succeed, so the error can only come from the open.
    store::Scheduler failed(Result<Store>(fail("Too many saved scheduled tasks.")));
    auto answer = failed.with_store([](Store&) -> Result<void> { return {}; });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Too many saved scheduled tasks.");

    testing_shell::TempDir dir;
    store::Scheduler open(Store::open(dir.path() / "scheduled-tasks.json"));
    // A first use that works, so the refusal further down can only stem from the exception in
    // between.
    EXPECT_TRUE(open.with_store([](Store&) -> Result<void> { return {}; }));
    // The exception reaches the caller instead of being turned into an error result, but it leaves
    // the scheduler marked.
    EXPECT_THROW((void)open.with_store([](Store&) -> Result<void> { throw std::runtime_error("holder died"); }),
                 std::runtime_error);
    // Even a callback that does nothing is refused now, because the one before it may have left
    // the store half changed.
    auto busy = open.with_store([](Store&) -> Result<void> { return {}; });
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), store::BUSY);
}

}  // namespace scheduled_tasks_store_test
