/*
 * Lets test processes started in a terminal post events to a loopback HTTP endpoint and passes
 * these on to that terminal's relay. configure opens the endpoint on its first call, writes the
 * scripts, registers a token and puts the details into the child's environment. Worker threads
 * accept connections; handle_connection finds the session by the request's token, checks and
 * stores any image, publishes the event and answers. The session map is shared by configure,
 * release and the workers, so it is touched only under its mutex.
 */
#include "testing/test_browser.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/encoding.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"
#include "support/pty.hpp"
#include "support/socket_peer.hpp"
#include "support/utf8.hpp"
#include "testing/browser_http.hpp"
#include "testing/frames.hpp"
#include "testing/relay.hpp"

extern "C" {
// Each script is delimited by two symbols, its first byte and one past its last, so its length is
// their difference and needs no terminating null.
extern const char qm_script_playwright_preload_cjs[], qm_script_playwright_preload_cjs_end[];
extern const char qm_script_playwright_stream_cjs[], qm_script_playwright_stream_cjs_end[];
extern const char qm_script_playwright_activity_cjs[], qm_script_playwright_activity_cjs_end[];
}

namespace test_browser {
namespace {

std::string_view between(const char* start, const char* end) {
    return {start, static_cast<std::string_view::size_type>(end - start)};
}

// Copied out of the map by handle; the shared pointer keeps the relay alive for a request in
// progress even if release erases the entry meanwhile.
struct Registration {
    std::string session_id;
    std::shared_ptr<relay::Relay> relay;
};

std::mutex g_sessions_lock;
std::map<std::string, Registration, std::less<>> g_sessions;  // SESSIONS: token -> registration

std::once_flag g_endpoint_once;
// The initial failure only fills the slot until call_once has run; configure reads it after that
// call, which also makes the write visible to other threads.
Result<std::string> g_endpoint = fail("");  // ENDPOINT, written once under g_endpoint_once

// Handles one connection at a time, so a slow client occupies its worker while others wait in the
// listen queue. handle_connection closes the descriptor, so the loop must not.
void serve(int listener, app::AppHandle app) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Another account's connection is closed before it can hold one of the few workers.
        if (!socket_peer::same_user(fd)) {
            ::close(fd);
            continue;
        }
        handle_connection(fd, app);
    }
}

// Runs for each new terminal, so files whose content already matches are left alone. The first
// failure stops the loop, with the scripts before it already in place.
Result<void> write_scripts(const std::filesystem::path& folder) {
    std::error_code ec;
    files::create_private_folders(folder, ec);
    if (ec) return fail(ec.message());
    for (unsigned i = 0; i < SCRIPT_COUNT; ++i) {
        const Script& script = scripts()[i];
        std::filesystem::path path = folder / std::string(script.name);
        if (auto existing = files::read_all(path); existing && *existing == script.text) continue;
        // Replaced, never rewritten in place: a Node process starting meanwhile in another terminal
        // would load half a file and fail its test.
        TRY(files::replace(path, script.text, {{}, files::Perms::Private, false}));
    }
    return {};
}

}  // namespace

// The preload script must stay first: configure builds the --require option from entry 0.
const Script* scripts() {
    static const Script list[SCRIPT_COUNT] = {
        {"playwright-preload.cjs", between(qm_script_playwright_preload_cjs, qm_script_playwright_preload_cjs_end)},
        {"playwright-stream.cjs", between(qm_script_playwright_stream_cjs, qm_script_playwright_stream_cjs_end)},
        {"playwright-activity.cjs", between(qm_script_playwright_activity_cjs, qm_script_playwright_activity_cjs_end)},
    };
    return list;
}

