#pragma once
// The sign-in's loopback redirect listener (RFC 8252): a TCP listener on 127.0.0.1 that waits for
// the browser to come back from the authorization page with the state and the code, and answers
// it with a small page. Each connection is read on a thread of its own (at most 8 at once), so a
// silent client cannot stall the wait; the waiting thread does all accepting and answering. A
// connection from another account on the machine is closed at once, unread.
//
// Handling of one request, in order: a path not beginning with "/callback?" gets an empty 404; a
// missing or wrong state the "expired" page; an "error" ends the wait; a "code" ends it with the
// connection left open for the final page; anything else the "incomplete" page. All but the last
// two keep the wait going.

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "plugins/sign_in/http.hpp"
#include "support/fd.hpp"
#include "support/result.hpp"

namespace plugins::callback {

struct Listener {
    ::files::Fd socket;        // non-blocking
    std::string redirect_uri;  // "http://127.0.0.1:{port}/callback"
};

// A listener on a port the system picks, or the system's message.
Result<Listener> listen();

struct Redirect {
    std::string code;
    ::files::Fd stream;  // the browser's connection, not answered yet

    // Answers the browser with the page ("200 OK") and closes the connection.
    void finish(std::string_view message);
};

struct Limits {
    std::chrono::milliseconds wait{std::chrono::seconds(300)};
    int read_deadline_ms = http::READ_DEADLINE_MS;  // per connection
};

// Waits for the redirect that carries `state`; "Sign-in was cancelled." once `cancelled` is set.
Result<Redirect> wait(const Listener& listener, std::string_view state, std::string_view plugin_name,
                      const std::atomic<bool>& cancelled, Limits limits = {});

// Writes the answer page with the message as HTML text; write failures are ignored.
void page(int fd, std::string_view status, std::string_view message);

// The query's pairs, "+" as a space then "%XX" decoded, invalid UTF-8 replaced; a later name wins.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace plugins::callback

namespace plugins {

// Opens the URL in the user's browser through "xdg-open", started directly with the URL as its only
// argument; "Could not open the browser: {}" when it cannot start.
Result<void> open_in_browser(std::string_view url);

}  // namespace plugins
