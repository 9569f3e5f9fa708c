#include "app/shell_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/command_handler.hpp"
#include "recording_shell.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace app_shell_commands_test {

using namespace app;

namespace {

class ShellCommands : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::init_main();
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // Immediate rows answer before dispatch returns.
    Answer run(const std::string& name, std::string body, std::string window = "main") {
        Answer answer;
        CommandCall call;
        call.name = name;
        call.body = std::move(body);
        call.window = window;
        call.webview = window;
        call.app = AppHandle{&shell};
        call.sink = [&answer](Answer a) { answer = std::move(a); };
        EXPECT_TRUE(dispatch(call, shell_commands::commands())) << name;
        return answer;
    }

    testing_shell::TempDir home;
    testing_shell::RecordingShell shell;
};

TEST_F(ShellCommands, AnswerFactsAndPaths) {
    const std::string h = home.path().string();
    struct Row {
        const char* name;
        std::string body;
        std::string ok;
    };
    const Row rows[] = {
        {"plugin:app|name", "", R"("Quillmark")"},
        {"plugin:app|identifier", "{}", R"("com.hollowbrook.app")"},
        {"plugin:app|bundle_type", "", "null"},
        {"plugin:app|supports_multiple_windows", "", "true"},
        {"plugin:app|register_listener", R"({"event":"x","handler":1})", "null"},
        {"plugin:path|resolve_directory", R"({"directory":"home","path":"a/../b"})", "\"" + h + "/b\""},
        {"plugin:path|resolve_directory", R"({"directory":"appData"})", "\"" + h + "/data/com.hollowbrook.app\""},
        {"plugin:path|resolve_directory", R"({"directory":"appConfig","path":""})",
         "\"" + h + "/.config/com.hollowbrook.app\""},
        {"plugin:path|basename", R"({"path":"/a/b/notes.md","ext":".md"})", R"("notes")"},
        {"plugin:path|basename", R"({"path":"/a/b/notes.md"})", R"("notes.md")"},
        {"plugin:path|dirname", R"({"path":"/a/b/notes.md"})", R"("/a/b")"},
        {"plugin:path|extname", R"({"path":"/a/b.tar.gz"})", R"("gz")"},
        {"plugin:path|is_absolute", R"({"path":"a/b"})", "false"},
        {"plugin:path|normalize", R"({"path":"/a/./b/../c"})", R"("/a/c")"},
        {"plugin:path|join", R"({"paths":["/a","b/../c","d"]})", R"("/a/c/d")"},
        {"plugin:path|join", R"({"paths":["a","/b"]})", R"("/b")"},
    };
    for (const auto& row : rows) {
        Answer answer = run(row.name, row.body);
        EXPECT_EQ(answer.kind, Answer::Kind::Json) << row.name << " " << answer.body;
        EXPECT_EQ(answer.body, row.ok) << row.name << " " << row.body;
    }
    EXPECT_EQ(run("plugin:app|version", "").body, "\"" QUILLMARK_VERSION "\"");
}

// Arguments decode like every page command's: a missing or mistyped value is refused by name,
// never replaced by a default.
TEST_F(ShellCommands, RefuseBadArgumentsWithTheirSentence) {
    struct Row {
        const char* name;
        const char* body;
        const char* error;
    };
    const Row rows[] = {
        {"plugin:path|dirname", "{}",
         "invalid args `path` for command `plugin:path|dirname`: command plugin:path|dirname missing required key "
         "path"},
        {"plugin:path|basename", R"({"path":"/a","ext":7})",
         "invalid args `ext` for command `plugin:path|basename`: invalid type: integer, expected a string"},
        {"plugin:path|join", R"({"paths":"a"})",
         "invalid args `paths` for command `plugin:path|join`: invalid type: string, expected a sequence"},
        {"plugin:path|resolve_directory", R"({"directory":"desktop"})", "Unknown folder: desktop"},
        {"plugin:path|extname", R"({"path":"/a/README"})", "The path has no extension"},
        {"plugin:event|emit_to", R"({"event":"e"})",
         "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing required "
         "key target"},
        {"plugin:event|listen", R"({"event":false})",
         "invalid args `event` for command `plugin:event|listen`: invalid type: boolean, expected a string"},
    };
    for (const auto& row : rows) {
        Answer answer = run(row.name, row.body);
        EXPECT_EQ(answer.kind, Answer::Kind::Error) << row.name;
        EXPECT_EQ(answer.body, row.error) << row.name;
    }
}

TEST_F(ShellCommands, EmitAndCountListenersOfTheCallingWindow) {
    shell.open_webview("detached-1");
    EXPECT_EQ(run("plugin:event|emit", R"({"event":"saved","payload":{"n":1}})").body, "null");
    EXPECT_EQ(run("plugin:event|emit_to", R"({"event":"ping","target":"detached-1"})").body, "null");
    EXPECT_EQ(run("plugin:event|emit_to", R"({"event":"ping","target":"gone"})").kind, Answer::Kind::Error);
    ASSERT_EQ(shell.emitted.size(), 2u);
    EXPECT_EQ(shell.emitted[0].event, "saved");
    EXPECT_EQ(shell.emitted[0].target, "all");
    EXPECT_EQ(shell.emitted[0].payload, R"({"n":1})");
    EXPECT_EQ(shell.emitted[1].target, "detached-1");
    EXPECT_EQ(shell.emitted[1].payload, "null");

    run("plugin:event|listen", R"({"event":"window-close-requested"})", "detached-1");
    run("plugin:event|listen", R"({"event":"window-close-requested"})", "detached-1");
    run("plugin:event|unlisten", R"({"event":"window-close-requested"})", "detached-1");
    EXPECT_EQ((shell.listeners[{"detached-1", "window-close-requested"}]), 1);
    EXPECT_FALSE(shell.listeners.contains({"main", "window-close-requested"}));
}

}  // namespace

}  // namespace app_shell_commands_test
