/*
 * Checks how agent tools are looked up, how an npm launcher is resolved to the script it starts,
 * and which tools detection reports. Tests that touch files build a `Home`, which rewrites HOME
 * and PATH for this process, then place fake tools in it and compare the answers. Detection is
 * driven both by a direct call and through a dispatch run, which is handed HOME again and whose
 * reply is compared as JSON. `Home` has to exist before a lookup, since the answers depend on the
 * environment it sets.
 */
#include "integrations/cli_catalog.hpp"

#include <gtest/gtest.h>

#include "cli_fixture.hpp"
#include "dispatch_process.hpp"

namespace integrations_cli_catalog_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using cli_fixture::script;
using cli_fixture::write;
using nlohmann::json;

namespace {

// EXPECT_EQ is used because ASSERT_EQ returns void and cannot stand in a function with a result.
// With no reply line the caller gets a null json, which fails its comparison instead of reading
// past the end.
json detect_through_dispatch(const Home& h) {
    auto lines = testing_shell::run_dispatch({{{"id", 1}, {"cmd", "detect_agent_clis"}, {"args", json::object()}}},
                                             {{"HOME", h.home().string()}});
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json() : lines[0];
}

json one(const std::string& id, const std::string& name, const fs::path& program) {
    return json{{"id", id}, {"name", name}, {"program", program.string()}};
}

}  // namespace

TEST(CliCatalog, HoldsTheThirtySixToolsInMenuOrder) {
    auto rows = cli_catalog::rows();
    // ASSERT ends the test here, so the fixed indexes below never read beyond a shorter list.
    ASSERT_EQ(rows.size(), 36u);
    EXPECT_EQ(rows.front().id, "pi");
    EXPECT_EQ(rows[7].program, "cursor-agent");
    EXPECT_EQ(rows[15].program, "cn");
    EXPECT_EQ(rows.back().name, "Open Interpreter");
}

TEST(CliCatalog, ResolveProgramFollowsAnNpmLauncherToItsPackageEntry) {
    Home h;
    const fs::path npm = h.root() / "npm";
    const fs::path package = npm / "node_modules/@openai/codex";
    // The upper-case stem still finds the `@openai/codex` package and the `codex` key in its
    // manifest, so the launcher's name is matched in any case.
    const fs::path launcher = write(npm / "CODEX.cmd", "@echo off\r\n");
    // Folds both outcomes into one string, so one comparison covers paths and failures; the
    // "error: " prefix keeps a sentence from passing for a path.
    auto resolve = [](const fs::path& path) {
        auto r = cli_catalog::resolve_program(path);
        return r ? r->string() : "error: " + r.error();
    };
    EXPECT_EQ(resolve(launcher), "error: CLI package not found beside its npm launcher.");
    fs::create_directories(package);
    EXPECT_EQ(resolve(launcher), "error: CLI package manifest not found.");

    const fs::path script_path = write(package / "bin/codex.js", "");
    // The file exists, so the escape case below is refused for its place and not for being absent:
    // four `..` from npm/node_modules/@openai/codex lead to the root folder.
    write(h.root() / "outside.js", "");
    struct Case {
        std::string manifest, expected;
    };
    // A string `bin` applies whatever the launcher is called, while an object needs a key equal to
    // its stem. The last escape case names the package's own bin folder, which exists but is no
    // file.
    const Case cases[] = {
        {R"({"bin": {"codex": "bin/codex.js"}})", fs::canonical(script_path).string()},
        {R"({"bin": "./bin/../bin/codex.js"})", fs::canonical(script_path).string()},
        {R"({"bin": {"other": "bin/codex.js"}})", "error: CLI package has no matching executable entry."},
        {R"({"bin": {"codex": 5}})", "error: CLI package has no matching executable entry."},
        {R"({"name": "x"})", "error: CLI package has no matching executable entry."},
        {R"({"bin": "bin/missing.js"})", "error: CLI package executable is missing."},
        {R"({"bin": {"codex": "../../../../outside.js"}})",
         "error: CLI package entry escapes its installation folder."},
        {R"({"bin": "bin"})", "error: CLI package entry escapes its installation folder."},
        {R"({"bin": )", "error: Invalid CLI package manifest."},
    };
    for (const auto& c : cases) {
        write(package / "package.json", c.manifest);
        EXPECT_EQ(resolve(launcher), c.expected) << c.manifest;
    }

    // A launcher without a known package is refused, even though the file exists. The next check
    // passes a bare relative name and gets a different sentence.
    EXPECT_EQ(resolve(write(npm / "aider.cmd", "")), "error: Select the actual executable or JavaScript entry point.");
    EXPECT_EQ(resolve("codex.ps1"), "error: Invalid CLI path");
    EXPECT_EQ(resolve("/usr/bin/codex"), "/usr/bin/codex");  // not a launcher: unchanged
}

