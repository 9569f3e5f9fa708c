/*
 * Pins down the built-in plugin list and the parser that reads such lists from JSON text. The
 * first test walks the shared list by index, since an entry's position decides which rules it must
 * meet. The next two reach entries by id and compare exact styles, names and addresses. The last
 * feeds short texts to the parser and checks either acceptance or the end of the error message.
 */
#include "plugins/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <set>

namespace plugins_catalog_test {

using namespace plugins::catalog;

namespace {

// Position carries meaning: entries 0 to 17 have a server URL, 18 to 23 are the Office ones and 24
// to 36 have their own command. Inserting an entry therefore means moving the bounds 18 and 24 as
// well as the size.
TEST(Catalog, ThirtySevenEntriesInOrder) {
    const auto all = catalog();
    ASSERT_EQ(all.size(), 37u);
    EXPECT_EQ(all[0].id, "tldraw");
    EXPECT_EQ(all[17].id, "cloudflare");
    EXPECT_EQ(all[18].id, "microsoft-word");
    EXPECT_EQ(all[36].id, "cellgarth");
    EXPECT_EQ(catalog().data(), all.data()) << "built once, never copied";

    std::set<std::string> ids;
    int oauth = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& spec = all[i];
        SCOPED_TRACE(spec.id);
        // `second` is false when the id is already in the set, so a repeated id fails here.
        EXPECT_TRUE(ids.insert(spec.id).second);
        // The result is npos only if no character falls outside the list, so a digit, capital or
        // underscore in an id fails.
        EXPECT_EQ(spec.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
        EXPECT_TRUE(spec.homepage.starts_with("https://"));
        EXPECT_TRUE(spec.terms.starts_with("https://"));
        EXPECT_EQ(spec.local_app, i >= 18);
        if (spec.auth == Auth::OAuth) ++oauth;
        if (spec.local_app) {
            EXPECT_EQ(spec.logo, "");
            EXPECT_EQ(spec.server_url, "");
            EXPECT_EQ(spec.auth, Auth::None);
            // The command is derived from the id: entry 36 must carry "cellgarth-cli mcp", while
            // entries 18 to 23 must leave it empty.
            EXPECT_EQ(spec.mcp, i >= 24 ? spec.id + "-cli mcp" : "");
            EXPECT_EQ(spec.category, i >= 24 ? "Loomward apps" : "Office");
        } else {
            EXPECT_TRUE(spec.logo == "/plugins/" + spec.id + ".svg" || spec.logo == "/plugins/" + spec.id + ".png");
            EXPECT_TRUE(spec.server_url.starts_with("https://"));
        }
        EXPECT_EQ(spec.document_provider, spec.id == "microsoft-excel" ? "spreadsheet" : "");
        EXPECT_EQ(spec.view_css.empty(), spec.id != "tldraw" && spec.id != "drawio");
    }
    // Local entries were required to have no auth, so all 14 lie among the first 18, leaving four
    // there without OAuth.
    EXPECT_EQ(oauth, 14);
    EXPECT_EQ(find("stripe")->server_url.find('/', 8), std::string::npos) << "stripe's endpoint is its host's root";
    EXPECT_TRUE(find("atlassian")->server_url.ends_with("/v1/mcp"));
    EXPECT_TRUE(find("mermaid")->server_url.ends_with("/anthropic/v2/mcp"));
    EXPECT_EQ(find("lumenfold")->homepage, "https://loomward.example/lumenfold");
    EXPECT_EQ(find("lumenfold")->terms, "https://loomward.example/lumenfold/source");
}

TEST(Catalog, ViewCssByteForByte) {
    EXPECT_EQ(find("tldraw")->view_css, ".mcp-app__canvas-layout--fullscreen{height:auto!important}");
    EXPECT_EQ(find("drawio")->view_css,
              "html,body{background:var(--viewer-card-bg,#fff)}body.fullscreen{height:100vh;padding-bottom:0!"
              "important;display:flex;flex-direction:column}body.fullscreen #diagram-container{flex:1 1 "
              "0;height:auto!important;min-height:0}");
}

TEST(Catalog, FindIsExact) {
    ASSERT_NE(find("notion"), nullptr);
    EXPECT_EQ(find("notion")->name, "Notion");
    // Same address, not just equal content: the lookup points into the shared list.
    EXPECT_EQ(find("notion"), &catalog()[5]);
    // No case folding and no trimming: a capital, a trailing space and an empty id all give null.
    for (const char* id : {"Notion", "notion ", "", "nope"}) EXPECT_EQ(find(id), nullptr) << id;
}

// One stored text of one entry: the required members but "terms", then `members`, then `after`.
// Built by appending: GCC 12 at -O2 misreads a literal added to a temporary string as out of bounds.
std::string text_with(std::string_view members, std::string_view after = "}]") {
    // The fixed part ends in a comma, so `members` must start with a member and cannot be empty.
    // The default `after` closes the object, then the array.
    std::string text = "[";
    text.append(R"({"id": "a", "name": "A", "description": "d", "category": "Office", "logo": "", )");
    text.append(R"("homepage": "https://h", )");
    text.append(members);
    text.append(after);
    return text;
}

TEST(Catalog, ReadingRules) {
    struct Row {
        std::string name, text, error;  // empty error: accepted
    };
    std::string twice = text_with("\"terms\": \"t\",\n  \"name\": \"B\"");
    twice.insert(1, "\n");
    const std::vector<Row> rows = {
        {"minimal", text_with(R"("terms": "https://t")"), ""},
        {"extra key", text_with(R"("terms": "https://t", "color": "red")"),
         "unknown field, expected one of `id`, `name`, `description`, `category`, `logo`, `serverUrl`, `localApp`, "
         "`homepage`, `terms`, `viewCss`, `auth`, `documentProvider`, `mcp` in entry 1"},
        {"no terms", text_with(R"("mcp": "x")"), "missing field `terms` in entry 1"},
        {"capital auth", text_with(R"("terms": "t", "auth": "OAuth")"),
         "unknown variant for `auth`, expected `none` or `oauth` in entry 1"},
        {"twice", twice, "duplicate field `name` at line 3, column 8"},
        {"null", text_with(R"("terms": "t", "viewCss": null)"),
         "invalid type for `viewCss`, expected a string in entry 1"},
        {"text localApp", text_with(R"("terms": "t", "localApp": "true")"),
         "invalid type for `localApp`, expected a boolean in entry 1"},
        {"trailing", text_with(R"("terms": "t")", "}] x"),
         "syntax error while parsing value - invalid literal; expected end of input"},
        {"not an array", text_with(R"("terms": "t")", "}").substr(1), "invalid type: expected a sequence of plugins"},
        {"not an object", "[1]", "invalid type: expected a plugin object in entry 1"},
    };
    for (const auto& row : rows) {
        auto parsed = parse(row.text);
        if (row.error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << row.name << ": " << parsed.error();
        } else {
            ASSERT_FALSE(parsed.has_value()) << row.name;
            // Only the end is compared, so a row need not spell out what the parser puts in front
            // of its message.
            EXPECT_TRUE(parsed.error().ends_with(row.error)) << row.name << ": " << parsed.error();
        }
    }
    // Absent optional members read as their defaults.
    auto minimal = parse(rows[0].text);
    ASSERT_EQ(minimal->size(), 1u);
    EXPECT_FALSE(minimal->front().local_app);
    EXPECT_EQ(minimal->front().auth, Auth::None);
    EXPECT_EQ(minimal->front().view_css, "");
    EXPECT_EQ(minimal->front().server_url, "");
}

}  // namespace

}  // namespace plugins_catalog_test
