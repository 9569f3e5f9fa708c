#pragma once
// Cancellation of application requests. The gateway registers every message it serves under the
// key (the agent's "x-quillmark-pid" header, the message id as compact JSON: 1 and "1" differ)
// and makes a token current on the serving thread; an application request waiting on that thread
// stops when the agent's "notifications/cancelled" raises the flag, or when the agent's
// connection is found closed (looked at no more than once a second per message).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "support/fd.hpp"

namespace plugins::app_cancel {

using Flag = std::shared_ptr<std::atomic<bool>>;
using Key = std::pair<std::string, std::string>;

Key key(std::optional<std::string_view> caller, const nlohmann::json& request_id);

// The cancellation token of one message; copies share the flag, the time of the last connection
// check and the connection's second handle.
class Token {
public:
    Token(Flag flag, ::files::Fd connection);
    // Whether the request should stop: the flag, else (at most once a second) a peek at the
    // agent's connection, which raises the flag when the agent has gone.
    bool cancelled() const;

private:
    struct Check {
        std::mutex lock;
        std::chrono::steady_clock::time_point last;
    };
    Flag m_flag;
    std::shared_ptr<Check> m_check;
    std::shared_ptr<::files::Fd> m_stream;
};

// The token of the message this thread serves, if any.
std::optional<Token> current();

// Lives while the message is served; its end empties the thread's slot and removes its own
// registration (never a newer one under the same key).
class Guard {
public:
    Guard(std::optional<Key> key, Flag flag) : m_key(std::move(key)), m_flag(std::move(flag)) {}
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::optional<Key> m_key;
    Flag m_flag;
};

// Registers the message when it has a caller and an id, and always makes its token current.
[[nodiscard]] Guard begin(std::optional<std::string_view> caller, const nlohmann::json& id, ::files::Fd connection);
// Raises the flag registered under the key; an unknown key does nothing.
void cancel(std::optional<std::string_view> caller, const nlohmann::json& request_id);

}  // namespace plugins::app_cancel
