/*
 * Checks three UTF-8 helpers against tables of raw bytes: one replaces bad sequences, one measures
 * an unfinished character at the end, and one words the error for the first bad sequence.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace support_utf8_test {

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string R = "\xEF\xBF\xBD";
    // The literal after \xFF is split because a hex escape takes in the hex digits that follow, so
    // "\xFFb" would be read as one escape.
    struct Row {
        std::string in, out;
    } rows[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xE2\x82"
         "x",
         R + "x"},                            // a truncated three-byte character is one replacement
        {"\xC0\xAF", R + R},                  // overlong forms never start a character
        {"\xED\xA0\x80", R + R + R},          // surrogates are not characters
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& row : rows) EXPECT_EQ(utf8::lossy(row.in), row.out) << row.in;
}

// The result counts the trailing bytes that more input could still complete: "a\xE2\x82" gives 2,
// while a finished four-byte character gives 0.
TEST(Utf8, CutOffTailIsAStartedCharacterAtTheEnd) {
    struct Row {
        std::string in;
        std::size_t want;
    } rows[] = {
        {"abc", 0},       {"a\xC3", 1}, {"a\xE2\x82", 2}, {"\xF0\x9F\x98", 3}, {"\xF0\x9F\x98\x80", 0},
        {"a\xE0\x80", 0},  // cannot continue: replaced now, not kept
        {"\xFF", 0},      {"", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(utf8::cut_off_tail(row.in), row.want) << row.in;
}

// A sequence broken by a later byte is "invalid" and has a length, while one cut off by the end is
// "incomplete" and has only its index.
TEST(Utf8, ErrorTextNamesTheFirstBadSequence) {
    struct Row {
        std::string bytes;
        std::optional<std::string> error;
    } rows[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xC3", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& row : rows) EXPECT_EQ(utf8::error_text(row.bytes), row.error) << row.bytes;
}

}  // namespace support_utf8_test
