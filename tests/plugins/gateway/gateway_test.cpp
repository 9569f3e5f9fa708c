// The plugin gateway on real loopback sockets: its discovery file, the routes and every refusal
// as raw bytes, the MCP envelope, the connection limit, reused connection threads and the read
// deadline.

#include "plugins/gateway/gateway.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "foreign_peer.hpp"
#include "raw_socket.hpp"
#include "temp_dir.hpp"

namespace plugins_gateway_test {

namespace {

using nlohmann::json;

// Runs the gateway inside the test process and talks to it over loopback, mostly comparing whole
// answers byte for byte. SetUp starts it through ensure and takes port and host from its URL;
// bearer and post_mcp build requests, exchange sends one per connection, and mcp unwraps the JSON
// of a good answer. ensure gives back a gateway that is already running, so the later tests of a
// first start count on none running when they begin. Tests that fill all slots poll the gateway's
// active count, because connections are taken up and ended on other threads.
class Gateway : public ::testing::Test {
protected:
    void SetUp() override {
        // Uses a folder below the temporary one. If the start fails, the assertion ends SetUp and
        // the test's body is not run.
        auto started = plugins::gateway::ensure(app::AppHandle{}, m_dir.path() / "plugins");
        ASSERT_TRUE(started) << started.error();
        m_gateway = *started;
        m_port = static_cast<std::uint16_t>(std::stoi(m_gateway->url.substr(m_gateway->url.rfind(':') + 1)));
        // The Host header has to match this text exactly, numeric address and port included.
        m_host = "127.0.0.1:" + std::to_string(m_port);
    }

