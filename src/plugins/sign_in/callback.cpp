/*
 * Receives the browser's redirect at the end of a sign-in and hands its code to the caller. listen
 * comes first, because the redirect address contains the port it obtained; wait then accepts
 * connections and gives each one it serves to a detached reader thread. The readers put parsed
 * requests into a shared Queue, which the waiting thread empties and answers. A redirect with a
 * code leaves its connection open, so the caller can show the final page through Redirect::finish.
 * open_in_browser is independent of this state.
 */
#include "plugins/sign_in/callback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "plugins/sign_in/sign_in.hpp"
#include "support/child_process.hpp"
#include "support/socket_peer.hpp"
#include "support/utf8.hpp"

namespace plugins::callback {
namespace {

// Bounds how long an idle wait takes to notice a cancellation, the deadline, a queued request or a
// new connection.
constexpr std::chrono::milliseconds POLL_PAUSE{100};
// A connection is refused service while this many readers are busy: eight at most.
constexpr int MAX_READERS = 8;

constexpr std::string_view EXPIRED = "This sign-in link has expired. Start again from Quillmark.";
constexpr std::string_view INCOMPLETE = "The sign-in answer was incomplete.";

std::string system_message(int error) { return std::system_category().message(error); }

// What the reader threads hand to the wait; outlives the wait while readers still run.
struct Queue {
    // Guards requests and receiver_gone; readers is atomic and used without it.
    std::mutex mutex;
    std::deque<std::pair<http::Request, ::files::Fd>> requests;
    bool receiver_gone = false;
    std::atomic<int> readers{0};

    // Drops whatever is queued; later arrivals are closed by their readers.
    void close() {
        // Declared before the lock so that it is destroyed after it: the dropped connections close
        // once the mutex is free.
        std::deque<std::pair<http::Request, ::files::Fd>> dropped;
        std::lock_guard lock(mutex);
        receiver_gone = true;
        dropped.swap(requests);
    }
};

void read_one(const std::shared_ptr<Queue>& queue, ::files::Fd connection, int deadline_ms) {
    const int flags = ::fcntl(connection.get(), F_GETFL);
    // The later answer needs a blocking socket: the send timeout set by http::respond works only
    // there, and send_all gives up on EAGAIN. Reading works in both modes, since it passes
    // MSG_DONTWAIT itself.
    if (flags >= 0) (void)::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK);
    // An unreadable request, or one the wait no longer takes, is closed unanswered.
    if (auto request = http::read_request(connection.get(), deadline_ms)) {
        // Locked only after the read, so a slow client does not hold up the queue.
        std::lock_guard lock(queue->mutex);
        if (!queue->receiver_gone) queue->requests.emplace_back(std::move(*request), std::move(connection));
    }
}

// Meant for element text only: quotes stay as they are, so the result does not belong in an
// attribute value.
std::string escape_html(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string plus(text);
    // Plus signs go first, so that an escaped one survives: "a+b%2Bc" becomes "a b+c".
    for (char& c : plus)
        if (c == '+') c = ' ';
    std::string out;
    for (std::size_t i = 0; i < plus.size(); ++i) {
        // The bound makes sure two characters follow the percent sign. "%41" gives 4 * 16 + 1 =
        // 65, the letter A; a malformed or cut-off escape such as "%zz" or "%4" is kept literally.
        if (plus[i] == '%' && i + 2 < plus.size() && hex_value(plus[i + 1]) >= 0 && hex_value(plus[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(plus[i + 1]) * 16 + hex_value(plus[i + 2]));
            i += 2;
        } else {
            out += plus[i];
        }
    }
    // Repaired only at the end, because one character may span several escapes, as in "%C3%A9".
    return utf8::lossy(out);
}

enum class Outcome { KeepWaiting, Settled };

}  // namespace

Result<Listener> listen() {
    ::files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_message(errno));
    // The zeroed port asks the system for a free one; getsockname below reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd.get(), 128) != 0)
        return fail(system_message(errno));
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(system_message(errno));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // With a blocking socket accept4 would hang in wait, and neither the cancellation nor the
    // deadline would be seen.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_message(errno));
    return Listener{std::move(fd), "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/callback"};
}