// The files are added from the lowest rank to the highest, so each one takes the answer over from
// the one before: .cargo/bin, then .local/bin, then PATH.
TEST(CliCatalog, FindProgramTriesPathThenTheFallbackFolders) {
    Home h;
    EXPECT_EQ(cli_catalog::find_program("aider"), std::nullopt);
    write(h.home() / ".cargo/bin/aider", "not executable, still found");
    EXPECT_EQ(cli_catalog::find_program("aider"), h.home() / ".cargo/bin/aider");
    write(h.home() / ".local/bin/aider", "");
    EXPECT_EQ(cli_catalog::find_program("aider"), h.home() / ".local/bin/aider");
    script(h.bin() / "aider", "exit 0");
    EXPECT_EQ(cli_catalog::find_program("aider"), h.bin() / "aider");

    ::setenv("APPDATA", (h.root() / "appdata").c_str(), 1);
    // `Home` unsets APPDATA, so this folder takes part in the search only once the test has set
    // it.
    write(h.root() / "appdata/npm/amp", "");
    EXPECT_EQ(cli_catalog::find_program("amp"), h.root() / "appdata/npm/amp");
    EXPECT_EQ(cli_catalog::find_program(""), std::nullopt);
}

TEST(CliCatalog, DetectsNothingOnAMachineWithoutTools) {
    Home h;
    // The parentheses around the expected json keep the macro from splitting it at the commas
    // inside its braces.
    EXPECT_EQ(detect_through_dispatch(h), (json{{"id", 1}, {"ok", json::array()}}));
}

// Both fake tools would create the marker file if they were run, so its absence shows that
// detection looks at files without starting them.
TEST(CliCatalog, ListsRunnableToolsWithoutStartingThem) {
    Home h;
    const fs::path local = h.home() / ".local/bin";
    const fs::path marker = h.root() / "ran";
    const fs::path codex = script(local / "codex", "touch '" + marker.string() + "'");
    write(local / "aider", "#!/bin/sh\ntouch '" + marker.string() + "'\n");  // found, but not executable
    EXPECT_EQ(detect_through_dispatch(h), (json{{"id", 1}, {"ok", json::array({one("codex", "Codex", codex)})}}));
    EXPECT_FALSE(fs::exists(marker));
}

// `crush` and `qwen` are links to one file, and one entry is reported for it: the link in the PATH
// folder, given by the link's own path and not by its target's.
TEST(CliCatalog, OneEntryPerFileAndNodeEntriesOnlyWithNode) {
    Home h;
    const fs::path real = script(h.root() / "tools/agent", "exit 0");
    fs::create_directories(h.home() / ".local/bin");
    fs::create_symlink(real, h.home() / ".local/bin/crush");
    fs::create_symlink(real, h.bin() / "qwen");
    // A Node.js entry with no Node.js anywhere on the extended search path is left out.
    const fs::path gemini = write(h.bin() / "gemini", "#!/usr/bin/env node\n", fs::perms(0755));
    auto ids = [] {
        std::vector<std::string> out;
        for (const auto& cli : cli_catalog::detect_agent_clis()) out.push_back(cli.id + " " + cli.program);
        return out;
    };
    EXPECT_EQ(ids(), std::vector<std::string>{"qwen " + (h.bin() / "qwen").string()});
    // Nothing about `gemini` changes here; a `node` appearing on the search path is enough to
    // bring it into the list.
    script(h.bin() / "node", "exit 0");
    EXPECT_EQ(ids(), (std::vector<std::string>{"qwen " + (h.bin() / "qwen").string(), "gemini " + gemini.string()}));
}

}  // namespace integrations_cli_catalog_test
