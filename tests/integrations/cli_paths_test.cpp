/*
 * Checks how the program search path is put together, how programs are found on it, how a typed
 * path is cleaned up, and how launchers and Node.js entries are recognised. The last tests follow
 * those pieces into `ai_cli`, which picks a provider's program and turns a path into a command
 * whose PATH is the same extended search path. Tests set HOME, PATH and sometimes the working
 * folder of the process just before a call, so the order of those lines matters.
 */
#include "integrations/cli_paths.hpp"

#include <gtest/gtest.h>

#include "cli_fixture.hpp"
#include "integrations/ai_cli.hpp"

namespace integrations_cli_paths_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using cli_fixture::script;
using cli_fixture::write;

namespace {

// These folders depend on the machine, so the expectation is worked out at run time. With only
// /usr/local/bin present the result is ":/usr/local/bin"; with none it is empty, and the caller's
// string joins up without a stray colon.
std::string system_tool_folders() {
    std::string out;
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin"})
        if (fs::is_directory(folder)) out += std::string(":") + folder;
    return out;
}

}  // namespace

TEST(CliPaths, SearchPathKeepsPathThenExistingToolFoldersThenNvmNewestFirst) {
    Home h;
    fs::create_directories(h.home() / ".local/bin");
    // A plain file stands where a tool folder could be, and the expected path has no entry for it.
    write(h.home() / ".bun/bin", "a file, not a folder");
    const fs::path nvm = h.home() / ".nvm/versions/node";
    // The expected order is v20.11.1, v20.11, v18.19.0, system. A version without a patch number
    // ranks below the same one with .1, and a name that is no version comes last.
    for (const char* version : {"v18.19.0", "system", "v20.11", "v20.11.1"})
        fs::create_directories(nvm / version / "bin");
    fs::create_directories(nvm / "v22.0.0");  // no bin folder: contributes nothing
    ::setenv("PATH", "/usr/bin::/bin:/usr/bin", 1);

    // PATH is kept byte for byte, with its empty element and its repeated /usr/bin; the extra
    // folders are only appended.
    const std::string expected = "/usr/bin::/bin:/usr/bin:" + (h.home() / ".local/bin").string() +
                                 system_tool_folders() + ":" + (nvm / "v20.11.1/bin").string() + ":" +
                                 (nvm / "v20.11/bin").string() + ":" + (nvm / "v18.19.0/bin").string() + ":" +
                                 (nvm / "system/bin").string();
    EXPECT_EQ(cli_paths::search_path(), expected);

    ::setenv("PATH", "/usr/local/bin", 1);
    if (fs::is_directory("/usr/local/bin")) {  // already on PATH: listed twice
        const std::string text = cli_paths::search_path();
        // The search for a second mention starts at index 1 and includes the colon in front, so
        // the leading entry cannot satisfy it.
        EXPECT_TRUE(text.starts_with("/usr/local/bin:")) << text;
        EXPECT_NE(text.find(":/usr/local/bin", 1), std::string::npos) << text;
    }
    ::unsetenv("PATH");
    // A leading colon would be an empty element, which a PATH search reads as the current folder.
    EXPECT_FALSE(cli_paths::search_path().starts_with(":"));
}

