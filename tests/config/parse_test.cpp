/*
 * Gives config::parse() texts with comments, stray commas and mistakes, and compares the resulting
 * JSON or the error message.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/json.hpp"

namespace config_parse_test {

TEST(SettingsText, CommentsTrailingCommasAndErrors) {
    struct Case {
        std::string text;
        std::string expected;  // the parsed object's JSON, or "error: ..."
    } cases[] = {
        {R"({"a": "// x /* y */", "b": 1} // tail)", R"({"a":"// x /* y */","b":1})"},
        {"{\"a\": 1, /* note */ }", R"({"a":1})"},
        {"{\"a\": [1,2,]}", R"({"a":[1,2]})"},
        {"{\"a\": \"q\\\"//\"}", R"({"a":"q\"//"})"},
        {"{\"a\": 1}\n// last line without a line feed", R"({"a":1})"},
        {"{\"a\": 1 /*/ still a comment */}", R"({"a":1})"},
        {"\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})"},
        {"{\"a\": 2 /* open", "error: quillmark.json has a comment that is never closed."},
        {"/* open {\"a\": 1}", "error: quillmark.json has a comment that is never closed."},
        {"[]", "error: quillmark.json must contain a JSON object."},
        {"{\"a\": [,]}", "error: quillmark.json is not valid JSON: "},
        {"{,}", "error: quillmark.json is not valid JSON: "},
        {"{\"a\": 1,,}", "error: quillmark.json is not valid JSON: "},
    };
    for (const auto& c : cases) {
        auto parsed = config::parse(c.text);
        std::string got = parsed ? json::text(*parsed) : "error: " + parsed.error();
        // An expectation ending in ": " is only a prefix, because a detailed description of the
        // syntax error follows it.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " -> " << got;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(SettingsText, SyntaxErrorsGiveLineAndColumnButNotTheText) {
    // The unquoted value on the second line is the mistake. The message has to point there without
    // repeating it, as a settings text may hold a token.
    auto parsed = config::parse("{\n  \"token\": secret-value\n}");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("line 2"), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
}

}  // namespace config_parse_test
