/*
 * Pins down which parts of a server's settings are hidden before they are shown. The first two
 * tests cover the yes-or-no questions, whether a name marks its value as secret and whether a text
 * has the form of a token; the last two cover the functions that rewrite URLs and argument lists
 * by such rules. Each test walks a table of inputs with exact results, so a case fixes what must
 * be masked as well as what must stay byte for byte. A changed name or token rule can therefore
 * break cases in several tables.
 */
#include "integrations/mcp_redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugins_mcp_redact_test {

using namespace plugins::mcp_redact;

namespace {

// A std::string copy, so the tables can join it with +. Because it follows MASK, a different mask
// would still pass here; the inventory tests spell out the four bullets and would fail.
const std::string M(MASK);

TEST(McpRedact, SensitiveNames) {
    struct Case {
        std::string_view name;
        bool sensitive;
    };
    for (const auto& c : std::vector<Case>{{"ApiKey", true},
                                           {"X-Auth-Header", true},
                                           {"monkey", true},
                                           {"GITHUB_TOKEN", true},
                                           {"--client-secret", true},
                                           {"PASSWD", true},
                                           {"Bearer", true},
                                           {"credentials", true},
                                           {"password", true},
                                           {"--port", false},
                                           {"url", false},
                                           {"", false},
                                           {"K\u00c9Y", false}})
        EXPECT_EQ(sensitive(c.name), c.sensitive) << c.name;
}

TEST(McpRedact, TokenFormsStartAtTheirMinimumLength) {
    // Each issuer prefix padded to its form's minimum length; one byte less is not a token.
    struct Form {
        std::string prefix;
        // Counts the whole token, prefix included.
        std::size_t minimum;
    };
    // In each row the minimum is the prefix length plus seven, such as 4 + 7 = 11 for "ghp_".
    for (const auto& f : std::vector<Form>{{"sk-", 10},
                                           {"sk_", 10},
                                           {"ghp_", 11},
                                           {"gho_", 11},
                                           {"ghs_", 11},
                                           {"github_pat_", 18},
                                           {"xox", 10},
                                           {"ctx7sk-", 14},
                                           {"AKIA", 11},
                                           {"glpat-", 13}}) {
        // For "ghp_" this appends 11 - 4 = 7 letters. A minimum below its prefix length would make
        // the unsigned subtraction wrap round, so new rows must keep it at least as long as the
        // prefix.
        std::string token = f.prefix + std::string(f.minimum - f.prefix.size(), 'a');
        EXPECT_TRUE(looks_like_token(token)) << token;
        EXPECT_FALSE(looks_like_token(token.substr(0, token.size() - 1))) << token;
    }
    // Prefixes are matched in their exact case: "SK-abcdefghij" is long enough but not a token.
    // "ghx_abcdefgh" has the length with a prefix that is not known, and "xoxo" has a known prefix
    // but is too short.
    for (std::string_view other : {"SK-abcdefghij", "akiaABCDEFGH", "ghx_abcdefgh", "", "sk", "xoxo"})
        EXPECT_FALSE(looks_like_token(other)) << other;
}

TEST(McpRedact, Urls) {
    struct Case {
        std::string url, shown;
    };
    // Twenty characters of letters and digits is the shortest path segment masked for its form;
    // the case with 19 stays, and so do 40 letters without a digit.
    const std::string token20 = "abcdefghij0123456789";
    // The cases fix where a rule applies. An "@" after the first path slash is not user info, and
    // a token-like host stays. In a query, a value is masked for its key ("apiKey") or for its own
    // form ("sk-live0123456"), "flag" without "=" is kept, and an empty query loses its "?".
    // Without a scheme the query is still masked but the path is not, and a segment directly
    // followed by "#frag" stays.
    for (const auto& c : std::vector<Case>{
             {"https://user:pw@host.example:8443/mcp", "https://" + M + "@host.example:8443/mcp"},
             {"https://host/path/a@b/c", "https://host/path/a@b/c"},
             {"https://host/v1/" + token20 + "/sse", "https://host/v1/" + M + "/sse"},
             {"https://host/v1/abcdefghij012345678/sse", "https://host/v1/abcdefghij012345678/sse"},
             {"https://host/" + std::string(40, 'q'), "https://host/" + std::string(40, 'q')},
             {"https://host/x/sk-abcdefghij", "https://host/x/" + M},
             {"https://" + token20 + "/mcp", "https://" + token20 + "/mcp"},
             {"https://host//mcp/", "https://host//mcp/"},
             {"https://host/mcp?apiKey=abc&Token=x&q=sk-live0123456&flag&n=1",
              "https://host/mcp?apiKey=" + M + "&Token=" + M + "&q=" + M + "&flag&n=1"},
             {"https://host/mcp?", "https://host/mcp"},
             {"host/mcp?access_token=abc", "host/mcp?access_token=" + M},
             {"host/" + token20, "host/" + token20},
             {"https://host/mcp#" + token20, "https://host/mcp#" + token20},
             {"https://host/" + token20 + "#frag", "https://host/" + token20 + "#frag"},
         })
        EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

// One text per argument, in order: a secret is masked whole, however many words it has, and
// everything else (spacing, blank arguments) reads back as stored.
TEST(McpRedact, Arguments) {
    struct Case {
        std::vector<std::string> items;
        // Has as many entries as items: masking replaces text inside an argument and does not join
        // or drop arguments.
        std::vector<std::string> shown;
    };
    // Masking carries over from one argument to the next. In "--auth", "BASIC", "dXNlcjpwdw==" the
    // option announces a secret, the scheme word is kept and passes the announcement on, and the
    // third argument is masked. Blank arguments do not use it up, so "--api-key", "", "value"
    // still hides "value", but one real value does: after "bearer", "xyz" the word "next" stays. A
    // scheme word is kept after a colon, as in "Authorization:Bearer", but masked after "=", where
    // the following argument is masked as well.
    for (const auto& c : std::vector<Case>{
             {{"npx", "-y", "server", "--api-key", "abc123"}, {"npx", "-y", "server", "--api-key", M}},
             {{"server", "--token=abc"}, {"server", "--token=" + M}},
             {{"curl", "-H", "Authorization:", "Bearer", "abc"}, {"curl", "-H", "Authorization:", "Bearer", M}},
             {{"--auth", "BASIC", "dXNlcjpwdw=="}, {"--auth", "BASIC", M}},
             {{"bearer", "xyz", "next"}, {"bearer", M, "next"}},
             {{"tool", "--api-key"}, {"tool", "--api-key"}},
             {{"--api-key", "", "value"}, {"--api-key", "", M}},
             {{"--api-key", " ", "value"}, {"--api-key", " ", M}},
             {{"--url=https://u:p@host/x"}, {"--url=https://u:p@host/x"}},
             {{"--auth-url=https://u:p@host/x"}, {"--auth-url=" + M}},
             {{"https://u:p@host/mcp?key=1"}, {"https://" + M + "@host/mcp?key=" + M}},
             {{"HTTPS://u:p@host/"}, {"HTTPS://u:p@host/"}},
             {{"mode=fast", "sk-abcdefghij"}, {"mode=fast", M}},
             {{"key:", "value"}, {"key:", M}},
             {{"note:", "value"}, {"note:", "value"}},
             {{"-v", "value"}, {"-v", "value"}},
             // A value of several words after an option, a "Name:" or a "Name=" (scheme word or not).
             {{"--password", "horse battery staple"}, {"--password", M}},
             {{"--api-key", "open sesame 42"}, {"--api-key", M}},
             {{"--password horse battery staple"}, {"--password " + M}},
             {{"--header", "Authorization=Bearer abc123def"}, {"--header", "Authorization=" + M}},
             {{"X-Auth=Token zq8w7e6r5t", "next"}, {"X-Auth=" + M, "next"}},
             {{"--header", "Authorization=Bearer", "abc123def", "next"}, {"--header", "Authorization=" + M, M, "next"}},
             {{"srv", "--header", "Authorization: Bearer tok en"}, {"srv", "--header", "Authorization: Bearer " + M}},
             {{"-H", "Authorization:", "Bearer two words"}, {"-H", "Authorization:", "Bearer " + M}},
             // "Name:value" with no blank after the colon: a sensitive name's value is masked (a
             // scheme word kept), and so is a token-form value after any name; other pairs stay.
             {{"--header", "Authorization:Bearer nospacesecret77"}, {"--header", "Authorization:Bearer " + M}},
             {{"--header", "X-API-Key:apikeysecret55"}, {"--header", "X-API-Key:" + M}},
             {{"-H", "Authorization:Bearer", "abc123def", "next"}, {"-H", "Authorization:Bearer", M, "next"}},
             {{"X-Auth-Token:two words", "next"}, {"X-Auth-Token:" + M, "next"}},
             {{"X-Trace:ghp_abcdefgh1"}, {"X-Trace:" + M}},
             {{"X-Trace:abc123", "localhost:8080", "--volume", "/data:/srv/keys", "C:notes"},
              {"X-Trace:abc123", "localhost:8080", "--volume", "/data:/srv/keys", "C:notes"}},
             // A token-form value after any "name=", alone or in a URL's query, whatever the option.
             {{"--pat=ghp_abcdefgh1", "PAT=github_pat_abcdefg1"}, {"--pat=" + M, "PAT=" + M}},
             {{"run ghp_abcdefgh1 --x=sk-abcdefghij --y=1"}, {"run " + M + " --x=" + M + " --y=1"}},
             {{"--url=https://host/mcp?q=ghp_abcdefgh1&n=1"}, {"--url=https://host/mcp?q=" + M + "&n=1"}},
             {{"https://host/mcp?pat=glpat-abcdefg"}, {"https://host/mcp?pat=" + M}},
             {{"--pat=ghp_abcdef", "mode=ghp_", "--sk=sk-abc"}, {"--pat=ghp_abcdef", "mode=ghp_", "--sk=sk-abc"}},
             // Nothing secret: kept byte for byte, blank and spaced arguments too.
             {{"node", "/opt/my srv/index.js", "--flag", "single q", "--x=1"},
              {"node", "/opt/my srv/index.js", "--flag", "single q", "--x=1"}},
             {{"a  b\tc", "", " ", "d"}, {"a  b\tc", "", " ", "d"}},
             {{"a\u00a0b", "\t", " c "}, {"a\u00a0b", "\t", " c "}},
             {{"run  ghp_abcdefgh  --port 80"}, {"run  " + M + "  --port 80"}},
             {{}, {}},
         })
        EXPECT_EQ(redact_args(c.items), c.shown) << (c.items.empty() ? "" : c.items.front());
}

}  // namespace

}  // namespace plugins_mcp_redact_test
