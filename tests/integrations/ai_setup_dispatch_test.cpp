// The provider set-up and usage commands through build/qm-dispatch, with fake tools in a temporary
// home, PATH and TMPDIR.

#include <gtest/gtest.h>

#include <chrono>

#include "cli_fixture.hpp"
#include "dispatch_process.hpp"
#include "fake_agents.hpp"
#include "integrations/ai_integrations.hpp"

namespace integrations_ai_setup_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Connecting a provider sends a short prompt and looks for this word in the answer. Codex reports
// it inside an event, Claude in a result object, hence two differently shaped replies.
const std::string CODEX_REPLY =
    fake_agents::reply(R"({"type":"item.completed","item":{"type":"agent_message","text":"QUILLMARK_OK"}})");
const std::string CLAUDE_REPLY = fake_agents::reply(R"({"is_error":false,"result":"QUILLMARK_OK"})");

// Gives each test a separate home and temporary folder, together with the path of the config file
// the commands are expected to write.
class AiSetupDispatch : public ::testing::Test {
protected:
    // TMPDIR has to be set before a dispatch process is started, because a child takes its
    // environment at launch. The system folders are passed in since the fake tools call programs
    // such as head and sleep.
    AiSetupDispatch() : h("/usr/bin:/bin") {
        fs::create_directories(tmp());
        ::setenv("TMPDIR", tmp().c_str(), 1);
    }
    fs::path tmp() const { return h.root() / "tmp"; }
    fs::path file() const { return h.home() / ".fernwick/agent/integrations.json"; }
    // The marker lets a test state that no file has been written yet.
    std::string settings() const { return files::read_all(file()).value_or("<missing>"); }

    cli_fixture::Home h;
};

// The service rows without the parts that depend on the machine.
json services_summary(const json& view) {
    // A row reads like "codex:session-detected", in the order in which the view lists the
    // services.
    json rows = json::array();
    for (const auto& s : view["services"])
        rows.push_back(s["id"].get<std::string>() + ":" + s["status"].get<std::string>());
    return rows;
}

}  // namespace

