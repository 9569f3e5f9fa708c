/*
 * Drives record() with handshakes and tool listings, then checks what lands in the store behind
 * memory() and what snapshot() shows of it. An initialize request creates a contact and a later
 * successful tools/list makes it visible, so the tests send the two in that order. The store
 * outlives a single test, so the fixture empties it afterwards, taking its mutex for every access.
 * Visibility also needs a live terminal and a live process, which is why one test forks real
 * children, while the others get by with invented pids.
 */
#include "plugins/gateway/activity.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/json.hpp"
#include "terminal/pty.hpp"

namespace plugins_activity_test {

using Json = nlohmann::json;
using namespace plugins::activity;
using plugins::callers::Caller;

namespace {

const std::string REG = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Takes Json instead of a string so that a test can also send a name of the wrong type, such as 7.
Json initialize(const Json& name) { return {{"method", "initialize"}, {"params", {{"clientInfo", {{"name", name}}}}}}; }
const Json TOOLS_LIST = {{"method", "tools/list"}};
// An empty array is enough to count as a listing; only the presence of the array matters here.
const Json TOOLS = {{"tools", Json::array()}};

// A real child process the contacts can point at; ended and reaped on demand.
struct Child {
    pid_t pid = -1;
    // The forked copy must never return into the test program: either exec replaces it with sleep,
    // or _exit ends it at once without running exit handlers or flushing inherited buffers.
    Child() {
        pid = ::fork();
        if (pid == 0) {
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void end() {
        // Covers a second call and a failed fork alike. kill() with 0 would signal the test's own
        // process group, and with -1 every process it may signal.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // After the wait the system may give the id to another process, so the destructor must not
        // signal it again.
        pid = -1;
    }
    ~Child() { end(); }
    std::string text() const { return std::to_string(pid); }
};

class Activity : public ::testing::Test {
protected:
    Activity() {
        // The terminal registry as start-up hands it to the plugins; one real registered terminal.
        plugins::terminal::set_registry({pty::session_for_pid, pty::session_exists});
        pty::session_slot("t1");
    }
    // Also runs after a test that has closed t1 itself, so closing a terminal twice has to be
    // harmless.
    ~Activity() override {
        pty::kill_session("t1");
        std::lock_guard lock(memory().mutex);
        memory().contacts.clear();
    }
    // Takes the lock itself, so call it only while the mutex is free.
    static std::size_t stored() {
        std::lock_guard lock(memory().mutex);
        return memory().contacts.size();
    }
    // Returns a copy, which stays valid once the lock is released. Keys are the terminal id, a
    // colon and the decimal pid, as in "t1:42".
    static std::optional<Contact> contact(const std::string& key) {
        std::lock_guard lock(memory().mutex);
        auto it = memory().contacts.find(key);
        if (it == memory().contacts.end()) return std::nullopt;
        return it->second;
    }
    Caller caller{"t1", "claude"};
};

// Each row records one handshake into an empty store, so the size is 1 if it was kept and 0 if
// refused. The overflow row is one more than 32 bits can hold, and the error row shows that the
// key alone refuses an answer, even with a null value.
TEST_F(Activity, RecordKeepsOnlyWellFormedContacts) {
    struct Case {
        const char* name;
        Caller caller;
        std::optional<std::string> pid;
        Json request;
        Json answer;
        bool kept;
    };
    const Json ok = initialize("Client");
    const std::vector<Case> cases = {
        {"no pid header", {"t1", {}}, std::nullopt, ok, Json::object(), false},
        {"negative", {"t1", {}}, "-5", ok, Json::object(), false},
        {"plus alone", {"t1", {}}, "+", ok, Json::object(), false},
        {"overflow", {"t1", {}}, "4294967296", ok, Json::object(), false},
        {"letters", {"t1", {}}, "12a", ok, Json::object(), false},
        {"empty", {"t1", {}}, "", ok, Json::object(), false},
        {"no terminal", {std::nullopt, {}}, "42", ok, Json::object(), false},
        {"error answer", {"t1", {}}, "42", ok, {{"error", nullptr}}, false},
        {"no name", {"t1", {}}, "42", {{"method", "initialize"}}, Json::object(), false},
        {"name not text", {"t1", {}}, "42", initialize(7), Json::object(), false},
        {"blank name", {"t1", {}}, "42", initialize(" \t\u0085 "), Json::object(), false},
        {"plus sign", {"t1", {}}, "+42", ok, Json::object(), true},
        {"leading zero", {"t1", {}}, "042", ok, Json::object(), true},
    };
    for (const auto& c : cases) {
        {
            // The inner block frees the mutex before the calls below, since stored() locks it
            // again on the same thread.
            std::lock_guard lock(memory().mutex);
            memory().contacts.clear();
        }
        record(c.caller, c.pid, std::nullopt, c.request, c.answer, "g:1");
        EXPECT_EQ(stored(), c.kept ? 1U : 0U) << c.name;
        if (c.kept) {
            // Both kept rows must end up under the same key: "+42" and "042" are reduced to the
            // number 42 before the key is built.
            EXPECT_TRUE(contact("t1:42")) << c.name;
        }
    }
}

TEST_F(Activity, NameAndRegistrationAreKeptAsTheRulesSay) {
    const std::string hundred(100, 'n');
    record(caller, "1", std::nullopt, initialize(hundred), Json::object(), "");
    // Of 100 characters 80 remain: a long name is cut, not refused.
    EXPECT_EQ(contact("t1:1")->name, std::string(80, 'n'));
    record(caller, "2", std::nullopt, initialize(" my\tclient\u0007 "), Json::object(), "");
    // The tab and the U+0007 are dropped without a replacement, while the outer spaces stay.
    EXPECT_EQ(contact("t1:2")->name, " myclient ");
    EXPECT_EQ(contact("t1:2")->agent, "claude");

    struct Case {
        std::string header;
        bool kept;
    };
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::vector<Case> cases = {
        {REG, true},
        {upper, true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {"{" + REG + "}", true},
        {"urn:uuid:" + REG, true},
        {"abc", false},
        {"URN:UUID:" + REG, false},
        {REG + " ", false},
        {"{" + REG, false},
    };
    for (const auto& c : cases) {
        record(caller, "3", c.header, initialize("c"), Json::object(), "");
        // All rows reuse one key, so a refused header must also clear what the row before it
        // stored: "abc" follows an accepted value and still has to read as nullopt. Accepted text
        // is kept as sent, with its case, braces or prefix.
        EXPECT_EQ(contact("t1:3")->registration, c.kept ? std::optional(c.header) : std::nullopt) << c.header;
    }
}

TEST_F(Activity, SnapshotShowsListedContactsWhileTerminalAndProcessLive) {
    Child bridge;
    Child ended;
    record(caller, bridge.text(), REG, initialize("Bridge"), Json::object(), "g:1");
    record(caller, ended.text(), std::nullopt, initialize("Ended"), Json::object(), "g:1");
    EXPECT_TRUE(snapshot("g:1").empty()) << "no tools listed yet";

    // A failed listing, or one without a tools array, does not count; a request of an unknown
    // contact is not recorded.
    record(caller, bridge.text(), REG, TOOLS_LIST, {{"error", "x"}}, "g:1");
    record(caller, bridge.text(), REG, TOOLS_LIST, {{"tools", "none"}}, "g:1");
    EXPECT_TRUE(snapshot("g:1").empty());
    record(caller, "999999", std::nullopt, TOOLS_LIST, TOOLS, "g:1");
    EXPECT_EQ(stored(), 2U);

    record(caller, bridge.text(), REG, TOOLS_LIST, TOOLS, "g:1");
    record(caller, ended.text(), std::nullopt, TOOLS_LIST, TOOLS, "g:1");
    // Ended only after its listing succeeded, so the dead process is the one reason left for its
    // absence from the snapshot.
    ended.end();
    auto live = snapshot("g:1");
    // Fatal on failure, because the lines below index live[0].
    ASSERT_EQ(live.size(), 1U);
    // Comparing parsed values ignores member order, which is why the order gets its own check on
    // the raw text: "id" at index 1 comes right after the opening brace.
    EXPECT_EQ(Json::parse(json::text(live[0])),
              Json::parse(R"({"id": "t1:)" + bridge.text() + R"(", "name": "Bridge", "registration": ")" + REG +
                          R"(", "agent": "claude", "lastSeen": 0, "synced": true})"));
    EXPECT_EQ(json::text(live[0]).find("\"id\""), 1U) << "members in declared order";

    // A new revision, or a stopped gateway, leaves every contact unsynced until it lists again.
    EXPECT_FALSE(snapshot("g:2")[0].synced);
    EXPECT_FALSE(snapshot("")[0].synced);
    record(caller, bridge.text(), REG, TOOLS_LIST, TOOLS, "g:2");
    EXPECT_TRUE(snapshot("g:2")[0].synced);

    // A new handshake under the same key forgets the listing.
    record(caller, bridge.text(), REG, initialize("Bridge"), Json::object(), "g:2");
    EXPECT_TRUE(snapshot("g:2").empty());
    record(caller, bridge.text(), REG, TOOLS_LIST, TOOLS, "g:2");
    EXPECT_EQ(snapshot("g:2").size(), 1U);

    // The terminal closed: gone from snapshots, still in the store.
    pty::kill_session("t1");
    EXPECT_TRUE(snapshot("g:2").empty());
    EXPECT_EQ(stored(), 2U);
}

TEST_F(Activity, TheStoreIsBoundedAndEvictsTheOldest) {
    for (std::uint32_t pid = 1; pid <= CAPACITY; ++pid)
        record(caller, std::to_string(pid), std::nullopt, initialize("c"), Json::object(), "");
    ASSERT_EQ(stored(), CAPACITY);
    // Refresh the first so the second is now the oldest.
    record(caller, "1", std::nullopt, TOOLS_LIST, TOOLS, "");
    // A handshake for a known key evicts nothing.
    record(caller, "5", std::nullopt, initialize("again"), Json::object(), "");
    EXPECT_EQ(stored(), CAPACITY);
    EXPECT_TRUE(contact("t1:2"));
    // The 1025th key evicts the oldest, even when its own name is then refused.
    record(caller, "5000", std::nullopt, initialize(""), Json::object(), "");
    // Room is made before the name is checked: one contact goes, the empty name is refused, and
    // the store is left one short of full.
    EXPECT_EQ(stored(), CAPACITY - 1);
    EXPECT_FALSE(contact("t1:2"));
    EXPECT_TRUE(contact("t1:1"));
}

TEST(ProcessStarted, ReadsTheStartTimeAfterTheLastParenthesis) {
    EXPECT_TRUE(process_started(static_cast<std::uint32_t>(::getpid())));
    // Two reads of the same process must agree, otherwise the value could not serve to recognise a
    // process again.
    EXPECT_EQ(process_started(static_cast<std::uint32_t>(::getpid())),
              process_started(static_cast<std::uint32_t>(::getpid())));
    // The largest 32-bit value is beyond any pid the system hands out, so there is no start time
    // to read.
    EXPECT_FALSE(process_started(4294967295U));
}

}  // namespace

}  // namespace plugins_activity_test
