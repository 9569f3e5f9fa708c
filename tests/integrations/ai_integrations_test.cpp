/*
 * Exercises the integrations config from its JSON file up to the view sent to the page. Text is
 * read strictly into an IntegrationConfig, saved through a temporary sibling, and then consulted
 * to decide which CLI is selected and whether Claude's consent covers it. Most tests write a file
 * at the config path and call the functions that load it from there, so the file is the state they
 * share. The lock test works on its own Selection object, and the view test serialises a
 * hand-built value without touching the disk.
 */
#include "integrations/ai_integrations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "cli_fixture.hpp"
#include "integrations/ai_setup.hpp"
#include "integrations/claude_statusline.hpp"
#include "support/fs.hpp"

namespace integrations_ai_integrations_test {

namespace fs = std::filesystem;
using cli_fixture::Home;
using cli_fixture::write;

namespace {

// This one means the text was read but its content is refused. COULD_NOT_READ stands for a path
// that gives no usable text, which includes bytes that are not UTF-8.
const std::string INVALID = "Invalid integrations config. Fix it before saving.";
const std::string COULD_NOT_READ = "Could not read integrations config.";

// The marker text makes an absent file show up in the failed comparison.
std::string read(const fs::path& path) { return files::read_all(path).value_or("<missing>"); }

// The whole record as one line, to compare a read result at a glance.
std::string summary(const IntegrationConfig& c) {
    // A finished set-up with codex selected and the binary path a gives "complete | codex |
    // codex=a,". A dash stands for no provider, and an absent consent adds nothing.
    std::string out = c.setup_complete ? "complete" : "open";
    out += " | " + c.commit_provider.value_or("-");
    if (c.claude_api_consent)
        out += " | consent v" + std::to_string(c.claude_api_consent->version) + " " +
               c.claude_api_consent->runtime.binary_path + "," + c.claude_api_consent->runtime.home_path;
    for (const auto& [id, r] : c.runtimes) out += " | " + id + "=" + r.binary_path + "," + r.home_path;
    return out;
}

}  // namespace

TEST(AiIntegrations, ReadsTheFileStrictly) {
    Home h;
    const fs::path file = h.root() / "integrations.json";
    struct Case {
        std::string text;
        std::string expected;  // a summary, or the error text
    };
    // Two byte order marks and unknown keys are tolerated, even a key repeated inside an unknown
    // object. Repeating a runtime id replaces the whole entry, so codex ends as ",b" and not
    // "a,b", while repeating a known field is an error. Version 4294967296 is one more than 32
    // unsigned bits hold, and 1.0 is not an integer. The NUL case passes its length, 23 characters
    // of valid JSON plus two more, because a string built from the bare literal would stop at the
    // NUL and be valid.
    const Case cases[] = {
        {R"({"setupComplete": true})", "complete | -"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"setupComplete\": false, \"commitProvider\": \"codex\"} \n", "open | codex"},
        {R"({"setupComplete": true, "commitProvider": null, "claudeApiConsent": null, "extra": {"x": 1, "x": 2}})",
         "complete | -"},
        {R"({"setupComplete": true, "claudeApiConsent": {"version": 1, "runtime": {"homePath": "/c"}, "note": 1}})",
         "complete | - | consent v1 ,/c"},
        {R"({"setupComplete": true, "runtimes": {"codex": {"binaryPath": "a"}, "codex": {"homePath": "b"}, "cursor": {}}})",
         "complete | - | codex=,b | cursor=,"},
        {"{}", INVALID},
        {"[]", INVALID},
        {R"({"setupComplete": "yes"})", INVALID},
        {R"({"setupComplete": true, "setupComplete": true})", INVALID},
        {R"({"setupComplete": true, "runtimes": {"codex": {"binaryPath": "a", "binaryPath": "b"}}})", INVALID},
        {R"({"setupComplete": true, "claudeApiConsent": {"version": 1, "version": 1, "runtime": {}}})", INVALID},
        {R"({"setupComplete": true, "claudeApiConsent": {"version": 1}})", INVALID},
        {R"({"setupComplete": true, "claudeApiConsent": {"version": 4294967296, "runtime": {}}})", INVALID},
        {R"({"setupComplete": true, "claudeApiConsent": {"version": -1, "runtime": {}}})", INVALID},
        {R"({"setupComplete": true, "claudeApiConsent": {"version": 1.0, "runtime": {}}})", INVALID},
        {R"({"setupComplete": true, "runtimes": {"codex": {"binaryPath": null}}})", INVALID},
        {R"({"setupComplete": true, "runtimes": null})", INVALID},
        {R"({"setupComplete": true, "commitProvider": 3})", INVALID},
        {R"({"setupComplete": true} x)", INVALID},
        {std::string("{\"setupComplete\": true}\0{", 25), INVALID},
        {"{\"setupComplete\": true, \"commitProvider\": \"\xFF\"}", COULD_NOT_READ},
    };
    // The cases share one path, so each write replaces the text of the case before it.
    for (const auto& c : cases) {
        write(file, c.text);
        auto config = ai_integrations::read_config_at(file);
        EXPECT_EQ(config ? summary(*config) : config.error(), c.expected) << c.text;
    }

    // A missing file is not an error; it reads as the default config, with set-up still open.
    EXPECT_EQ(summary(*ai_integrations::read_config_at(h.root() / "missing.json")), "open | -");
    fs::create_directories(h.root() / "folder.json");
    EXPECT_EQ(ai_integrations::read_config_at(h.root() / "folder.json").error(), COULD_NOT_READ);
    // Opening a FIFO for plain reading blocks until a writer appears, so the reader has to refuse
    // it instead of waiting here forever.
    ASSERT_EQ(::mkfifo((h.root() / "fifo.json").c_str(), 0600), 0);
    EXPECT_EQ(ai_integrations::read_config_at(h.root() / "fifo.json").error(), COULD_NOT_READ);
}

TEST(AiIntegrations, SavesTheExactLayoutThroughATemporarySibling) {
    Home h;
    const fs::path file = ai_integrations::config_path();
    EXPECT_EQ(file, h.home() / ".fernwick/agent/integrations.json");

    ASSERT_TRUE(ai_integrations::save(IntegrationConfig{}));
    // The provider is written as null when unset, while consent and runtimes are left out
    // altogether. The file has no final newline.
    EXPECT_EQ(read(file), "{\n  \"setupComplete\": false,\n  \"commitProvider\": null\n}");

    IntegrationConfig config;
    config.setup_complete = true;
    config.commit_provider = "claude";
    // make() supplies the version, which shows up as 1 in the saved text below.
    config.claude_api_consent = ClaudeApiConsent::make({"", "~/c"});
    // Gemini is inserted before Claude but written after it, so the output follows the ids and not
    // the order of insertion. The quote in the path checks escaping.
    config.runtimes["gemini"] = {"g\"x", ""};
    config.runtimes["claude"] = {"", "~/c"};
    ASSERT_TRUE(ai_integrations::save(config));
    EXPECT_EQ(read(file), R"({
  "setupComplete": true,
  "commitProvider": "claude",
  "claudeApiConsent": {
    "version": 1,
    "runtime": {
      "binaryPath": "",
      "homePath": "~/c"
    }
  },
  "runtimes": {
    "claude": {
      "binaryPath": "",
      "homePath": "~/c"
    },
    "gemini": {
      "binaryPath": "g\"x",
      "homePath": ""
    }
  }
})");
    EXPECT_EQ(summary(*ai_integrations::read_config_at(file)), summary(config));
    // One entry means that neither of the two saves left its temporary file beside the config.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // The path is computed per call.
    ::setenv("USERPROFILE", (h.root() / "profile").c_str(), 1);
    EXPECT_EQ(ai_integrations::config_path(), h.root() / "profile/.fernwick/agent/integrations.json");
}

