/*
 * Exercises the plugin settings kept in settings.json, then the bridge helpers that write private
 * files and build the bridge script's path. Readers and setters take the folder on each call, so
 * the file is the state they share. Readers answer with defaults when the file is absent or bad,
 * while setters refuse a bad file and leave its bytes alone. REVISION outlives a single test, so
 * checks compare it with a value taken beforehand.
 */
#include "plugins/catalog/plugin_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "plugins/catalog/bridge.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_plugin_settings_test {

namespace fs = std::filesystem;
using namespace plugins::catalog;
using testing_shell::write;

namespace {

class PluginSettingsFile : public ::testing::Test {
protected:
    fs::path file() const { return folder / "settings.json"; }
    // Goes through the catalog lookup, so an id the catalog does not know is absent here even
    // though it stays in the file.
    std::vector<std::string> enabled_ids() {
        std::vector<std::string> ids;
        for (const auto* spec : enabled(folder)) ids.push_back(spec->id);
        return ids;
    }
    // lstat reports on a link itself, not on what it points to. A missing file gives 0, which
    // cannot pass for 0600.
    static unsigned mode(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    testing_shell::TempDir dir;
    // Built from dir, so it must stay declared after it. The folder is not created here: reads
    // must cope without it and the first save has to make it.
    fs::path folder = dir.path() / "data" / "plugins";
};

TEST_F(PluginSettingsFile, DefaultsWithoutAFile) {
    EXPECT_TRUE(enabled(folder).empty());
    EXPECT_FALSE(agents_connected(folder));
    EXPECT_FALSE(files_enabled(folder));
    EXPECT_EQ(files_access(folder), "ask");
    EXPECT_TRUE(files_offered(folder));
    EXPECT_TRUE(app_grants(folder).empty());
    // Reading the defaults must not create anything on disk.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PluginSettingsFile, EnablingKeepsTheOrderAndWritesTheWholeRecord) {
    const auto before = REVISION.load();
    ASSERT_TRUE(set_enabled(folder, "notion", true).has_value());
    ASSERT_TRUE(set_enabled(folder, "linear", true).has_value());
    EXPECT_EQ(enabled_ids(), (std::vector<std::string>{"notion", "linear"}));
    // Enabling an id again moves it to the end: notion, linear becomes linear, notion, with no
    // second entry.
    ASSERT_TRUE(set_enabled(folder, "notion", true).has_value());
    EXPECT_EQ(enabled_ids(), (std::vector<std::string>{"linear", "notion"}));
    ASSERT_TRUE(set_enabled(folder, "canva", false).has_value());  // not enabled: still saved
    // Four successful calls make four steps, including the one that disabled a plugin which was
    // not enabled.
    EXPECT_EQ(REVISION.load(), before + 4);
    // The save spells out every member, also those still at their defaults, with two-space
    // indentation and no final newline.
    EXPECT_EQ(testing_shell::read(file()), R"({
  "enabled": [
    "linear",
    "notion"
  ],
  "agents_connected": false,
  "files_enabled": false,
  "files_declined": false,
  "app_grants": []
})");
    EXPECT_EQ(mode(file()), 0600u);

    // Ids are matched with case and refused before anything is saved, so the counter stays at four
    // steps even when the call would only disable.
    EXPECT_EQ(set_enabled(folder, "nope", true).error(), "Unknown plugin");
    EXPECT_EQ(set_enabled(folder, "Notion", false).error(), "Unknown plugin");
    EXPECT_EQ(REVISION.load(), before + 4);
}

TEST_F(PluginSettingsFile, HandWrittenFiles) {
    write(file(), R"({"enabled": ["linear", "gone", "canva", "linear"], "theme": "dark"})");
    // The reader skips the unknown id but keeps the duplicate, in file order.
    EXPECT_EQ(enabled_ids(), (std::vector<std::string>{"linear", "canva", "linear"}));
    ASSERT_TRUE(connect_agents(folder).has_value());
    // A save made for another member carries the unknown id and the duplicate over unchanged,
    // while the unknown theme member is dropped.
    EXPECT_EQ(testing_shell::read(file()), R"({
  "enabled": [
    "linear",
    "gone",
    "canva",
    "linear"
  ],
  "agents_connected": true,
  "files_enabled": false,
  "files_declined": false,
  "app_grants": []
})");

