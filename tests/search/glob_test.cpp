// Glob dialects: the search filter (stars cross "/") and ignore files (they do not), and the
// comma-separated include/exclude lists built on them.

#include <gtest/gtest.h>

#include "search/filter.hpp"
#include "search/glob.hpp"

namespace search_glob_test {

namespace {

struct Case {
    const char* glob;
    const char* path;
    bool search;     // expected in the search dialect
    bool gitignore;  // expected in the ignore-file dialect
};

TEST(Glob, MatchesInBothDialects) {
    const Case cases[] = {
        {"*.ts", "a.ts", true, true},
        {"*.ts", "src/a.ts", true, false},
        {"*.ts", "a.tsx", false, false},
        {"a?c", "abc", true, true},
        {"a?c", "a/c", true, false},
        {"**/docs", "docs", true, true},
        {"**/docs", "x/y/docs", true, true},
        {"**/docs", "mydocs", false, false},
        {"src/**", "src/a/b.c", true, true},
        {"src/**", "src", false, false},
        {"a/**/b", "a/b", true, true},
        {"a/**/b", "a/x/y/b", true, true},
        {"a/**/b", "ab", false, false},
        {"[a-c]x", "bx", true, true},
        {"[!a-c]x", "bx", false, false},
        {"[^a-c]x", "dx", true, true},
        {"[]]x", "]x", true, true},
        {"?", "\xE2\x82\xAC", true, true},  // one character, three bytes
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
        {"Readme", "README", false, false},
        {"*", "a/b", true, false},
        {"**", "a/b", true, true},
    };
    for (const auto& c : cases) {
        auto s = glob::Glob::compile(c.glob, glob::Dialect::Search);
        auto g = glob::Glob::compile(c.glob, glob::Dialect::Gitignore);
        // Both must have compiled before they are dereferenced below.
        ASSERT_TRUE(s && g) << c.glob;
        EXPECT_EQ(s->matches(c.path), c.search) << c.glob << " ~ " << c.path << " (search)";
        EXPECT_EQ(g->matches(c.path), c.gitignore) << c.glob << " ~ " << c.path << " (gitignore)";
    }
}

TEST(Glob, DialectDifferences) {
    // Braces hold one alternative in search globs and are literal in ignore files.
    EXPECT_TRUE(glob::Glob::compile("*.{ts}", glob::Dialect::Search)->matches("a.ts"));
    EXPECT_TRUE(glob::Glob::compile("*.{ts}", glob::Dialect::Gitignore)->matches("a.{ts}"));
    // Backslash escapes only in ignore files.
    EXPECT_TRUE(glob::Glob::compile("\\*.c", glob::Dialect::Gitignore)->matches("*.c"));
    // The escaped star stands for itself only, so it no longer matches "a".
    EXPECT_FALSE(glob::Glob::compile("\\*.c", glob::Dialect::Gitignore)->matches("a.c"));

    // An unclosed brace, an unclosed class and a reversed range are errors at compile time, not
    // patterns that match nothing.
    for (const char* bad : {"*.{ts", "[abc", "[z-a]"})
        EXPECT_FALSE(glob::Glob::compile(bad, glob::Dialect::Search)) << bad;
}

TEST(GlobSet, BuildsTheListsOfTheSearchForm) {
    struct Row {
        const char* list;
        std::vector<std::string> match;
        std::vector<std::string> no_match;
    };
    // A bare name matches at any depth, both the entry itself and what lies below it, but only as
    // a whole component: "src" does not reach "srcs". A leading "/" ties it to the root.
    // Backslashes work as separators, and blanks around entries and empty entries are dropped.
    const Row rows[] = {
        {"*.ts", {"a.ts", "src/b.ts"}, {"a.tsx"}},
        {"src", {"src", "src/x.c", "lib/src/y.c"}, {"srcs/z.c"}},
        {"/build", {"build/out.js"}, {"app/build/out.js"}},
        {".\\docs\\", {"docs/a.md"}, {"mydocs/a.md"}},
        {"././src/", {"src/a"}, {"x/srcy"}},
        {" *.md , ,docs/ ", {"a.md", "x/a.md", "docs", "x/docs/y"}, {"a.txt"}},
    };
    for (const auto& row : rows) {
        auto set = search_filter::glob_set(row.list);
        // Two layers: the outer one fails on a bad pattern, the inner one is empty when the list
        // names nothing.
        ASSERT_TRUE(set && *set) << row.list;
        for (const auto& p : row.match) EXPECT_TRUE((**set)->matches(p)) << row.list << " ~ " << p;
        for (const auto& p : row.no_match) EXPECT_FALSE((**set)->matches(p)) << row.list << " !~ " << p;
    }
}

TEST(GlobSet, EmptyListsAndErrors) {
    for (const char* list : {"", "   ", ","}) {
        auto set = search_filter::glob_set(list);
        ASSERT_TRUE(set) << list;
        // A list without entries is a success that carries no set, which callers must tell apart
        // from an error.
        EXPECT_FALSE(set->has_value()) << list;
    }
    // The list is split at commas before any glob is compiled, so the braces break into "*.{ts"
    // and "tsx}". The first piece is unclosed, and the message quotes that piece and not the whole
    // list.
    auto bad = search_filter::glob_set("*.{ts,tsx}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid pattern \"*.{ts\": ")) << bad.error();
}

}  // namespace

}  // namespace search_glob_test
