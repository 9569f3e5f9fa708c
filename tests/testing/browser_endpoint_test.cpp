// The frame endpoint through real loopback sockets: the wire rules, the token registry, the frame
// cache behind it and the relay to the page, in this process with a recording shell.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "foreign_peer.hpp"
#include "main_loop.hpp"
#include "raw_socket.hpp"
#include "recording_shell.hpp"
#include "support/encoding.hpp"
#include "support/pty.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"
#include "testing/frames.hpp"
#include "testing/relay.hpp"
#include "testing/test_browser.hpp"

namespace testing_browser_endpoint_test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Builds bytes that only look like a JPEG: the start marker FF D8, filler, and the end marker FF
// D9. The size must be at least 2, since size - 2 would wrap below that. From 4 bytes on, the two
// markers do not overlap.
std::string jpeg(std::size_t size, char fill = 'x') {
    std::string bytes(size, fill);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    bytes[size - 2] = char(0xFF);
    bytes[size - 1] = char(0xD9);
    return bytes;
}

// Applies a JSON merge patch to a copy: keys in the patch replace those of the base, and a null
// value would remove the key. The caller's object stays as it was.
json with(json base, const json& patch) {
    base.merge_patch(patch);
    return base;
}

// The smallest frame metadata the tests use. It carries no picture: that follows in a binary body
// or is added as a Base64 "image" key.
json frame_meta(const std::string& page) {
    return {{"type", "frame"}, {"pageId", page}, {"timestamp", 1}, {"width", 800}, {"height", 600}};
}

// Frames a binary body as a 4-byte big-endian metadata length, the metadata, then the picture. A
// metadata size of 300 (0x12C) is written as 00 00 01 2C.
std::string binary_body(const std::string& metadata, const std::string& picture) {
    std::string body(4, '\0');
    std::uint32_t n = std::uint32_t(metadata.size());
    for (int i = 0; i < 4; ++i) body[std::size_t(i)] = char((n >> (24 - 8 * i)) & 0xFF);
    return body + metadata + picture;
}

// An empty token leaves the Authorization header out altogether. Text in extra lands after
// Content-Length and must bring its own line ends, because the next line end closes the head.
std::string request(const std::string& token, const std::string& body, const std::string& extra = "") {
    std::string head = "POST /frame HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n";
    return head + body;
}

// The whole answer of one raw request.
std::string send_raw(int port, const std::string& bytes) {
    files::Fd fd = raw_socket::connect_loopback(std::uint16_t(port));
    // This text equals neither OK nor BAD, so a failed connection fails whichever answer a test
    // expects.
    if (!fd) return "connect failed";
    raw_socket::send_all(fd.get(), bytes);
    return raw_socket::read_all(fd.get());
}

// Answers are compared byte for byte, so an added header or a changed order of headers fails the
// tests too.
const std::string OK = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string BAD = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Runs the endpoint in this process with terminal "A" already registered. Requests go over real
// sockets, while the resulting page events are collected in the recording shell and read back
// through events().
class FrameEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        // The main loop and the temporary folders have to be in place before the first open(),
        // because configuring a terminal uses them.
        runtime::init_main();
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::unsetenv("NODE_OPTIONS");
        token_a = open("A");
        std::string endpoint = *env_of["A"].get("QUILLMARK_TEST_ENDPOINT");
        // Cuts off the scheme and host. What is left looks like "4567/frame", and stoi stops at
        // the slash and gives 4567.
        port = std::stoi(endpoint.substr(std::string("http://127.0.0.1:").size()));
    }

    // Registers a terminal for observation and returns its token. Calling it again with the same
    // id stands for a reopened terminal: the new token takes the place of the old one, and env_of
    // keeps the latest environment.
    std::string open(const std::string& id) {
        pseudo_terminal::Environment env;
        auto configured = test_browser::configure(app::AppHandle{&shell}, id, env);
        EXPECT_TRUE(configured) << configured.error();
        env_of[id] = env;
        return *env.get("QUILLMARK_TEST_TOKEN");
    }

    // Runs the main loop for 50 ms so that relayed events can reach the shell, then returns the
    // ones for this terminal. The shell's record is not cleared, so the result grows from call to
    // call: three events first, then four after one more post.
    std::vector<json> events(const std::string& id) {
        testing_shell::pump_for(50ms);
        std::vector<json> out;
        for (const auto& e : shell.emitted)
            if (e.event == "test-browser-" + id) out.push_back(json::parse(e.payload));
        return out;
    }

    std::string post(const std::string& token, const std::string& body, const std::string& extra = "") {
        return send_raw(port, request(token, body, extra));
    }

    testing_shell::TempDir home;
    // The app handle passed to configure points at this object, and events() reads its record.
    testing_shell::RecordingShell shell;
    std::map<std::string, pseudo_terminal::Environment> env_of;
    std::string token_a;
    // Taken from the endpoint of terminal A and used for the posts of every terminal in a test.
    int port = 0;
};