    struct Row {
        bool files_enabled, files_declined;
        std::string mode;
    };
    // files_enabled wins when both flags are set, so true with true reads as always.
    // files_declined decides between off and ask once files_enabled is false.
    for (const auto& row : std::vector<Row>{
             {true, true, "always"}, {true, false, "always"}, {false, true, "off"}, {false, false, "ask"}}) {
        write(file(), std::string(R"({"files_enabled": )") + (row.files_enabled ? "true" : "false") +
                          R"(, "files_declined": )" + (row.files_declined ? "true" : "false") + "}");
        EXPECT_EQ(files_access(folder), row.mode);
        EXPECT_EQ(files_offered(folder), row.mode != "off");
        EXPECT_EQ(files_enabled(folder), row.files_enabled);
    }
}

TEST_F(PluginSettingsFile, ABadFileIsNeverReplaced) {
    struct Row {
        std::string name, text, error;
    };
    const std::vector<Row> rows = {
        {"empty", "", "syntax error while parsing value - unexpected end of input"},
        {"not json", "{ nope", "syntax error while parsing object key - invalid literal"},
        {"wrong type", R"({"agents_connected": "yes", "enabled": ["notion"]})",
         "invalid type: string, expected a boolean at `agents_connected`"},
        {"null list", R"({"enabled": null})", "invalid type: null, expected a sequence at `enabled`"},
        {"grant without projectId", R"({"enabled": ["notion"], "app_grants": [{"app": "lumenfold"}]})",
         "missing field `projectId` at `app_grants[0]`"},
        {"twice", "{\"enabled\": [],\n \"enabled\": [\"notion\"]}", "duplicate field `enabled` at line 2, column 10"},
        {"grant twice", R"({"app_grants": [{"app": "a", "projectId": "p", "app": "b"}]})", "duplicate field `app`"},
        {"not an object", "[]", "invalid type: sequence, expected struct PluginSettings"},
        {"trailing", R"({"enabled": ["notion"]} {})", "expected end of input"},
        {"not UTF-8", "{\"enabled\": [\"\xff\"]}", "stream did not contain valid UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write(file(), row.text);
        // One bad member discards the whole record: the wrong type row has a valid list with
        // notion in it, yet nothing counts as enabled.
        EXPECT_TRUE(enabled(folder).empty());
        EXPECT_FALSE(agents_connected(folder));
        EXPECT_EQ(files_access(folder), "ask");
        const auto before = REVISION.load();
        // All five setters run before the first result is checked. Disconnecting is among them: it
        // succeeds on a missing file but must fail on one it cannot parse.
        for (auto result : {set_enabled(folder, "notion", true), connect_agents(folder), disconnect_agents(folder),
                            set_files_access(folder, "always"), set_app_grant(folder, {"a", "p"}, true)}) {
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().find(row.error), std::string::npos) << result.error();
        }
        // The bytes must match exactly, so that a user can still repair a file broken by hand.
        EXPECT_EQ(testing_shell::read(file()), row.text);
        EXPECT_EQ(REVISION.load(), before);
    }
    // Unknown members are ignored, even of odd types, and dropped by the next save.
    write(file(), R"({"enabled": ["canva"], "theme": null, "app_grants": [{"app": "a", "projectId": "p", "x": 1}]})");
    EXPECT_EQ(enabled_ids(), std::vector<std::string>{"canva"});
    EXPECT_EQ(app_grants(folder), (std::vector<AppGrant>{{"a", "p"}}));

    // A folder in the settings file's place.
    fs::remove(file());
    fs::create_directories(file());
    // The reader treats the folder like any other unreadable file and falls back to ask, while the
    // setter passes on the system's error.
    EXPECT_EQ(files_access(folder), "ask");
    EXPECT_EQ(set_files_access(folder, "off").error(), "Is a directory (os error 21)");
}

