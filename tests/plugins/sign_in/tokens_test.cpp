// Stored sign-ins in the real Secret Service (gnome-keyring on a private bus): the chunked vault,
// the cache and its generations, and access tokens refreshed against the fake plugin server.

#include "plugins/sign_in/tokens.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../../support/keyring_fixture.hpp"
#include "../oauth_fixture.hpp"
#include "plugins/sign_in/oauth_client.hpp"
#include "plugins/sign_in/vault.hpp"

namespace plugins_tokens_test {

namespace {

using plugins::tokens::SignIn;
namespace vault = plugins::vault;

// Counts characters, not bytes: text_of(4) is "aéaé", which takes 6 bytes in UTF-8. Chunks cut by
// bytes would give other counts in the tests below, or split an "é".
std::string text_of(std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) text += (i % 2) ? "é" : "a";  // two-byte characters too
    return text;
}

// A manifest is "parts:" and a count from 0 to 64. A plus sign is accepted, but a minus sign, a
// space, leading zeros as in "0003" or a missing prefix are not. Zero is a valid count and differs
// from no value.
TEST(Vault, ReadsManifests) {
    const std::pair<const char*, std::optional<std::size_t>> rows[] = {
        {"parts:3", 3},
        {"parts:+3", 3},
        {"parts:64", 64},
        {"parts:0", 0},
        {"parts:65", std::nullopt},
        {"parts:-1", std::nullopt},
        {"parts:", std::nullopt},
        {"parts:x", std::nullopt},
        {"parts: 3", std::nullopt},
        {"parts:0003", std::nullopt},
        {"3", std::nullopt},
    };
    for (const auto& [text, count] : rows) EXPECT_EQ(vault::parse_manifest(text), count) << text;
}

// A text is kept as chunks of 1000 characters under "name#0", "name#1" and so on, with the
// manifest under the plain name. The tests look at the accounts themselves as well as at the text
// read back, since leftover chunks would not show in the text.
TEST(Vault, StoresTextsInChunksAndReplacesThemWhole) {
    keyring::Fixture keyring;
    // 2500 characters make chunks of 1000, 1000 and 500, hence three parts numbered 0 to 2. The
    // last equals text_of(500) because it starts at an even position, where the pattern begins
    // again with "a".
    ASSERT_TRUE(vault::put("p", text_of(2500)).has_value());
    EXPECT_EQ(vault::store::get("p").value(), "parts:3");
    EXPECT_EQ(vault::store::get("p#2").value(), text_of(500));
    EXPECT_EQ(vault::get("p").value(), text_of(2500));
    EXPECT_EQ(keyring.accounts(std::string(vault::SERVICE)), (std::set<std::string>{"p", "p#0", "p#1", "p#2"}));

    // 900 characters need one chunk, so the replacement must also delete "p#1" and "p#2" of the
    // longer text.
    ASSERT_TRUE(vault::put("p", text_of(900)).has_value());
    EXPECT_EQ(vault::get("p").value(), text_of(900));
    EXPECT_EQ(keyring.accounts(std::string(vault::SERVICE)), (std::set<std::string>{"p", "p#0"}));

    // An empty text is a stored value and reads back as "", not as nothing stored.
    ASSERT_TRUE(vault::put("p", "").has_value());
    EXPECT_EQ(vault::get("p").value(), "");
    // 64 chunks of 1000 characters hold 64,000, so one more character would need a 65th part. The
    // text is refused before the old value is touched, as the read after it shows.
    auto too_large = vault::put("p", text_of(64'001));
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(),
              "Could not save the sign-in in the system credential store: the sign-in is too large.");
    EXPECT_EQ(vault::get("p").value(), "");

    // A chunk missing, or a manifest out of range, reads as nothing stored.
    ASSERT_TRUE(vault::put("q", text_of(1500)).has_value());
    // 1500 characters were stored in two chunks. The manifest still promises both, so the
    // remaining half must not be returned as if it were whole.
    vault::store::remove("q#1");
    EXPECT_EQ(vault::get("q").value(), std::nullopt);
    ASSERT_TRUE(vault::store::put("q", "parts:65").has_value());
    EXPECT_EQ(vault::get("q").value(), std::nullopt);

    vault::remove("p");
    vault::remove("q");  // an invalid manifest lists no chunks to delete
    // "q#1" was removed by hand above, and "q#0" stays because the invalid manifest gave remove no
    // count to work from.
    EXPECT_EQ(keyring.accounts(std::string(vault::SERVICE)), (std::set<std::string>{"q#0"}));
}

TEST(Vault, ForgetsEveryPossibleChunkWhenTheManifestIsUnreadable) {
    keyring::Fixture keyring;
    ASSERT_TRUE(vault::put("p", text_of(3000)).has_value());
    // Overwrites only the manifest. The three chunks stay where they are.
    ASSERT_TRUE(vault::store::put("p", "garbage").has_value());
    vault::remove("p");  // no valid manifest: only the plain account
    // remove takes the number of chunks from the manifest, so without a readable one the chunks
    // are left behind.
    EXPECT_EQ(keyring.accounts(std::string(vault::SERVICE)), (std::set<std::string>{"p#0", "p#1", "p#2"}));
    // A valid manifest makes the same chunks reachable again, and remove then deletes all of them.
    ASSERT_TRUE(vault::store::put("p", "parts:3").has_value());
    vault::remove("p");
    EXPECT_TRUE(keyring.accounts(std::string(vault::SERVICE)).empty());
}

const plugins::oauth_client::Client CLIENT{"c1", std::nullopt, "none"};

// Follows one sign-in through the cache and the vault. What load returns comes with a generation,
// which lets a caller store a change only if the sign-in it started from is still current.
TEST(Tokens, CachesGenerationsAndKeepsRenewableTokensInMemory) {
    keyring::Fixture keyring;
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
    // The last argument is a token answer: access token, refresh token and lifetime in seconds.
    ASSERT_TRUE(
        plugins::tokens::save("linear", CLIENT, "https://h/token", "https://h/mcp", {"at", "rt", 3600}).has_value());
    auto loaded = plugins::tokens::load("linear");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->generation, 1u);
    EXPECT_EQ(loaded->sign_in.access_token, "at");
    // Reads the vault directly, because load would answer from the cache, which still holds the
    // access token. The first value() unwraps a possible error, the second a possible absence.
    const auto stored = plugins::tokens::from_text(vault::get("linear").value().value());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->refresh_token, "rt");
    EXPECT_EQ(stored->access_token, std::nullopt) << "a renewable token lives only in memory";
    EXPECT_EQ(stored->expires_at, std::nullopt);

