/*
 * Checks how TerminalLines turns raw terminal output into clean lines, each paired with a redraw
 * flag. The split helper feeds the chunks one push at a time and closes with finish, so a row
 * decides where a character or an escape sequence is broken between reads. One test compares a
 * table of inputs with the expected lines; the other measures where an overlong line is cut.
 */
#include "testing/lines.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace testing_lines_test {

using pty::test_observer::lines::TerminalLines;

namespace {

using Lines = std::vector<std::pair<std::string, bool>>;

// All chunks go through the same TerminalLines, so state carries over from one push to the next.
// finish must come last: it hands over text that no line break ended, such as the x in the blank
// lines row.
Lines split(const std::vector<std::string>& chunks) {
    Lines out;
    TerminalLines lines;
    auto take = [&](std::string_view line, bool redraw) { out.emplace_back(std::string(line), redraw); };
    for (const auto& chunk : chunks) lines.push(chunk, take);
    lines.finish(take);
    return out;
}

}  // namespace

TEST(TerminalLines, CutsCleansAndFlagsLines) {
    const std::string R = "\xEF\xBF\xBD";
    // Some literals below are split after a hex escape because C++ takes in every hex digit that
    // follows: \x07 joined to the d of done would give a different value.
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        Lines want;
    } rows[] = {
        {"CR LF is one break", {"PASS\r\n"}, {{"PASS", false}}},
        {"progress bar", {"\r 10%\r 20%\r 30%\n"}, {{" 10%", false}, {" 20%", false}, {" 30%", false}}},
        {"colours dropped", {"\x1b[32m\u2713\x1b[39m adds\n"}, {{"\u2713 adds", false}}},
        {"title string dropped",
         {"\x1b]0;title\x07"
          "done\n"},
         {{"done", false}}},
        {"string ended by ST", {"\x1b]0;t\x1b\\ok\n"}, {{"ok", false}}},
        {"split character", {"caf\xC3", "\xA9\n"}, {{"caf\xC3\xA9", false}}},
        {"split four-byte character", {"\xF0\x9F", "\x98", "\x80!\n"}, {{"\xF0\x9F\x98\x80!", false}}},
        {"stray byte",
         {"a\xFF"
          "b\n"},
         {{"a" + R + "b", false}}},
        {"truncated character then text", {"\xE2\x82", "x\n"}, {{R + "x", false}}},
        {"cut off at the end", {"ab\xE2\x82"}, {{"ab" + R, false}}},
        {"backspace", {"abc\bd\n"}, {{"abd", false}}},
        {"backspace over a wide character", {"a\u2713\bb\n"}, {{"ab", false}}},
        {"blank lines dropped", {"  \n\t\n\nx"}, {{"x", false}}},
        {"clear and home in one chunk", {"\x1b[2J\x1b[H\u2713 a\n"}, {{"\u2713 a", true}}},
        {"repaint flag ends with the chunk", {"\x1b[2J\x1b[H", "\u2713 a\n"}, {{"\u2713 a", false}}},
        {"home with 1;1", {"x\x1b[1;1Hy\n"}, {{"x", false}, {"y", true}}},
        {"other cursor moves keep the line", {"a\x1b[5;3Hb\x1b[2Kc\n"}, {{"a", false}, {"bc", false}}},
        {"f hands over", {"a\x1b[3;1fb\n"}, {{"a", false}, {"b", false}}},
        {"synchronized output spans chunks",
         {"\x1b[?2026h\x1b[2J", "\x1b[Hone\n", "two\n", "three\x1b[?2026l", "four\n"},
         {{"one", true}, {"two", true}, {"three", true}, {"four", false}}},
        {"charset selection leaves its letter",
         {"\x1b(B"
          "ok\n"},
         {{"Bok", false}}},
        {"C0 controls ignored",
         {"a\x01\x02"
          "b\x7f\n"},
         {{"ab\x7f", false}}},
    };
    for (const auto& row : rows) EXPECT_EQ(split(row.chunks), row.want) << row.name;
}

TEST(TerminalLines, CutsLongLinesAtTheLimit) {
    Lines got = split({std::string(20'000, 'a')});
    ASSERT_EQ(got.size(), 2u);
    // The two sizes add up to 20,000, so the cut loses nothing.
    EXPECT_EQ(got[0].first.size(), 16'385u);
    EXPECT_EQ(got[1].first.size(), 3'615u);
    // Characters outside the Basic Multilingual Plane count two units.
    std::string wide;
    for (int i = 0; i < 9'000; ++i) wide += "\xF0\x9F\x98\x80";
    got = split({wide});
    ASSERT_EQ(got.size(), 2u);
    // At 8,192 characters the count is 16,384 units and the line goes on; the next character
    // passes that and cuts.
    EXPECT_EQ(got[0].first.size(), 8'193u * 4);  // 16,386 units
}

}  // namespace testing_lines_test
