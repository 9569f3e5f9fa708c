// A view's resource and its page policy: which element of a resources/read answer is the view, the
// MCP App check, "blob" decoding, the view cache, view tools, and the source lists of the policy.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugins/catalog/catalog.hpp"
#include "plugins/gateway/view_page.hpp"
#include "plugins/sign_in/upstream.hpp"
#include "support/encoding.hpp"

namespace plugins_view_resources_test {

namespace {

using nlohmann::json;

// Drives the real view and tool lookups of an upstream against scripted answers, then checks the
// page policy built from a view's metadata. Scripted replaces the two calls that would reach a
// plugin and counts them, so a test can tell a cached answer from a fresh one. Tests change its
// public fields between calls to act as a plugin whose content has changed. The policy test needs
// no upstream: it passes JSON straight to the functions that filter sources and join them into
// directives.
class Scripted : public plugins::upstream::Upstream {
public:
    explicit Scripted(const plugins::catalog::PluginSpec& entry) : Upstream(entry) {}
    json read_answer;
    json tool_list = json::array();
    int reads = 0;
    int listings = 0;

    Result<json> tools() override {
        // The cache belongs to the base class, so its own mutex is held for both the check and the
        // fill. A listing is counted only when the cache is empty, which makes the counter show
        // when the base class has dropped it.
        std::lock_guard lock(tool_cache().mutex);
        if (!tool_cache().value) {
            ++listings;
            tool_cache().value = tool_list;
        }
        return *tool_cache().value;
    }
    Result<json> request(std::string_view method, const json&, std::chrono::seconds) override {
        // Reading views is the one request these tests expect; another method fails the test but
        // still gets the scripted answer.
        EXPECT_EQ(method, "resources/read");
        ++reads;
        return read_answer;
    }
};

plugins::catalog::PluginSpec entry() {
    plugins::catalog::PluginSpec s;
    s.id = "p";
    s.name = "P";
    return s;
}

json element(const char* uri, json extra = json::object()) {
    json e = {{"uri", uri}, {"mimeType", "text/html;profile=mcp-app"}, {"text", std::string("<p>") + uri}};
    // Keys in extra replace the defaults, so a row can break one property and leave the rest
    // valid: {"text", 5} gives an element whose only fault is its text.
    e.update(extra);
    return e;
}

TEST(ViewResources, ChoosesChecksAndCachesTheView) {
    auto spec = entry();
    Scripted up(spec);
    // The wanted element is second, so taking the first one blindly would show up in the next
    // check.
    up.read_answer = {{"contents", {element("ui://other"), element("ui://v")}}};
    EXPECT_EQ((**up.view("ui://v"))["text"], "<p>ui://v");
    EXPECT_EQ((**up.view("ui://v"))["text"], "<p>ui://v");
    EXPECT_EQ(up.reads, 1) << "the second view answers from the cache";
    EXPECT_EQ(up.view("ui://v")->get(), up.view("ui://v")->get()) << "shared, not copied";
    // The answer has changed but the cache has not, so only an explicit refresh can bring in the
    // new element.
    up.read_answer = {{"contents", {element("ui://new")}}};
    EXPECT_EQ((**up.refresh_view("ui://v", std::chrono::seconds(60)))["text"], "<p>ui://new")
        << "none matches: the first";
    EXPECT_EQ((**up.view("ui://v"))["text"], "<p>ui://new");

    // The accented letter takes two bytes in UTF-8, so the decoding is checked on more than ASCII.
    const std::string html = "<h1>caf\u00e9</h1>";
    up.read_answer = {{"contents", {element("ui://v", {{"blob", base64::encode(html)}})}}};
    auto decoded = up.refresh_view("ui://v", std::chrono::seconds(60));
    EXPECT_EQ((**decoded)["text"], html) << "the blob replaces the text";
    EXPECT_EQ((**decoded)["blob"], base64::encode(html));

    // Each answer fails at a different check. The MIME type is compared exactly, so one space
    // before "profile" is enough for a refusal. "PGg" has three characters where base64 works in
    // groups of four, hence the padding error. The byte 0xFF can't occur in UTF-8 and stands at
    // index 1, after the "a".
    struct Row {
        json answer;
        std::string error;
    } rows[] = {
        {json::object(), "The plugin returned no view"},
        {{{"contents", json::array()}}, "The plugin returned no view"},
        {{{"contents", {element("ui://v", {{"mimeType", "text/html"}})}}}, "The plugin view is not an MCP App"},
        {{{"contents", {element("ui://v", {{"mimeType", "text/html; profile=mcp-app"}})}}},
         "The plugin view is not an MCP App"},
        {{{"contents", {element("ui://v", {{"text", 5}})}}}, "The plugin view has no HTML"},
        {{{"contents", {element("ui://v", {{"blob", "PGg"}})}}}, "Invalid padding"},
        {{{"contents", {element("ui://v", {{"blob", base64::encode("a\xFF")}})}}},
         "invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const auto& row : rows) {
        up.read_answer = row.answer;
        EXPECT_EQ(up.refresh_view("ui://v", std::chrono::seconds(60)).error(), row.error) << row.answer.dump();
    }
    EXPECT_EQ((**up.view("ui://v"))["text"], html) << "a failed read leaves the cache";
}

TEST(ViewResources, AViewToolMissingFromTheCachedListCostsOneListing) {
    auto spec = entry();
    Scripted up(spec);
    up.tool_list = json::array({json{{"name", "a"}}});
    EXPECT_EQ((*up.view_tool("a"))["name"], "a");
    // This changes only what the next listing will return. The cached list still lacks "b", so
    // finding it takes the second listing.
    up.tool_list.push_back(json{{"name", "b"}});
    EXPECT_EQ((*up.view_tool("b"))["name"], "b");
    EXPECT_EQ(up.listings, 2);
    // A name that is missing even from a fresh list becomes an error after one more listing, not a
    // loop of them.
    EXPECT_EQ(up.view_tool("c").error(), "Unknown tool c");
    EXPECT_EQ(up.listings, 3);
}

TEST(ViewResources, ThePolicyKeepsOnlySafeSources) {
    const json ui = {
        {"csp",
         {{"resourceDomains",
           {"https://cdn.example.com", "https://*.example.com", "blob:", "data:", "http://plain.example.com",
            "https://localhost", "https://a..b.com", "https://a.com;script-src *", "https://a.com b.com",
            "https://a.com,b.com", "https://" + std::string(250, 'a') + ".com", 7, "https://\u00e9.com"}},
          {"connectDomains", {"wss://sync.example.com:8443/socket", "ftp://x.com"}},
          {"frameDomains", {"https://frames.example.com"}},
          {"baseUriDomains", "https://not-a-list.com"}}}};
    EXPECT_EQ(plugins::mcp::sources(ui, "resourceDomains"),
              "https://cdn.example.com https://*.example.com blob: data:");
    // The resource list is repeated in six directives, from script to worker, while the connect
    // and frame lists each feed one. Sources are appended without removing duplicates, which is
    // why blob: and data: appear twice.
    EXPECT_EQ(plugins::mcp::content_security_policy(ui),
              "default-src 'none'; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: https://cdn.example.com "
              "https://*.example.com blob: data:; style-src 'self' 'unsafe-inline' blob: data: https://cdn.example.com "
              "https://*.example.com blob: data:; img-src 'self' data: blob: https://cdn.example.com "
              "https://*.example.com blob: data:; font-src 'self' data: blob: https://cdn.example.com "
              "https://*.example.com blob: data:; media-src 'self' data: blob: https://cdn.example.com "
              "https://*.example.com blob: data:; connect-src blob: data: wss://sync.example.com:8443/socket; "
              "worker-src 'self' blob: https://cdn.example.com https://*.example.com blob: data:; frame-src "
              "https://frames.example.com; base-uri 'self'; object-src 'none'; form-action 'none'");
    // Without metadata the fixed sources remain and the empty lists leave a space before the
    // semicolon. An empty frame list turns into 'none', and the base URI stays 'self'.
    EXPECT_EQ(plugins::mcp::content_security_policy(nullptr),
              "default-src 'none'; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: ; style-src 'self' "
              "'unsafe-inline' blob: data: ; img-src 'self' data: blob: ; font-src 'self' data: blob: ; media-src "
              "'self' data: blob: ; connect-src blob: data: ; worker-src 'self' blob: ; frame-src 'none'; base-uri "
              "'self'; object-src 'none'; form-action 'none'");
}

}  // namespace

}  // namespace plugins_view_resources_test
