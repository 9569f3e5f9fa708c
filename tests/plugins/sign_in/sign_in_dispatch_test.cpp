// Plugin sign-in end to end through build/qm-dispatch: the real catalog entries reach the fake
// plugin server through its CONNECT proxy, a recording xdg-open plays the user, and the sign-in is
// kept in a private gnome-keyring. Nothing secret may show in an answer or on standard error.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../../support/keyring_fixture.hpp"
#include "../oauth_fixture.hpp"
#include "dispatch_process.hpp"
#include "plugins/sign_in/callback.hpp"
#include "raw_socket.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"
#include "test_files.hpp"

namespace plugins_sign_in_dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Gives each test its own home, data directory, keyring and fake server, which env() hands to the
// child process. The tests then judge a sign-in from four sides: the process's answers, the fake's
// request log, the browser log and the accounts in the keyring.
class SignInDispatch : public ::testing::Test {
protected:
    // The settings file has to exist before a process starts. It lies under the directory that
    // env() passes as XDG_DATA_HOME.
    void SetUp() override {
        fs::create_directories(home);
        testing_shell::write(plugins() / "settings.json", R"({"agents_connected": true})");
    }
    // Later assignments win on equal keys: the keyring's variables override the fake's, and the
    // private directories override both.
    std::map<std::string, std::string> env(const char* browser_mode) const {
        auto out = fake.env();
        for (const auto& [k, v] : keyring.env()) out[k] = v;
        out["HOME"] = home.string();
        out["XDG_CONFIG_HOME"] = (home / ".config").string();
        out["XDG_DATA_HOME"] = (dir.path() / "data").string();
        // The test's browser directory comes first, so its xdg-open is found before one installed
        // on the system.
        out["PATH"] = std::string(QUILLMARK_SOURCE_DIR) + "/tests/plugins/sign_in/browser:/usr/local/bin:/usr/bin:/bin";
        out["QM_BROWSER_LOG"] = browser_log.string();
        // With "play" the sign-in is carried through and a page is logged as well. With "record"
        // the sign-in stays open until something ends it.
        out["QM_BROWSER_MODE"] = browser_mode;
        return out;
    }
    fs::path plugins() const { return dir.path() / "data" / "com.hollowbrook.app" / "plugins"; }
    // Reads the file anew on each call, so it can be polled while the process runs. A file that
    // does not exist yet gives an empty list.
    std::vector<json> browser() const {
        std::vector<json> out;
        std::ifstream in(browser_log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }
    // An unknown id gives a null value, so a later comparison of one of its fields with true or
    // false fails instead of matching by accident.
    static json plugin(const json& state, const std::string& id) {
        for (const auto& p : state["plugins"])
            if (p["id"] == id) return p;
        return json();
    }
    // Every secret the fake handed out or was sent, for the leak check.
    std::vector<std::string> secrets() const {
        // A form is a list of [name, value] pairs. Log entries without a form are skipped.
        std::vector<std::string> out;
        for (const auto& entry : fake.log())
            if (entry.contains("form"))
                for (const auto& pair : entry["form"])
                    if (pair[0] == "code" || pair[0] == "code_verifier" || pair[0] == "refresh_token")
                        out.push_back(pair[1]);
        return out;
    }

    // Must stay the first member: the three paths below are initialised from it in declaration
    // order.
    testing_shell::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path browser_log = dir.path() / "browser.jsonl";
    fs::path err = dir.path() / "stderr.txt";
    keyring::Fixture keyring;
    oauth_fixture::Server fake;
};

TEST_F(SignInDispatch, SignsInStoresAndForgets) {
    {
        // The block ends this process before the second one starts, so the second can know the
        // sign-in only from the credential store.
        testing_shell::DispatchProcess qm(env("play"), err);
        // The call returns only after the browser and token steps are over, hence the long limit.
        const json answer = qm.call("plugins_set_enabled", {{"id", "linear"}, {"enabled", true}}, 90s);
        ASSERT_TRUE(answer.contains("ok")) << answer;
        EXPECT_EQ(plugin(answer["ok"], "linear")["enabled"], true);
        EXPECT_EQ(plugin(answer["ok"], "linear")["signedIn"], true);
        qm.finish();
    }
    const auto registered = fake.log("/register");
    ASSERT_EQ(registered.size(), 1u);
    // The callback port differs from run to run, so the address is taken from the registration and
    // put into the expected text below.
    const std::string redirect = json::parse(registered[0]["body"].get<std::string>())["redirect_uris"][0];
    EXPECT_EQ(registered[0]["body"],
              R"({"application_type":"native","client_name":"Quillmark","grant_types":["authorization_code",)"
              R"("refresh_token"],"redirect_uris":[")" +
                  redirect + R"("],"response_types":["code"],"token_endpoint_auth_method":"none"})");

    const auto opened = browser();
    ASSERT_EQ(opened.size(), 2u) << "the URL, then the page";
    const std::string url = opened[0]["url"];
    // The whole URL must reach the browser as a single argument. Split or altered by a shell, its
    // "&" signs would cut it short.
    EXPECT_EQ(opened[0]["argv"], json::array({url}));
    ASSERT_TRUE(url.starts_with("https://mcp.linear.app/authorize?")) << url;
    const auto query = plugins::callback::parse_query(url.substr(url.find('?') + 1));
    std::vector<std::string> names;
    // Walks the raw query to keep the order of the names. For "a=1&b=2" it takes "a", jumps to the
    // "&" at 3, steps to 4 and takes "b"; finding no further "&" ends the loop.
    for (std::size_t at = url.find('?') + 1; at != std::string::npos && at < url.size();) {
        names.push_back(url.substr(at, url.find('=', at) - at));
        at = url.find('&', at);
        if (at != std::string::npos) ++at;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "code_challenge",
                                               "code_challenge_method", "state", "resource", "scope"}));
    // Only the text from the first paragraph on is compared, so the page's head can change freely.
    EXPECT_EQ(opened[1]["page"].get<std::string>().substr(opened[1]["page"].get<std::string>().find("<p>")),
              "<p>Signed in to Linear. You can close this tab and go back to Quillmark.</p>");

    const auto token = fake.log("/token");
    ASSERT_EQ(token.size(), 1u);
    std::vector<std::string> pairs;
    for (const auto& pair : token[0]["form"]) pairs.push_back(pair[0]);
    // The client id comes last and no secret follows, as fits a client registered with the method
    // "none".
    EXPECT_EQ(pairs, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "code_verifier", "resource",
                                               "client_id"}));
    // Index 3 is code_verifier in the order just checked. Its hash must equal the challenge sent
    // in the browser URL, which ties the token request to the sign-in that was opened.
    EXPECT_EQ(base64::encode_url(digest::sha256(token[0]["form"][3][1].get<std::string>())),
              query.at("code_challenge"));

    // A new run finds the sign-in in the credential store; disabling forgets it everywhere.
    testing_shell::DispatchProcess qm(env("play"), fs::path(err.string() + ".2"));
    EXPECT_EQ(plugin(qm.call("plugins_state", json::object(), 60s)["ok"], "linear")["signedIn"], true);
    const json disabled = qm.call("plugins_set_enabled", {{"id", "linear"}, {"enabled", false}}, 60s);
    EXPECT_EQ(plugin(disabled["ok"], "linear")["signedIn"], false);
    // Disabling must empty the store as well, or the next run would find the sign-in again.
    EXPECT_TRUE(keyring.accounts("com.quillmark.plugins").empty());
    const auto lines = qm.finish();

    // Each run has its own error file, and both are searched.
    const std::string errors = testing_shell::read(err) + testing_shell::read(fs::path(err.string() + ".2"));
    for (const auto& secret : secrets()) {
        EXPECT_EQ(errors.find(secret), std::string::npos) << errors;
        for (const auto& line : lines) EXPECT_EQ(line.dump().find(secret), std::string::npos);
    }
}