TEST_F(AiSetupDispatch, SetUpCommandsSelectCodexAndWriteTheFile) {
    fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN, CODEX_REPLY);
    testing_shell::DispatchProcess qm;

    // Without a config file set-up is still needed.
    EXPECT_EQ(qm.call("needs_ai_setup", json::object(), 60s)["ok"], true);
    json view = qm.call("detect_ai_services", json::object(), 60s)["ok"];
    EXPECT_EQ(view["setupComplete"], false);
    EXPECT_EQ(view["commitProvider"], nullptr);
    // Empty parts are left out of the view, whereas an unset provider is present as null.
    EXPECT_FALSE(view.contains("claudeApiConsent"));
    EXPECT_FALSE(view.contains("runtimes"));
    EXPECT_EQ(services_summary(view), json({"codex:session-detected", "claude:not-installed", "gemini:not-installed"}));
    EXPECT_EQ(view["services"][0]["login"], json::parse(R"({"plan": null, "subscription": true})"));
    EXPECT_EQ(view["claudeConsentRequired"], false);
    EXPECT_EQ(view["claudeApiConsentGranted"], false);
    // Detecting the services only looks; it must not create the config.
    EXPECT_EQ(settings(), "<missing>");

    // Unknown ids and invalid paths change nothing.
    EXPECT_EQ(qm.call("save_ai_runtime", {{"id", "cursor"}, {"runtime", json::object()}}, 60s)["err"],
              "Unknown AI integration.");
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "cursor"}}, 60s)["err"], "Unknown AI integration.");
    EXPECT_EQ(qm.call("save_ai_runtime", {{"id", "codex"}, {"runtime", {{"binaryPath", "codex --fast"}}}}, 60s)["err"],
              "Use an executable path or command name, not a shell command or arguments.");
    EXPECT_EQ(settings(), "<missing>");

    // Blanks and quotes are removed before saving, and the folder that was not sent is stored as
    // an empty text. The selection stays null, since saving a runtime does not connect it.
    view = qm.call("save_ai_runtime", {{"id", "codex"}, {"runtime", {{"binaryPath", "  'codex' "}}}}, 60s)["ok"];
    EXPECT_EQ(view["runtimes"], json::parse(R"({"codex": {"binaryPath": "codex", "homePath": ""}})"));
    EXPECT_EQ(settings(), R"({
  "setupComplete": false,
  "commitProvider": null,
  "runtimes": {
    "codex": {
      "binaryPath": "codex",
      "homePath": ""
    }
  }
})");

    json answer = qm.call("connect_ai_service", {{"id", "codex"}, {"acknowledgement", nullptr}}, 60s);
    // The successful value is itself null, so the key is tested first: indexing a non-const json
    // object with a missing key would insert a null and look the same.
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_null()) << answer;
    // The log has one argument per line; "exec" and "--json" with their line ends make up the 12
    // characters.
    EXPECT_EQ(fake_agents::logged(h, "codex", "argv").substr(0, 12), "exec\n--json\n");
    // The prompt travels through standard input and not as an argument.
    EXPECT_EQ(fake_agents::logged(h, "codex", "stdin"), "Reply with exactly QUILLMARK_OK. Do not use tools.");
    EXPECT_TRUE(fs::is_empty(tmp())) << "the workspace is removed";
    // Connecting sets the provider and completes set-up in one save, and the runtime stored
    // earlier is kept.
    EXPECT_EQ(settings(), R"({
  "setupComplete": true,
  "commitProvider": "codex",
  "runtimes": {
    "codex": {
      "binaryPath": "codex",
      "homePath": ""
    }
  }
})");
    EXPECT_EQ(qm.call("needs_ai_setup", json::object(), 60s)["ok"], false);

    // The same runtime typed differently keeps the selection; another one drops it.
    view = qm.call("save_ai_runtime", {{"id", "codex"}, {"runtime", {{"binaryPath", " codex"}, {"homePath", ""}}}},
                   60s)["ok"];
    // " codex" is trimmed to the text already stored, so the runtime counts as unchanged.
    EXPECT_EQ(view["commitProvider"], "codex");
    // This reply differs from the expected word by one full stop, which is enough to fail the
    // verification.
    fake_agents::install(
        h, "codex", fake_agents::CODEX_SIGNED_IN,
        fake_agents::reply(R"({"type":"item.completed","item":{"type":"agent_message","text":"QUILLMARK_OK."}})"));
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "codex"}}, 60s)["err"],
              "CLI did not return the verification response. No integration was changed.");
    const std::string selected = settings();
    // Finishing without the API keeps the selection, so the file stays the same to the byte.
    EXPECT_EQ(qm.call("finish_ai_setup", {{"useApi", false}}, 60s)["ok"], nullptr);
    EXPECT_EQ(settings(), selected);
    // The stored text changes from a bare name to a full path. That makes it a different runtime,
    // and the selection made for the old one no longer holds.
    view =
        qm.call("save_ai_runtime",
                {{"id", "codex"}, {"runtime", {{"binaryPath", (h.home() / ".local/bin/codex").string()}}}}, 60s)["ok"];
    EXPECT_EQ(view["commitProvider"], nullptr);
    // The 16 characters reach just into the quoted argument name, leaving the rest of the message
    // free to change.
    EXPECT_EQ(qm.call("finish_ai_setup", {{"useApi", "yes"}}, 60s)["err"].get<std::string>().substr(0, 16),
              "invalid args `us");
    qm.finish();
}

