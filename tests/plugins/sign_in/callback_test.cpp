// The sign-in's loopback redirect listener driven with raw sockets: every kind of request, the
// reader limit, cancellation and the time limit, and the query decoding.

#include "plugins/sign_in/callback.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "foreign_peer.hpp"
#include "raw_socket.hpp"

namespace plugins_callback_test {

namespace {

using namespace std::chrono_literals;
using plugins::callback::Redirect;

// Plays the browser against the listener that receives the end of a sign-in. A test opens the
// listener, runs the blocking wait on a second thread, and sends requests over raw sockets from
// its own. Requests that don't fit are answered or closed while the wait goes on; a matching state
// with a code, an error answer, the time limit or the cancel flag ends it. On success the
// browser's connection stays open until the caller finishes it with a message. The listener and
// the flag are passed by reference and must outlive the wait.
std::uint16_t port_of(const std::string& redirect_uri) {
    return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(17)));
}

// Sends one GET of `path` and gives the connection.
files::Fd get(std::uint16_t port, const std::string& path) {
    // The descriptor is handed to the caller still open; letting go of it before reading would
    // lose the answer.
    auto fd = raw_socket::connect_loopback(port);
    raw_socket::send_all(fd.get(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return fd;
}

// The start shared by the pages checked below, so a test spells out only the message and its
// closing tag.
const std::string PAGE_HEAD =
    "<!doctype html><meta charset=utf-8><title>Quillmark</title><body "
    "style=\"font:15px system-ui;margin:20vh auto;max-width:36em;text-align:center\"><p>";

std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(Callback, ParsesQueries) {
    // An escaped plus stays a plus while a bare one becomes a space, so "a%2Bb+c" gives "a+b c".
    // Incomplete or non-hex escapes are kept as written, a repeated name keeps its last value, and
    // a byte that isn't UTF-8 becomes U+FFFD, the three bytes EF BF BD.
    const auto q = plugins::callback::parse_query("code=a%2Bb+c&x=%zz%4&empty&=v&dup=1&dup=2&bad=%FF");
    EXPECT_EQ(q.at("code"), "a+b c");
    EXPECT_EQ(q.at("x"), "%zz%4");
    EXPECT_EQ(q.at("empty"), "");
    EXPECT_EQ(q.at(""), "v");
    EXPECT_EQ(q.at("dup"), "2");
    EXPECT_EQ(q.at("bad"), "\xEF\xBF\xBD");
}

TEST(Callback, AnswersEachRequestAndWaitsForTheRightOne) {
    auto listener = plugins::callback::listen().value();
    ASSERT_TRUE(listener.redirect_uri.starts_with("http://127.0.0.1:"));
    ASSERT_TRUE(listener.redirect_uri.ends_with("/callback"));
    const auto port = port_of(listener.redirect_uri);
    std::atomic<bool> cancelled{false};
    // The future is declared after the listener and the flag. A future from std::async blocks in
    // its destructor, so even a failed ASSERT can't destroy either of them while the wait still
    // uses it.
    auto waiting =
        std::async(std::launch::async, [&] { return plugins::callback::wait(listener, "good", "Linear", cancelled); });

    auto favicon = get(port, "/favicon.ico");
    EXPECT_EQ(
        raw_socket::read_all(favicon.get()),
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n");
    EXPECT_EQ(raw_socket::status_line(raw_socket::read_all(get(port, "/callback").get())), "HTTP/1.1 404 Not Found");

    // A wrong state is refused although a code is present, and the wait must survive it: a stale
    // browser tab can't end the current sign-in.
    const auto expired = raw_socket::read_all(get(port, "/callback?code=x&state=old").get());
    EXPECT_EQ(raw_socket::status_line(expired), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(expired.find("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Security-Policy: default-src 'none'; "
                           "style-src 'unsafe-inline'\r\nCache-Control: no-store\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(body_of(expired), PAGE_HEAD + "This sign-in link has expired. Start again from Quillmark.</p>");
    // The state matches but there is no code, so this too is answered without ending the wait.
    const auto incomplete = raw_socket::read_all(get(port, "/callback?state=good").get());
    EXPECT_EQ(body_of(incomplete), PAGE_HEAD + "The sign-in answer was incomplete.</p>");

    auto browser = get(port, "/callback?state=good&code=c%2B1+2");
    auto redirect = waiting.get();
    ASSERT_TRUE(redirect.has_value()) << redirect.error();
    EXPECT_EQ(redirect->code, "c+1 2");
    // Nothing may arrive within 200 ms, neither data nor a close, since either would make poll
    // return 1.
    pollfd p{browser.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "the browser waits for the final page";
    // The message is plain text and gets escaped for the page; quotes are left alone because it
    // stands between tags, not in an attribute.
    redirect->finish("Done <b>now</b> & \"then\"");
    EXPECT_EQ(body_of(raw_socket::read_all(browser.get())),
              PAGE_HEAD + "Done &lt;b&gt;now&lt;/b&gt; &amp; \"then\"</p>");
}

// Another account on the machine could otherwise finish the sign-in with a code of its own.
TEST(Callback, AnotherUsersRequestsAreClosedUnread) {
    if (auto reason = foreign_peer::unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    auto listener = plugins::callback::listen().value();
    const auto port = port_of(listener.redirect_uri);
    std::atomic<bool> cancelled{false};
    auto waiting =
        std::async(std::launch::async, [&] { return plugins::callback::wait(listener, "good", "Linear", cancelled); });
    // The second path carries the right state and a code, so only the identity of the peer can be
    // the reason for the empty answer.
    for (const char* path : {"/favicon.ico", "/callback?state=good&code=theirs"})
        EXPECT_EQ(foreign_peer::exchange(port, "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "")
            << path;
    auto browser = get(port, "/callback?state=good&code=mine");
    auto redirect = waiting.get();
    ASSERT_TRUE(redirect.has_value()) << redirect.error();
    EXPECT_EQ(redirect->code, "mine");
}

TEST(Callback, AnErrorEndsTheWaitWithItsDescription) {
    struct Row {
        const char* query;
        const char* message;
    };
    // A description, if given, replaces the bare error name. In the second row the error also wins
    // over the code sent with it.
    const Row rows[] = {
        {"error=access_denied&state=s", "Linear did not sign you in: access_denied"},
        {"error=access_denied&error_description=No+<thanks>&code=c&state=s", "Linear did not sign you in: No <thanks>"},
    };
    for (const auto& row : rows) {
        auto listener = plugins::callback::listen().value();
        std::atomic<bool> cancelled{false};
        auto waiting =
            std::async(std::launch::async, [&] { return plugins::callback::wait(listener, "s", "Linear", cancelled); });
        auto browser = get(port_of(listener.redirect_uri), std::string("/callback?") + row.query);
        // The page arrives without a call to finish: on an error the wait answers by itself, as
        // there is no redirect to hand out.
        const auto answer = raw_socket::read_all(browser.get());
        auto outcome = waiting.get();
        ASSERT_FALSE(outcome.has_value());
        // The caller gets the raw text with its angle brackets; only the page is escaped.
        EXPECT_EQ(outcome.error(), row.message);
        EXPECT_EQ(raw_socket::status_line(answer), "HTTP/1.1 200 OK");
        EXPECT_NE(answer.find("did not sign you in: "), std::string::npos);
        EXPECT_EQ(answer.find("<thanks>"), std::string::npos) << "escaped";
    }
}

TEST(Callback, SilentClientsNeverStallIt) {
    auto listener = plugins::callback::listen().value();
    const auto port = port_of(listener.redirect_uri);
    std::atomic<bool> cancelled{false};
    // The first limit bounds the whole wait, the second is the read deadline of one connection in
    // milliseconds.
    const plugins::callback::Limits limits{5s, 1500};
    auto waiting = std::async(std::launch::async,
                              [&] { return plugins::callback::wait(listener, "s", "Linear", cancelled, limits); });
    std::vector<files::Fd> silent;
    for (int i = 0; i < 9; ++i) silent.push_back(raw_socket::connect_loopback(port));
    // The ninth finds eight readers busy and is closed at once, unanswered.
    EXPECT_EQ(raw_socket::read_all(silent[8].get(), 1000ms), "");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_socket::read_all(silent[0].get(), 5s), "") << "closed after the read deadline";
    // The bound lies between the 1.5 s read deadline and the 5 s limit of the whole wait, so it
    // shows which of the two closed the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Gives the other silent connections time to reach their deadline too, so that a reader is
    // free for the browser.
    std::this_thread::sleep_for(200ms);
    auto browser = get(port, "/callback?state=s&code=c");
    auto redirect = waiting.get();
    ASSERT_TRUE(redirect.has_value()) << redirect.error();
    EXPECT_EQ(redirect->code, "c");
}

TEST(Callback, EndsOnCancelAndOnTime) {
    auto listener = plugins::callback::listen().value();
    std::atomic<bool> cancelled{false};
    auto waiting = std::async(std::launch::async, [&] {
        return plugins::callback::wait(listener, "s", "Linear", cancelled, {300ms, 1000});
    });
    auto outcome = waiting.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "Signing in to Linear took too long. Try again.");

    // The same listener is used again: running out of time ends the wait but leaves the socket
    // listening.
    waiting =
        std::async(std::launch::async, [&] { return plugins::callback::wait(listener, "s", "Linear", cancelled); });
    // Lets the wait get under way, so that the flag has to interrupt it rather than be seen at its
    // start.
    std::this_thread::sleep_for(150ms);
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancelled = true;
    outcome = waiting.get();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 400ms);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "Sign-in was cancelled.");
}

}  // namespace

}  // namespace plugins_callback_test