    // A conditional store at an old generation changes nothing.
    SignIn other = loaded->sign_in;
    other.access_token = "other";
    // A stale generation is not an error: the call succeeds with the value false and stores
    // nothing.
    EXPECT_EQ(plugins::tokens::store("linear", other, 0).value(), false);
    EXPECT_EQ(plugins::tokens::store("linear", other, 1).value(), true);
    // A successful conditional store keeps the generation at 1, so a caller can store again with
    // the number it already holds.
    EXPECT_EQ(plugins::tokens::load("linear")->generation, 1u);

    // Clears both places. A cache entry left alone would keep answering, and a vault entry left
    // alone would return in the next run.
    plugins::tokens::forget("linear");
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
    EXPECT_TRUE(keyring.accounts(std::string(vault::SERVICE)).empty());

    // A token without a refresh token is stored as it is.
    ASSERT_TRUE(
        plugins::tokens::save("notion", CLIENT, "https://h/token", "r", {"fixed", std::nullopt, 60}).has_value());
    EXPECT_EQ(plugins::tokens::from_text(vault::get("notion").value().value())->access_token, "fixed");
}

// Saving reports the error but still keeps the sign-in in memory, so the plugin works until the
// process ends.
TEST(Tokens, ALockedStoreKeepsTheSignInForTheRun) {
    keyring::Fixture keyring;
    keyring.lock();
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
    auto saved = plugins::tokens::save("linear", CLIENT, "https://h/token", "r", {"at", "rt", std::nullopt});
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("Could not save the sign-in in the system credential store: "))
        << saved.error();
    // The token was saved without a lifetime, so it counts as valid and is returned without a
    // refresh.
    EXPECT_EQ(plugins::tokens::bearer("linear", "Linear").value(), "at");
}

