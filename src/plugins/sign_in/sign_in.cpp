/*
 * Runs a plugin's OAuth sign-in from server discovery to stored tokens, and lets another thread
 * stop it through a shared atomic flag. One process-wide slot points to the flag of the running
 * sign-in; starting another one or calling cancel sets that flag, and the sign-in looks at it
 * between its early steps. The code from the redirect is exchanged for tokens, and the outcome of
 * storing them decides what the browser tab says.
 */
#include "plugins/sign_in/sign_in.hpp"

#include <mutex>
#include <string>
#include <variant>

#include "plugins/sign_in/callback.hpp"
#include "plugins/sign_in/oauth.hpp"
#include "plugins/sign_in/oauth_client.hpp"
#include "plugins/sign_in/oauth_token.hpp"
#include "plugins/sign_in/tokens.hpp"
#include "support/encoding.hpp"

namespace plugins::sign_in {
namespace {

// The mutex guards the pointer, not the flag's value, which is atomic and read without the lock.
struct Active {
    std::mutex mutex;
    std::shared_ptr<std::atomic<bool>> flag;
};

Active& active() {
    static Active slot;
    return slot;
}

std::string state_value() {
    std::string id = uuid::v4();
    std::erase(id, '-');
    return id;
}

}  // namespace

Turn Turn::take() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto& slot = active();
    std::lock_guard lock(slot.mutex);
    if (slot.flag) slot.flag->store(true);
    slot.flag = flag;
    return Turn(std::move(flag));
}

Turn::~Turn() {
    if (!m_flag) return;
    auto& slot = active();
    std::lock_guard lock(slot.mutex);
    // Once a newer sign-in has taken the slot, its flag has to stay there, or cancel could no
    // longer reach that sign-in.
    if (slot.flag == m_flag) slot.flag.reset();  // the same flag, not an equal value
}

void cancel() {
    std::shared_ptr<std::atomic<bool>> flag;
    {
        auto& slot = active();
        std::lock_guard lock(slot.mutex);
        flag = std::move(slot.flag);
    }
    if (flag) flag->store(true);
}

Result<void> sign_in(const catalog::PluginSpec& plugin, app::AppHandle) {
    const Turn turn = Turn::take();
    const auto server = TRY(oauth::discover(plugin.server_url));
    if (turn.cancelled()) return fail(std::string(CANCELLED));
    const auto listener = TRY(callback::listen());
    const auto client = TRY(oauth_client::register_client(server, listener.redirect_uri));
    if (turn.cancelled()) return fail(std::string(CANCELLED));
    // Only the challenge goes into the browser's address; the verifier follows in the token
    // request, which ties the two together.
    const auto pair = oauth_client::pkce();
    const std::string state = state_value();
    TRY(open_in_browser(oauth_client::authorize_url(server, client, listener.redirect_uri, pair.challenge, state)));
    auto redirect = TRY(callback::wait(listener, state, plugin.name, turn.cancelled()));

    // The code has arrived: no cancellation stops the sign-in from here on.
    auto answer = oauth_token::token_request(server.token_endpoint, client,
                                             {{"grant_type", "authorization_code"},
                                              {"code", redirect.code},
                                              {"redirect_uri", listener.redirect_uri},
                                              {"code_verifier", pair.verifier},
                                              {"resource", server.resource}});
    // No TRY from here on: an early return would skip both redirect.finish calls, which tell the
    // user how it ended.
    Result<void> outcome;
    if (auto* failure = std::get_if<oauth_token::TokenFailure>(&answer))
        outcome = fail(failure->message);
    else
        outcome = tokens::save(plugin.id, client, server.token_endpoint, server.resource,
                               std::get<oauth_token::TokenAnswer>(answer));
    if (outcome)
        redirect.finish("Signed in to " + plugin.name + ". You can close this tab and go back to Quillmark.");
    else
        redirect.finish("Signing in to " + plugin.name + " did not finish: " + outcome.error());
    return outcome;
}

}  // namespace plugins::sign_in

namespace plugins {

void plugins_cancel_sign_in() { sign_in::cancel(); }

}  // namespace plugins