// PATH has no way to escape a colon, so a home of `a:b` would be read as two folders. The extra
// folders are dropped and PATH is returned as it was.
TEST(CliPaths, SearchPathIsPathAloneWhenAFolderHoldsAColon) {
    Home h;
    const fs::path odd = h.root() / "a:b";
    fs::create_directories(odd / ".local/bin");
    ::setenv("HOME", odd.c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    EXPECT_EQ(cli_paths::search_path(), "/usr/bin:/bin");
    ::setenv("USERPROFILE", h.home().c_str(), 1);  // the profile folder wins over HOME
    fs::create_directories(h.home() / ".local/bin");
    // Only the start is compared, because the system tool folders of the machine may follow.
    EXPECT_TRUE(cli_paths::search_path().starts_with("/usr/bin:/bin:" + (h.home() / ".local/bin").string()));
}

// The `tool` in the first folder has mode 0644, so the search passes it over and goes on until it
// reaches the script in the second.
TEST(CliPaths, FindAnswersTheFirstExecutableRegularFile) {
    Home h;
    const fs::path first = h.root() / "first", second = h.root() / "second";
    write(first / "tool", "not executable");
    fs::create_directories(first / "dir/tool");
    fs::create_directories(first / "folder");
    script(second / "tool", "exit 0");
    ::setenv("PATH", (first.string() + ":" + (first / "folder").string() + ":" + second.string()).c_str(), 1);
    EXPECT_EQ(cli_paths::find("tool"), second / "tool");
    EXPECT_EQ(cli_paths::find("missing"), std::nullopt);
    EXPECT_EQ(cli_paths::find(""), std::nullopt);
    // A name with a slash is taken from the temporary folder, never from the working folder.
    fs::current_path(h.root());
    // An executable second/tool does exist below the working folder, so a lookup relative to that
    // folder would have found it.
    EXPECT_EQ(cli_paths::find("second/tool"), std::nullopt);
    EXPECT_EQ(cli_paths::find((second / "tool").string()), second / "tool");
}

// The order is to trim the outside, then strip one matching pair of quotes. From `'a'b'` the first
// and last quote go and `a'b` is left; a lone quote or a mismatched pair is an error, while blank
// input is a valid empty answer.
TEST(CliPaths, NormalizeTrimsAndRemovesOnePairOfQuotes) {
    struct Case {
        std::string input;
        std::string expected;  // the answer, or the error sentence
        bool ok;
    };
    // The explicit length 4 keeps the NUL in its case; built from the bare literal, the string
    // would end after "/a".
    const Case cases[] = {
        {"  '/opt/my tool/bin'  ", "/opt/my tool/bin", true},
        {"\"/opt/a b\"", "/opt/a b", true},
        {"\" /x \"", " /x ", true},  // the inner text is not trimmed again
        {"'a'b'", "a'b", true},
        {"   ", "", true},
        {"plain", "plain", true},
        {"'", "Remove incomplete quotes around the path.", false},
        {"\"/x'", "Remove incomplete quotes around the path.", false},
        {"/a\nb", "Paths must not contain NUL or line breaks.", false},
        {"/a\rb", "Paths must not contain NUL or line breaks.", false},
        {std::string("/a\0b", 4), "Paths must not contain NUL or line breaks.", false},
    };
    for (const auto& c : cases) {
        auto answer = cli_paths::normalize(c.input);
        // Stops before the next line could read a value from an error, or an error from a value.
        ASSERT_EQ(answer.has_value(), c.ok) << c.input;
        EXPECT_EQ(c.ok ? *answer : answer.error(), c.expected) << c.input;
    }
}

TEST(CliPaths, RecognisesLaunchersAndNodeEntries) {
    Home h;
    for (const char* name : {"a.CMD", "a.bat", "a.Ps1"}) EXPECT_TRUE(cli_paths::is_launcher(name)) << name;
    // `.cmd` is a bare dotfile name, to which std::filesystem gives no extension.
    for (const char* name : {"a.cmdx", "a", "a.sh", ".cmd"}) EXPECT_FALSE(cli_paths::is_launcher(name)) << name;

    // An extension decides without reading (these files do not exist).
    for (const char* name : {"x.MJS", "x.js", "x.cjs"}) EXPECT_TRUE(cli_paths::is_node_entry(h.root() / name)) << name;
    // The extension wins over the content: the first line asks for node, yet `.sh` makes it no
    // Node.js entry.
    EXPECT_FALSE(cli_paths::is_node_entry(write(h.root() / "x.sh", "#!/usr/bin/env node\n")));
    struct Case {
        std::string first_bytes;
        bool entry;
    };
    // Trailing blanks, a carriage return and a missing line feed are accepted after the
    // interpreter. An `env` option such as -S is not, and neither is a `#!` that 130 spaces keep
    // from the start of the file.
    const Case cases[] = {
        {"#!/usr/bin/env node   \nrequire('x')", true},
        {"#!/usr/bin/node\r\n", true},
        {"#!/usr/local/bin/node", true},
        {"#!/usr/bin/env -S node\n", false},
        {"#!/bin/sh\n", false},
        {std::string(130, ' ') + "#!/usr/bin/node", false},
    };
    // The file is called `tool`, without an extension, so the answer has to come from its content,
    // which is rewritten for each case.
    for (const auto& c : cases)
        EXPECT_EQ(cli_paths::is_node_entry(write(h.root() / "tool", c.first_bytes)), c.entry) << c.first_bytes;
    EXPECT_FALSE(cli_paths::is_node_entry(h.root() / "missing"));
}

// Two ways lead to the script: a listed relative path that exists beside the launcher, or a path
// in the launcher's own text whose folder variable stands for the launcher's folder. Either way
// the script has to exist.
TEST(CliPaths, LauncherScriptFollowsTheLaunchersFolderVariables) {
    Home h;
    const std::string_view listed[] = {"node_modules/@openai/codex/bin/codex.js"};
    const fs::path npm = h.root() / "npm";
    const fs::path cmd =
        write(npm / "codex.cmd", "@ECHO off\r\n\"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\" %*\r\n");
    // The launcher's text already names the script, so a missing file is the only reason for the
    // empty answer.
    EXPECT_EQ(cli_paths::launcher_script(cmd, listed), std::nullopt);  // the script is not there yet
    write(npm / "node_modules/@openai/codex/bin/codex.js", "");
    EXPECT_EQ(cli_paths::launcher_script(cmd, listed), npm / "node_modules/@openai/codex/bin/codex.js");

    // Not beside the launcher: the launcher's text names it.
    const fs::path other = h.root() / "other";
    write(other / "lib/node_modules/@openai/codex/bin/codex.js", "");
    const fs::path sh = write(
        other / "codex.ps1", "$basedir=Split-Path\n& \"$basedir/lib/node_modules/@openai/codex/bin/codex.js\" $args\n");
    // `$basedir` becomes the `other` folder. The extra `lib` means that the listed path does not
    // exist directly beside this launcher, so the text has to supply it.
    EXPECT_EQ(cli_paths::launcher_script(sh, listed), other / "lib/node_modules/@openai/codex/bin/codex.js");
    write(other / "lib/node_modules/@OpenAI/codex/bin/codex.js", "");  // keys match in any case
    const fs::path bare = write(other / "codex.bat", "node ${basedir}//lib/node_modules/@OpenAI/codex/bin/codex.js");
    // The answer keeps the spelling of the launcher's text, `@OpenAI`, although the listed key is
    // in lower case. The doubled slash after the variable does no harm.
    EXPECT_EQ(cli_paths::launcher_script(bare, listed), other / "lib/node_modules/@OpenAI/codex/bin/codex.js");
    // A named script outside any node_modules folder is not taken.
    write(other / "x/@openai/codex/bin/codex.js", "");
    // The file exists and its end matches the listed package path; the missing node_modules folder
    // alone makes the answer empty.
    EXPECT_EQ(cli_paths::launcher_script(write(other / "y.cmd", "\"%~dp0\\x\\@openai\\codex\\bin\\codex.js\""), listed),
              std::nullopt);
}

TEST(AiCli, CommandRunsANodeEntryWithTheNodeOfItsInstallation) {
    Home h;
    // A Codex installed with npm under a Node.js version manager; no node on PATH.
    const fs::path bin = h.home() / ".nvm/versions/node/v20.11.1/bin";
    const fs::path entry = write(h.home() / ".nvm/versions/node/v20.11.1/lib/node_modules/@openai/codex/bin/codex.js",
                                 "#!/usr/bin/env node\n");
    fs::create_directories(bin);
    fs::create_symlink(entry, bin / "codex");
    EXPECT_EQ(cli_paths::node_beside(bin / "codex"), std::nullopt);
    // Finding the entry is not enough: without a node to run it, building the command fails
    // instead of leaving that to the start of the child.
    EXPECT_EQ(ai_cli::command(bin / "codex").error(), "Node.js is required for this CLI installation.");

    script(bin / "node", "exit 0");
    auto command = ai_cli::command(bin / "codex");
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, (bin / "node").string());
    // The entry is passed as the link in bin, not as the script in lib/node_modules that it points
    // to.
    EXPECT_EQ(command->args, std::vector<std::string>{(bin / "codex").string()});
    // The child gets the extended search path, so it can find tools that are missing from this
    // process's own PATH.
    EXPECT_EQ(*command->env.get("PATH"), cli_paths::search_path());
    EXPECT_EQ(command->group, child_process::Group::New);
    // The entry itself, seen from the package: node in the prefix's bin beside lib/.
    EXPECT_EQ(cli_paths::node_beside(entry), bin / "node");

    // A shell script is not a Node.js entry, so it becomes the program itself and gets no
    // arguments.
    auto plain = ai_cli::command(script(h.bin() / "tool", "exit 0"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->program, (h.bin() / "tool").string());
    EXPECT_TRUE(plain->args.empty());
}

TEST(AiCli, ResolveFindsTheProvidersProgramOnTheExtendedSearchPath) {
    Home h;
    EXPECT_EQ(ai_cli::resolve("codex"), std::nullopt);
    // The execute bit counts here, unlike in `cli_catalog::find_program`, which accepts plain
    // files. The later `script` call rewrites the same file with mode 0755, and it is found.
    write(h.home() / ".local/bin/codex", "not executable");
    EXPECT_EQ(ai_cli::resolve("codex"), std::nullopt);
    script(h.home() / ".local/bin/codex", "exit 0");
    EXPECT_EQ(ai_cli::resolve("codex"), h.home() / ".local/bin/codex");
    script(h.home() / ".local/bin/aider", "exit 0");
    // An executable `aider` lies in the folder where `codex` was just found, so it is the name
    // that is turned down.
    EXPECT_EQ(ai_cli::resolve("aider"), std::nullopt);  // only the three driven providers
    const std::string_view gemini[] = {"node_modules/@google/gemini-cli/bundle/gemini.js",
                                       "node_modules/@google/gemini-cli/dist/index.js"};
    // The three-iterator form compares two entries and their order, and relies on the list having
    // at least two.
    EXPECT_TRUE(std::equal(gemini, gemini + 2, ai_cli::npm_entries("gemini").begin()));
    // A name that is no known provider still gets a list, led by the Claude Code script, so a
    // caller cannot use this function to tell whether a name is supported.
    EXPECT_EQ(ai_cli::npm_entries("other").front(), "node_modules/@anthropic-ai/claude-code/cli.js");
}

}  // namespace integrations_cli_paths_test