TEST_F(PluginSettingsFile, ConnectionFlagAndFileAccess) {
    const auto before = REVISION.load();
    ASSERT_TRUE(disconnect_agents(folder).has_value());
    EXPECT_FALSE(fs::exists(file())) << "nothing to clear: nothing written";
    ASSERT_TRUE(connect_agents(folder).has_value());
    ASSERT_TRUE(connect_agents(folder).has_value());
    EXPECT_TRUE(agents_connected(folder));
    // Connecting leaves the counter alone, even on the call that creates the file. Clearing a flag
    // that was set moves it by one, as checked below.
    EXPECT_EQ(REVISION.load(), before);
    ASSERT_TRUE(disconnect_agents(folder).has_value());
    EXPECT_FALSE(agents_connected(folder));
    EXPECT_EQ(REVISION.load(), before + 1);

    struct Row {
        std::string mode, answer;
        bool enabled, declined;
    };
    // The rows run in sequence on one file, so each starts from the state the last one left. Only
    // the exact words always and off set a flag; anything else, such as Always with a capital,
    // clears both and reads back as ask. The second off makes the unknown word after it clear a
    // declined flag.
    for (const auto& row : std::vector<Row>{{"always", "always", true, false},
                                            {"off", "off", false, true},
                                            {"ask", "ask", false, false},
                                            {"off", "off", false, true},
                                            {"sometimes", "ask", false, false},
                                            {"Always", "ask", false, false}}) {
        const auto at = REVISION.load();
        ASSERT_TRUE(set_files_access(folder, row.mode).has_value());
        EXPECT_EQ(files_access(folder), row.answer) << row.mode;
        EXPECT_EQ(files_enabled(folder), row.enabled) << row.mode;
        EXPECT_EQ(REVISION.load(), at + 1);
    }
}

TEST_F(PluginSettingsFile, Grants) {
    const auto before = REVISION.load();
    ASSERT_TRUE(set_app_grant(folder, {"lumenfold", "p1"}, true).has_value());
    ASSERT_TRUE(set_app_grant(folder, {"cellgarth", "p1"}, true).has_value());
    ASSERT_TRUE(set_app_grant(folder, {"lumenfold", "p1"}, true).has_value());
    // Granting a pair again moves it to the end, as with enabled ids: lumenfold, cellgarth becomes
    // cellgarth, lumenfold.
    EXPECT_EQ(app_grants(folder), (std::vector<AppGrant>{{"cellgarth", "p1"}, {"lumenfold", "p1"}}));
    ASSERT_TRUE(set_app_grant(folder, {"lumenfold", "p2"}, false).has_value());  // absent: still saved
    ASSERT_TRUE(set_app_grant(folder, {"cellgarth", "p1"}, false).has_value());
    // A grant is identified by app and project together, so revoking lumenfold for p2 left its p1
    // grant in place.
    EXPECT_EQ(app_grants(folder), (std::vector<AppGrant>{{"lumenfold", "p1"}}));
    EXPECT_EQ(REVISION.load(), before + 5);
    EXPECT_NE(testing_shell::read(file()).find(R"(  "app_grants": [
    {
      "app": "lumenfold",
      "projectId": "p1"
    }
  ])"),
              std::string::npos);
    EXPECT_EQ(std::hash<AppGrant>()({"a", "b"}), std::hash<AppGrant>()({"a", "b"}));
    // The hash has to depend on which field holds which value, or swapped pairs would collide.
    EXPECT_NE(std::hash<AppGrant>()({"a", "b"}), std::hash<AppGrant>()({"b", "a"}));
}

// Each setter reads the record, changes it and writes it back. If two of them could overlap, both
// might start from the same list and the later save would drop the other's id. Eight threads with
// five calls each must give eight ids and 40 counter steps.
TEST_F(PluginSettingsFile, ConcurrentSettersLoseNothing) {
    const auto before = REVISION.load();
    const std::vector<std::string> ids = {"notion", "linear", "canva",   "stripe",
                                          "vercel", "sentry", "todoist", "monday"};
    std::vector<std::thread> threads;
    for (const auto& id : ids)
        threads.emplace_back([&, id] {
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(set_enabled(folder, id, true).has_value());
        });
    for (auto& thread : threads) thread.join();
    auto got = enabled_ids();
    // The final order depends on how the threads were scheduled, so both lists are sorted before
    // comparing.
    std::sort(got.begin(), got.end());
    auto want = ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(REVISION.load(), before + ids.size() * 5);
}

