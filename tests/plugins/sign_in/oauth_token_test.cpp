// Token endpoint requests against a scripted loopback server: the client authentication of each
// method, the form, and how every kind of answer is read.

#include "plugins/sign_in/oauth_token.hpp"

#include <gtest/gtest.h>

#include "../../support/loopback_server.hpp"
#include "support/encoding.hpp"

namespace plugins_oauth_token_test {

namespace {

using nlohmann::json;
using plugins::oauth_client::Client;
using plugins::oauth_token::TokenAnswer;
using plugins::oauth_token::TokenFailure;

// The space in "r t" shows the form encoding ("r+t"), and the empty resource shows that a pair
// with an empty value is still sent.
const plugins::oauth_token::Pairs GRANT = {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}, {"resource", ""}};

// The grant pairs are the same in each row. Only the client changes, which decides what follows
// them in the form and whether an Authorization header is sent.
TEST(TokenRequest, AuthenticatesByTheRegisteredMethod) {
    loopback::Server server;
    // One scripted answer serves the requests of all five rows.
    server.script({{"/token", {{"status", 200}, {"body", {{"access_token", "a"}}}}}});
    struct Row {
        Client client;
        const char* form_tail;
        std::optional<std::string> basic;  // the decoded credentials
    };
    // With basic authentication both halves are percent-encoded before they are joined: "c:1" and
    // "s 2" become "c%3A1:s%202", so the only bare colon is the separator, and the id stays out of
    // the form. Basic without a secret falls back to the id in the form. Method names are matched
    // by exact case, so "Client_Secret_Post" sends no secret.
    const Row rows[] = {
        {{"c1", std::nullopt, "none"}, "&client_id=c1", std::nullopt},
        {{"c1", "s", "client_secret_post"}, "&client_id=c1&client_secret=s", std::nullopt},
        {{"c:1", "s 2", "client_secret_basic"}, "", "c%3A1:s%202"},
        {{"c1", std::nullopt, "client_secret_basic"}, "&client_id=c1", std::nullopt},
        {{"c1", "s", "Client_Secret_Post"}, "&client_id=c1", std::nullopt},
    };
    for (const auto& row : rows) {
        auto outcome = plugins::oauth_token::token_request(server.url() + "/token", row.client, GRANT);
        ASSERT_TRUE(std::holds_alternative<TokenAnswer>(outcome)) << row.client.auth_method;
        // The log grows with each row, so the last entry is the request just made.
        const auto request = server.log().back();
        EXPECT_EQ(request["body"], std::string("grant_type=refresh_token&refresh_token=r+t&resource=") + row.form_tail);
        EXPECT_EQ(request["headers"]["content-type"], "application/x-www-form-urlencoded");
        EXPECT_EQ(request["headers"]["accept"], "application/json");
        if (row.basic) {
            EXPECT_EQ(request["headers"]["authorization"], "Basic " + base64::encode(*row.basic));
        } else {
            // A row without credentials must have no header at all, not an empty one.
            EXPECT_FALSE(request["headers"].contains("authorization"));
        }
    }
}

// Runs one request for each scripted answer and checks which of the two outcomes it becomes. The
// refused flag matters most: the token store forgets a sign-in on a refusal and keeps it on any
// other failure.
TEST(TokenRequest, ReadsEveryKindOfAnswer) {
    loopback::Server server;
    struct Row {
        int status;
        json body;
        std::variant<TokenAnswer, TokenFailure> expected;
    };
    auto refused = [](const char* message) { return TokenFailure{true, message}; };
    auto failed = [](const char* message) { return TokenFailure{false, message}; };
    // A lifetime counts only as a non-negative integer: "3600", 3600.0 and -5 leave it empty, yet
    // the token is still accepted. The error codes marked as refused arrive with 400 or 401, while
    // invalid_grant with 403 is an ordinary failure. The message shows the description if there is
    // one, otherwise the error code, and ends empty when the body has neither.
    const Row rows[] = {
        {200, {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3600}}, TokenAnswer{"a", "r", 3600}},
        {200, {{"access_token", "a"}, {"expires_in", "3600"}}, TokenAnswer{"a", std::nullopt, std::nullopt}},
        {200, json::parse(R"({"access_token":"a","expires_in":3600.0})"), TokenAnswer{"a", std::nullopt, std::nullopt}},
        {200, {{"access_token", "a"}, {"expires_in", -5}}, TokenAnswer{"a", std::nullopt, std::nullopt}},
        {200, {{"token_type", "Bearer"}}, failed("The plugin returned no access token")},
        {400,
         {{"error", "invalid_grant"}, {"error_description", "Gone"}},
         refused("The plugin refused the sign-in (400): Gone")},
        {401, {{"error", "invalid_client"}}, refused("The plugin refused the sign-in (401): invalid_client")},
        {400, {{"error", "unauthorized_client"}}, refused("The plugin refused the sign-in (400): unauthorized_client")},
        {403, {{"error", "invalid_grant"}}, failed("The plugin refused the sign-in (403): invalid_grant")},
        {400, {{"error", "invalid_request"}}, failed("The plugin refused the sign-in (400): invalid_request")},
        {500, "<html>oops</html>", failed("The plugin refused the sign-in (500): ")},
        {302, "", failed("")},  // no redirect is followed: its status is named (below)
    };
    for (const auto& row : rows) {
        // The Location header goes out with each answer, whatever its status, so a client that
        // followed it would leave a request for "/elsewhere" in the log.
        server.script(
            {{"/token",
              {{"status", row.status}, {"body", row.body}, {"headers", {{"Location", server.url() + "/elsewhere"}}}}}});
        auto outcome = plugins::oauth_token::token_request(server.url() + "/token", {"c", std::nullopt, "none"}, GRANT);
        // The type held by the expected variant selects the checks. The outcome's type is asserted
        // first, because std::get throws on the wrong alternative.
        if (auto* want = std::get_if<TokenAnswer>(&row.expected)) {
            ASSERT_TRUE(std::holds_alternative<TokenAnswer>(outcome)) << row.body;
            const auto& got = std::get<TokenAnswer>(outcome);
            EXPECT_EQ(got.access_token, want->access_token);
            EXPECT_EQ(got.refresh_token, want->refresh_token);
            EXPECT_EQ(got.expires_in, want->expires_in) << row.body;
        } else {
            ASSERT_TRUE(std::holds_alternative<TokenFailure>(outcome)) << row.body;
            const auto& got = std::get<TokenFailure>(outcome);
            const auto& failure = std::get<TokenFailure>(row.expected);
            EXPECT_EQ(got.refused, failure.refused) << row.body;
            // The 302 text contains the server's address, which is known only at run time, so it
            // is built here and the row's message stays unused.
            EXPECT_EQ(got.message, row.status == 302 ? "Could not reach the plugin's sign-in service: " + server.url() +
                                                           "/token: status code 302"
                                                     : failure.message);
        }
    }
    // Checks the requests of all rows at once, after the loop.
    for (const auto& request : server.log()) EXPECT_EQ(request["path"], "/token") << "no redirect followed";

    // Nothing normally listens on port 1 of the loopback address, so the connection itself fails.
    // That is not a refusal: an unreachable service must not cost the user the sign-in.
    auto unreachable =
        plugins::oauth_token::token_request("http://127.0.0.1:1/token", {"c", std::nullopt, "none"}, GRANT);
    ASSERT_TRUE(std::holds_alternative<TokenFailure>(unreachable));
    EXPECT_FALSE(std::get<TokenFailure>(unreachable).refused);
    EXPECT_EQ(std::get<TokenFailure>(unreachable).message,
              "Could not reach the plugin's sign-in service: Connection Failed");
}

}  // namespace

}  // namespace plugins_oauth_token_test