void page(int fd, std::string_view status, std::string_view message) {
    std::string document =
        "<!doctype html><meta charset=utf-8><title>Quillmark</title><body "
        "style=\"font:15px system-ui;margin:20vh auto;max-width:36em;text-align:center\"><p>";
    // Escaped because the message can carry the error_description taken from the request.
    document += escape_html(message);
    document += "</p>";
    http::respond(fd, status,
                  {{"Content-Type", "text/html; charset=utf-8"},
                   {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                   {"Cache-Control", "no-store"}},
                  document);
}

void Redirect::finish(std::string_view message) {
    page(stream.get(), "200 OK", message);
    // The stream is spent after this, so finish is to be called once.
    stream.reset();
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = query.find('&', start);
        // Split before decoding, so an escaped separator stays inside its value: "a=1&b=x%3Dy&c"
        // gives a "1", b "x=y" and c an empty value. An empty query gives one pair with an empty
        // name.
        const std::string_view piece = query.substr(start, end == std::string_view::npos ? end : end - start);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            out[decode(piece)] = "";
        else
            out[decode(piece.substr(0, eq))] = decode(piece.substr(eq + 1));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

Result<Redirect> wait(const Listener& listener, std::string_view state, std::string_view plugin_name,
                      const std::atomic<bool>& cancelled, Limits limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.wait;
    auto queue = std::make_shared<Queue>();
    // Runs on each way out of wait, so a reader that finishes late cannot leave a connection in a
    // queue nobody empties.
    struct CloseOnExit {
        Queue& queue;
        ~CloseOnExit() { queue.close(); }
    } close_on_exit{*queue};

    // One queued request; a settled outcome fills `result`.
    std::optional<Result<Redirect>> result;
    auto handle = [&](http::Request& request, ::files::Fd& connection) {
        const std::string_view path = request.path;
        if (path.size() < 10 || !path.starts_with("/callback?")) {
            http::respond(connection.get(), "404 Not Found");
            return;
        }
        // 10 is the length of "/callback?".
        auto query = parse_query(path.substr(10));
        const auto got_state = query.find("state");
        // Checked before error and code, so a redirect from an earlier sign-in cannot end this
        // one.
        if (got_state == query.end() || got_state->second != state) {
            page(connection.get(), "400 Bad Request", EXPIRED);
            return;
        }
        // An error wins over a code in the same query. The browser and the caller get the same
        // message.
        if (const auto error = query.find("error"); error != query.end()) {
            const auto description = query.find("error_description");
            const std::string message = std::string(plugin_name) + " did not sign you in: " +
                                        (description != query.end() ? description->second : error->second);
            page(connection.get(), "200 OK", message);
            result = fail(message);
            return;
        }
        if (const auto code = query.find("code"); code != query.end()) {
            // The connection moves into the result; otherwise it would close when the queue entry
            // is destroyed.
            result = Redirect{code->second, std::move(connection)};
            return;
        }
        // The result stays empty, so the wait goes on.
        page(connection.get(), "400 Bad Request", INCOMPLETE);
    };

    while (true) {
        if (cancelled.load()) return fail(std::string(sign_in::CANCELLED));
        if (std::chrono::steady_clock::now() > deadline)
            return fail("Signing in to " + std::string(plugin_name) + " took too long. Try again.");
        while (true) {
            std::pair<http::Request, ::files::Fd> next;
            {
                // Held only to take one entry, so readers are not blocked while the browser is
                // answered.
                std::lock_guard lock(queue->mutex);
                if (queue->requests.empty()) break;
                next = std::move(queue->requests.front());
                queue->requests.pop_front();
            }
            handle(next.first, next.second);
            if (result) return std::move(*result);
        }
        ::files::Fd connection(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            // Closed unanswered: another account's request, or one beyond the readers.
            if (!socket_peer::same_user(connection.get()) || queue->readers.load() >= MAX_READERS) continue;
            // Only this thread raises the count, so the check above cannot be overtaken. It is
            // raised before the thread starts, because the reader may finish and lower it at once.
            queue->readers.fetch_add(1);
            try {
                // The lambda's copy of the shared pointer keeps the Queue alive for a reader that
                // outlasts wait.
                std::thread(
                    [queue, deadline = limits.read_deadline_ms](::files::Fd fd) {
                        read_one(queue, std::move(fd), deadline);  // the connection is closed on return
                        queue->readers.fetch_sub(1);
                    },
                    std::move(connection))
                    .detach();
            } catch (const std::system_error&) {
                // No thread started to give the place back, so it is done here; the connection
                // closes unread.
                queue->readers.fetch_sub(1);
            }
            // Skips the pause, so a burst of connections is accepted without delay.
            continue;
        }
        // These three mean only that nothing could be accepted just now; another error ends the
        // wait.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail(system_message(errno));
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

}  // namespace plugins::callback

namespace plugins {

// Success means only that xdg-open was started; its exit status is discarded.
Result<void> open_in_browser(std::string_view url) {
    child_process::Command command;
    command.program = "xdg-open";
    command.args = {std::string(url)};
    // The browser it starts may outlive us and write to its output: the null device, not a pipe.
    command.output = child_process::Output::Null;
    auto child = child_process::spawn(command, child_process::Input::Null);
    if (!child) return fail("Could not open the browser: " + child.error());
    const pid_t pid = child->pid;
    try {
        // Reaps the child on its own thread, so the caller need not wait for xdg-open to end.
        std::thread([pid] { (void)child_process::wait(pid); }).detach();
    } catch (const std::system_error&) {
        // No reaper: the child stays a zombie until we end; the browser opened all the same.
    }
    return {};
}

}  // namespace plugins
