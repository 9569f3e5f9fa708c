// The own agent end to end through a link of build/qm-dispatch: finding the fake agent beside it,
// choosing its runner (real node, a fake bun on a temporary PATH), and the launch check of
// JSON-lines terminals handing the agent the own provider's key or the Codex and Gemini CLI
// commands, chosen through real settings files in a temporary home.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../support/keyring_fixture.hpp"
#include "agent/agent_config.hpp"
#include "agent/agent_runner.hpp"
#include "agent/launch_environment.hpp"
#include "dispatch_process.hpp"
#include "integrations/cli_paths.hpp"
#include "own_agent_fixture.hpp"
#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace agent_own_agent_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Held as std::string so that they compare directly with JSON answers and fit the `refusal` column
// of the tables below.
const std::string NOT_THE_RUNNER(agent_env::process_env::NOT_THE_RUNNER);
const std::string INVALID(agent_env::process_env::INVALID_ARGUMENTS);

// Replaces an existing file, which lets tests change settings between launches. The stream is
// closed before the mode is set. The mode is replaced, not extended: the owner may run the file,
// group and others may only read it.
void write(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Looks in the test process's own PATH, not the reduced one given to the dispatcher. The result is
// used without a check, so the tests that call this need node installed.
fs::path real_node() {
    const char* path = std::getenv("PATH");
    return cli_paths::lookup("node", path ? path : "", "/").value();
}

// Gives each test its own folder tree: a home for settings, an `app` folder with the program and
// the fake agent side by side, and a log. Settings go in through files, requests through
// qm-dispatch, and what the agent really received comes back in its own "sidecar_ready" event.
class OwnAgent : public ::testing::Test {
protected:
    OwnAgent() { fs::create_directories(home); }

    // A qm-dispatch link in `app`, started in the test's folder; `extra` adds or replaces variables.
    std::unique_ptr<testing_shell::DispatchProcess> start(std::map<std::string, std::string> extra = {}) {
        // A small fixed environment, so that tools and keys on the tester's machine do not decide
        // the outcome. A test that needs a certain runner passes its own PATH.
        std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                  {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                                  {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"OPENAI_API_KEY", ""},
                                                  {"CODEX_HOME", ""}};
        for (auto& [name, value] : extra) env[name] = value;
        // The working folder matters: "app/quillmark-agent" names a real file relative to it, and
        // one test expects that relative path to be refused all the same.
        return std::make_unique<testing_shell::DispatchProcess>(env, log, dispatch, dir.path());
    }

    // May be called while the dispatcher runs: the next launch goes by the new text, without a
    // restart.
    void provider_config(const std::string& text) { write(home / ".fernwick/agent/config.json", text); }
    void integrations(const std::string& text) { write(home / ".fernwick/agent/integrations.json", text); }

    // "parseJsonl" makes this a JSON-lines terminal, the kind whose launch is checked. The answer
    // holds "ok" or "err" and says only whether the start was accepted; what the agent saw has to
    // be awaited with ready().
    json ensure(testing_shell::DispatchProcess& qm, const std::string& id, const std::string& program,
                const std::vector<std::string>& args, json env = json::array()) {
        return qm.call("pty_ensure",
                       {{"sessionId", id},
                        {"shell", program},
                        {"args", args},
                        {"cwd", nullptr},
                        {"env", std::move(env)},
                        {"parseJsonl", true}},
                       60s);
    }

    // What the agent of terminal `id` reported in "sidecar_ready".
    json ready(testing_shell::DispatchProcess& qm, const std::string& id) {
        // Several terminals share one stream of lines, so the id is compared as well as the type.
        // It is the terminal's id, not the value of "--session-id": tests start terminals "local"
        // and "variable" with the same option value "own". The event name is tested first, so that
        // "payload" is not read from lines that lack it.
        auto line = qm.line_where(
            [&](const json& l) {
                return l.value("event", "") == "agent-event" && l["payload"].value("session_id", "") == id &&
                       l["payload"].value("type", "") == "sidecar_ready";
            },
            60s);
        // After a timeout the caller gets an object naming the terminal, so its comparison fails
        // with a readable value instead of dereferencing nothing.
        return line ? (*line)["payload"] : json{{"timeout", id}};
    }

    // The launch's answer: the agent's environment, or the refusal.
    json launched_env(testing_shell::DispatchProcess& qm, const std::string& id, const std::vector<std::string>& args,
                      json page_env = json::array()) {
        auto answer = ensure(qm, id, agent.string(), args, std::move(page_env));
        // A refusal comes back whole so that callers can read ["err"]. Waiting for "sidecar_ready"
        // would then only run into the timeout.
        if (!answer.contains("ok")) return answer;
        return ready(qm, id)["env"];
    }

    // Members are initialized in this order, and each path builds on an earlier one. `dispatch`
    // and `agent` also put files into `app` while being initialized, so moving them above `app` or
    // `dir` would use a path that does not exist yet.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path app = dir.path() / "app";
    fs::path log = dir.path() / "qm-stderr.log";
    fs::path dispatch = own_agent::dispatch_in(app);
    fs::path agent = own_agent::fake_agent_at(app / "quillmark-agent");
};

// An executable agent is its own runner: both paths are the same file and no extra arguments are
// needed. The expected path is canonical because the answer has its links resolved.
TEST_F(OwnAgent, TheRunnerIsTheAgentBesideTheProgramAndOnlyThere) {
    auto qm = start();
    const std::string path = fs::canonical(agent).string();
    EXPECT_EQ(qm->call("resolve_agent_runner", json::object())["ok"],
              json({{"agentPath", path}, {"runnerPath", path}, {"name", "quillmark-agent"}, {"args", json::array()}}));
    EXPECT_EQ(qm->call("resolve_agent_path", json::object())["ok"], path);

    // The dispatcher keeps running while the agent disappears. The calls below must notice this,
    // so an earlier successful search may not be reused.
    fs::remove(agent);
    // The release search tries the three installed places beside the running executable.
    const auto tried =
        agent_env::candidates(fs::canonical(app), fs::canonical(dir.path()), agent_env::build_candidates());
    // Built from the program's own candidate list, so the expected text follows the kind of build
    // under test, with the paths in search order and separated by commas.
    std::string expected = "quillmark-agent CLI not found. Tried: ";
    for (std::size_t i = 0; i < tried.size(); ++i) expected += (i ? ", " : "") + tried[i].string();
    if (agent_env::build_candidates() == agent_env::Candidates::Installed) {
        EXPECT_EQ(tried.size(), 3u);
    }
    EXPECT_EQ(qm->call("resolve_agent_runner", json::object())["err"], expected);
    EXPECT_EQ(qm->call("resolve_agent_path", json::object())["err"], expected);
    // The program "python3" would be refused anyway, but the missing agent is reported first:
    // without an agent there is no runner to compare it with.
    EXPECT_EQ(ensure(*qm, "t-1", "python3", {"--sidecar"})["err"], expected);
}

// Here the agent beside the program is a link to a script, so an interpreter has to be found on
// PATH. Each row checks the runner that is reported and then launches exactly that command.
TEST_F(OwnAgent, ScriptEntriesRunUnderBunElseNode) {
    provider_config(R"({"provider":"local","model":"m","baseUrl":"http://localhost:11434/v1"})");
    const fs::path bun_bin = dir.path() / "bun-bin", node_bin = dir.path() / "node-bin", empty = dir.path() / "none";
    write(bun_bin / "bun", "#!/bin/sh\nexec " + real_node().string() + " \"$@\"\n", true);
    fs::create_directories(node_bin);
    fs::create_symlink(real_node(), node_bin / "node");
    fs::create_directories(empty);
    // Reports in the fake agent's format, as one JSON line. slice(2) drops the interpreter and the
    // script path, leaving only the agent's options.
    const std::string entry_js =
        "process.stdout.write(JSON.stringify({type: 'sidecar_ready', model: 'm', profile: 'p',"
        " args: process.argv.slice(2), env: process.env}) + '\\n');\n";
    // The same code under two extensions, so the difference in runner arguments comes from the
    // file name, not from the content.
    write(dir.path() / "js" / "cli.js", entry_js);
    write(dir.path() / "ts" / "cli.ts", entry_js);
    const std::string js = fs::canonical(dir.path() / "js" / "cli.js").string();
    const std::string ts = fs::canonical(dir.path() / "ts" / "cli.ts").string();

    struct Row {
        std::string entry;
        // The PATH for this row. The first row offers both interpreters and expects bun; the
        // `empty` folder offers neither and expects the bare name "bun".
        fs::path path;
        json runner;
    } rows[] = {
        {js,
         bun_bin.string() + ":" + node_bin.string(),
         {{"agentPath", js}, {"runnerPath", (bun_bin / "bun").string()}, {"name", "bun"}, {"args", json::array()}}},
        {ts,
         node_bin,
         {{"agentPath", ts},
          {"runnerPath", (node_bin / "node").string()},
          {"name", "node"},
          {"args", {"--experimental-strip-types"}}}},
        {js,
         node_bin,
         {{"agentPath", js}, {"runnerPath", (node_bin / "node").string()}, {"name", "node"}, {"args", json::array()}}},
        {js, empty, {{"agentPath", js}, {"runnerPath", "bun"}, {"name", "bun"}, {"args", json::array()}}},
    };
    for (const auto& row : rows) {
        fs::remove(agent);
        fs::create_symlink(row.entry, agent);
        // PATH is fixed when a process starts, so each row needs a new dispatcher.
        auto qm = start({{"PATH", row.path.string()}});
        EXPECT_EQ(qm->call("resolve_agent_runner", json::object())["ok"], row.runner) << row.entry << row.path;

        // The launch: the runner's arguments, the entry, then the agent's options.
        std::vector<std::string> args = row.runner["args"];
        args.push_back(row.entry);
        args.insert(args.end(), {"--sidecar", "--session-id", "s-1"});
        const std::string runner = row.runner["runnerPath"];
        // With no interpreter found, the reported runner is only a name, not a path to a file. It
        // can be shown to the user, but a launch with it is refused, and the row ends here.
        if (runner == "bun") {
            EXPECT_EQ(ensure(*qm, "s-1", runner, args)["err"], NOT_THE_RUNNER);
            continue;
        }
        // Only the .ts row has runner arguments. Leaving them out gives the arguments error, not
        // the runner error, because the program itself is the right one.
        if (!row.runner["args"].empty()) {
            EXPECT_EQ(ensure(*qm, "s-0", runner, {row.entry, "--sidecar"})["err"], INVALID);
        }
        ASSERT_TRUE(ensure(*qm, "s-1", runner, args).contains("ok")) << row.entry << row.path;
        if (row.entry == ts) continue;  // type stripping needs a newer Node.js than this machine may have
        auto seen = ready(*qm, "s-1");
        // The runner's flag and the script path are consumed on the way, so the agent sees the
        // same options as an agent started directly.
        EXPECT_EQ(seen["args"], json({"--sidecar", "--session-id", "s-1"}));
        EXPECT_EQ(seen["env"]["QUILLMARK_AGENT_API_KEY"], "local");
    }
}

// The program is compared by the file it resolves to, then its arguments are checked. One
// dispatcher serves all rows, so a refusal must not disturb later launches.
TEST_F(OwnAgent, OnlyTheRunnerWithTheAgentsOptionsIsStarted) {
    provider_config(R"({"provider":"local","model":"m","baseUrl":"http://127.0.0.1:9/v1"})");
    // Has the same content as the agent but another location, and is refused: identity goes by the
    // file's place, not its bytes.
    const fs::path copy = own_agent::fake_agent_at(dir.path() / "other" / "quillmark-agent");
    // A link to the real agent is accepted, as is the path with ".." further down, because both
    // lead to the same file.
    fs::create_symlink(agent, dir.path() / "link");
    auto qm = start();
    struct Row {
        std::string program;
        std::vector<std::string> args;
        std::string refusal;  // empty: started
    } rows[] = {
        {"python3", {agent.string(), "--sidecar"}, NOT_THE_RUNNER},
        {copy.string(), {"--sidecar"}, NOT_THE_RUNNER},
        {(app / "missing").string(), {"--sidecar"}, NOT_THE_RUNNER},
        {agent.string(), {"--sidecar", "--verbose"}, INVALID},
        {agent.string(), {"--session-id", "x"}, INVALID},
        {agent.string(), {"--sidecar", "--session-id"}, INVALID},
        {agent.string(), {}, INVALID},
        {(dir.path() / "link").string(), {"--sidecar"}, ""},
        {(app / ".." / "app" / "quillmark-agent").string(), {"--sidecar", "--session-id", "", "--model", "x"}, ""},
        {"app/quillmark-agent", {"--sidecar"}, NOT_THE_RUNNER},  // the terminal would resolve it elsewhere
    };
    int n = 0;
    for (const auto& row : rows) {
        // A new id for each row, starting at "t-1", keeps a terminal started by one row from being
        // taken for the next one's.
        auto answer = ensure(*qm, "t-" + std::to_string(++n), row.program, row.args);
        if (row.refusal.empty()) {
            EXPECT_TRUE(answer.contains("ok")) << row.program << answer.dump();
        } else {
            EXPECT_EQ(answer["err"], row.refusal) << row.program;
        }
    }
}

// Walks through the key's sources on one running dispatcher by rewriting the settings between
// launches: nothing configured, a loopback provider, a named variable, then a saved key.
TEST_F(OwnAgent, TheOwnProvidersKeyReplacesThePagesVariables) {
    // Declared before the dispatcher, so it is destroyed after it and the key store outlasts the
    // process that uses it.
    keyring::Fixture keyring;
    auto env = keyring.env();
    env["MY_KEY"] = "sk-variable-4242";
    auto qm = start(env);
    // What a page might send along: a variable of its own and a false key. Neither may reach the
    // agent; the first is dropped and the second is replaced by the provider's key.
    const json page =
        json::array({json::array({"PAGE_ONLY", "1"}), json::array({"QUILLMARK_AGENT_API_KEY", "forged"})});
    const std::vector<std::string> args = {"--sidecar", "--session-id", "own"};

    // No config file exists yet, so there is no provider that a key could belong to.
    EXPECT_EQ(launched_env(*qm, "none", args)["err"],
              "Configure an API key in AI providers before starting the agent.");

    provider_config(R"({"provider":"local","model":"m","baseUrl":"http://[::1]:8080/v1"})");
    // For a loopback address, here IPv6, the agent gets the fixed word "local" as its key. The
    // settings name no key variable, so OPENAI_API_KEY is reported as its name.
    auto local = launched_env(*qm, "local", args, page);
    EXPECT_EQ(local["QUILLMARK_AGENT_API_KEY"], "local");
    EXPECT_EQ(local["QUILLMARK_AGENT_KEY_ENV"], "OPENAI_API_KEY");
    EXPECT_FALSE(local.contains("PAGE_ONLY"));

    provider_config(R"({"provider":"openai","model":"m","baseUrl":"https://models.example/v1","apiKeyEnv":"MY_KEY"})");
    auto variable = launched_env(*qm, "variable", args, page);
    // "apiKeyEnv" names a variable in the dispatcher's own environment, and the value found there
    // is handed over under the agent's fixed name.
    EXPECT_EQ(variable["QUILLMARK_AGENT_API_KEY"], "sk-variable-4242");
    EXPECT_EQ(variable["QUILLMARK_AGENT_KEY_ENV"], "MY_KEY");

    // Never in the clear to another computer, whether the key comes from its variable or the store.
    provider_config(R"({"provider":"openai","model":"m","baseUrl":"http://models.example/v1","apiKeyEnv":"MY_KEY"})");
    EXPECT_EQ(launched_env(*qm, "plain", args)["err"], agent_config::KEY_OVER_PLAIN_HTTP);
    // The saved key ends in 7777 and the variable's in 4242, so the launch below shows which
    // source was used.
    auto saved = qm->call("save_agent_config", {{"input",
                                                 {{"provider", "openai"},
                                                  {"model", "m"},
                                                  {"baseUrl", "https://models.example/v1"},
                                                  {"apiKeyEnv", "OPENAI_API_KEY"},
                                                  {"apiKey", "sk-saved-7777"}}}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    auto stored = launched_env(*qm, "saved", args);
    EXPECT_EQ(stored["QUILLMARK_AGENT_API_KEY"], "sk-saved-7777");
    // Changes only the address in the file the save wrote. Whatever else ties the settings to the
    // stored key stays, so the refusal comes from the plain http address alone.
    auto config = json::parse(files::read_all(home / ".fernwick/agent/config.json").value());
    config["baseUrl"] = "http://models.example/v1";
    provider_config(config.dump());
    EXPECT_EQ(launched_env(*qm, "plain-saved", args)["err"], agent_config::KEY_OVER_PLAIN_HTTP);

    // The keys reach the agents alone: no answer, event other than the agents' own, or log holds them.
    for (const auto& line : qm->finish()) qm->seen.push_back(line);
    // Agent events and terminal data are left out because the fake agent prints its whole
    // environment, keys included. All other lines seen since the start are searched.
    std::string lines;
    for (const auto& line : qm->seen)
        if (line.value("event", "") != "agent-event" && !line.value("event", "").starts_with("pty-data-"))
            lines += line.dump();
    // Read only after finish(), so that messages written during shutdown are searched too.
    lines += files::read_all(log).value_or("");
    EXPECT_EQ(lines.find("sk-variable-4242"), std::string::npos);
    EXPECT_EQ(lines.find("sk-saved-7777"), std::string::npos);
}

// With a CLI tool selected, the agent gets a command to run instead of a provider key. The test
// compares the direct query for that command with what a launch really hands over, and checks that
// option and selection must agree.
TEST_F(OwnAgent, CodexAndGeminiCliBackendsHandTheirCommands) {
    const fs::path codex = dir.path() / "tools" / "codex";
    write(codex, "#!/bin/sh\n", true);
    // Follows the layout of a global npm install. The file is not executable, so the expected
    // command has to run it through node.
    const fs::path gemini_entry = dir.path() / "npm" / "lib" / "node_modules" / "@google" / "gemini-cli" / "index.js";
    write(gemini_entry, "#!/usr/bin/env node\n");
    const std::string codex_home = (dir.path() / "codex-home").string();
    const std::string gemini_home = (dir.path() / "gemini-home").string();
    // Writes both runtimes each time and changes only the selection and the Codex path, so the
    // other tool being configured is never enough to use it.
    auto select = [&](const std::string& provider, const std::string& codex_binary) {
        integrations(
            json({{"setupComplete", true},
                  {"commitProvider", provider},
                  {"runtimes",
                   {{"codex", {{"binaryPath", codex_binary}, {"homePath", codex_home}}},
                    {"gemini", {{"binaryPath", gemini_entry.string()}, {"homePath", gemini_home + "/.gemini"}}}}}})
                .dump());
    };
    auto qm = start();
    const std::vector<std::string> args = {"--sidecar", "--session-id", "b"};
    auto with = [&](std::string flag) {
        auto out = args;
        out.push_back(std::move(flag));
        return out;
    };

    // With nothing selected, the query answers null without an error, while a launch that asks for
    // Codex is refused.
    EXPECT_EQ(qm->call("get_codex_agent_env", json::object())["ok"], json());
    EXPECT_EQ(launched_env(*qm, "c-0", with("--codex"))["err"],
              "Codex is no longer selected. Verify it in AI providers.");

    select("codex", codex.string());
    // The variable holds JSON as text, so it is compared character by character: "args" comes
    // before "program", and the quotes inside the settings stay escaped. The path is inserted
    // without escaping, which holds as long as the temporary folder's name has no quotes or
    // backslashes.
    const std::string command =
        R"({"args":["-c","sandbox_mode=\"workspace-write\"","-c","sandbox_workspace_write.network_access=false",)"
        R"("-c","approval_policy=\"never\"","-c","features.hooks=false","-c","features.apps=false",)"
        R"("-c","features.remote_plugin=false","-c","notify=[]","-c","web_search=\"disabled\""],"program":")" +
        codex.string() + "\"}";
    EXPECT_EQ(qm->call("get_codex_agent_env", json::object())["ok"],
              json({{"CODEX_HOME", codex_home}, {"QUILLMARK_CODEX_COMMAND", command}}));
    EXPECT_EQ(qm->call("get_gemini_agent_env", json::object())["ok"], json());
    auto codex_env = launched_env(*qm, "c-1", with("--codex"));
    EXPECT_EQ(codex_env["QUILLMARK_CODEX_COMMAND"], command);
    EXPECT_EQ(codex_env["CODEX_HOME"], codex_home);
    // No own provider is configured here, and the launch succeeds all the same: the CLI backend
    // neither needs nor receives a provider key.
    EXPECT_FALSE(codex_env.contains("QUILLMARK_AGENT_API_KEY"));
    EXPECT_EQ(launched_env(*qm, "c-2", with("--gemini"))["err"],
              "Gemini CLI is no longer selected. Verify it in AI providers.");
    // "--gemini" alone was just refused while Codex is selected. With both options the launch
    // succeeds, although "--codex" comes last, so their order does not matter.
    auto both = with("--gemini");
    both.push_back("--codex");
    EXPECT_EQ(launched_env(*qm, "c-3", both)["QUILLMARK_CODEX_COMMAND"], command);  // Codex decides

    // A backend that cannot be built gives no variables: the start fails with its text.
    select("codex", (dir.path() / "gone").string());
    EXPECT_EQ(qm->call("get_codex_agent_env", json::object())["err"], "CLI executable not found at this path.");
    EXPECT_EQ(launched_env(*qm, "c-4", with("--codex"))["err"], "CLI executable not found at this path.");

    // Passes the valid Codex path again, so the last refusal below comes from the selection and
    // not from a missing executable.
    select("gemini", codex.string());
    auto answer = qm->call("get_gemini_agent_env", json::object())["ok"];
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    // The settings name the ".gemini" folder itself, but the variable must name its parent:
    // ".../gemini-home/.gemini" becomes ".../gemini-home".
    EXPECT_EQ(answer["GEMINI_CLI_HOME"], gemini_home);
    // Parsed instead of compared as text, because the path to node differs between machines.
    auto gemini = json::parse(answer["QUILLMARK_GEMINI_COMMAND"].get<std::string>());
    EXPECT_EQ(fs::path(gemini["program"].get<std::string>()).filename(), "node");  // the npm entry runs under Node.js
    const fs::path policy = home / ".fernwick/agent/gemini/agent-policy.toml";
    EXPECT_EQ(gemini["args"],
              json({gemini_entry.string(), "--approval-mode", "auto_edit", "--extensions", "none",
                    "--allowed-mcp-server-names", "quillmark-no-mcp", "--admin-policy", policy.string()}));
    // The test never creates this file. The program has to write it, since the command just
    // checked refers to it.
    EXPECT_TRUE(fs::is_regular_file(policy));
    // A settings file or variable already present on the machine may lead to another path, so the
    // exact one is expected only where neither exists.
    if (!fs::exists("/etc/gemini-cli/settings.json") && !std::getenv("GEMINI_CLI_SYSTEM_SETTINGS_PATH")) {
        EXPECT_EQ(answer["GEMINI_CLI_SYSTEM_SETTINGS_PATH"],
                  (home / ".fernwick/agent/gemini/system-settings.json").string());
    }
    auto gemini_env = launched_env(*qm, "g-1", with("--gemini"));
    EXPECT_EQ(gemini_env["QUILLMARK_GEMINI_COMMAND"], answer["QUILLMARK_GEMINI_COMMAND"]);
    EXPECT_EQ(gemini_env["GEMINI_CLI_HOME"], gemini_home);
    EXPECT_EQ(launched_env(*qm, "g-2", with("--codex"))["err"],
              "Codex is no longer selected. Verify it in AI providers.");
}

}  // namespace

}  // namespace agent_own_agent_dispatch_test