// A save can fail at three stages, each with its own text: creating the folder, writing the
// temporary file and renaming it into place. The blocks below provoke them one at a time.
TEST(AiIntegrations, SaveFailuresLeaveTheFileAsItWas) {
    Home h;
    const fs::path file = ai_integrations::config_path();
    write(h.home() / ".fernwick", "a file where the folder belongs");
    EXPECT_EQ(ai_integrations::save({}).error(), "Could not create integrations config.");

    fs::remove(h.home() / ".fernwick");
    // The parent folder exists now, so creating it and writing the sibling succeed and the failure
    // moves on to the rename.
    fs::create_directories(file);  // a folder in the way of the rename
    write(file / "keep", "x");
    EXPECT_EQ(ai_integrations::save({}).error(), "Could not replace integrations config.");
    // The entry that remains is the blocking folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "the temporary file is removed";

    if (::geteuid() != 0) {  // root writes into read-only folders
        // With the obstacle gone the rename could succeed, so the error must come from writing the
        // sibling. Mode 0500 allows listing and entering the folder but not creating files in it.
        fs::remove_all(file);
        fs::permissions(file.parent_path(), fs::perms(0500));
        EXPECT_EQ(ai_integrations::save({}).error(), "Could not save integrations config.");
        fs::permissions(file.parent_path(), fs::perms(0700));
    }
}

