// The file-access page commands through build/qm-dispatch, and the file tools through the real
// gateway's port: the program installs no file layer, accepts only "off" and offers no tool.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "dispatch_process.hpp"
#include "raw_socket.hpp"
#include "temp_dir.hpp"

namespace plugins_file_commands_dispatch_test {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A fresh home for each test, handed to the child process through its environment. Declare it
// before the process, so that the folder is removed after the process object is gone.
struct Home : testing_shell::TempHome {
    std::filesystem::path plugins() const { return app_data() / "plugins"; }
};

// A missing file reads as empty text, because the iterators end at once on a stream that failed to
// open. The gateway test polls on the strength of this.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sends a command in the name of a given window. Ids count up from 1001 and are shared by all
// callers, so each answer can be matched to its request. A timeout comes back as an object without
// err, which fails a comparison with an expected message.
json call_in(testing_shell::DispatchProcess& qm, const std::string& cmd, const json& args, const std::string& window) {
    static int next = 1000;
    const int id = ++next;
    qm.send({{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}});
    return qm.answer(id, 60s).value_or(json{{"timeout", cmd}});
}

}  // namespace

TEST(FileCommandsDispatch, OnlyOffAndNoRequestPending) {
    Home home;
    testing_shell::DispatchProcess qm(home.env());
    const std::string windows_only = "File tools are currently available on Windows only.";
    // The match is exact, so OFF and the empty string are refused as well. A refusal must not
    // create the settings file.
    for (const char* access : {"always", "ask", "OFF", ""})
        EXPECT_EQ(qm.call("plugins_set_files_access", {{"access", access}}, 60s)["err"], windows_only) << access;
    EXPECT_FALSE(std::filesystem::exists(home.plugins() / "settings.json"));

    const json state = qm.call("plugins_set_files_access", {{"access", "off"}}, 60s);
    EXPECT_EQ(state["ok"]["filesAccess"], "off");
    // The event may arrive before the answer, among the lines already read.
    std::optional<json> changed;
    for (const auto& line : qm.seen)
        if (line.value("event", "") == "plugin-file-access-changed") changed = line;
    if (!changed) changed = qm.event("plugin-file-access-changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["payload"], false);
    EXPECT_EQ((*changed)["target"], "main");
    EXPECT_EQ(json::parse(read_text(home.plugins() / "settings.json"))["files_declined"], true);

    // No request was ever made, so any id is unknown. The decision is accepted as a bare word or
    // as an object with one null member, and both forms get as far as the lookup.
    EXPECT_EQ(qm.call("plugin_file_consent_reply", {{"requestId", "r"}, {"decision", "always"}}, 60s)["err"],
              "This request is no longer pending.");
    EXPECT_EQ(qm.call("plugin_file_consent_reply", {{"requestId", "r"}, {"decision", {{"deny", nullptr}}}}, 60s)["err"],
              "This request is no longer pending.");
    EXPECT_EQ(qm.call("plugin_file_permission_reply", {{"requestId", "r"}, {"decision", "folder"}}, 60s)["err"],
              "This file approval is no longer pending.");
    // An unknown decision already fails in decoding, so the message lists the allowed words and
    // says nothing about a pending request.
    EXPECT_NE(qm.call("plugin_file_permission_reply", {{"requestId", "r"}, {"decision", "session"}}, 60s)["err"]
                  .get<std::string>()
                  .find("unknown variant `session`, expected one of `deny`, `file`, `folder`"),
              std::string::npos);
    // Reporting an unknown request as seen is not an error and answers null; forgetting an app
    // that holds no grant succeeds too.
    EXPECT_TRUE(qm.call("plugin_file_request_seen", {{"requestId", "nothing"}}, 60s)["ok"].is_null());
    const json forgotten = qm.call("plugins_forget_app", {{"id", "excel"}, {"projectId", "p"}}, 60s);
    EXPECT_TRUE(forgotten.contains("ok")) << forgotten.dump();

    // The window check comes after decoding, and changes nothing.
    const std::string main_only = "Only the main app window can manage file access.";
    // The same arguments succeeded above without a window name, so the window alone causes the
    // refusal.
    EXPECT_EQ(call_in(qm, "plugins_set_files_access", {{"access", "off"}}, "detached-3")["err"], main_only);
    EXPECT_EQ(call_in(qm, "plugin_file_request_seen", {{"requestId", "x"}}, "detached-3")["err"], main_only);
    EXPECT_EQ(call_in(qm, "plugins_sync_workspace", {{"terminals", json::array()}, {"dirtyPaths", json::array()}},
                      "detached-3")["err"],
              main_only);
    // Without dirtyPaths the arguments cannot be decoded, and that error comes ahead of the window
    // check.
    EXPECT_NE(call_in(qm, "plugins_sync_workspace", {{"terminals", json::array()}}, "detached-3")["err"], main_only);
}

TEST(FileCommandsDispatch, SyncingTheWorkspace) {
    Home home;
    testing_shell::DispatchProcess qm(home.env());
    // Gives every terminal its own session id, so that a long list runs into the size limit and
    // not into the check for repeated ids.
    auto terminals = [](std::size_t count) {
        json out = json::array();
        for (std::size_t i = 0; i < count; ++i)
            out.push_back({{"sessionId", "t" + std::to_string(i)}, {"projectId", "p"}, {"rootPath", "/tmp"}});
        return out;
    };
    auto sync = [&](const json& list, const json& dirty = json::array()) {
        return qm.call("plugins_sync_workspace", {{"terminals", list}, {"dirtyPaths", dirty}}, 60s);
    };
    // The limit is inclusive: 4096 entries pass and 4097 fail. It applies to the terminals and to
    // the dirty paths separately, as the next two checks show.
    EXPECT_TRUE(sync(terminals(4096))["ok"].is_null());
    EXPECT_EQ(sync(terminals(4097))["err"], "Too many workspace entries.");
    EXPECT_EQ(sync(json::array(), json(std::vector<std::string>(4097, "/x")))["err"], "Too many workspace entries.");
    // A session id may have up to 128 characters, so 129 is refused. The 128 character case below
    // also shows that an empty root path is accepted.
    EXPECT_EQ(sync(json::array({{{"sessionId", std::string(129, 's')}, {"projectId", "p"}, {"rootPath", "/"}}}))["err"],
              "Invalid terminal file scope.");
    EXPECT_TRUE(sync(json::array({{{"sessionId", std::string(128, 's')}, {"projectId", "p"}, {"rootPath", ""}}}))["ok"]
                    .is_null());
    json repeated = terminals(2);
    // Both entries now carry t0, and one repeated session id rejects the whole list.
    repeated[1]["sessionId"] = "t0";
    EXPECT_EQ(sync(repeated)["err"], "Invalid terminal file scope.");
    // A terminal may also be given as an array, read by position as session id, project id and
    // root path.
    EXPECT_TRUE(sync(json::array({json::array({"a", "p", "/"})}))["ok"].is_null());
    // In the object form an extra member is an error, and the message names it.
    const std::string unknown =
        sync(json::array({{{"sessionId", "a"}, {"projectId", "p"}, {"rootPath", "/"}, {"extra", 1}}}))["err"];
    EXPECT_NE(unknown.find("unknown field `extra`"), std::string::npos) << unknown;
}

TEST(FileCommandsDispatch, TheGatewayOffersNoFileTool) {
    Home home;
    testing_shell::DispatchProcess qm(home.env());
    qm.send({{"init", "gateway"}});
    json discovery;
    // The gateway writes its address to a file once it is up, so the test polls: 500 rounds of 20
    // ms give it about ten seconds. Parsing runs without exceptions because the file may still be
    // missing or half written; a discarded value is turned back into null and tried again.
    for (int i = 0; i < 500 && !discovery.is_object(); ++i) {
        discovery = json::parse(read_text(home.plugins() / "gateway.json"), nullptr, false);
        if (discovery.is_discarded()) discovery = nullptr;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(discovery.is_object());
    const std::string url = discovery["url"];
    // The port follows the last colon, and stoi stops at the first character that is not a digit,
    // so a URL ending in :4321/mcp would give 4321.
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    auto post = [&](const json& message) {
        const std::string body = message.dump();
        // Each message gets its own connection, and the secret from the discovery file goes along
        // as the bearer token.
        auto fd = raw_socket::connect_loopback(port);
        raw_socket::send_all(fd.get(), "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                           "\r\nAuthorization: Bearer " + discovery["secret"].get<std::string>() +
                                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const std::string reply = raw_socket::read_all(fd.get());
        // The body starts four bytes after the start of the blank line sequence. It is parsed as
        // it stands, so the reply must not be chunked.
        return json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    };
    const json listed = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    for (const auto& tool : listed["result"]["tools"])
        EXPECT_FALSE(tool["name"].get<std::string>().starts_with("quillmark_")) << tool.dump();
    // Calling a tool that is not offered yields a normal result marked isError with a code, not a
    // JSON-RPC error.
    const json opened = post({{"jsonrpc", "2.0"},
                              {"id", 2},
                              {"method", "tools/call"},
                              {"params", {{"name", "quillmark_open_file"}, {"arguments", {{"path", "/etc/hosts"}}}}}});
    EXPECT_EQ(opened["result"]["structuredContent"]["code"], "not-authorized");
    EXPECT_EQ(opened["result"]["isError"], true);
    // An empty path is rejected as invalid parameters at the protocol level, so the reply has
    // error in place of result.
    const json empty = post({{"jsonrpc", "2.0"},
                             {"id", 3},
                             {"method", "tools/call"},
                             {"params", {{"name", "quillmark_read_file"}, {"arguments", {{"path", ""}}}}}});
    EXPECT_EQ(empty["error"], json({{"code", -32602}, {"message", "Invalid path length."}}));
}

}  // namespace plugins_file_commands_dispatch_test
