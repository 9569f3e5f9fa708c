// Plugin view origins and the document origins that share the gateway's port.

#include "plugins/gateway/view_origin.hpp"

#include <gtest/gtest.h>

#include "documents/origins.hpp"
#include "support/encoding.hpp"

namespace plugins_view_origin_test {

namespace {

using plugins::scope::is_view_origin;
using plugins::scope::view_origin;

// Checks that the host names which keep plugin views and documents apart are built and recognised
// by one rule. Building hashes two texts into a host label and carries over the port of the
// gateway's URL; recognising compares scheme, prefix, key and port of a candidate against that
// same URL. The last test puts similar strings to the document check, which must refuse the prefix
// that the view check accepts.
TEST(ViewOrigin, KeyedByPluginAndScopeOnTheGatewaysPort) {
    const std::string url = "http://127.0.0.1:4567";
    std::string origin = view_origin(url, "ab", "c");
    // The length 4 is given because the literal holds a zero byte: without it the string would end
    // at "ab". Half of the 64 hex digits are kept.
    EXPECT_EQ(origin, "http://p-" + digest::sha256_hex(std::string("ab\0c", 4)).substr(0, 32) + ".localhost:4567");
    EXPECT_NE(origin, view_origin(url, "a", "bc")) << "the zero byte keeps the two texts apart";
    EXPECT_NE(origin, view_origin(url, "ab", "d"));
    EXPECT_EQ(view_origin("http://127.0.0.1:9000", "ab", "c"), origin.substr(0, origin.size() - 4) + "9000");
    // With no colon to split at, the whole text stands where the port would.
    EXPECT_TRUE(view_origin("nocolon", "x", "y").ends_with(".localhost:nocolon"));
}

TEST(ViewOrigin, RecognisesOnlyTheShapeOnThisPort) {
    const std::string url = "http://127.0.0.1:4567";
    const std::string key(32, 'a');
    // A key is exactly 32 lower-case hex digits. Trailing slashes don't matter, and the gateway's
    // own URL passes as well.
    struct Row {
        std::string origin;
        bool view;
    } rows[] = {
        {"http://p-" + key + ".localhost:4567", true},
        {"http://p-" + key + ".localhost:4567/", true},
        {"http://p-" + key + ".localhost:4567///", true},
        {view_origin(url, "plugin", "terminal"), true},
        {url, true},
        {url + "/", true},
        {"http://p-" + std::string(32, 'A') + ".localhost:4567", false},
        {"http://p-" + std::string(31, 'a') + ".localhost:4567", false},
        {"http://p-" + std::string(33, 'a') + ".localhost:4567", false},
        {"http://p-" + std::string(31, 'a') + "g.localhost:4567", false},
        {"http://p-" + key + ".localhost:4568", false},
        {"https://p-" + key + ".localhost:4567", false},
        {"http://d-" + key + ".localhost:4567", false},
        {"app://localhost", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_view_origin(url, row.origin), row.view) << row.origin;
}

TEST(ViewOrigin, DocumentOrigins) {
    const std::string url = "http://127.0.0.1:4567";
    const std::string key(32, 'f');
    // Two prefixes count as documents, d- and v-. Unlike in the view check, the gateway's own URL
    // is refused.
    struct Row {
        std::string origin;
        bool document;
    } rows[] = {
        {"http://d-" + key + ".localhost:4567", true},
        {"http://v-" + key + ".localhost:4567//", true},
        {"http://p-" + key + ".localhost:4567", false},
        {"http://d-" + key + ".localhost:1", false},
        {"http://d-" + std::string(32, 'F') + ".localhost:4567", false},
        {url, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(documents::origins::is_document_origin(url, row.origin), row.document) << row.origin;
}

}  // namespace

}  // namespace plugins_view_origin_test