// Selection and consent are two separate questions put to the same file. Each case states both
// answers, since a provider can be named in the file and still not be offered for use.
TEST(AiIntegrations, ConsentAndSelection) {
    Home h;
    auto with = [&](const std::string& text) { write(ai_integrations::config_path(), text); };
    // Folds the three outcomes into one text: the error, the provider with its binary path, or
    // "none" for a valid config without a usable selection.
    auto selected = [] {
        auto cli = ai_integrations::selected_cli();
        if (!cli) return cli.error();
        return *cli ? (*cli)->provider + ":" + (*cli)->runtime.binary_path : std::string("none");
    };
    auto consent = [] {
        auto required = ai_integrations::require_selected_consent();
        return required ? std::string("ok") : required.error();
    };
    const std::string REQUIRED(ai_integrations::CONSENT_REQUIRED);

    EXPECT_EQ(selected(), "none");  // no file
    // Without a selected provider there is nothing to consent to.
    EXPECT_EQ(consent(), "ok");
    EXPECT_FALSE(ai_integrations::has_claude_consent({}));

    struct Case {
        std::string file;
        std::string selected;
        std::string consent;
    };
    // Claude counts as selected when the consent has version 1 and names the same runtime. A
    // runtime missing from the file compares as one with two empty paths, so the third case
    // matches; consent for /a does not cover /b. Ids are case-sensitive, so "Codex" is unknown to
    // the selection, yet the consent check passes because it concerns Claude.
    const Case cases[] = {
        {R"({"setupComplete": true, "commitProvider": "codex", "runtimes": {"codex": {"binaryPath": "/x"}}})",
         "codex:/x", "ok"},
        {R"({"setupComplete": true, "commitProvider": "claude"})", "none", REQUIRED},
        {R"({"setupComplete": true, "commitProvider": "claude", "claudeApiConsent": {"version": 1, "runtime": {}}})",
         "claude:", "ok"},
        {R"({"setupComplete": true, "commitProvider": "claude", "claudeApiConsent": {"version": 2, "runtime": {}}})",
         "none", REQUIRED},
        {R"({"setupComplete": true, "commitProvider": "claude", "claudeApiConsent": {"version": 1, "runtime": {"homePath": "/a"}},
            "runtimes": {"claude": {"homePath": "/b"}}})",
         "none", REQUIRED},
        {R"({"setupComplete": true, "commitProvider": "Codex"})",
         "Unknown AI integration. Open Settings → AI providers.", "ok"},
        {"{}", INVALID, INVALID},
    };
    for (const auto& c : cases) {
        with(c.file);
        EXPECT_EQ(selected(), c.selected) << c.file;
        EXPECT_EQ(consent(), c.consent) << c.file;
    }
}

