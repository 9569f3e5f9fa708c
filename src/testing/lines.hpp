#pragma once
// Clean text lines from a terminal's byte stream, for the test recognisers. Not a terminal emulator:
// no screen and no cursor; it decodes UTF-8 across chunks (one U+FFFD per maximal invalid part),
// drops escape and control sequences, cuts lines at LF and CR and hands over every non-blank line
// with a redraw flag: whether the screen was being cleared or repainted when the line came.
//
// States (mode), "character → next":
//   Text:           BS removes the last character; LF, CR hand the line over; ESC → Escape; tab and
//                   every character from U+0020 up are appended; other controls are ignored.
//   Escape:         "[" → Csi; "]" → String; anything else is dropped → Text.
//   Csi:            a final U+0040..U+007E → Text and takes effect (apply_csi); else kept in params.
//   String:         BEL → Text; ESC → StringEscape; the rest is dropped.
//   StringEscape:   "\" → Text; anything else → String.
// Limits: a line is handed over once it exceeds 16,384 UTF-16 units (so at most 16,386 reach the
// receiver); params keeps its last 32 characters.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pty::test_observer::lines {

inline constexpr std::uint64_t LINE_UNITS = 16'384;
inline constexpr std::size_t PARAM_CHARS = 32;

using Receiver = std::function<void(std::string_view line, bool redraw)>;

class TerminalLines {
public:
    // Decodes one chunk and hands over every line it completes, in order.
    void push(std::string_view bytes, const Receiver& receiver);
    // End of output: hands over the unterminated last line.
    void finish(const Receiver& receiver);

private:
    enum class Mode : unsigned char { Text, Escape, Csi, String, StringEscape };

    void feed(std::string_view text, const Receiver& receiver);
    void apply_csi(char final, const Receiver& receiver);
    void hand_over(const Receiver& receiver);

    std::string m_pending_bytes;
    std::string m_line;
    std::uint64_t m_units = 0;
    std::string m_params;
    std::size_t m_param_chars = 0;
    bool m_redraw = false;
    bool m_sync = false;
    Mode m_mode = Mode::Text;
};

}  // namespace pty::test_observer::lines