// Sends one bad request after another and expects the same plain 400 for each, with nothing stored
// and no event sent. Most rows differ from a valid request in one point, so that point must be the
// reason for the refusal.
TEST_F(FrameEndpoint, RefusalsAnswer400AndReachNothing) {
    std::string meta = frame_meta("p").dump();
    std::string good = binary_body(meta, jpeg(100));
    // Fills the head to exactly 8,192 bytes. The head without its final blank line ends at the
    // found offset; 9 more bytes go to that ending (4), to "X: " (3) and to the line end of the
    // added header (2). The refused row adds one more "h" and so reaches 8,193.
    std::string long_value(8192 - request(token_a, good).find("\r\n\r\n") - 9, 'h');
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Some rows rely on numbers in the bytes: 80 01 is a metadata length of 32,769, and 40 is a
    // length of 64 with only two bytes after it. The row with a length of 2,000,001 sends a short
    // body, so the declared length alone has to be refused.
    const Row rows[] = {
        {"no authorization", request("", good)},
        {"lower-case scheme word", "POST /frame HTTP/1.1\r\nAuthorization: bearer " + token_a +
                                       "\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good},
        {"made-up token", request("00000000-0000-4000-8000-000000000000", good)},
        {"origin, even empty", request(token_a, good, "Origin:\r\n")},
        {"chunked", request(token_a, good, "Transfer-Encoding: chunked\r\n")},
        {"length 0", "POST /frame HTTP/1.1\r\nAuthorization: Bearer " + token_a + "\r\nContent-Length: 0\r\n\r\n"},
        {"length 2,000,001",
         "POST /frame HTTP/1.1\r\nAuthorization: Bearer " + token_a + "\r\nContent-Length: 2000001\r\n\r\n" + good},
        {"length twice, agreeing", request(token_a, good, "Content-Length: " + std::to_string(good.size()) + "\r\n")},
        {"head of 8,193 bytes", request(token_a, good, "X: " + long_value + "h\r\n")},
        {"HTTP/1.0", "POST /frame HTTP/1.0\r\nAuthorization: Bearer " + token_a +
                         "\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good},
        {"lower-case method", "post /frame HTTP/1.1\r\nAuthorization: Bearer " + token_a +
                                  "\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good},
        {"query", "POST /frame?x=1 HTTP/1.1\r\nAuthorization: Bearer " + token_a +
                      "\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good},
        {"header without colon", request(token_a, good, "Broken\r\n")},
        {"JPEG of 1,350,001 bytes", request(token_a, binary_body(meta, jpeg(1'350'001)))},
        {"unterminated JPEG", request(token_a, binary_body(meta, jpeg(100).substr(0, 99) + "x"))},
        {"client imageId", request(token_a, binary_body(with(frame_meta("p"), {{"imageId", "x"}}).dump(), jpeg(100)))},
        {"width 16,385", request(token_a, binary_body(with(frame_meta("p"), {{"width", 16385}}).dump(), jpeg(100)))},
        {"no width",
         request(token_a, binary_body(R"({"type":"frame","pageId":"p","timestamp":1,"height":5})", jpeg(100)))},
        {"unknown browser",
         request(token_a, binary_body(with(frame_meta("p"), {{"browserName", "edge"}}).dump(), jpeg(100)))},
        {"metadata length 0", request(token_a, std::string("\0\0\0\0", 4) + jpeg(10))},
        {"metadata length 32,769", request(token_a, std::string("\0\0\x80\x01", 4) + jpeg(10))},
        {"body shorter than its metadata", request(token_a, std::string("\0\0\0\x40", 4) + "{}")},
        {"duplicate key", request(token_a, R"({"type":"closed","pageId":"p","pageId":"q","timestamp":1})")},
        {"text after JSON", request(token_a, R"({"type":"closed","pageId":"p","timestamp":1} x)")},
        {"closed with image", request(token_a, R"({"type":"closed","pageId":"p","timestamp":1,"image":"AA=="})")},
        {"base64 with a line break", request(token_a, with(frame_meta("p"), {{"image", "/9j/\n2Q=="}}).dump())},
        {"url-safe base64", request(token_a, with(frame_meta("p"), {{"image", "_9j-2Q=="}}).dump())},
        {"activity started after it ended",
         request(token_a, R"({"type":"activity","pageId":"p","timestamp":1,"activityId":"a","startedAt":2,)"
                          R"("label":"Click · Save","status":"running"})")},
        {"negative timestamp", request(token_a, R"({"type":"closed","pageId":"p","timestamp":-1})")},
        {"page id of 129 bytes",
         request(token_a, json{{"type", "closed"}, {"pageId", std::string(129, 'p')}, {"timestamp", 1}}.dump())},
    };
    for (const Row& row : rows) EXPECT_EQ(send_raw(port, row.bytes), BAD) << row.name;
    // The count is for the whole cache, not for one terminal, so zero shows that no row got as far
    // as storing its picture.
    EXPECT_EQ(test_browser::frames::usage().first, 0u);
    EXPECT_TRUE(events("A").empty());
    // The same head at exactly 8,192 bytes is read.
    EXPECT_EQ(send_raw(port, request(token_a, good, "X: " + long_value + "\r\n")), OK);
}

TEST_F(FrameEndpoint, AcceptedFormsReachThePage) {
    std::string picture = jpeg(2000);
    // The "extra" key is unknown to the endpoint. It must not cause a refusal, but it must not
    // reach the page either.
    json activity = {{"type", "activity"}, {"pageId", "p"},           {"timestamp", 9},          {"activityId", "a"},
                     {"startedAt", 9},     {"label", "Click · Save"}, {"status", "interrupted"}, {"extra", {1, 2}}};
    EXPECT_EQ(post(token_a, binary_body(frame_meta("p").dump(), picture)), OK);
    // Line breaks after the JSON are accepted, while other text after it is refused, as the "text
    // after JSON" row shows.
    EXPECT_EQ(post(token_a, activity.dump() + "\n\n"), OK);
    // Of two Authorization headers the last counts; the header name's case does not matter.
    std::string closed = R"({"type":"closed","pageId":"q","timestamp":1 })";
    EXPECT_EQ(send_raw(port, "POST /frame HTTP/1.1\r\nAuthorization: Bearer nope\r\nauthorization: Bearer " + token_a +
                                 "\r\nContent-Length: " + std::to_string(closed.size()) + "\r\n\r\n" + closed),
              OK);
    // None of the three posts was followed by a run of the main loop, so this call delivers them
    // together and in the order they were sent.
    auto seen = events("A");
    ASSERT_EQ(seen.size(), 3u);
    // The page gets an id instead of the picture itself, and fetches the bytes with that id.
    EXPECT_EQ(seen[0]["image"], nullptr);
    std::string id = seen[0]["imageId"];
    // The query after the id plays no part in finding the frame.
    auto served = test_browser::frames::response("GET", "test-frame://localhost/" + id + "?t=1");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, picture);
    EXPECT_EQ(seen[1]["status"], "interrupted");
    EXPECT_FALSE(seen[1].contains("extra"));
    EXPECT_EQ(seen[2]["type"], "closed");

    // The JSON form: the Base64 picture is stored and taken out of the event.
    std::string small = jpeg(4);
    EXPECT_EQ(post(token_a, with(frame_meta("r"), {{"image", base64::encode(small)}}).dump()), OK);
    auto more = events("A");
    // The three earlier events are still in the record, so the new one is at index 3.
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(more[3]["image"], nullptr);
    EXPECT_EQ(
        test_browser::frames::response("GET", "test-frame://localhost/" + more[3]["imageId"].get<std::string>()).body,
        small);
}

// Shows that the token alone decides which terminal a frame belongs to, and that the token stops
// working when its terminal is reopened or released.
TEST_F(FrameEndpoint, TokensBelongToOneLiveTerminal) {
    std::string token_b = open("B");
    std::string frame = binary_body(frame_meta("shared").dump(), jpeg(50));
    // B posting A's page id, even naming A in a header, stays B's.
    EXPECT_EQ(post(token_a, frame), OK);
    EXPECT_EQ(post(token_b, frame, "X-Quillmark-Terminal: A\r\n"), OK);
    auto a = events("A");
    auto b = events("B");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Both frames name the page "shared", yet they are stored apart, since a page is told apart by
    // its terminal as well as its id.
    EXPECT_NE(a[0]["imageId"], b[0]["imageId"]);
    EXPECT_EQ(test_browser::frames::usage().first, 2u);

    // Reopened under its id: the old token stops working, the new one works.
    std::string reopened = open("A");
    // Reopening has to give a new token, or a process left over from the earlier terminal could
    // still post as the new one.
    EXPECT_NE(reopened, token_a);
    EXPECT_EQ(post(token_a, frame), BAD);
    EXPECT_EQ(post(reopened, frame), OK);
    // Ended (exited or killed): its token is refused.
    test_browser::release("B");
    EXPECT_EQ(post(token_b, frame), BAD);
    // Still only the frame from before the release.
    EXPECT_EQ(events("B").size(), 1u);
}

// Four clients send their head one byte at a time and never finish it. At 200 ms a byte, the 82
// bytes would take more than 16 seconds, so an answer within 4 seconds must come from a time limit
// on the whole request and not on each read.
TEST_F(FrameEndpoint, TricklingClientsAreCutAtTheDeadline) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> tricklers;
    std::atomic<int> cut{0};
    for (int i = 0; i < 4; ++i)
        tricklers.emplace_back([&] {
            files::Fd fd = raw_socket::connect_loopback(std::uint16_t(port));
            std::string head = "POST /frame HTTP/1.1\r\nAuthorization: Bearer " + token_a + "\r\n";
            for (char c : head) {
                // Sending fails once the server has closed the connection, and then there is no
                // point in going on.
                if (!raw_socket::send_all(fd.get(), std::string_view(&c, 1))) break;
                std::this_thread::sleep_for(200ms);
            }
            if (raw_socket::read_all(fd.get()) == BAD) ++cut;
        });
    // Gives all four clients time to connect and occupy a worker before the ordinary post is sent.
    std::this_thread::sleep_for(300ms);
    // Every worker is held now; this post waits for the first one to be cut free.
    EXPECT_EQ(post(token_a, R"({"type":"closed","pageId":"p","timestamp":1})"), OK);
    // Measured from before the clients started, so it includes the pause above and the wait for a
    // free worker.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    for (auto& t : tricklers) t.join();
    // Read only after the joins, when every client has recorded its answer.
    EXPECT_EQ(cut, 4);
}

// Another account's trickling connections are closed as they are accepted: the four workers stay
// free, and every frame is taken within the preload's one second.
TEST_F(FrameEndpoint, AnotherUsersConnectionsHoldNoWorker) {
    // The helper may be unable to act as another user here. The test is then skipped with its
    // reason and not counted as passed.
    if (auto reason = foreign_peer::unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    auto stranger = foreign_peer::trickle(std::uint16_t(port), 70);
    // Without open connections from the other user the rest would pass without showing anything.
    ASSERT_EQ(stranger.child.line, "open");
    std::this_thread::sleep_for(300ms);
    std::vector<std::thread> posts;
    std::atomic<int> taken{0};
    // The index is captured by value, since the loop changes it while the threads run. It gives
    // each post a page of its own.
    for (int i = 0; i < 4; ++i)
        posts.emplace_back([&, i] {
            files::Fd fd = raw_socket::connect_loopback(std::uint16_t(port));
            raw_socket::send_all(fd.get(),
                                 request(token_a, binary_body(frame_meta("p" + std::to_string(i)).dump(), jpeg(2000))));
            // The read gives up after one second, so a late answer counts as not taken.
            if (raw_socket::read_all(fd.get(), 1s) == OK) ++taken;
        });
    for (auto& t : posts) t.join();
    EXPECT_EQ(taken, 4);
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Returns the highest resident memory this process has had, in KiB, from the Linux process status.
// For "VmHWM: 51200 kB" the text after the first 6 characters is read, and stol skips the blanks
// and stops before the unit, giving 51200. Without such a line the result is 0.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

// Posts 2,000 pictures of 1,000,000 bytes from eight threads for two terminals, then checks that
// every post was accepted while the cache, the event queues and the memory use stayed within their
// limits.
TEST_F(FrameEndpoint, FloodKeepsTheCacheAndQueuesBounded) {
    std::string token_b = open("B");
    EXPECT_EQ(post(token_a, binary_body(frame_meta("first").dump(), jpeg(1000))), OK);
    auto first = events("A");
    ASSERT_EQ(first.size(), 1u);
    std::string first_id = first[0]["imageId"];
    // The first frame's event has been read. Dropping it keeps it out of the queue counts at the
    // end.
    shell.emitted.clear();

    // The peak never goes down, so it is read just before the flood and only the growth is judged.
    long before = peak_rss_kib();
    // The main loop is not run meanwhile: the relay must hold its queues by its own rules.
    std::string picture = jpeg(1'000'000);
    // Shared by the clients: each takes the next number, so every post is sent exactly once,
    // whichever thread sends it.
    std::atomic<int> next{0};
    std::atomic<int> accepted{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = next++; i < 2000; i = next++) {
                const std::string& token = i % 2 ? token_b : token_a;
                // Numbers run through 300 pages. As 300 is even, a page always falls to the same
                // terminal, which leaves 150 pages for each, far more than the 24 events a queue
                // may hold.
                std::string page = "page-" + std::to_string(i % 300);
                if (send_raw(port, request(token, binary_body(frame_meta(page).dump(), picture))) == OK) ++accepted;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(accepted, 2000);
    auto [count, bytes] = test_browser::frames::usage();
    EXPECT_LE(count, 128u);
    // With pictures this large the byte limit is reached first: 32 MiB is 33,554,432 bytes and
    // holds 33 of them, well under 128.
    EXPECT_LE(bytes, 32u * 1024 * 1024);
    // The address sanitizer keeps freed blocks in its quarantine, so the peak says nothing there.
    if (!SANITIZED) {
        // Both sides are in KiB, so the growth may be at most 128 MiB for about 2 GB of posted
        // pictures.
        EXPECT_LE(peak_rss_kib() - before, 128 * 1024);
    }
    // The first frame has been pushed out, so it can be neither served nor frozen any more.
    EXPECT_EQ(test_browser::frames::response("GET", "test-frame://localhost/" + first_id).status, 404);
    EXPECT_FALSE(test_browser::frames::test_browser_freeze(first_id));

    for (const std::string id : {"A", "B"}) {
        auto seen = events(id);
        EXPECT_LE(seen.size(), 24u) << id;
        std::set<std::string> pages;
        // The insert reports false for a page already seen, which would mean that an older frame
        // was queued beside its newer one.
        for (const auto& e : seen) EXPECT_TRUE(pages.insert(e["pageId"]).second) << "two frames of one page";
    }
}

// Calls the cache directly, without the endpoint: what it refuses, how ids are reused, how
// freezing works and when a frame is dropped.
TEST(FrameCache, StoresServesAndFreezes) {
    using namespace test_browser::frames;
    // Nothing stored yet: every request is missing.
    auto none = response("GET", "test-frame://localhost/00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(none.status, 404);

    // Three refusals: a single byte, a picture one byte over the limit, and one whose end marker
    // has lost its last byte.
    EXPECT_FALSE(store("s", "p", jpeg(2).substr(0, 1)));
    EXPECT_FALSE(store("s", "p", jpeg(1'350'001)));
    EXPECT_FALSE(store("s", "p", jpeg(10).substr(0, 9)));
    auto id = store("s", "p", jpeg(10, 'a'));
    ASSERT_TRUE(id);
    EXPECT_EQ(store("s", "p", jpeg(10, 'b')), id);  // same page: same id, one frame
    EXPECT_NE(store("t", "p", jpeg(10, 'c')), id);  // same page id from another terminal
    EXPECT_EQ(usage().first, 2u);

    // Freezing keeps the present picture under a new id. The store that follows replaces only the
    // live frame, so the frozen id still serves the "b" picture while the live id serves "d".
    auto frozen = test_browser_freeze(*id);
    ASSERT_TRUE(frozen);
    (void)store("s", "p", jpeg(10, 'd'));
    EXPECT_EQ(response("GET", "test-frame://localhost/" + *frozen + "?t=5").body, jpeg(10, 'b'));
    EXPECT_EQ(response("GET", "test-frame://localhost/" + *id).body, jpeg(10, 'd'));
    auto refrozen = test_browser_freeze(*frozen);
    ASSERT_TRUE(refrozen);
    // A frozen frame can be frozen again, and that copy gets its own id too.
    EXPECT_NE(*refrozen, *frozen);

    std::string upper = *id;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::pair<std::string, std::string> missing[] = {
        {"GET", "test-frame://localhost/" + upper},
        {"POST", "test-frame://localhost/" + *id},
        {"GET", "test-frame://localhost/not-a-uuid"},
    };
    auto served = response("GET", "test-frame://localhost/" + *id);
    for (const auto& [method, address] : missing) {
        auto answer = response(method, address);
        EXPECT_EQ(answer.status, 404) << method << " " << address;
        EXPECT_TRUE(answer.body.empty());
        // A missing frame carries the same headers as a served one, so only the status and the
        // empty body tell them apart.
        EXPECT_EQ(answer.headers, served.headers);
    }
    EXPECT_EQ(served.headers.size(), 3u);

    // 129 pages later the first page is gone.
    for (int i = 0; i < 129; ++i) (void)store("s", "page-" + std::to_string(i), jpeg(10));
    EXPECT_EQ(response("GET", "test-frame://localhost/" + *id).status, 404);
    // Freezing a dropped frame fails with a message instead of making an empty copy.
    EXPECT_EQ(test_browser_freeze(*id).error(), "Browser frame is no longer available");
}

// Sets only the three fields that the queue test looks at. The others keep their defaults.
test_browser::BrowserEvent event(const char* type, const char* page, std::uint64_t timestamp) {
    test_browser::BrowserEvent e;
    e.type = type;
    e.page_id = page;
    e.timestamp = timestamp;
    return e;
}

TEST(RelayQueue, CoalescesAndCaps) {
    test_browser::relay::Queue queue;
    // Activities are not merged, even for one page. Of the 30 pushed, the oldest six (0 to 5) are
    // dropped, leaving 24 that run from 6 to 29.
    for (int i = 0; i < 30; ++i) queue.push(event("activity", "p", std::uint64_t(i)));
    ASSERT_EQ(queue.events.size(), 24u);
    EXPECT_EQ(queue.events.front().timestamp, 6u);
    EXPECT_EQ(queue.events.back().timestamp, 29u);

    // A newer frame removes the older one of its page and goes to the end: after the third push
    // the queue holds q at 2 and p at 3. The "closed" of q is added behind them, and the frame of
    // q at 5 is discarded because its page has already closed.
    test_browser::relay::Queue frames;
    frames.push(event("frame", "p", 1));
    frames.push(event("frame", "q", 2));
    frames.push(event("frame", "p", 3));
    frames.push(event("closed", "q", 4));
    frames.push(event("frame", "q", 5));  // behind its page's "closed"
    ASSERT_EQ(frames.events.size(), 3u);
    EXPECT_EQ(frames.events[0].timestamp, 2u);
    EXPECT_EQ(frames.events[1].timestamp, 3u);
    EXPECT_EQ(frames.events[2].type, "closed");
}

}  // namespace

}  // namespace testing_browser_endpoint_test
