/*
 * Checks provider settings by asking the server for its model list. test_within validates the
 * input, settles which key applies, sends one request and turns the status into a sentence for the
 * page; its early returns are finished results too, so failures take the same route as answers.
 * The key is settled before the plain-http check, and that check comes before the client is built,
 * so a refused test sends nothing.
 */
#include "agent/connection.hpp"

#include <algorithm>
#include <cstdlib>

#include "agent/agent_config.hpp"
#include "agent/endpoint.hpp"
#include "agent/http_transport.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace agent_config::connection {
namespace {

// Whether the tested settings are the saved ones (base URL, key variable, provider).
bool same_settings(const nlohmann::json& saved, const std::string& base_url, const std::string& key_env,
                   const std::optional<std::string>& provider) {
    // base_url and key_env arrive normalised, so the saved texts lose trailing slashes or
    // surrounding blanks before comparing. A file that lacks either member never matches.
    auto saved_base = text_member(saved, "baseUrl");
    auto saved_env = text_member(saved, "apiKeyEnv");
    if (!saved_base || endpoint::without_trailing_slashes(*saved_base) != base_url) return false;
    if (!saved_env || utf8::trim(*saved_env) != key_env) return false;
    auto saved_provider = text_member(saved, "provider");
    // No provider given matches only a file that has none, so a key saved for a named provider is
    // not used.
    if (!provider) return !saved_provider;
    return saved_provider && *saved_provider == utf8::trim(*provider);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AgentTestResult& r) {
    j = nlohmann::ordered_json{{"ok", r.ok}, {"message", r.message}, {"models", r.models}};
}

// Inside this namespace the name hides the fail that builds a Result error elsewhere, so an
// unqualified call here gives a finished test result.
AgentTestResult fail(std::string message) { return {false, std::move(message), {}}; }

std::vector<std::string> model_ids(const nlohmann::json& answer) {
    std::vector<std::string> ids;
    if (!answer.is_object()) return ids;
    const nlohmann::json* list = nullptr;
    // A "data" that is not an array does not block "models".
    if (auto it = answer.find("data"); it != answer.end() && it->is_array())
        list = &*it;
    else if (auto it2 = answer.find("models"); it2 != answer.end() && it2->is_array())
        list = &*it2;
    if (!list) return ids;
    for (const auto& element : *list) {
        // The limit counts ids taken, not elements seen, and applies before sorting: of 400 models
        // with ids, the first 300 in the answer's order stay, not the first 300 by name.
        if (ids.size() == MAX_MODELS) break;
        if (!element.is_object()) continue;
        if (auto id = text_member(element, "id"))
            ids.push_back(std::move(*id));
        else if (auto name = text_member(element, "name"))
            ids.push_back(std::move(*name));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

AgentTestResult test_agent_connection(std::string base_url, std::string api_key_env, std::optional<std::string> api_key,
                                      std::optional<bool> use_saved, std::optional<std::string> provider) {
    return test_within(TIMEOUT, std::move(base_url), std::move(api_key_env), std::move(api_key), use_saved,
                       std::move(provider));
}

AgentTestResult test_within(std::chrono::milliseconds timeout, std::string base_url_text, std::string api_key_env,
                            std::optional<std::string> api_key, std::optional<bool> use_saved,
                            std::optional<std::string> provider) {
    auto base_url = endpoint::validate_base_url(base_url_text);
    if (!base_url) return fail(base_url.error());
    if (base_url->starts_with("ws:") || base_url->starts_with("wss:"))
        return fail("WebSocket endpoints cannot be tested with the HTTP /models check.");
    const std::string key_env(utf8::trim(api_key_env));
    if (!valid_env_name(key_env)) return fail("Key variable must look like OPENAI_API_KEY (A\u2013Z, 0\u20139, _).");
    auto saved = try_read_config();
    if (!saved) return fail(saved.error());

    std::optional<std::string> key;
    // An absent use_saved means yes. With a changed base URL, variable or provider the saved key
    // stays unused, so it is not sent to an address it was not saved for.
    if (use_saved.value_or(true) && same_settings(*saved, *base_url, key_env, provider)) {
        auto saved_key = credentials::read(*saved);
        if (!saved_key) return fail(saved_key.error());
        key = std::move(*saved_key);
    }
    // A typed key replaces the saved one; a blank field leaves it in place.
    if (api_key && !utf8::trim(*api_key).empty()) key = std::move(api_key);
    // Only the variable the saved settings name may be read: the page cannot probe others.
    if (!key && key_env == key_env_of(*saved)) {
        const char* value = std::getenv(key_env.c_str());
        if (value && *value && utf8::valid(value)) key = std::string(value);
    }
    // Only a key makes plain http a problem: without one, a remote http server can still be
    // tested.
    if (key && endpoint::is_plain_remote(*base_url)) return fail(std::string(KEY_OVER_PLAIN_HTTP));

    // The validated URL has no trailing slash, so a base ending in /v1 gives /v1/models with a
    // single slash.
    const std::string request_url = *base_url + "/models";
    auto client = http_transport::agent_builder(request_url);
    if (!client) return fail(client.error());
    client->timeout = timeout;
    // No redirect is followed, so the Authorization header is not carried on to an address that
    // was never checked.
    client->max_redirects = 0;
    http::Request request;
    request.url = request_url;
    if (key) request.headers.push_back({"Authorization", "Bearer " + std::string(utf8::trim(*key))});
    auto outcome = client->send(request);
    if (!outcome.response) return fail("Could not reach the provider: " + std::string(http::describe(outcome.failure)));

    const long status = outcome.response->status;
    if (status < 400) {
        // A body that is not JSON becomes null, from which model_ids takes nothing; the test still
        // succeeds, with just "Connected."
        auto body = json::parse(outcome.response->body);
        auto ids = model_ids(body ? *body : nlohmann::json());
        std::string message = ids.empty() ? "Connected." : "Connected \u00b7 " + std::to_string(ids.size()) + " models";
        return {true, std::move(message), std::move(ids)};
    }
    if (status == 401 || status == 403)
        return fail(key ? "The provider rejected the API key." : "This provider needs an API key.");
    if (status == 404) return fail("No /models endpoint at this base URL \u2014 check it (most end in /v1).");
    return fail("The provider answered HTTP " + std::to_string(status) + ".");
}

}  // namespace agent_config::connection