// Follows one consent through its life: refused without a key, refused without the exact phrase,
// granted, lapsed with a new runtime, granted again and removed by another provider.
TEST_F(AiSetupDispatch, ClaudeConsentIsTypedAndBoundToItsRuntime) {
    const fs::path log = fake_agents::log_dir(h, "claude");
    fake_agents::install(h, "claude", fake_agents::CLAUDE_SIGNED_IN, CLAUDE_REPLY);
    // The file names Claude without any consent, so it claims a finished set-up that must not be
    // honoured.
    cli_fixture::write(file(), "{\"setupComplete\": true, \"commitProvider\": \"claude\"}");
    const std::string before = settings();
    {
        ::setenv("ANTHROPIC_API_KEY", "", 1);
        // This process lives in its own block because it sees the empty key it was started with;
        // the key set later needs a new process.
        testing_shell::DispatchProcess qm;
        EXPECT_EQ(qm.call("needs_ai_setup", json::object(), 60s)["ok"], true);
        EXPECT_EQ(
            qm.call("connect_ai_service", {{"id", "claude"}, {"acknowledgement", "I understand"}}, 60s)["err"],
            "Automatic integration requires ANTHROPIC_API_KEY, not a Free, Pro or Max login. Manual terminal use is "
            "unchanged.");
        qm.finish();
    }
    // The refused connection must not have touched the file.
    EXPECT_EQ(settings(), before);

    ::setenv("ANTHROPIC_API_KEY", "sk-test", 1);
    ::setenv("QM_SECRET", "must not leak", 1);
    ::setenv("QUILLMARK_SESSION_REPORT", (h.root() / "report.json").c_str(), 1);
    // Started after the variables above are set, so what the fake CLI logs later shows which of
    // them were passed on.
    testing_shell::DispatchProcess qm;
    json view = qm.call("detect_ai_services", json::object(), 60s)["ok"];
    // The file still says claude, but the view reports no provider and asks for consent instead.
    EXPECT_EQ(view["commitProvider"], nullptr);
    EXPECT_EQ(view["claudeConsentRequired"], true);
    EXPECT_EQ(view["services"][1]["login"], json::parse(R"({"plan": "max", "subscription": true})"));

    // The phrase is compared with its capital letter, so a lower-case i is refused just like a
    // missing acknowledgement.
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "claude"}, {"acknowledgement", "i understand"}}, 60s)["err"],
              std::string(ai_integrations::CONSENT_REQUIRED));
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "claude"}}, 60s)["err"],
              std::string(ai_integrations::CONSENT_REQUIRED));
    EXPECT_EQ(settings(), before);
    EXPECT_FALSE(fs::exists(log / "argv")) << "nothing ran";

    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "claude"}, {"acknowledgement", "I understand"}}, 60s)["ok"],
              nullptr);
    // The consent stores the runtime it was given for. Nothing was configured, so both paths are
    // empty, and they are the values later runtimes are compared with.
    EXPECT_EQ(settings(), R"({
  "setupComplete": true,
  "commitProvider": "claude",
  "claudeApiConsent": {
    "version": 1,
    "runtime": {
      "binaryPath": "",
      "homePath": ""
    }
  }
})");
    // The CLI does not simply inherit the environment: two of the variables set above are dropped
    // and the API key is passed on.
    const std::string env = fake_agents::logged(h, "claude", "env");
    EXPECT_EQ(env.find("QM_SECRET"), std::string::npos);
    EXPECT_EQ(env.find("QUILLMARK_SESSION_REPORT"), std::string::npos);
    // The line end in the search text makes sure that the whole value matches and not just its
    // beginning.
    EXPECT_NE(env.find("ANTHROPIC_API_KEY=sk-test\n"), std::string::npos);
    EXPECT_NE(env.find("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1\n"), std::string::npos);
    EXPECT_EQ(qm.call("needs_ai_setup", json::object(), 60s)["ok"], false);

    // A later commit-message proposal needs no acknowledgement while the runtime is unchanged.
    fs::remove(log / "argv");
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "claude"}}, 60s)["ok"], nullptr);
    // The log was deleted before the call, so finding it again proves that the CLI ran once more.
    EXPECT_TRUE(fs::exists(log / "argv"));

    // A new configuration folder lapses the consent.
    const fs::path folder = h.root() / "claude-work";
    // The folder has to exist first, since a typed configuration folder that cannot be found is
    // refused.
    fs::create_directories(folder);
    // The consent was given for an empty folder text, so the new one no longer matches; consent
    // and selection both go.
    view = qm.call("save_ai_runtime", {{"id", "claude"}, {"runtime", {{"homePath", folder.string()}}}}, 60s)["ok"];
    EXPECT_FALSE(view.contains("claudeApiConsent"));
    EXPECT_EQ(view["commitProvider"], nullptr);
    EXPECT_EQ(view["claudeApiConsentGranted"], false);
    EXPECT_EQ(view["services"][1]["homePath"], folder.string());

    // Connecting another provider removes the consent.
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "claude"}, {"acknowledgement", "I understand"}}, 60s)["ok"],
              nullptr);
    // Confirms that there is a consent to lose before Gemini is connected.
    EXPECT_TRUE(json::parse(settings()).contains("claudeApiConsent"));
    fake_agents::install(h, "gemini", "0.9.0", fake_agents::reply(R"({"response": "QUILLMARK_OK"})"));
    // The login type is nested under security and auth here, while the usage test below puts it at
    // the top level.
    cli_fixture::write(h.home() / ".gemini/settings.json",
                       R"({"security": {"auth": {"selectedType": "oauth-personal"}}})");
    EXPECT_EQ(qm.call("connect_ai_service", {{"id", "gemini"}}, 60s)["ok"], nullptr);
    json written = json::parse(settings());
    EXPECT_EQ(written["commitProvider"], "gemini");
    EXPECT_FALSE(written.contains("claudeApiConsent"));
    // Choosing the API clears the selected provider, in contrast to the earlier call with false,
    // which left the file alone.
    EXPECT_EQ(qm.call("finish_ai_setup", {{"useApi", true}}, 60s)["ok"], nullptr);
    EXPECT_EQ(json::parse(settings())["commitProvider"], nullptr);
    qm.finish();
}