// The lock has to keep writers apart and, once one of them leaves by an exception, refuse
// everybody afterwards.
TEST(AiIntegrations, SelectionLockSerialisesWritersAndBreaksForGood) {
    ai_integrations::Selection selection;
    // The high-water mark of writers inside at the same time; anything above 1 means that two held
    // the lock together.
    int inside = 0, most = 0;
    // The counters have their own mutex, so they stay free of data races even if the lock under
    // test lets two threads in.
    std::mutex counts;
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            auto guard = selection.lock();
            // On failure this returns from the lambda only, so the thread ends and can still be
            // joined.
            ASSERT_TRUE(guard);
            {
                std::lock_guard lock(counts);
                most = std::max(most, ++inside);
            }
            // Gives the other threads a chance to run while this one holds the lock, which makes
            // an overlap more likely to be noticed.
            std::this_thread::yield();
            std::lock_guard lock(counts);
            // Locals are destroyed in reverse order, so the count drops while the selection guard
            // is still held. Releasing the guard first could let the next writer count 2.
            --inside;
        });
    // Joining comes first, so the counter is read after the last write to it.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(most, 1);

    try {
        auto guard = selection.lock();
        ASSERT_TRUE(guard);
        // Unwinding destroys the guard while an exception is in flight, and that is what breaks
        // the selection.
        throw std::runtime_error("a writer fails inside");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(selection.lock().error(), "Integration selection is unavailable.");
    // Asked a second time because reporting the broken state must not clear it.
    EXPECT_EQ(selection.lock().error(), "Integration selection is unavailable.");
}

// The default folder comes first, and the configured Claude folder is added when it is usable and
// different.
TEST(AiIntegrations, StatusLineFoldersFollowTheClaudeRuntime) {
    Home h;
    const fs::path home_claude = h.home() / ".claude";
    EXPECT_EQ(claude_statusline::claude_dirs(), std::vector<fs::path>{home_claude});
    write(ai_integrations::config_path(),
          R"({"setupComplete": true, "runtimes": {"claude": {"homePath": "~/work-claude"}}})");
    EXPECT_EQ(claude_statusline::claude_dirs(), (std::vector<fs::path>{home_claude, h.home() / "work-claude"}));
    write(ai_integrations::config_path(),
          R"({"setupComplete": true, "runtimes": {"claude": {"homePath": "~/.claude"}}})");
    // The configured text expands to the default folder, which is not listed twice.
    EXPECT_EQ(claude_statusline::claude_dirs(), std::vector<fs::path>{home_claude});
    write(ai_integrations::config_path(),
          R"({"setupComplete": true, "runtimes": {"claude": {"homePath": "relative"}}})");
    EXPECT_EQ(claude_statusline::claude_dirs(), std::vector<fs::path>{home_claude});
    // A config that cannot be parsed costs the extra folder but not the default one; no error
    // reaches the caller.
    write(ai_integrations::config_path(), "{");
    EXPECT_EQ(claude_statusline::claude_dirs(), std::vector<fs::path>{home_claude});
}

TEST(AiIntegrations, ViewKeysInThePagesOrder) {
    ai_integrations::IntegrationView view;
    view.config.commit_provider = "codex";
    view.config.claude_api_consent = ClaudeApiConsent::make({"c", ""});
    view.config.runtimes["codex"] = {"x", "y"};
    ai_detection::AiService service;
    service.id = "codex";
    service.name = "Codex";
    // The middle value is the authentication kind; left empty, it appears as null in the output.
    service.state = {"signed-out", std::nullopt, "m"};
    service.login = ai_detection::AiLogin{"pro", true};
    view.services.push_back(service);
    // Only this flag is set. The output shows claudeConsentRequired still false, so the view is
    // written as filled in and not worked out again from the config.
    view.claude_api_consent_granted = true;
    // ordered_json keeps the order in which keys are added; the plain json type would sort them
    // and hide a change of order.
    EXPECT_EQ(
        nlohmann::ordered_json(view).dump(),
        R"({"setupComplete":false,"commitProvider":"codex","claudeApiConsent":{"version":1,"runtime":)"
        R"({"binaryPath":"c","homePath":""}},"runtimes":{"codex":{"binaryPath":"x","homePath":"y"}},)"
        R"("services":[{"id":"codex","name":"Codex","cliPath":null,"homePath":"","localSetup":false,)"
        R"("status":"signed-out","authKind":null,"message":"m","login":{"plan":"pro","subscription":true},)"
        R"("runtime":{"binaryPath":"","homePath":""}}],"claudeConsentRequired":false,"claudeApiConsentGranted":true})");
}

}  // namespace integrations_ai_integrations_test
