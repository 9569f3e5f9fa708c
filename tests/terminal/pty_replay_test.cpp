/*
 * Checks the record kept of a terminal's output, from which a newly shown pane can be brought to
 * the same state. Bytes pushed in go two ways: a parser follows the escape sequences that switch
 * modes on and off, and a ring keeps the last TAIL_CAP bytes. A replay joins the two, first a
 * fixed reset, then the modes now on, then the kept bytes. Parser state lasts from one push to the
 * next, so the tests cut the input at awkward places and expect the same result.
 */
#include "terminal/pty_replay.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace terminal_pty_replay_test {

using pty::PtyReplay;

namespace {

// Builds the expected start of a replay; callers must list the modes in ascending order. For
// {1000, 1006} it gives the reset, then ESC[?1000h and ESC[?1006h.
std::string modes_prefix(const std::vector<int>& modes) {
    std::string out(PtyReplay::RESET_PREFIX);
    for (int m : modes) out += "\x1b[?" + std::to_string(m) + "h";
    return out;
}

}  // namespace

TEST(PtyReplay, TracksModesThroughTheSequencesThatSetAndClearThem) {
    struct Case {
        const char* name;
        std::vector<std::string> pushes;
        std::set<std::uint16_t> modes;
    };
    // 70000 does not fit the 16-bit mode number and is dropped, not wrapped to 4464. In the length
    // rows the question mark counts too: 1 + 123 zeros + 4 digits = 128 bytes pass, one zero more
    // does not. Some literals are cut in two because a hex escape would otherwise swallow the
    // following c, 0 or 4 as a further digit.
    const std::vector<Case> cases = {
        {"set several, 1049 untracked", {"\x1b[?1049h\x1b[?2004h\x1b[?1000h\x1b[?1006h"}, {1000, 1006, 2004}},
        {"mouse modes replace each other", {"\x1b[?1000h\x1b[?1002h"}, {1002}},
        {"resetting any mouse mode clears all", {"\x1b[?1000h\x1b[?1002h\x1b[?1003l"}, {}},
        {"mouse encodings replace each other", {"\x1b[?1006h\x1b[?1016h"}, {1016}},
        {"several in one sequence", {"\x1b[?1;2004h"}, {1, 2004}},
        {"leading plus", {"\x1b[?+2004h"}, {2004}},
        {"overflow, minus and empty pieces", {"\x1b[?70000h\x1b[?-1h\x1b[?;h"}, {}},
        {"keypad by ESC = and ESC >", {"\x1b=", "x\x1b=\x1b>\x1b="}, {66}},
        {"soft reset keeps mouse", {"\x1b[?1;66;1004;2004;1000h\x1b[!p"}, {1000}},
        {"soft reset with parameters", {"\x1b[?2004h\x1b[12;3!p"}, {}},
        {"not a soft reset", {"\x1b[?2004h\x1b[?!p"}, {2004}},
        {"full reset",
         {"\x1b[?2004;1000h\x1b"
          "c"},
         {}},
        {"split across pushes", {"\x1b[?20", "04h"}, {2004}},
        {"split after ESC", {"\x1b", "[?2004h"}, {2004}},
        {"no question mark", {"\x1b[4h"}, {}},
        {"OSC ends at BEL", {"\x1b]0;title\x07\x1b[?2004h"}, {2004}},
        {"DCS swallows until ST", {"\x1bPx", "h\x1b\\\x1b[?1h"}, {1}},
        {"ESC inside a DCS ends it", {"\x1bPq\x1b[?2004h"}, {2004}},
        {"DCS swallows plain h", {"\x1bPq?2004h\x1b\\"}, {}},
        {"CAN aborts a sequence",
         {"\x1b[?20\x18"
          "04h"},
         {}},
        {"C0 inside a sequence is ignored", {"\x1b[?20\n04h"}, {2004}},
        {"high byte abandons a sequence",
         {"\x1b[?20\xc3"
          "04h"},
         {}},
        {"128 parameter bytes still count", {"\x1b[?" + std::string(123, '0') + "2004h"}, {2004}},
        {"129 parameter bytes abandon", {"\x1b[?" + std::string(124, '0') + "2004h"}, {}},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, since modes and a half-read sequence would carry over.
        PtyReplay replay;
        for (const auto& p : c.pushes) replay.push(p);
        EXPECT_EQ(replay.modes(), c.modes) << c.name;
    }
}

TEST(PtyReplay, ReplayIsResetPrefixThenModesAscendingThenTail) {
    PtyReplay replay;
    // An empty record lets the caller tell that there is nothing to show.
    EXPECT_EQ(replay.replay(), "");  // nothing pushed: no prefix either
    EXPECT_EQ(PtyReplay::RESET_PREFIX.size(), 45u);
    const std::string input = "\x1b[?1049h\x1b[?2004h\x1b[?1000h\x1b[?1006hhello";
    replay.push(input);
    // The tail keeps the raw sequences, so the tracked modes appear twice, while 1049 appears only
    // in the tail.
    EXPECT_EQ(replay.replay(), modes_prefix({1000, 1006, 2004}) + input);
}

TEST(PtyReplay, TailKeepsTheLastBytes) {
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    PtyReplay one;
    one.push(big);
    // The subtraction needs TAIL_CAP to be at most 300000; a larger cap would wrap it and make
    // substr throw. The letters contain no escape, so no modes are listed.
    EXPECT_EQ(one.replay(), modes_prefix({}) + big.substr(big.size() - PtyReplay::TAIL_CAP));

    // Two halves fill it exactly; then small pushes wrap around the ring.
    PtyReplay halves;
    std::string exact = big.substr(0, PtyReplay::TAIL_CAP);
    halves.push(exact.substr(0, exact.size() / 2));
    halves.push(exact.substr(exact.size() / 2));
    EXPECT_EQ(halves.replay(), modes_prefix({}) + exact);
    std::string expected = exact;
    for (int i = 0; i < 50; ++i) {
        // Lengths grow from 1000 to 5753 bytes, so the pieces meet the end of the ring at varying
        // places. The last one ends at 49 * 1237 + 5753 = 66366, well inside big.
        std::string piece = big.substr(static_cast<std::size_t>(i) * 1237, 1000 + static_cast<std::size_t>(i) * 97);
        halves.push(piece);
        expected += piece;
    }
    // The plain string grows without limit and serves as the model: its last TAIL_CAP bytes are
    // what the ring must hold.
    EXPECT_EQ(halves.replay(), modes_prefix({}) + expected.substr(expected.size() - PtyReplay::TAIL_CAP));
}

}  // namespace terminal_pty_replay_test