    // Sends the bytes on a new connection and reads the whole answer.
    std::string exchange(const std::string& bytes) {
        auto fd = raw_socket::connect_loopback(m_port);
        raw_socket::send_all(fd.get(), bytes);
        // Reads until the gateway closes, which it does after each answer, so the caller gets head
        // and body together.
        return raw_socket::read_all(fd.get());
    }
    std::string bearer() const { return "Authorization: Bearer " + m_gateway->secret + "\r\n"; }
    // The extra headers go in as complete lines, each with its own line ending. The length is that
    // of the body in bytes.
    std::string post_mcp(const std::string& body, const std::string& extra = "") {
        return "POST /mcp HTTP/1.1\r\nHost: " + m_host + "\r\n" + bearer() + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The body of a 200 answer to an MCP message.
    json mcp(const json& message) {
        auto answer = exchange(post_mcp(message.dump()));
        // Checks without stopping, and prints the whole answer if the status is another one.
        EXPECT_EQ(raw_socket::status_line(answer), "HTTP/1.1 200 OK") << answer;
        return json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    }

    // How many pings get their own answer when `agents` each send `each` of them, all at once.
    int pings_answered(int agents, int each) {
        // Each agent is a thread that opens a new connection for each ping, so up to that many
        // connections are open at once.
        std::vector<std::thread> threads;
        std::atomic<int> answered = 0;
        for (int a = 0; a < agents; ++a)
            threads.emplace_back([&, a] {
                for (int i = 0; i < each; ++i) {
                    // Makes the id unique across agents as long as each sends at most 100: agent
                    // 3's fifth ping has id 3 * 100 + 4 = 304.
                    json id = a * 100 + i;
                    auto answer = exchange(post_mcp(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", "ping"}}.dump()));
                    // Compares the whole body with the id in it, so an answer that reached the
                    // wrong connection is not counted.
                    if (answer.ends_with("\r\n\r\n" +
                                         json{{"id", id}, {"jsonrpc", "2.0"}, {"result", json::object()}}.dump()))
                        ++answered;
                }
            });
        for (auto& thread : threads) thread.join();
        return answered;
    }

    // Declared before the gateway, so it is destroyed after the fixture has let go of its
    // reference.
    testing_shell::TempDir m_dir;
    std::shared_ptr<plugins::gateway::Gateway> m_gateway;
    std::uint16_t m_port = 0;
    std::string m_host;
};

// Compares the file with the running gateway's own fields, then checks that a second start changes
// nothing.
TEST_F(Gateway, WritesItsDiscoveryFilePrivately) {
    auto path = m_dir.path() / "plugins" / "gateway.json";
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The pid is this process's own, as the gateway runs inside the test.
    EXPECT_EQ(text, "{\"pid\":" + std::to_string(::getpid()) + ",\"secret\":\"" + m_gateway->secret + "\",\"url\":\"" +
                        m_gateway->url + "\"}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Others on the machine must not be able to read the secret from the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 32 lower-case hexadecimal digits of 4 bits each, 128 bits in all.
    EXPECT_EQ(m_gateway->secret.size(), 32u);
    EXPECT_EQ(m_gateway->secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(m_gateway->url.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(plugins::gateway::running(), m_gateway);
    // The other folder is ignored, because a gateway is already running.
    auto again = plugins::gateway::ensure(app::AppHandle{}, "/elsewhere");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, m_gateway) << "later calls answer the running gateway";
}

// A terminal's child must inherit none of the gateway's sockets.
TEST_F(Gateway, NoSocketReachesAChildProcess) {
    auto held = raw_socket::connect_loopback(m_port);  // one connection being served, too
    // Gives the gateway time to accept, so that the socket of a served connection exists as well
    // as the listening one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The listing is made by the child about itself, and Linux shows an inherited socket there as
    // "socket:[number]". The test's own end of the connection lives in this process too, so it
    // must not be inherited either.
    FILE* pipe = ::popen("ls -l /proc/self/fd/ 2>&1", "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
    EXPECT_EQ(out.find("socket:"), std::string::npos) << out;
}

TEST_F(Gateway, AnswersTheCatalogOnlyToItsBridges) {
    // Adds the blank line that ends the head, so each row supplies just its header lines.
    auto catalog = [&](const std::string& headers) { return exchange("GET /catalog HTTP/1.1\r\n" + headers + "\r\n"); };
    auto ok = catalog("Host: " + m_host + "\r\n" + bearer());
    EXPECT_EQ(raw_socket::status_line(ok), "HTTP/1.1 200 OK");
    EXPECT_NE(ok.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(json::parse(ok.substr(ok.find("\r\n\r\n") + 4)), (json{{"revision", m_gateway->revision()}}));
    // The revision begins with the gateway's instance, so a restarted gateway with another
    // instance also has another revision.
    EXPECT_TRUE(m_gateway->revision().starts_with(m_gateway->instance + ":"));

    const std::string host = "Host: " + m_host + "\r\n";
    const std::string secret = m_gateway->secret;
    // Each row breaks one condition and keeps the others: the token must match to the last
    // character after one space, no Origin may be sent, not even the gateway's own, and Host must
    // be the numeric address with the port.
    struct Row {
        const char* name;
        std::string headers;
    } refusals[] = {
        {"no authorization", host},
        {"wrong token", host + "Authorization: Bearer " + std::string(32, '0') + "\r\n"},
        {"lower-case scheme", host + "Authorization: bearer " + secret + "\r\n"},
        {"two spaces", host + "Authorization: Bearer  " + secret + "\r\n"},
        {"secret with more after it", host + "Authorization: Bearer " + secret + "x\r\n"},
        {"origin null", host + bearer() + "Origin: null\r\n"},
        {"the page's origin", host + bearer() + "Origin: app://localhost\r\n"},
        {"the gateway's own origin", host + bearer() + "Origin: " + m_gateway->url + "\r\n"},
        {"host localhost", "Host: localhost:" + std::to_string(m_port) + "\r\n" + bearer()},
        {"host without port", "Host: 127.0.0.1\r\n" + bearer()},
        {"rebinding name", "Host: attacker.example:" + std::to_string(m_port) + "\r\n" + bearer()},
        {"no host", bearer()},
    };
    // Each row is tried on both routes. The catalog answers as if it did not exist, while /mcp
    // answers 403, both without a body that could give a reason.
    for (const auto& row : refusals) {
        EXPECT_EQ(catalog(row.headers),
                  "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n"
                  "X-Content-Type-Options: nosniff\r\n\r\n")
            << row.name;
        auto answer = exchange("POST /mcp HTTP/1.1\r\n" + row.headers + "Content-Length: 2\r\n\r\n{}");
        EXPECT_EQ(raw_socket::status_line(answer), "HTTP/1.1 403 Forbidden") << row.name;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << "an empty body: " << row.name;
    }
    // Paths and methods must match exactly: a query, a trailing slash or the other method is not
    // found, even with the right host and secret.
    for (const std::string& other :
         {"POST /catalog HTTP/1.1\r\n" + host + bearer() + "\r\n", "GET /mcp HTTP/1.1\r\n" + host + bearer() + "\r\n",
          "GET /catalog?x HTTP/1.1\r\n" + host + bearer() + "\r\n",
          "GET /catalog/ HTTP/1.1\r\n" + host + bearer() + "\r\n", "GET /view/abc HTTP/1.1\r\n" + host + "\r\n"})
        EXPECT_EQ(raw_socket::status_line(exchange(other)), "HTTP/1.1 404 Not Found") << other;
}

TEST_F(Gateway, RefusesUnreadableRequestsAtOnce) {
    const std::string host = "Host: " + m_host + "\r\n";
    // Except for the one with the long head, the rows carry the right host and secret, so it is
    // their form that gets them refused. Several never send a proper end or the announced body,
    // and the gateway must answer without waiting for it.
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"HTTP/1.0", "GET /catalog HTTP/1.0\r\n" + host + bearer() + "\r\n"},
        {"lower-case method", "get /catalog HTTP/1.1\r\n" + host + bearer() + "\r\n"},
        {"transfer encoding", "POST /mcp HTTP/1.1\r\n" + host + bearer() + "Transfer-Encoding: chunked\r\n\r\n"},
        {"length -1", "POST /mcp HTTP/1.1\r\n" + host + bearer() + "Content-Length: -1\r\n\r\n"},
        {"bare LF blank line", "GET /catalog HTTP/1.1\r\n" + host + bearer() + "\n"},
        {"a 16,385-byte head", "GET /catalog HTTP/1.1\r\nX: " + std::string(16'385, 'a') + "\r\n\r\n"},
        {"body not JSON", post_mcp("{\"id\":")},
        {"empty body", post_mcp("")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(raw_socket::status_line(exchange(row.bytes)), "HTTP/1.1 400 Bad Request") << row.name;

    // Too large: answered from the head alone, before a byte of the body is sent.
    auto fd = raw_socket::connect_loopback(m_port);
    // 4,194,305 is 4 * 1024 * 1024 + 1, one byte over the limit. No body follows, so a gateway
    // that read it first could not give this answer from the head.
    raw_socket::send_all(fd.get(), "POST /mcp HTTP/1.1\r\n" + host + bearer() + "Content-Length: 4194305\r\n\r\n");
    EXPECT_EQ(raw_socket::status_line(raw_socket::read_all(fd.get(), std::chrono::seconds(60))),
              "HTTP/1.1 400 Bad Request");

    // 4 MiB of "[": refused, and the gateway goes on serving.
    auto deep = exchange(post_mcp(std::string(4'194'304 - 1, '[') + "1"));
    // The text is 4,194,303 brackets and a "1", exactly the 4 MiB allowed, so it gets past the
    // length check and reaches the JSON parser. Nesting this deep must end in an error and not use
    // up the stack.
    EXPECT_EQ(raw_socket::status_line(deep), "HTTP/1.1 400 Bad Request");
    // The gateway shares the test's process, and this shows that it still answers after the deep
    // text.
    EXPECT_EQ(mcp(json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "ping"}})["result"], json::object());
}

TEST_F(Gateway, AnswersMcpMessages) {
    // None of these gets a reply: a message without an id or with a null one is a notification,
    // and a list or a bare number is not a request, even if the list holds a ping with an id.
    for (const std::string& notification :
         {std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
          std::string(R"({"jsonrpc":"2.0","id":null,"method":"ping"})"),
          std::string(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"), std::string(R"(7)"),
          std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                      R"("params":{"requestId":3}})")}) {
        auto answer = exchange(post_mcp(notification));
        // Accepted with an empty body, the same bytes for each of them.
        EXPECT_EQ(answer,
                  "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n"
                  "X-Content-Type-Options: nosniff\r\n\r\n")
            << notification;
    }

    auto ping = exchange(post_mcp(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
    EXPECT_TRUE(
        ping.ends_with("\r\nContent-Type: application/json\r\n\r\n{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}"))
        << ping;
    EXPECT_EQ(mcp(json{{"id", "text-id"}, {"jsonrpc", "2.0"}, {"method", "ping"}})["id"], "text-id");
    // An id comes back exactly as sent; a number held only as a float would come back changed, so
    // it is refused with the id null.
    const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    // The first two are the smallest signed and the largest unsigned 64-bit integers. One step
    // beyond either, the parser can hold the number only as a float, and 1e2 is a float from the
    // start though its value is whole. In quotes the large number is plain text and passes.
    for (const auto& [id, kept] : std::vector<std::pair<std::string, bool>>{{"-9223372036854775808", true},
                                                                            {"18446744073709551615", true},
                                                                            {R"("18446744073709551616")", true},
                                                                            {"-9223372036854775809", false},
                                                                            {"18446744073709551616", false},
                                                                            {"1.5", false},
                                                                            {"1e2", false}}) {
        // Puts the id into the message as text, since building it as a JSON value would already
        // lose the digits this test is about.
        auto answer = exchange(post_mcp(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"));
        EXPECT_TRUE(
            answer.ends_with("\r\n\r\n" + (kept ? R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" : invalid)))
            << id << "\n"
            << answer;
    }

    // Outside the system's terminals: no plugin tools, the revision all the same.
    auto init = mcp(json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", json::object()}});
    // Agents learn the revision from the initialize answer and from the tool list, the same value
    // the catalog gives.
    EXPECT_EQ(init["result"]["_meta"], (json{{"quillmark/revision", m_gateway->revision()}}));
    auto list = mcp(json{{"id", 2}, {"jsonrpc", "2.0"}, {"method", "tools/list"}});
    EXPECT_EQ(list["result"],
              (json{{"_meta", {{"quillmark/revision", m_gateway->revision()}}}, {"tools", json::array()}}));
    // An unknown method is an error inside a 200 answer, since mcp expects that status, and it
    // keeps the request's id.
    EXPECT_EQ(mcp(json{{"id", 3}, {"jsonrpc", "2.0"}, {"method", "completion/complete"}}),
              (json{{"error", {{"code", -32601}, {"message", "Method not found: completion/complete"}}},
                    {"id", 3},
                    {"jsonrpc", "2.0"}}));
    // The built-in tools' names reach no tool on this platform.
    auto builtin = mcp(json{{"id", 4},
                            {"jsonrpc", "2.0"},
                            {"method", "tools/call"},
                            {"params", {{"name", "quillmark_list_files"}, {"arguments", json::object()}}}});
    // An unknown tool counts as wrong parameters, not as an unknown method, because tools/call
    // itself exists.
    EXPECT_EQ(builtin["error"]["code"], -32602);
}

TEST_F(Gateway, RefusesTheConnectionBeyondTheLimitAtOnce) {
    // Connections that send nothing: each takes a slot while its thread waits for a head, until
    // its descriptor is closed.
    std::vector<files::Fd> held;
    for (unsigned i = 0; i < plugins::gateway::MAX_CONNECTIONS; ++i)
        held.push_back(raw_socket::connect_loopback(m_port));
    // Connecting succeeds before the gateway has accepted, so the test must wait until all slots
    // are really taken; otherwise the next request might still find one free.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_gateway->active.load() < plugins::gateway::MAX_CONNECTIONS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_gateway->active.load(), plugins::gateway::MAX_CONNECTIONS);

    auto start = std::chrono::steady_clock::now();
    auto refused = exchange("GET /catalog HTTP/1.1\r\nHost: " + m_host + "\r\n" + bearer() + "\r\n");
    EXPECT_EQ(refused,
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n\r\n");
    // Far below the read deadline of about ten seconds, so the answer cannot come from a held
    // connection running out of time and freeing its slot.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    held.pop_back();  // one ends: its thread answers 400 and gives its slot back
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Closing is noticed on the gateway's thread, so the slot comes back a little later. Asking at
    // once could still meet the 503.
    while (m_gateway->active.load() >= plugins::gateway::MAX_CONNECTIONS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto served = exchange("GET /catalog HTTP/1.1\r\nHost: " + m_host + "\r\n" + bearer() + "\r\n");
    EXPECT_EQ(raw_socket::status_line(served), "HTTP/1.1 200 OK");
}

// Threads stay for the next connection once theirs ends: many agents calling at once each get
// their own answer, and idle threads hold no slot, so the limit applies again in full.
TEST_F(Gateway, ServesBurstsOnReusedThreadsWithinTheLimit) {
    // 16 agents with 20 pings each make 320 answers, and one lost or mixed up lowers the count.
    EXPECT_EQ(pings_answered(16, 20), 16 * 20);
    // Read without waiting, which holds only if a connection gives its slot back before its client
    // sees the end of the answer.
    EXPECT_EQ(m_gateway->active.load(), 0u);

    // The second round runs when threads from the first are already idle. If those still counted,
    // it could not fill up to the same limit.
    for (int round = 0; round < 2; ++round) {
        std::vector<files::Fd> held;
        for (unsigned i = 0; i < plugins::gateway::MAX_CONNECTIONS; ++i)
            held.push_back(raw_socket::connect_loopback(m_port));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_gateway->active.load() < plugins::gateway::MAX_CONNECTIONS &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // With all slots held again, one more connection is refused, as on a fresh gateway.
        EXPECT_EQ(
            raw_socket::status_line(exchange("GET /catalog HTTP/1.1\r\nHost: " + m_host + "\r\n" + bearer() + "\r\n")),
            "HTTP/1.1 503 Service Unavailable")
            << "round " << round;
        held.clear();  // every one ends: its thread answers 400 and waits for the next connection
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for all slots to come back before the next round, which otherwise would start with
        // some still taken.
        while (m_gateway->active.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(m_gateway->active.load(), 0u) << "round " << round;
    }
}

// Another account's connections are closed at accept: however many it trickles, none takes a slot
// and every ping of the owner is answered.
TEST_F(Gateway, AnotherUsersConnectionsTakeNoSlot) {
    // Needs a peer under another account, which not every machine can provide; the helper gives
    // the reason for skipping, or an empty text.
    if (auto reason = foreign_peer::unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    auto stranger = foreign_peer::trickle(m_port, 70);
    // The pings mean something only once the other account's connections are open, so the test
    // stops if they are not.
    ASSERT_EQ(stranger.child.line, "open");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // 8 agents with 10 pings each: all 80 must be answered while the other account keeps its
    // connections going.
    EXPECT_EQ(pings_answered(8, 10), 80);
}

// A trickling client and a silent one are cut at the read deadline; others are served meanwhile.
TEST_F(Gateway, SlowClientsAreCutAtTheDeadline) {
    // Set by the main thread and read by the trickling one, hence atomic.
    std::atomic<bool> stop = false;
    std::string trickle_answer, silent_answer;
    auto trickling = raw_socket::connect_loopback(m_port);
    auto silent = raw_socket::connect_loopback(m_port);
    auto start = std::chrono::steady_clock::now();
    std::thread trickle([&] {
        // The head is 131 characters long and never gets its blank line. At one character each 500
        // ms it would take over a minute, far beyond the deadline.
        std::string head = "GET /catalog HTTP/1.1\r\nX-Long: " + std::string(100, 'a');
        for (char c : head) {
            // Ends when sending fails because the gateway has closed the connection, or when the
            // test asks it to.
            if (stop || !raw_socket::send_all(trickling.get(), std::string_view(&c, 1))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Reads on its own thread, so both slow clients are watched at once. Its answer may be looked
    // at only after the join.
    std::thread read_silent([&] { silent_answer = raw_socket::read_all(silent.get()); });
    // Lets both slow connections be taken up first, so that the pings really run beside them.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mcp(json{{"id", i}, {"jsonrpc", "2.0"}, {"method", "ping"}})["result"], json::object());
    // Blocks until the gateway cuts the trickling client, and so measures the deadline.
    trickle_answer = raw_socket::read_all(trickling.get());
    auto took = std::chrono::steady_clock::now() - start;
    // Must come before the join; otherwise a sender that has not yet noticed the closed connection
    // would go on with its slow loop.
    stop = true;
    trickle.join();
    read_silent.join();
    EXPECT_EQ(raw_socket::status_line(trickle_answer), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(raw_socket::status_line(silent_answer), "HTTP/1.1 400 Bad Request");
    // The lower bound shows that a slow client gets its time, the upper one that the deadline
    // covers the whole head: with a new wait for each byte, one every 500 ms would put it off
    // again and again.
    EXPECT_GE(took, std::chrono::milliseconds(9'500));
    EXPECT_LT(took, std::chrono::milliseconds(12'000));
}

}  // namespace

namespace {

// Takes the digits after the last colon, as SetUp does for the fixture.
std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is fully
    // written before a gateway reads it.
    std::ofstream(path) << text;
}

TEST(GatewayStart, ReusesTheRememberedPortWithANewSecret) {
    testing_shell::TempDir dir;
    // Filled by the probe on the next line, which closes at the end of its block. The port is then
    // known to have been free and can be taken again.
    std::uint16_t free_port = 0;
    { auto probe = raw_socket::listen_loopback(free_port); }
    const std::string old_secret(32, 'a');
    // The remembered URL has a plus sign before the port, and the number must still be understood.
    // The old secret is there to show that it is not taken over with the port.
    write_file(dir.path() / "gateway.json", R"({"pid":1,"secret":")" + old_secret + R"(","url":"http://127.0.0.1:+)" +
                                                std::to_string(free_port) + "\"}");
    auto gateway = plugins::gateway::ensure(app::AppHandle{}, dir.path());
    ASSERT_TRUE(gateway) << gateway.error();
    EXPECT_EQ(port_of((*gateway)->url), free_port);
    EXPECT_NE((*gateway)->secret, old_secret);
}

TEST(GatewayStart, TakesAnotherPortWhenTheRememberedOneIsBusy) {
    testing_shell::TempDir dir;
    std::uint16_t busy = 0;
    // Keeps listening until the test ends, so the remembered port stays taken during the start.
    auto holder = raw_socket::listen_loopback(busy);
    // The URL alone is enough for a remembered port; pid and secret may be missing.
    write_file(dir.path() / "gateway.json", R"({"url":"http://127.0.0.1:)" + std::to_string(busy) + "\"}");
    auto gateway = plugins::gateway::ensure(app::AppHandle{}, dir.path());
    ASSERT_TRUE(gateway) << gateway.error();
    EXPECT_NE(port_of((*gateway)->url), busy);
    std::ifstream in(dir.path() / "gateway.json");
    // Bridges find the gateway through this file, so it must be rewritten when the port changes.
    EXPECT_EQ(json::parse(in)["url"], (*gateway)->url) << "the file names the new port";
}

// A file that names no port ("url" a number here) lets the system choose; two callers racing the
// first start get one gateway.
TEST(GatewayStart, TwoCallersRaceToOneGateway) {
    testing_shell::TempDir dir;
    write_file(dir.path() / "gateway.json", R"({"url":4567})");
    // Each thread writes its own variable, and both are read after the joins, so no lock is
    // needed.
    std::shared_ptr<plugins::gateway::Gateway> a, b;
    std::thread first([&] { a = *plugins::gateway::ensure(app::AppHandle{}, dir.path()); });
    std::thread second([&] { b = *plugins::gateway::ensure(app::AppHandle{}, dir.path()); });
    first.join();
    second.join();
    ASSERT_TRUE(a);
    // Compares the pointers: both callers hold the same object, not two gateways that happen to
    // look alike.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->secret, b->secret);
    // No temporary file may stay behind beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "gateway.tmp"));
}

TEST(GatewayStart, FailsWhenTheFileCannotBeWrittenAndTriesAgainLater) {
    testing_shell::TempDir dir;
    // A plain file with the folder's name makes it impossible to create the discovery file below
    // it.
    write_file(dir.path() / "plugins", "a file where the folder should be");
    auto failed = plugins::gateway::ensure(app::AppHandle{}, dir.path() / "plugins");
    ASSERT_FALSE(failed);
    // A failed start must leave nothing registered; otherwise later calls would be given a gateway
    // that no bridge can find.
    EXPECT_EQ(plugins::gateway::running(), nullptr);
    std::filesystem::remove(dir.path() / "plugins");
    // With the obstacle gone the same call succeeds, so the earlier failure is not remembered.
    auto started = plugins::gateway::ensure(app::AppHandle{}, dir.path() / "plugins");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(plugins::gateway::running(), *started);
}

}  // namespace

}  // namespace plugins_gateway_test
