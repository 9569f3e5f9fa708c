/*
 * Links a cancel notice arriving on one thread to the request being served on another through a
 * shared atomic flag. begin() stores the flag in a locked map and in a thread-local token,
 * cancel() finds it by key and raises it, and waiting code polls the token. The guard from begin()
 * must end on the thread that called it, since it clears that thread's slot.
 */
#include "plugins/apps/app_cancel.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

namespace plugins::app_cancel {
namespace {

struct Requests {
    std::mutex lock;
    std::map<Key, Flag> flags;
};

Requests& requests() {
    static Requests r;
    return r;
}

thread_local std::optional<Token> t_current;

// A closed connection reads as end of stream; a live one that sent nothing would block. The peek
// asks for no blocking itself, so the descriptor shared with the gateway keeps its flags.
bool peer_gone(int fd) {
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Waiting data means the peer is there, and the peek leaves it in the socket for the real
    // reader.
    if (got > 0) return false;
    if (got == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace

// The replace handler keeps dump() from throwing on invalid UTF-8 in a text id.
Key key(std::optional<std::string_view> caller, const nlohmann::json& request_id) {
    return {std::string(caller.value_or("")),
            request_id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Token::Token(Flag flag, ::files::Fd connection)
    : m_flag(std::move(flag)),
      m_check(std::make_shared<Check>()),
      m_stream(connection ? std::make_shared<::files::Fd>(std::move(connection)) : nullptr) {
    // Starting the clock here puts the first peek at least one second after the token is made.
    m_check->last = std::chrono::steady_clock::now();
}

bool Token::cancelled() const {
    // Read before taking the lock, so a raised flag is reported without waiting for another
    // thread's peek.
    if (*m_flag) return true;
    if (!m_stream) return false;
    std::lock_guard held(m_check->lock);
    auto now = std::chrono::steady_clock::now();
    if (now - m_check->last < std::chrono::seconds(1)) return false;
    m_check->last = now;
    if (peer_gone(m_stream->get())) *m_flag = true;
    return *m_flag;
}

std::optional<Token> current() { return t_current; }

Guard::~Guard() {
    t_current.reset();
    if (!m_key) return;
    auto& r = requests();
    std::lock_guard held(r.lock);
    // Compares the pointers, not the values: if a second message replaced the entry under this
    // key, its flag is another object and stays registered.
    if (auto it = r.flags.find(*m_key); it != r.flags.end() && it->second == m_flag) r.flags.erase(it);
}

Guard begin(std::optional<std::string_view> caller, const nlohmann::json& id, ::files::Fd connection) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<Key> registered;
    // A message without a caller or an id cannot be reached by cancel(), but its token still
    // notices a closed connection.
    if (caller && !caller->empty() && !id.is_null()) {
        registered = key(caller, id);
        auto& r = requests();
        std::lock_guard held(r.lock);
        r.flags[*registered] = flag;
    }
    t_current.emplace(flag, std::move(connection));
    // Guard can be neither copied nor moved, so it is built directly in the caller's variable and
    // no temporary's destructor clears the slot early.
    return Guard(std::move(registered), std::move(flag));
}

void cancel(std::optional<std::string_view> caller, const nlohmann::json& request_id) {
    auto& r = requests();
    std::lock_guard held(r.lock);
    // Only raises the flag; the entry stays until its guard ends.
    if (auto it = r.flags.find(key(caller, request_id)); it != r.flags.end()) *it->second = true;
}

}  // namespace plugins::app_cancel