TEST_F(PluginSettingsFile, LeftOverTemporaryFile) {
    // A sibling from an interrupted save, readable by everyone: truncated, made private, moved over.
    write(folder / "settings.tmp", std::string(4096, 'x'));
    fs::permissions(folder / "settings.tmp", fs::perms(0644));
    ASSERT_TRUE(set_enabled(folder, "notion", true).has_value());
    // The rename uses up the sibling, so a successful save leaves none behind.
    EXPECT_FALSE(fs::exists(folder / "settings.tmp"));
    EXPECT_EQ(enabled_ids(), std::vector<std::string>{"notion"});
    EXPECT_EQ(mode(file()), 0600u);

    // A planted link never receives the bytes; the settings keep what they had.
    const fs::path elsewhere = dir.path() / "elsewhere";
    write(elsewhere, "theirs");
    fs::create_symlink(elsewhere, folder / "settings.tmp");
    // Linux gives error 40, ELOOP, when a file is opened with O_NOFOLLOW and its last component is
    // a link.
    EXPECT_EQ(set_enabled(folder, "linear", true).error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(testing_shell::read(elsewhere), "theirs");
    EXPECT_EQ(enabled_ids(), std::vector<std::string>{"notion"});
}

TEST(PluginsBridge, WritePrivate) {
    testing_shell::TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "clients.json";
    // Neither a nor b exists yet, so the missing parents are created as part of the write.
    ASSERT_TRUE(plugins::bridge::write_private(target, "one").has_value());
    EXPECT_EQ(testing_shell::read(target), "one");
    // The sibling's name swaps the extension for tmp: clients.json is written as clients.tmp
    // first. Two targets in one folder that differ only by extension would share it.
    EXPECT_FALSE(fs::exists(target.parent_path() / "clients.tmp"));
    ASSERT_TRUE(plugins::bridge::write_private(dir.path() / "mcp-bridge.cjs", "s").has_value());
    EXPECT_EQ(testing_shell::read(dir.path() / "mcp-bridge.cjs"), "s");

    // The rename fails on a folder holding a file: the sibling stays, the target keeps its content.
    const fs::path folder_target = dir.path() / "taken.json";
    write(folder_target / "inside", "kept");
    EXPECT_EQ(plugins::bridge::write_private(folder_target, "new").error(), "Is a directory (os error 21)");
    EXPECT_EQ(testing_shell::read(folder_target / "inside"), "kept");
    EXPECT_EQ(testing_shell::read(dir.path() / "taken.tmp"), "new");

    // In std::filesystem the parent path of the root is the root itself, so testing it for
    // emptiness would not catch this case.
    EXPECT_EQ(plugins::bridge::write_private("/", "x").error(), "missing parent");
    write(dir.path() / "file", "");
    // A plain file stands where a parent folder is needed, so creating the parents fails.
    EXPECT_EQ(plugins::bridge::write_private(dir.path() / "file" / "below.json", "x").error(),
              "Not a directory (os error 20)");
}

TEST(PluginsBridge, BridgePath) {
    EXPECT_EQ(plugins::bridge::bridge_path("/h/.local/share/app/plugins"),
              "/h/.local/share/app/plugins/mcp-bridge.cjs");
    // A backslash is an ordinary character in a Linux file name and is not turned into a
    // separator.
    EXPECT_EQ(plugins::bridge::bridge_path("/h/a\\b"), "/h/a\\b/mcp-bridge.cjs");
    // The byte ff is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD. The result is valid
    // text but no longer names the original folder.
    EXPECT_EQ(plugins::bridge::bridge_path("/h/\xff"), "/h/\xEF\xBF\xBD/mcp-bridge.cjs");
}

}  // namespace

}  // namespace plugins_plugin_settings_test