Result<std::string> node_options(std::string_view existing, std::string_view path) {
    // "\" is an ordinary file-name character here: it stays, written "\\" because Node reads it
    // inside the quotes as an escape. A path that is not UTF-8 would name another file once mended.
    if (!utf8::valid(path)) return fail("unsupported preload path");
    // With existing "--trace-warnings" and path /a\b/p.cjs the result is --trace-warnings
    // --require "/a\\b/p.cjs". A double quote or line break in the path is refused rather than
    // escaped.
    std::string quoted;
    for (char c : path) {
        if (c == '"' || c == '\r' || c == '\n') return fail("unsupported preload path");
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string out(existing);
    out += " --require \"" + quoted + "\"";
    return out;
}

Result<std::string> start(app::AppHandle app) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return fail(files::os_error(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads the chosen one back into
    // address for the URL.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Saved first because close may overwrite errno.
        int saved = errno;
        ::close(listener);
        return fail(files::os_error(saved));
    }
    try {
        std::thread([listener, app] {
            for (unsigned i = 0; i < WORKERS; ++i) {
                // Each worker owns a duplicate of the descriptor, all referring to one listening
                // socket, and the system hands each connection to a single accept.
                int own = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
                if (own < 0) continue;  // fewer workers serve the port
                // An exception leaving a thread's function would end the process, so a worker that
                // cannot start only costs its duplicate.
                try {
                    std::thread(serve, own, app).detach();
                } catch (const std::system_error&) {
                    ::close(own);
                }
            }
        }).detach();
    } catch (const std::system_error& e) {
        ::close(listener);
        return fail(e.what());
    }
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/frame";
}

Result<void> configure(app::AppHandle app, const std::string& session_id, pseudo_terminal::Environment& env) {
    std::call_once(g_endpoint_once, [app] { g_endpoint = start(app); });
    // Copied, never moved out: every later terminal gets the same outcome.
    if (!g_endpoint) return fail(g_endpoint.error());
    const std::string endpoint = g_endpoint.value();

    std::filesystem::path folder = paths::app_data_dir() / std::string(SCRIPT_FOLDER);
    TRY(write_scripts(folder));

    std::string existing;
    // The terminal's own value wins over the one of this process. Either is extended, not
    // replaced, so options already set keep working.
    if (const std::string* own = env.get("NODE_OPTIONS"))
        existing = *own;
    else if (const char* process = std::getenv("NODE_OPTIONS"); process && utf8::valid(process))
        existing = process;
    std::string options = TRY(node_options(existing, (folder / std::string(scripts()[0].name)).native()));

    std::string token = uuid::v4();
    // Must stay outside the block below, since release takes the same non-recursive mutex. Coming
    // after the steps that can fail, it leaves the earlier tokens valid when one of them does.
    release(session_id);
    {
        std::lock_guard lock(g_sessions_lock);
        g_sessions.emplace(token, Registration{session_id, std::make_shared<relay::Relay>()});
    }
    env.set("NODE_OPTIONS", options);
    env.set("QUILLMARK_TEST_ENDPOINT", endpoint);
    env.set("QUILLMARK_TEST_TOKEN", token);
    env.set("QUILLMARK_TEST_BINARY", "1");
    return {};
}

void release(const std::string& session_id) {
    std::lock_guard lock(g_sessions_lock);
    std::erase_if(g_sessions, [&](const auto& entry) { return entry.second.session_id == session_id; });
}

namespace {

// The event to publish, or nothing for a refusal. A binary frame's JPEG stays in its body, which
// the frame cache keeps.
std::optional<BrowserEvent> accept_event(const std::string& session_id, const http::Body& body) {
    auto decoded = decode_event(body.view());
    if (!decoded) return std::nullopt;
    BrowserEvent& event = decoded->event;
    if (!decoded->jpeg.empty()) {
        // The metadata beside a binary image must not bring an image or an image id of its own;
        // the id is assigned here.
        if (event.type != "frame" || event.image || event.image_id || !valid_frame_metadata(event)) return std::nullopt;
        event.image_id = frames::store_shared(session_id, event.page_id, body.bytes, decoded->jpeg);
        if (!event.image_id) return std::nullopt;
        // event is a reference, so without std::move the return would copy it.
        return std::move(event);
    }
    if (!valid(event)) return std::nullopt;
    if (event.type == "frame") {
        // Relies on the valid check above for the image being present. Moving from the optional
        // leaves it engaged, hence the reset: the published event carries the stored image's id,
        // not the text.
        std::string text = std::move(*event.image);
        event.image.reset();
        // Canonical padding only: the decoder's lenient forms are refused here.
        auto bytes = base64::decode(text);
        // "QQ==" decodes to one byte and encodes back to itself. "QR==" has stray low bits, so
        // even if it decodes to that byte, the comparison fails.
        if (!bytes || base64::encode(*bytes) != text) return std::nullopt;
        event.image_id = frames::store(session_id, event.page_id, *bytes);
        if (!event.image_id) return std::nullopt;
    }
    return std::move(event);
}

bool handle(int fd, app::AppHandle app) {
    auto request = http::read_request(fd);
    if (!request) return false;
    Registration registration;
    {
        std::lock_guard lock(g_sessions_lock);
        auto it = g_sessions.find(request->token);
        if (it == g_sessions.end()) return false;
        // Copied so that decoding and publishing run without the lock and do not hold up other
        // sessions.
        registration = it->second;
    }
    auto event = accept_event(registration.session_id, request->body);
    if (!event) return false;
    registration.relay->publish(app, registration.session_id, std::move(*event));
    return true;
}

}  // namespace

// The answer depends only on the boolean, so a client cannot tell an unknown token from a
// malformed event.
void handle_connection(int fd, app::AppHandle app) {
    bool taken = handle(fd, app);
    std::string answer = http::answer(taken);
    // MSG_NOSIGNAL: a client that has gone must not end the process with SIGPIPE.
    for (std::size_t sent = 0; sent < answer.size();) {
        // send may take only part of the answer, so the loop resumes at the unsent rest; an error
        // other than an interruption gives up.
        ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    ::close(fd);
}

}  // namespace test_browser
