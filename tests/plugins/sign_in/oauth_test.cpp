// The sign-in's pure pieces (well-known URLs, the percent and form encoders, PKCE, the
// authorization URL, the stored client and sign-in texts) and discovery against a fake plugin
// reached through its CONNECT proxy.

#include "plugins/sign_in/oauth.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "../oauth_fixture.hpp"
#include "plugins/sign_in/oauth_client.hpp"
#include "plugins/sign_in/oauth_token.hpp"
#include "plugins/sign_in/tokens.hpp"
#include "support/encoding.hpp"

namespace plugins_oauth_test {

namespace {

using nlohmann::json;
using plugins::oauth::Server;
using plugins::oauth_client::Client;

TEST(OAuth, WellKnownAndOriginOnTheTextAlone) {
    struct Row {
        const char* url;
        const char* suffix;
        std::optional<std::string> well_known;
        std::optional<std::string> origin;
    };
    const Row rows[] = {
        {"https://h.example/a/b/?q=1", "oauth-protected-resource",
         "https://h.example/.well-known/oauth-protected-resource/a/b", "https://h.example"},
        {"https://h.example/mcp?x=1#y", "oauth-protected-resource",
         "https://h.example/.well-known/oauth-protected-resource/mcp", "https://h.example"},
        {"https://h.example/", "oauth-protected-resource", "https://h.example/.well-known/oauth-protected-resource",
         "https://h.example"},
        {"https://h.example", "x", "https://h.example/.well-known/x", "https://h.example"},
        {"https://u:p@h.example:8443/t/#f", "openid-configuration",
         "https://u:p@h.example:8443/.well-known/openid-configuration/t", "https://u:p@h.example:8443"},
        {"HTTPS://H.example/Mcp", "x", "HTTPS://H.example/.well-known/x/Mcp", "HTTPS://H.example"},
        {"h.example/mcp", "x", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(plugins::oauth::well_known(row.url, row.suffix), row.well_known) << row.url;
        EXPECT_EQ(plugins::oauth::origin(row.url), row.origin) << row.url;
    }
}

TEST(OAuth, EncodersKeepTheirOwnSets) {
    // Letters, digits and "~.-_" pass through. Everything else is written byte by byte in
    // upper-case hex, so a space is %20 and the two UTF-8 bytes of "é" become %C3%A9.
    EXPECT_EQ(plugins::oauth_client::encode("a~.-_Z9 /:é+"), "a~.-_Z9%20%2F%3A%C3%A9%2B");
    // The form encoder differs in three places: a space becomes "+", "*" stays and "~" is escaped
    // as %7E. An empty value still produces its pair, "resource=".
    EXPECT_EQ(plugins::oauth_token::form_encode({{"a b", "x*~.-_"}, {"resource", ""}, {"c", "é&="}}),
              "a+b=x*%7E.-_&resource=&c=%C3%A9%26%3D");
}

TEST(OAuth, PkcePairsAreFreshAndMatch) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto pair = plugins::oauth_client::pkce();
        // The verifier is 64 lower-case hex digits, within the 43 to 128 characters that PKCE
        // allows.
        EXPECT_TRUE(std::regex_match(pair.verifier, std::regex("[0-9a-f]{64}"))) << pair.verifier;
        // A SHA-256 digest has 256 bits, and at 6 bits a character that takes 43 base64url
        // characters. The pattern also rules out "=" padding.
        EXPECT_TRUE(std::regex_match(pair.challenge, std::regex("[A-Za-z0-9_-]{43}"))) << pair.challenge;
        // The hash is taken over the verifier's 64 characters as text, not over the bytes those
        // hex digits stand for. A server repeats the same computation on the text it receives.
        EXPECT_EQ(pair.challenge, base64::encode_url(digest::sha256(pair.verifier)));
        // insert reports false for a value already in the set, so a repeated verifier among the 20
        // rounds fails here.
        EXPECT_TRUE(seen.insert(pair.verifier).second);
    }
}

// The URLs are compared as text, so the order of the pairs is part of what is checked. Changing
// the order in authorize_url breaks this test even though a server would read the same parameters.
TEST(OAuth, AuthorizationUrlPairsInOrder) {
    // Both optional fields start empty. With no scopes the URL ends at the resource pair, without
    // an empty "scope=".
    Server server{"https://h.example/mcp", "https://h.example/authorize", "https://h.example/token", std::nullopt,
                  std::nullopt};
    // The space in the id shows which encoder is used: it must come out as %20, not as the "+" of
    // the form encoder.
    const Client client{"id 1", std::nullopt, "none"};
    const std::string redirect = "http://127.0.0.1:4711/callback";
    EXPECT_EQ(plugins::oauth_client::authorize_url(server, client, redirect, "CH", "st"),
              "https://h.example/authorize?response_type=code&client_id=id%201&redirect_uri=http%3A%2F%2F127.0.0.1%"
              "3A4711%2Fcallback&code_challenge=CH&code_challenge_method=S256&state=st&resource=https%3A%2F%2Fh."
              "example%2Fmcp");
    // An endpoint that already has a query is extended with "&". A second "?" would make the new
    // pairs part of the tenant value.
    server.authorization_endpoint = "https://h.example/authorize?tenant=a";
    // Scopes are appended after the resource, and the space between them is percent-encoded.
    server.scopes = "read write";
    const auto url = plugins::oauth_client::authorize_url(server, client, redirect, "CH", "st");
    EXPECT_TRUE(url.starts_with("https://h.example/authorize?tenant=a&response_type=code&")) << url;
    EXPECT_TRUE(url.ends_with("&resource=https%3A%2F%2Fh.example%2Fmcp&scope=read%20write")) << url;
}

// Covers the texts that outlive a run: the client on its own, then the whole sign-in with the
// client inside it. Writing is compared character by character, while reading accepts some
// variation and answers with no value for the rest.
TEST(OAuth, StoredClientAndSignInTexts) {
    // A client without a secret is written with an explicit null, and the keys come out in this
    // order rather than sorted.
    const Client bare{"c1", std::nullopt, "none"};
    EXPECT_EQ(plugins::oauth_client::to_json(bare).dump(),
              R"({"client_id":"c1","client_secret":null,"auth_method":"none"})");
    struct ClientRow {
        const char* text;
        std::optional<Client> client;
    };
    // An object may leave out the secret or set it to null, with the same result, and unknown keys
    // are ignored. An array must hold id, secret and method, so two elements are not enough. A
    // missing method or a number in place of a text gives no client.
    const ClientRow clients[] = {
        {R"({"auth_method":"none","client_id":"c1"})", bare},
        {R"({"client_id":"c1","client_secret":null,"auth_method":"none","x":1})", bare},
        {R"(["c1","s","client_secret_post"])", Client{"c1", "s", "client_secret_post"}},
        {R"(["c1",null,"none"])", bare},
        {R"({"client_id":"c1"})", std::nullopt},
        {R"({"client_id":1,"auth_method":"none"})", std::nullopt},
        {R"({"client_id":"c1","client_secret":5,"auth_method":"none"})", std::nullopt},
        {R"(["c1","none"])", std::nullopt},
    };
    for (const auto& row : clients)
        EXPECT_EQ(plugins::oauth_client::from_json(json::parse(row.text)), row.client) << row.text;

    using plugins::tokens::SignIn;
    // With a refresh token present, the access token "at" and the expiry 99 are written as null,
    // because a new access token can be fetched after a restart.
    const SignIn renewable{bare, "https://h/token", "https://h/mcp", "rt", "at", 99};
    EXPECT_EQ(
        plugins::tokens::to_text(renewable),
        R"({"client":{"client_id":"c1","client_secret":null,"auth_method":"none"},"token_endpoint":"https://h/token",)"
        R"("resource":"https://h/mcp","refresh_token":"rt","access_token":null,"expires_at":null})");
    // Without a refresh token nothing could replace the access token, so it and its expiry must
    // survive the round trip. The empty resource comes back as empty, not as missing.
    const SignIn fixed{bare, "https://h/token", "", std::nullopt, "at", 99};
    EXPECT_EQ(plugins::tokens::from_text(plugins::tokens::to_text(fixed)), fixed);

    const std::string client = R"("client":{"client_id":"c1","auth_method":"none"})";
    struct Row {
        std::string text;
        bool readable;
    };
    // Unknown keys and trailing white space are accepted. A missing resource, other text after the
    // object, a negative expiry or a repeated key makes the whole text unreadable, and the
    // repeated key counts inside the nested client as well, even when both values are equal.
    const Row rows[] = {
        {"{" + client + R"(,"resource":"r","token_endpoint":"t","other":[1]} )", true},
        {"{" + client + R"(,"token_endpoint":"t"})", false},
        {"{" + client + R"(,"resource":"r","token_endpoint":"t","resource":"r"})", false},
        {R"({"client":{"client_id":"c1","client_id":"c2","auth_method":"none"},"resource":"r","token_endpoint":"t"})",
         false},
        {"{" + client + R"(,"resource":"r","token_endpoint":"t"} x)", false},
        {"{" + client + R"(,"resource":"r","token_endpoint":"t","expires_at":-1})", false},
    };
    for (const auto& row : rows) EXPECT_EQ(plugins::tokens::from_text(row.text).has_value(), row.readable) << row.text;
}

// Each test gets a fresh fake, so the request log read at the end holds only that test's requests.
class Discovery : public ::testing::Test {
protected:
    // The tests discover ordinary https addresses, so the fake has to be in place before the first
    // call to discover.
    void SetUp() override { fake.use(); }
    oauth_fixture::Server fake;
};

// Runs all four combinations of the two server document forms with and without the metadata
// header. Each must end in the same five values, so callers need not know which route was taken.
TEST_F(Discovery, FindsTheServiceThroughEitherDocument) {
    for (const char* form : {"rfc8414", "oidc"}) {
        for (bool header : {true, false}) {
            fake.config({{"server_form", form}, {"header_metadata", header}});
            auto server = plugins::oauth::discover("https://mcp.linear.app/mcp");
            ASSERT_TRUE(server.has_value()) << server.error();
            EXPECT_EQ(server->resource, "https://mcp.linear.app/mcp");
            EXPECT_EQ(server->authorization_endpoint, "https://mcp.linear.app/authorize");
            EXPECT_EQ(server->token_endpoint, "https://mcp.linear.app/token");
            EXPECT_EQ(server->registration_endpoint, "https://mcp.linear.app/register");
            EXPECT_EQ(server->scopes, "read write");
        }
    }
    // Each discovery: the probe, one resource document, then the server documents in order.
    const auto log = fake.log();
    // The lines below index the log, so the test must stop here if nothing was recorded.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["path"], "/mcp");
    EXPECT_EQ(log[0]["body"],
              R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":)"
              R"("Quillmark","version":"0.4.2"},"protocolVersion":"2025-06-18"}})");
    // The resource document's path is the one well_known builds from the "/mcp" address, with the
    // suffix in front of the path.
    EXPECT_EQ(log[1]["path"], "/.well-known/oauth-protected-resource/mcp");
    // This path ends in "/tenant" instead of "/mcp": the server document is looked up from a
    // different address than the plugin's own.
    EXPECT_EQ(log[2]["path"], "/.well-known/oauth-authorization-server/tenant");
    // Four rounds of at most seven requests give a limit of 28. It is a limit and not an exact
    // count because the number of lookups depends on the form and the header.
    EXPECT_LE(fake.log().size(), 4u * 7u);
}

TEST_F(Discovery, RefusesWhatIsNotOnHttps) {
    auto server = plugins::oauth::discover("http://mcp.linear.app/mcp");
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error(), "The plugin's sign-in service is not on a secure address");
    server = plugins::oauth::discover("HTTPS://mcp.linear.app/mcp");
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error(), "The plugin's sign-in service is not on a secure address");
    // A resource document about another server is skipped like a failed fetch.
    server = plugins::oauth::discover("https://mcp.linear.app/other");
    ASSERT_FALSE(server.has_value());
    // This address passes the scheme check, so the failure comes from the lookup and has a message
    // of its own.
    EXPECT_EQ(server.error(), "The plugin's sign-in service could not be found");
}

}  // namespace

}  // namespace plugins_oauth_test