TEST_F(AiSetupDispatch, UsageOfTheThreeProviders) {
    // The windows are told apart by length and not by position: 10080 minutes are seven days and
    // 300 are five hours. The primary one therefore becomes the weekly entry and is listed second.
    const std::string limits =
        R"({"jsonrpc":"2.0","id":2,"result":{"rateLimits":{"primary":{"usedPercent":20,"windowDurationMins":10080},"secondary":{"usedPercent":50,"windowDurationMins":300,"resetsAt":4102444800},"planType":"plus"}}})";
    // The fake waits for 211 bytes or the end of its input before it answers. It then sleeps for
    // as long as the call's own time limit, so the reader has to act on the reply line and not
    // wait for the process to exit.
    fake_agents::install(h, "codex", fake_agents::CODEX_SIGNED_IN, "exit 1",
                         "head -c 211 >/dev/null\nprintf '%s\\n' '" + limits + "'\nsleep 60");
    fake_agents::install(h, "claude", fake_agents::CLAUDE_SIGNED_IN, "exit 1");
    fake_agents::install(h, "gemini", "0.9.0", "exit 1");
    cli_fixture::write(h.home() / ".gemini/settings.json", R"({"selectedType": "oauth-personal"})");
    // The reset time is one second after the start of 1970 and long past, so the stored 3 percent
    // is out of date: the report shows 0 and no reset time.
    cli_fixture::write(h.home() / ".claude/quillmark-usage.json",
                       R"({"updatedAt": 1700000000, "sevenDay": {"used_percentage": 3, "resets_at": 1}})");
    testing_shell::DispatchProcess qm;
    json reports = qm.call("read_ai_usage", json::object(), 60s)["ok"];
    // Both sides are parsed JSON, so the order of keys does not matter but the order of providers
    // and windows does. Gemini has no windows and explains that in its note, with the error left
    // null.
    EXPECT_EQ(reports, json::parse(R"([
      {"id": "codex", "name": "Codex", "plan": "plus", "windows": [
        {"kind": "session", "label": "5-hour", "usedPercent": 50.0, "resetsAt": 4102444800, "resetsText": null},
        {"kind": "weekly", "label": "Weekly", "usedPercent": 20.0, "resetsAt": null, "resetsText": null}],
       "error": null, "updatedAt": null, "note": null, "warning": null},
      {"id": "claude", "name": "Claude Code", "plan": "max", "windows": [
        {"kind": "weekly", "label": "Weekly", "usedPercent": 0.0, "resetsAt": null, "resetsText": null}],
       "error": null, "updatedAt": 1700000000, "note": null, "warning": null},
      {"id": "gemini", "name": "Gemini CLI", "plan": null, "windows": [], "error": null, "updatedAt": null,
       "note": "Gemini CLI shows remaining quota with /stats model in a terminal. Google does not share it with other apps.",
       "warning": null}])"));

    // The config is read again on this call although the process is already running. A wrong type
    // in it fails the whole command instead of marking a single provider.
    cli_fixture::write(file(), "{\"setupComplete\": 1}");
    EXPECT_EQ(qm.call("read_ai_usage", json::object(), 60s)["err"],
              "Invalid integrations config. Fix it before saving.");
    qm.finish();
}

}  // namespace integrations_ai_setup_dispatch_test
