// The gateway as qm-dispatch starts it ({"init": "gateway"}): the discovery file and the bridge
// script in the plugins folder, a restart keeping the port with a new secret, the real bridge
// under node, and no trace of the secret in anything the program writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatch_process.hpp"
#include "plugins/gateway/bridge_script.hpp"
#include "raw_socket.hpp"
#include "temp_dir.hpp"

namespace plugins_gateway_dispatch_test {

namespace {

using nlohmann::json;

// Runs the built dispatch program as a child process in a temporary home, so each start goes
// through real files, a real port and real output. Control always begins with start, which asks
// for the gateway and polls until its files are there; the port and secret read from the discovery
// file then serve for raw HTTP requests. The first test starts the program twice in one home and
// gathers everything it answers to search it for the secrets. The second hands the whole exchange
// to a Python script, and the last sends MCP messages for the application tools.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Adds to the temporary home the one path the tests need, the folder where the gateway leaves its
// discovery file and the bridge script.
struct Home : testing_shell::TempHome {
    std::filesystem::path plugins() const { return app_data() / "plugins"; }
};

// Starts the gateway in a driver and waits for its discovery file to hold a new secret.
json start(testing_shell::DispatchProcess& driver, const Home& home, const std::string& old_secret = "") {
    driver.send({{"init", "gateway"}});
    // An upper bound for slow machines, not a wait: the loop returns as soon as both files are in
    // place.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = read_text(home.plugins() / "gateway.json");
        // Parses without exceptions, because the file may not exist yet. A missing file reads as
        // an empty text, which is discarded here and tried again.
        auto value = json::parse(text, nullptr, false);
        // After a restart the old file is still there and valid, so only a changed secret proves
        // that the new gateway wrote it. On a first start the old secret is empty, and a file
        // without a secret does not count either.
        if (!value.is_discarded() && value.value("secret", "") != old_secret &&
            std::filesystem::exists(home.plugins() / "mcp-bridge.cjs"))
            return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Time ran out: a null value, which callers catch by asserting an object before they read
    // fields.
    return json();
}

// One request per connection. Reading to the end works because the gateway closes the connection
// after its answer.
std::string round_trip(std::uint16_t port, const std::string& bytes) {
    auto fd = raw_socket::connect_loopback(port);
    raw_socket::send_all(fd.get(), bytes);
    return raw_socket::read_all(fd.get());
}

// Checks the files after a first and a second start, and keeps all answers, output lines and error
// text so both secrets can be searched for at the end.
TEST(GatewayDispatch, StartsRestartsAndKeepsItsSecret) {
    Home home;
    const auto err_file = home.dir.path() / "stderr.txt";
    // Declared outside the blocks, since the second run compares its port and secret with the
    // first one's.
    json first;
    std::vector<std::string> secrets;
    std::string answers;
    {
        testing_shell::DispatchProcess driver(home.env(), err_file);
        first = start(driver, home);
        ASSERT_TRUE(first.is_object());
        // Dumping the parsed value gives compact JSON with sorted keys, so equality shows that the
        // file has no other spacing or order.
        EXPECT_EQ(read_text(home.plugins() / "gateway.json"), first.dump()) << "compact, keys in order";
        EXPECT_EQ(first["pid"], driver.pid());
        struct stat st {};
        ASSERT_EQ(::stat((home.plugins() / "gateway.json").c_str(), &st), 0);
        // Read and write for the owner and nothing for others, because the file holds the secret
        // in plain text.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(read_text(home.plugins() / "mcp-bridge.cjs"), plugins::bridge::script());
        secrets.push_back(first["secret"]);

        const std::string url = first["url"];
        auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        const std::string secret = first["secret"];
        // The four requests take different paths: an accepted one, one with a wrong secret, an MCP
        // call of an unknown tool, and one refused for its origin. Refusals matter as well, since
        // an error text could repeat what was sent.
        answers +=
            round_trip(port, "GET /catalog HTTP/1.1\r\n" + host + "Authorization: Bearer " + secret + "\r\n\r\n");
        answers +=
            round_trip(port, "GET /catalog HTTP/1.1\r\n" + host + "Authorization: Bearer " + secret + "0\r\n\r\n");
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x_y"}})";
        answers += round_trip(port, "POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + secret +
                                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        answers += round_trip(port, "POST /mcp HTTP/1.1\r\nOrigin: null\r\n" + host + "Authorization: Bearer " +
                                        secret + "\r\nContent-Length: 2\r\n\r\n{}");
        // Makes sure at least the first request was really answered; otherwise the search for the
        // secret could pass on empty text.
        EXPECT_NE(answers.find("{\"revision\":"), std::string::npos);
        // Ends the first program and adds its remaining output lines, so they are searched like
        // the HTTP answers.
        for (const auto& line : driver.finish()) answers += line.dump();
    }
    {
        // A second run in the same home: the same port, a new secret, the script left untouched.
        auto before = std::filesystem::last_write_time(home.plugins() / "mcp-bridge.cjs");
        // Writes its errors to a second file, so that the first run's text is still there for the
        // search below.
        testing_shell::DispatchProcess driver(home.env(), err_file.string() + ".2");
        // Passing the first secret keeps start from accepting the file left over from the run
        // before.
        auto second = start(driver, home, first["secret"]);
        ASSERT_TRUE(second.is_object());
        EXPECT_EQ(second["url"], first["url"]);
        EXPECT_NE(second["secret"], first["secret"]);
        // An unchanged time shows that the script was not written again when its content was
        // already right.
        EXPECT_EQ(std::filesystem::last_write_time(home.plugins() / "mcp-bridge.cjs"), before);
        secrets.push_back(second["secret"]);
        for (const auto& line : driver.finish()) answers += line.dump();
    }
    const std::string err = read_text(err_file) + read_text(err_file.string() + ".2");
    // Both secrets are searched for in the text of both runs, so the second run may not reveal the
    // first one's secret either.
    for (const auto& secret : secrets) {
        EXPECT_EQ(err.find(secret), std::string::npos) << "standard error: " << err;
        EXPECT_EQ(answers.find(secret), std::string::npos) << answers;
    }
}

TEST(GatewayDispatch, TheRealBridgeTalksToIt) {
    Home home;
    std::filesystem::create_directories(home.plugins());
    // Points the home and both XDG folders into the temporary one, so the script and the programs
    // it starts stay away from the user's own data. Errors are merged into the output to appear in
    // the failure message.
    std::string command = "cd '" + home.dir.path().string() + "' && HOME='" + home.dir.path().string() +
                          "' XDG_DATA_HOME='" + (home.dir.path() / "data").string() + "' XDG_CONFIG_HOME='" +
                          (home.dir.path() / "config").string() +
                          "' python3 '" QUILLMARK_SOURCE_DIR "/tests/plugins/gateway/bridge_agent.py' dispatch '" +
                          home.plugins().string() + "' '" QM_DISPATCH_PATH "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // The loop above reads until the pipe ends, so the script can write as much as it likes
    // without blocking. pclose then waits for it and gives 0 only if it succeeded.
    EXPECT_EQ(::pclose(pipe), 0) << output;
}

}  // namespace

namespace {

// One MCP message to the gateway: the JSON-RPC response's body.
json mcp(std::uint16_t port, const std::string& secret, const json& message) {
    // Serialized once, so that the length in the header and the bytes sent come from the same
    // text.
    const std::string body = message.dump();
    auto answer = round_trip(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                       "\r\nAuthorization: Bearer " + secret +
                                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The blank line parts the head from the body; skipping its four characters gives the JSON.
    // Without it the result is null, and a body that is not JSON gives a discarded value instead
    // of throwing.
    auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? json() : json::parse(answer.substr(start + 4), nullptr, false);
}

}  // namespace

// Without a file scope (every caller here) the application tools are not listed; a call of one
// answers its decoding error, or else "not-authorized".
TEST(GatewayDispatch, ApplicationToolsWithoutAScope) {
    Home home;
    testing_shell::DispatchProcess driver(home.env());
    auto gateway = start(driver, home);
    ASSERT_TRUE(gateway.is_object());
    const std::string url = gateway["url"];
    auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    const std::string secret = gateway["secret"];

    auto listed = mcp(port, secret, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    // Needed before the loop: without a list there would be nothing to go through, and the check
    // on the names would pass unseen.
    ASSERT_TRUE(listed["result"]["tools"].is_array()) << listed;
    for (const auto& tool : listed["result"]["tools"])
        EXPECT_FALSE(tool["name"].get<std::string>().starts_with("quillmark_app")) << tool["name"];

    const json not_authorized = {
        {"code", "not-authorized"},
        {"message", "Application scripting requires an allowed client and a live terminal with a project folder."}};
    // The type of expected picks the check: a text is the message of a JSON-RPC error, an object
    // is the failure inside a normal result.
    struct Case {
        std::string tool;
        json arguments;
        json expected;  // an error's message, or the failure
    };
    // The first three have wrong arguments and the last two right ones. All lack a scope, so the
    // rows show that arguments are decoded first: 70,000 characters exceed 64 KiB, or 65,536, and
    // get that error rather than "not-authorized".
    const std::vector<Case> cases = {
        {"quillmark_list_apps", nullptr, "Expected an optional refresh flag."},
        {"quillmark_app_script",
         {{"app", "a"}, {"script", std::string(70000, 's')}},
         "The script is larger than 64 KiB."},
        {"quillmark_app_tools", {{"app", "a"}, {"timeout", 5}}, "Expected app, and for a call its tool and arguments."},
        {"quillmark_app_call", {{"app", "lumenfold"}, {"tool", "t"}}, not_authorized},
        {"quillmark_app_script", {{"app", "a"}, {"script", "s"}}, not_authorized},
    };
    // Starts at 2 because the listing above used 1.
    int id = 2;
    for (const auto& c : cases) {
        json params = {{"name", c.tool}};
        // A null leaves the key out of the message altogether instead of sending "arguments":
        // null.
        if (!c.arguments.is_null()) params["arguments"] = c.arguments;
        auto answer =
            mcp(port, secret, {{"jsonrpc", "2.0"}, {"id", id++}, {"method", "tools/call"}, {"params", params}});
        // Wrong arguments are a protocol error with code -32602, while a refused call is an
        // ordinary result that the agent can read.
        if (c.expected.is_string())
            EXPECT_EQ(answer["error"], (json{{"code", -32602}, {"message", c.expected}})) << c.tool << answer;
        else
            EXPECT_EQ(answer["result"]["structuredContent"], c.expected) << c.tool << answer;
    }
    driver.finish();
}

}  // namespace plugins_gateway_dispatch_test
