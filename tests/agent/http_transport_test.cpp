// The HTTP agent's decisions: proxy choice, no_proxy matching, proxy normalisation and the extra
// roots file. Requests themselves are in http_agent_test.cpp.

#include "agent/http_transport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../support/loopback_server.hpp"
#include "support/url.hpp"
#include "temp_dir.hpp"

namespace agent_http_transport_test {

namespace {

using http_transport::RangeMatch;

const char* const VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",        "all_proxy",
                                 "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "NODE_EXTRA_CA_CERTS"};

struct CleanEnvironment : ::testing::Test {
    void SetUp() override {
        for (const char* v : VARIABLES) ::unsetenv(v);
    }
};

TEST(HttpTransport, StripsPorts) {
    const std::pair<const char*, const char*> rows[] = {
        {"host:8080", "host"},
        {"host", "host"},
        {"[::1]:80", "::1"},
        {"[::1]", "::1"},
        {"[::1", "::1"},
        {"::1", "::1"},
        {"10.0.0.0/8:80", "10.0.0.0/8"},
        {"[fd00::]/8", "[fd00::]/8"},
        {"*:443", "*"},
    };
    for (const auto& [entry, stripped] : rows) EXPECT_EQ(http_transport::strip_port(entry), stripped) << entry;
}

TEST(HttpTransport, TestsAddressRanges) {
    struct Row {
        const char* range;
        const char* address;
        RangeMatch match;
    };
    const Row rows[] = {
        {"10.0.0.0/8", "10.1.2.3", RangeMatch::Yes},
        {"10.0.0.0/8", "11.0.0.1", RangeMatch::No},
        {"10.0.0.0/+8", "10.9.9.9", RangeMatch::Yes},
        {"0.0.0.0/0", "8.8.8.8", RangeMatch::Yes},
        {"fd00::/8", "fd12::1", RangeMatch::Yes},
        {"fd00::/8", "fe80::1", RangeMatch::No},
        {"10.0.0.0/8", "::1", RangeMatch::No},
        {"10.0.0.0/33", "10.0.0.1", RangeMatch::NotARange},
        {"fd00::/129", "fd00::1", RangeMatch::NotARange},
        {"10.0.0.0/33", "::1", RangeMatch::NotARange},
        {"10.0.0.0/", "10.0.0.1", RangeMatch::NotARange},
        {"10.0.0.0/+", "10.0.0.1", RangeMatch::NotARange},
        {"10.0.0.0/-1", "10.0.0.1", RangeMatch::NotARange},
        {"host/8", "10.0.0.1", RangeMatch::NotARange},
        {"10.0.0.0", "10.0.0.1", RangeMatch::NotARange},
        {"192.168.1.0/24", "192.168.1.200", RangeMatch::Yes},
        {"192.168.1.0/25", "192.168.1.200", RangeMatch::No},
    };
    for (const auto& row : rows)
        EXPECT_EQ(http_transport::range_contains(row.range, row.address), row.match) << row.range << " " << row.address;
}

TEST(HttpTransport, DecidesBypasses) {
    struct Row {
        const char* list;
        const char* target;
        bool bypass;
    };
    const Row rows[] = {
        {"localhost,.example.com", "http://localhost:9999/", true},
        {"localhost,.example.com", "http://a.b.example.com/", true},
        {"localhost,.example.com", "http://example.com/", true},
        {"localhost,.example.com", "http://127.0.0.1/", false},
        {"localhost,.example.com", "http://badexample.com/", false},
        {"*.example.com", "http://x.example.com/", true},
        {"10.0.0.0/8 [::1]:8080", "http://10.1.2.3/", true},
        {"10.0.0.0/8 [::1]:8080", "http://[::1]:1234/", true},
        {"fd00::/8", "http://[fd12::1]/", true},
        {"*", "https://anything.example/", true},
        {"*:443", "https://anything.example/", true},
        {"EXAMPLE.COM.", "http://example.com./", true},
        {"127.0.0.1", "http://127.0.0.1:80/", true},
        {"127.0.0.1", "http://localhost/", false},
        {"", "http://example.com/", false},
        {" , ,", "http://example.com/", false},
    };
    for (const auto& row : rows) {
        auto target = url::parse(row.target);
        ASSERT_TRUE(target.has_value());
        auto decision = http_transport::bypasses(row.list, *target);
        ASSERT_TRUE(decision.has_value()) << row.list;
        EXPECT_EQ(*decision, row.bypass) << row.list << " / " << row.target;
    }
    for (const char* bad : {"10.0.0.0/33", "fd00::/129", "example.com/path", "[fd00::]/8"}) {
        auto target = url::parse("http://10.1.2.3/");
        auto decision = http_transport::bypasses(std::string("*,10.0.0.0/8,") + bad, *target);
        ASSERT_FALSE(decision.has_value()) << bad;
        EXPECT_EQ(decision.error(), std::string("NO_PROXY entry \"") + bad + "\" is not a valid address range.");
    }
}

TEST_F(CleanEnvironment, ChoosesTheProxyByScheme) {
    struct Row {
        std::map<std::string, std::string> env;
        const char* target;
        std::optional<std::string> proxy;  // the proxy address, or none
    };
    const Row rows[] = {
        {{{"HTTP_PROXY", "http://p1:3128"}}, "https://x.example/", std::nullopt},
        {{{"HTTP_PROXY", "http://p1:3128"}, {"ALL_PROXY", "p2:8080"}}, "https://x.example/", "http://p2:8080"},
        {{{"https_proxy", "   "}, {"HTTPS_PROXY", "P3.Example:81"}}, "https://x.example/", "http://p3.example:81"},
        {{{"http_proxy", "p4"}}, "http://x.example/", "http://p4:80"},
        {{{"all_proxy", "http://p5:1"}}, "ws://x.example/", std::nullopt},
        {{{"all_proxy", "http://p5:1"}}, "wss://x.example/", std::nullopt},
        {{{"HTTPS_PROXY", "HTTP://10.0.0.1:8080/ignored?x#y"}}, "https://x.example/", "http://10.0.0.1:8080"},
        {{{"HTTPS_PROXY", "http://p6:8080"}, {"no_proxy", "x.example"}}, "https://x.example/", std::nullopt},
        {{{"HTTPS_PROXY", "https://bad"}, {"NO_PROXY", "*"}}, "https://x.example/", std::nullopt},
    };
    for (const auto& row : rows) {
        for (const char* v : VARIABLES) ::unsetenv(v);
        for (const auto& [k, v] : row.env) ::setenv(k.c_str(), v.c_str(), 1);
        auto client = http_transport::agent_builder(row.target);
        ASSERT_TRUE(client.has_value()) << client.error();
        EXPECT_EQ(client->proxy ? std::optional(client->proxy->url) : std::nullopt, row.proxy) << row.target;
    }
}

TEST_F(CleanEnvironment, RefusesUnusableProxies) {
    const std::pair<const char*, const char*> rows[] = {
        {"https://proxy:8443", "HTTPS_PROXY must be an http:// proxy address, such as http://proxy.example:8080."},
        {"socks5://proxy:1080", "HTTPS_PROXY must be an http:// proxy address, such as http://proxy.example:8080."},
        {"http://a b", "HTTPS_PROXY must be an http:// proxy address, such as http://proxy.example:8080."},
        {"http://us%3Aer:pw@proxy:8080",
         "HTTPS_PROXY must be an http:// proxy address, such as http://proxy.example:8080."},
        {"http://u:%FF@proxy:8080", "HTTPS_PROXY must be an http:// proxy address, such as http://proxy.example:8080."},
        {"http://[::1]:8080", "HTTPS_PROXY: use a host name or IPv4 address for the proxy."},
    };
    for (const auto& [value, message] : rows) {
        ::setenv("HTTPS_PROXY", value, 1);
        auto client = http_transport::agent_builder("https://x.example/");
        ASSERT_FALSE(client.has_value()) << value;
        EXPECT_EQ(client.error(), message);
    }
    ::setenv("HTTPS_PROXY", "http://p:1", 1);
    ::setenv("no_proxy", "10.0.0.0/99", 1);
    EXPECT_EQ(http_transport::agent_builder("https://x.example/").error(),
              "NO_PROXY entry \"10.0.0.0/99\" is not a valid address range.");
    EXPECT_EQ(http_transport::agent_builder("no scheme").error(), "The request address is not a valid URL.");
}

TEST_F(CleanEnvironment, DecodesProxyCredentialsApartFromTheAddress) {
    ::setenv("HTTPS_PROXY", "http://us%20er:p%40ss%2F%23word@proxy:8080", 1);
    auto client = http_transport::agent_builder("https://x.example/");
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_EQ(client->proxy->url, "http://proxy:8080");
    EXPECT_EQ(client->proxy->username, "us er");
    EXPECT_EQ(client->proxy->password, "p@ss/#word");
}

TEST_F(CleanEnvironment, ReadsExtraRootsOrSaysWhatIsWrong) {
    loopback::TestCa ca;
    testing_shell::TempDir dir;
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir.path() / name) << text;
        return (dir.path() / name).string();
    };
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string key_only = write("key.pem", read(ca.key()));
    const std::string two_and_key = write("mix.pem", read(ca.ca()) + read(ca.key()) + read(ca.cert()));
    const std::string broken =
        write("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n");
    const std::string missing = (dir.path() / "missing.pem").string();

    auto error_for = [](const std::string& path) {
        ::setenv("NODE_EXTRA_CA_CERTS", ("  " + path + " ").c_str(), 1);
        auto client = http_transport::agent_builder("https://x.example/");
        return client ? std::string() : client.error();
    };
    EXPECT_EQ(error_for(key_only), "NODE_EXTRA_CA_CERTS (" + key_only + ") holds no PEM certificates.");
    EXPECT_TRUE(error_for(missing).starts_with("NODE_EXTRA_CA_CERTS (" + missing + ") could not be read: "))
        << error_for(missing);
    EXPECT_TRUE(error_for(broken).starts_with("NODE_EXTRA_CA_CERTS (" + broken + ") is not a valid PEM file: "))
        << error_for(broken);
    EXPECT_EQ(error_for(two_and_key), "");

    // The proxy is decided first: a bad proxy is reported even when the file is bad too.
    ::setenv("HTTPS_PROXY", "socks5://p:1", 1);
    EXPECT_TRUE(error_for(missing).starts_with("HTTPS_PROXY must be"));
}

}  // namespace

}  // namespace agent_http_transport_test
