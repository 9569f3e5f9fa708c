#include "agent/endpoint.hpp"

#include <gtest/gtest.h>

namespace agent_endpoint_test {

namespace {

using agent_config::endpoint::is_loopback_url;
using agent_config::endpoint::is_plain_remote;
using agent_config::endpoint::validate_base_url;

constexpr const char* TOO_LONG = "Base URL is too long.";
constexpr const char* INVALID = "Invalid base URL.";
constexpr const char* SCHEME = "Base URL must use http(s):// or ws(s):// and include a host.";
constexpr const char* EXTRAS = "Base URL must not contain credentials, a query, or a fragment.";

TEST(Endpoint, ValidatesAndNormalisesBaseUrls) {
    struct Row {
        std::string input;
        std::string expected;  // the normalised URL, or the error text
        bool ok;
    };
    const std::string host_8192 = "http://h/" + std::string(8192 - 9, 'a');
    const Row rows[] = {
        {"  https://localhost:8443/v1/  ", "https://localhost:8443/v1", true},
        {"HTTP://LOCALHOST:80/", "http://localhost", true},
        {"https://localhost", "https://localhost", true},
        {"http://localhost:8080///", "http://localhost:8080", true},
        {"http://localhost:8080/v1/", "http://localhost:8080/v1", true},
        {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000", true},
        {"wss://127.0.0.1", "wss://127.0.0.1", true},
        {"http://127.1:11434/v1", "http://127.0.0.1:11434/v1", true},
        {"https://bücher.example/a/../v1", "https://xn--bcher-kva.example/v1", true},
        {"http:\\\\host\\v1", "http://host/v1", true},
        {host_8192 + "////", host_8192, true},
        {host_8192 + "a", TOO_LONG, false},
        {"", INVALID, false},
        {"   ", INVALID, false},
        {"///", INVALID, false},
        {"http://", INVALID, false},
        {"ftp://host/x", SCHEME, false},
        {"localhost:11434", SCHEME, false},
        {"file:///tmp", SCHEME, false},
        {"http://user@localhost", EXTRAS, false},
        {"http://:secret@localhost", EXTRAS, false},
        {"http://localhost/?", EXTRAS, false},
        {"http://localhost/#", EXTRAS, false},
        {"http://localhost/v1?a=b", EXTRAS, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 60));
        auto result = validate_base_url(row.input);
        ASSERT_EQ(result.has_value(), row.ok) << (result ? *result : result.error());
        EXPECT_EQ(row.ok ? *result : result.error(), row.expected);
    }
}

TEST(Endpoint, TellsLoopbackHosts) {
    const std::pair<const char*, bool> rows[] = {
        {"http://LocalHost:1234", true},
        {"http://[::1]:8080", true},
        {"http://127.255.0.1", true},
        {" http://localhost", true},
        {"http://127.1/", true},
        {"http://[0:0:0:0:0:0:0:1]/", true},
        {"http://localhost.:80", false},
        {"http://api.localhost", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"http://0.0.0.0", false},
        {"not a url", false},
        {"http://128.0.0.1", false},
        {"mailto:localhost", false},
    };
    for (const auto& [input, loopback] : rows) EXPECT_EQ(is_loopback_url(input), loopback) << input;
}

TEST(Endpoint, PlainRemoteMeansCleartextToAnotherComputer) {
    EXPECT_TRUE(is_plain_remote("http://192.0.2.1/v1"));
    EXPECT_TRUE(is_plain_remote("ws://example.com"));
    EXPECT_FALSE(is_plain_remote("https://example.com"));
    EXPECT_FALSE(is_plain_remote("http://127.0.0.1:1234"));
    EXPECT_FALSE(is_plain_remote("http://localhost"));
}

}  // namespace

}  // namespace agent_endpoint_test