// The clients here are registered at the fake and the tokens are kept in a private keyring, so
// bearer runs its whole path: cache, token request, then the store.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override { fake.use(); }

    // A sign-in of a client registered at the fake, with an expired access token and a refresh
    // token the fake accepts once.
    void signed_in(const std::string& refresh_token) {
        // discover and register_client need the fake, so this can run only after SetUp. value()
        // throws if either fails, which ends the test early.
        server = plugins::oauth::discover("https://mcp.linear.app/mcp").value();
        // No browser step runs in these tests, so nothing has to listen at this redirect address.
        client = plugins::oauth_client::register_client(server, "http://127.0.0.1:9/callback").value();
        // The expiry of 1 is one second after the epoch, so "old" is long expired and the next
        // bearer call must refresh. The empty generation stores without any condition.
        ASSERT_TRUE(plugins::tokens::store("linear",
                                           {client, server.token_endpoint, server.resource, refresh_token, "old", 1},
                                           std::nullopt)
                        .has_value());
    }

    plugins::oauth::Server server;
    plugins::oauth_client::Client client;
    keyring::Fixture keyring;
    oauth_fixture::Server fake;
};

// A token with 65 seconds left is still handed out, one with 59 is not. Tokens are thus given up
// before they really expire, so that they do not run out on the way to the plugin.
TEST_F(Refresh, ValidityMarginAndLostSignIns) {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_TRUE(plugins::tokens::store(
                    "linear", {CLIENT, "https://mcp.linear.app/token", "r", std::nullopt, "a", now + 65}, std::nullopt)
                    .has_value());
    EXPECT_EQ(plugins::tokens::bearer("linear", "Linear").value(), "a");
    ASSERT_TRUE(plugins::tokens::store(
                    "linear", {CLIENT, "https://mcp.linear.app/token", "r", std::nullopt, "a", now + 59}, std::nullopt)
                    .has_value());
    auto lost = plugins::tokens::bearer("linear", "Linear");
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), "Sign in to Linear again in Settings ▸ Plugins.");
    EXPECT_FALSE(plugins::tokens::load("linear").has_value()) << "no refresh token: forgotten";
    // Without a refresh token there is nothing to send, so the sign-in is dropped without a
    // request.
    EXPECT_TRUE(fake.log("/token").empty());
}

TEST_F(Refresh, ConcurrentCallersShareOneRefresh) {
    // The fake must know this refresh token before it is used. It accepts it once, so a second
    // refresh by another caller would be turned down.
    fake.config({{"seed_refresh", {"rt-seed"}}, {"expires_in", 3600}});
    signed_in("rt-seed");
    // Sized before the threads start: each one writes to its own element through a reference, and
    // growing the vector would invalidate those references.
    std::vector<std::string> got(10);
    std::vector<std::thread> callers;
    for (auto& token : got)
        callers.emplace_back([&token] { token = plugins::tokens::bearer("linear", "Linear").value_or("failed"); });
    for (auto& t : callers) t.join();
    for (const auto& token : got) EXPECT_EQ(token, got[0]);
    EXPECT_TRUE(got[0].starts_with("at-")) << got[0];
    const auto requests = fake.log("/token");
    // Ten callers lead to one request. The others must wait for its result rather than send the
    // same refresh token again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["form"],
              nlohmann::json::parse(R"([["grant_type","refresh_token"],["refresh_token","rt-seed"],)"
                                    R"(["resource","https://mcp.linear.app/mcp"],["client_id",")" +
                                    client.client_id + R"("]])"));
    // The rotated refresh token replaced the old one in the store.
    const auto stored = plugins::tokens::from_text(vault::get("linear").value().value());
    ASSERT_TRUE(stored && stored->refresh_token);
    EXPECT_TRUE(stored->refresh_token->starts_with("rt-"));
    // The new refresh token has to be saved, since the old one is used up and the next refresh
    // after a restart would fail with it.
    EXPECT_NE(*stored->refresh_token, "rt-seed");
}

