// The URL parser against Node's WHATWG `URL` as the oracle: every row goes through real node and
// through url::parse, and the two must agree on success and on every component.

#include "support/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace support_url_test {

namespace {

// Only inputs are listed, since the expected values come from node at run time; a new row needs
// nothing else. Rows must be valid UTF-8, because the JSON library throws when it dumps anything
// else.
const std::vector<std::string> CASES = {
    // scheme and host case, default ports, empty paths
    "HTTP://LOCALHOST:80/",
    "https://Example.COM:443",
    "https://example.com:8443/a/b/",
    "ws://127.0.0.1:9000",
    "wss://127.0.0.1",
    "ftp://host:21/x",
    "http://host:0/",
    "http://host:65535",
    "http://host:65536",
    "http://host:00080/",
    "http://host:/p",
    "http://host:8a/",
    // white space, tabs and line breaks, backslashes
    "  http://localhost  ",
    "\thttp://local\nhost/p\ta",
    "http:\\\\host\\a\\b",
    "http:host/x",
    "http:/host",
    "http:///host/",
    "localhost:11434",
    "localhost:11434/v1",
    // dot segments and percent-encoding
    "http://h/a/./b/../c",
    "http://h/a/%2e/b/%2E%2e/c",
    "http://h/a/..",
    "http://h/.",
    "http://h/a b/<c>\"d`{}",
    "http://h/é?q=é x#f é",
    "http://h/?a'b",
    "foo://h/?a'b",
    "http://h/a%zzb",
    "http://h?",
    "http://h#",
    "http://h/p?#",
    "http://h/%7e",
    // user information
    "http://user:pa ss@host/",
    "http://:pass@host",
    "http://user@host",
    "http://u@p@host/",
    "http://a:b:c@h",
    "http://%41:%40@h",
    "http://user@/",
    "http://@h",
    "http://u:@h",
    // IPv4 forms
    "http://127.1/",
    "http://0x7f.1/",
    "http://2130706433/",
    "http://0177.0.0.1/",
    "http://127.0.0.1./",
    "http://1.2.3.4.5/",
    "http://256.0.0.1/",
    "http://1.256/",
    "http://0x/",
    "http://1.2.3.09/",
    "http://foo.09/",
    "http://foo.0x10/",
    "http://a.b.c.d/",
    // IPv6 forms
    "http://[::1]:8080/",
    "http://[0:0:0:0:0:0:0:1]/",
    "http://[::ffff:127.0.0.1]/",
    "http://[1:0:0:2::3:0]/",
    "http://[2001:DB8::]/",
    "http://[::]/",
    "http://[1:2:3:4:5:6:7:8]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[::1/",
    "http://[:1]/",
    "http://[1::2::3]/",
    "http://[::127.0.0.1.1]/",
    "http://[fd12::1]:80",
    // hosts
    "http://bücher.example/",
    "http://xn--bcher-kva.example/",
    "http://EXAMPLE%2Ecom/",
    "http://a b/",
    "http://a%20b/",
    "http://a<b/",
    "http://exa_mple.com/",
    "http://ex%41mple/",
    "http:///",
    "http://",
    "http://localhost./",
    "http://api.localhost/",
    "http://ß.de/",
    // other schemes
    "mailto:someone@example.com",
    "foo://host:99/path",
    "foo://",
    "foo:/x/../y",
    "foo:",
    "data:text/plain,hi",
    "file:///etc/hosts",
    "file://localhost/x",
    "file://host/share",
    "javascript:alert(1)",
    "sc://ñ/x",
    // not URLs
    "",
    "   ",
    "/relative",
    "//host/x",
    "1http://x",
    "ht tp://x",
    "://x",
};

// Sends all inputs through one node process, by way of two files in a temporary folder. The result
// is an array in the order of the inputs, with an object of components for each URL and null where
// the URL constructor threw.
nlohmann::json oracle(const std::vector<std::string>& inputs) {
    testing_shell::TempDir dir;
    auto in = dir.path() / "in.json";
    auto out = dir.path() / "out.json";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // node reads it.
    std::ofstream(in) << nlohmann::json(inputs).dump();
    // The script is put between double quotes on a shell command line, so it must hold no double
    // quote, dollar sign, backtick or backslash; its own strings use single quotes. With -e, the
    // first argument after the script is argv[1].
    std::string script =
        "const fs=require('fs');const xs=JSON.parse(fs.readFileSync(process.argv[1]));"
        "fs.writeFileSync(process.argv[2],JSON.stringify(xs.map(x=>{try{const u=new URL(x);"
        "return {href:u.href,protocol:u.protocol,username:u.username,password:u.password,hostname:u.hostname,"
        "port:u.port,pathname:u.pathname,search:u.search,hash:u.hash}}catch(e){return null}})))";
    std::string command = "node -e \"" + script + "\" '" + in.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream result(out);
    return nlohmann::json::parse(result);
}

// Brings a parsed URL into the shape of the oracle's objects, with the same nine keys and all
// values as strings, so that the two can be compared as JSON.
nlohmann::json ours(const url::Url& u) {
    std::string path = u.opaque_path ? u.opaque : "";
    if (!u.opaque_path)
        for (const auto& s : u.path) path += "/" + s;
    return {{"href", u.href()},
            {"protocol", u.scheme + ":"},
            {"username", u.username},
            {"password", u.password},
            {"hostname", u.host},
            {"port", u.port ? std::to_string(*u.port) : ""},
            {"pathname", path},
            {"search", u.query && !u.query->empty() ? "?" + *u.query : ""},
            {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""}};
}

TEST(Url, AgreesWithNodeOnEveryCase) {
    auto expected = oracle(CASES);
    // Guards the indexing below, which pairs each input with its answer by position.
    ASSERT_EQ(expected.size(), CASES.size());
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        SCOPED_TRACE("input: " + CASES[i]);
        auto parsed = url::parse(CASES[i]);
        // Null means node refused the input, so the parser has to refuse it too. The message calls
        // href() only when the expectation fails, which is just when there is a value to call it
        // on.
        if (expected[i].is_null()) {
            EXPECT_FALSE(parsed.has_value()) << parsed->href();
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(ours(*parsed), expected[i]);
    }
}

TEST(Url, KnowsHostKindsAndEmptyQueries) {
    struct Row {
        const char* input;
        url::HostKind kind;
        bool query;
        bool fragment;
    };
    // Shows what the comparison with node cannot: an empty query or fragment still counts as
    // present, and an empty host (Empty) differs from having none (None). In "localhost:1" the
    // name is the scheme, so there is no host at all.
    const Row rows[] = {
        {"http://127.1/", url::HostKind::Ipv4, false, false}, {"http://[::1]/?", url::HostKind::Ipv6, true, false},
        {"http://h/#", url::HostKind::Domain, false, true},   {"foo://x/", url::HostKind::Opaque, false, false},
        {"foo:///x", url::HostKind::Empty, false, false},     {"localhost:1", url::HostKind::None, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        auto u = url::parse(row.input);
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->host_kind, row.kind);
        EXPECT_EQ(u->query.has_value(), row.query);
        EXPECT_EQ(u->fragment.has_value(), row.fragment);
    }
    // hostname() gives the address without brackets, while the host field compared with node keeps
    // them.
    EXPECT_EQ(url::parse("http://[::1]:8/")->hostname(), "::1");
    // Only a percent sign with two hex digits is decoded: %40 becomes @, while %zz and the cut-off
    // %4 stay as they are.
    EXPECT_EQ(url::percent_decode("a%40b%zz%4"), "a@b%zz%4");
}

}  // namespace

}  // namespace support_url_test