// The cancel command has to be handled while the enable command is still waiting for the browser,
// so two commands are in progress in one process.
TEST_F(SignInDispatch, CancelledWhileTheBrowserIsOut) {
    testing_shell::DispatchProcess qm(env("record"), err);
    // Sent without waiting, since the answer comes only after the cancel further down. The id
    // "enable" is used to collect it.
    qm.send({{"id", "enable"}, {"cmd", "plugins_set_enabled"}, {"args", {{"id", "notion"}, {"enabled", true}}}});
    // Polls every 50 ms for up to 60 s until the browser has been opened. Cancelling earlier would
    // not test a sign-in that is waiting for its callback.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (browser().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(browser().empty());
    const json cancelled = qm.call("plugins_cancel_sign_in", json::object());
    ASSERT_TRUE(cancelled.contains("ok")) << cancelled;
    EXPECT_EQ(cancelled["ok"], nullptr);
    const auto answer = qm.answer("enable", 60s);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "none");
    // A cancel by the user is not reported as an error: the error field is null and the plugin
    // simply stays disabled.
    EXPECT_EQ((*answer)["ok"]["error"], nullptr);
    EXPECT_EQ(plugin((*answer)["ok"], "notion")["enabled"], false);
    const std::string url = browser()[0]["url"];
    const auto redirect = plugins::callback::parse_query(url.substr(url.find('?') + 1)).at("redirect_uri");
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17)));
    // A successful connection would mean that the callback listener outlived the cancelled
    // sign-in.
    EXPECT_FALSE(raw_socket::connect_loopback(port)) << "the callback port refuses";
    qm.finish();
}

TEST_F(SignInDispatch, ARefusedCodeShowsInTheBrowserAndTheAnswer) {
    // Makes the token step fail after registration and browser have succeeded.
    fake.config({{"token_error", "invalid_grant"}});
    testing_shell::DispatchProcess qm(env("play"), err);
    const json answer = qm.call("plugins_set_enabled", {{"id", "linear"}, {"enabled", true}}, 90s);
    // The command itself is answered with "ok", and the reason for the failed sign-in is a field
    // inside it, next to the plugin states.
    EXPECT_EQ(answer["ok"]["error"], "The plugin refused the sign-in (400): The grant was refused");
    EXPECT_EQ(plugin(answer["ok"], "linear")["enabled"], false);
    const auto opened = browser();
    // The second entry is the page. It carries the same reason as the answer, so the page can be
    // written only once the token request has been answered.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(
        opened[1]["page"].get<std::string>().find(
            "<p>Signing in to Linear did not finish: The plugin refused the sign-in (400): The grant was refused</p>"),
        std::string::npos);
    EXPECT_TRUE(keyring.accounts("com.quillmark.plugins").empty());
    qm.finish();
}

}  // namespace

}  // namespace plugins_sign_in_dispatch_test
