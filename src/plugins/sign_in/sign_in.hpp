#pragma once
// The interactive OAuth sign-in of a plugin, one at a time. Steps, with the state after each:
// take the turn (a newer sign-in cancels the older) → discover → [cancelled?] → open the
// listener (its port is part of the registration) → register a new client → [cancelled?] → PKCE
// and state → open the browser → wait for the redirect (cancellable) → exchange the code → store →
// answer the browser. Once the code has arrived, a cancellation no longer stops the sign-in.
// Every way out closes the listener and releases the turn.

#include <atomic>
#include <memory>
#include <string_view>

#include "core/shell.hpp"
#include "plugins/catalog/catalog.hpp"
#include "support/result.hpp"

namespace plugins::sign_in {

// The failure of a sign-in that the page or a newer sign-in cancelled.
inline constexpr std::string_view CANCELLED = "Sign-in was cancelled.";

// The running sign-in's hold on the one slot of `ACTIVE`.
class Turn {
public:
    // Cancels the running sign-in, if any, and installs a fresh flag.
    static Turn take();
    ~Turn();
    Turn(Turn&&) = default;  // the moved-from turn holds no flag and releases nothing
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    const std::atomic<bool>& cancelled() const { return *m_flag; }

private:
    explicit Turn(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Sets the running sign-in's cancel flag and empties the slot; nothing when none runs.
void cancel();

// Runs the whole sign-in of the plugin on the calling thread and stores the result.
Result<void> sign_in(const catalog::PluginSpec& plugin, app::AppHandle app);

}  // namespace plugins::sign_in

namespace plugins {

// Page command: cancels the running sign-in; answers null.
void plugins_cancel_sign_in();

}  // namespace plugins
