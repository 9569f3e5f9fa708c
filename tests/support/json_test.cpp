/*
 * Checks the JSON layer in both directions: typed decoding with its error texts, and the project's
 * own writer and parser against nlohmann's. Decoding reports a mismatch by throwing DecodeError,
 * whereas json::parse returns its failure as a message. The exact wording is part of what is
 * tested, so a changed message breaks these tests.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

namespace support_json_test {

namespace {

struct Options {
    bool amend = false;
    std::optional<std::string> author;
};
// The object check comes first so that a non-object is reported by the struct's name and not as a
// missing field. Keys not asked for here are ignored, and a null author counts as absent.
void from_json(const json::Value& v, Options& o) {
    json::expect_object(v, "CommitOptions");
    o.amend = json::field<bool>(v, "amend");
    o.author = json::optional_field<std::string>(v, "author");
}

// Turns the outcome of a decode into text, "ok" or the error, so that one comparison covers both.
// Only DecodeError is caught; malformed JSON in a test would escape from Value::parse.
template <typename T>
std::string reason(const char* text) {
    try {
        json::decode<T>(json::Value::parse(text));
        return "ok";
    } catch (const json::DecodeError& e) {
        return e.what();
    }
}

}  // namespace

TEST(Json, DecodeReasons) {
    EXPECT_EQ(reason<std::string>("1"), "invalid type: integer, expected a string");
    EXPECT_EQ(reason<bool>("\"yes\""), "invalid type: string, expected a boolean");
    EXPECT_EQ(reason<std::uint16_t>("65535"), "ok");
    EXPECT_EQ(reason<std::uint16_t>("65536"), "invalid value: integer, expected u16");
    EXPECT_EQ(reason<std::uint64_t>("18446744073709551615"), "ok");
    EXPECT_EQ(reason<std::uint64_t>("-1"), "invalid value: integer, expected u64");
    EXPECT_EQ(reason<double>("null"), "invalid type: null, expected f64");
    EXPECT_EQ(reason<std::vector<std::string>>("[\"a\", 2]"), "invalid type: integer, expected a string");
    EXPECT_EQ(reason<std::vector<std::string>>("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ((reason<std::vector<std::pair<std::string, std::string>>>("[[\"A\",\"1\"]]")), "ok");
    EXPECT_EQ((reason<std::vector<std::pair<std::string, std::string>>>("[[\"A\"]]")),
              "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(reason<Options>("\"x\""), "invalid type: string, expected struct CommitOptions");
    EXPECT_EQ(reason<Options>("{}"), "missing field `amend`");
    EXPECT_EQ(reason<Options>(R"({"amend":true,"author":null,"extra":1})"), "ok");
    EXPECT_EQ(reason<std::optional<std::string>>("null"), "ok");
}

TEST(Json, UnsignedAcceptsNonNegativeSignedValuesBuiltInCode) {
    // nlohmann's parser stores 80 as unsigned, but a value built from int64_t is stored as signed,
    // so the decoder has to judge the number and not its storage type.
    EXPECT_EQ(json::decode<std::uint16_t>(json::Value(std::int64_t{80})), 80);
    EXPECT_THROW(json::decode<std::uint16_t>(json::Value(std::int64_t{-1})), json::DecodeError);
}

TEST(Json, TextReplacesInvalidUtf8) {
    EXPECT_EQ(json::text(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
    json::Ordered record{{"zeta", 1}, {"alpha", 2}};
    EXPECT_EQ(json::text(record), R"({"zeta":1,"alpha":2})");  // declared order kept
}

// The fast writer's text is nlohmann's compact text, byte for byte, escapes and repairs included.
TEST(Json, AppendTextWritesWhatNlohmannWrites) {
    // Starts at 0 and appends one character at a time, so the string really holds a NUL.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const json::Value cases[] = {
        json::Value::parse(R"({"b":[1,-2,3.5,true,null,{}],"a":"x","c":[],"d":{"e":"f"}})"),
        json::Value(controls + "\"\\/\x7f é ✓ 😀"),
        json::Value(std::string("bad \xff in \xc3(", 11)),
        json::Value{{std::string("key\xfe"), "v"}, {"quote\"", "tab\t"}},
        json::Value(""),
        json::Value(18446744073709551615ULL),
        json::Value(1e300),
    };
    for (const auto& value : cases) {
        std::string out = "prefix ";
        json::append_text(value, out);
        // Indent -1 means compact, false leaves non-ASCII characters unescaped, and the replace
        // handler turns invalid UTF-8 into U+FFFD instead of throwing. The prefix shows that
        // append_text keeps what the string already held.
        EXPECT_EQ(out, "prefix " + value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    }
}

// The reader builds the same values as nlohmann's own parser, and every failure is a message.
TEST(Json, ParseBuildsValuesAndReportsEveryFailure) {
    // The key "a" appears twice: the later 7 must win over the nested array, as it does in
    // nlohmann's parser.
    const char* text = R"({"a":[1,-2,3.5,"x",{"b":null,"c":[[],{}]}],"d":true,"a2":"\u00e9","a":7})";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, json::Value::parse(text));
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"1e999999", "number overflow parsing '1e999999'"},
        {"{\"a\":-1e400}", "number overflow parsing '-1e400'"},
        {"{not json",
         "parse error at line 1, column 3: syntax error while parsing object key - invalid literal; last read: '{no'; "
         "expected string literal"},
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal"},
    };
    // The first two rows are valid syntax but exceed the range of a double, about 1.8e308. In
    // "{not json" the 'n' could begin "null", so the error falls on the 'o' at column 3.
    for (const auto& c : cases) {
        auto failed = json::parse(c.text);
        ASSERT_FALSE(failed) << c.text;
        EXPECT_EQ(failed.error(), c.message) << c.text;
    }
}

}  // namespace support_json_test