// The same unknown refresh token meets two kinds of failure. Only the second is a verdict on the
// sign-in itself, so only that one deletes it.
TEST_F(Refresh, ARefusedRefreshForgetsAndAPassingFailureKeeps) {
    signed_in("rt-unknown");
    // This error comes with status 400 too, but its code is not a refusal. The server's message is
    // passed on and the sign-in stays for a later try.
    fake.config({{"token_error", "temporarily_unavailable"}});
    auto passing = plugins::tokens::bearer("linear", "Linear");
    ASSERT_FALSE(passing.has_value());
    EXPECT_EQ(passing.error(), "The plugin refused the sign-in (400): The grant was refused");
    EXPECT_TRUE(plugins::tokens::load("linear").has_value());

    // Clears the forced error, so the fake now judges the refresh token itself and turns it down.
    fake.config(nlohmann::json::object());
    auto refused = plugins::tokens::bearer("linear", "Linear");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Sign in to Linear again in Settings ▸ Plugins.");
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
    EXPECT_TRUE(keyring.accounts(std::string(vault::SERVICE)).empty());
}

// The old answer read the redirect's empty body as the token answer: "parse error at line 1 ...".
TEST_F(Refresh, ARedirectingTokenEndpointIsNamedAndNotFollowed) {
    signed_in("rt-unknown");
    // Each round relies on the sign-in having survived the one before. Had it been forgotten, the
    // next bearer call would send no request and the count of three below would not be reached.
    for (int status : {302, 307, 308}) {
        fake.config({{"token_redirect", status}});
        auto outcome = plugins::tokens::bearer("linear", "Linear");
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), "Could not reach the plugin's sign-in service: " + server.token_endpoint +
                                       ": status code " + std::to_string(status));
        EXPECT_TRUE(plugins::tokens::load("linear").has_value()) << "a redirect refuses nothing";
    }
    EXPECT_EQ(fake.log("/token").size(), 3u);
    EXPECT_TRUE(fake.log("/token-moved").empty());
}

TEST_F(Refresh, RejectedTokensAreDroppedThenForgotten) {
    fake.config({{"seed_refresh", {"rt-seed"}}});
    signed_in("rt-seed");
    // A rejection that names another token than the current one is ignored. A late answer to an
    // older request must not drop a newer token.
    plugins::tokens::rejected("linear", "not-the-token");
    EXPECT_EQ(plugins::tokens::load("linear")->sign_in.access_token, "old");
    // Only the access token is cleared. The refresh token stays, so the sign-in can still recover.
    plugins::tokens::rejected("linear", "old");
    EXPECT_EQ(plugins::tokens::load("linear")->sign_in.access_token, std::nullopt);
    // With no access token left, bearer has to refresh and gets a new one for "rt-seed".
    const std::string fresh = plugins::tokens::bearer("linear", "Linear").value();
    plugins::tokens::forget_rejected("linear", "old");  // another token by now: kept
    EXPECT_TRUE(plugins::tokens::load("linear").has_value());
    // Now the rejected token is the current one, fresh from a refresh, so the whole sign-in is
    // forgotten.
    plugins::tokens::forget_rejected("linear", fresh);
    EXPECT_FALSE(plugins::tokens::load("linear").has_value());
}

}  // namespace

}  // namespace plugins_tokens_test
