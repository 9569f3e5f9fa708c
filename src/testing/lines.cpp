/*
 * Splits a terminal's output into lines with a character-driven state machine. push holds back an
 * unfinished UTF-8 tail and passes repaired text to feed, which collects m_line or follows an
 * escape sequence. Since mode, line, parameters and tail are members, a chunk may end anywhere.
 * finish belongs after the last push, to release what is still held.
 */
#include "testing/lines.hpp"

#include "support/utf8.hpp"

namespace pty::test_observer::lines {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Expects the first byte of a character in valid UTF-8, which push ensures. For example, 0xE2 lies
// between 0xE0 and 0xF0 and gives 3.
std::size_t char_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

void TerminalLines::push(std::string_view bytes, const Receiver& receiver) {
    std::string_view whole = bytes;
    if (!m_pending_bytes.empty()) {
        m_pending_bytes.append(bytes);
        // From here whole and body may view m_pending_bytes, so that string must not change until
        // feed returns. This is why the new tail is a separate copy, swapped in only afterwards.
        whole = m_pending_bytes;
    }
    std::size_t cut = utf8::cut_off_tail(whole);
    std::string_view body = whole.substr(0, whole.size() - cut);
    std::string tail(whole.substr(body.size()));
    if (utf8::valid(body))
        feed(body, receiver);
    else
        feed(utf8::lossy(body), receiver);
    m_pending_bytes.swap(tail);
    // Inside synchronized output the repaint spans chunks until the program switches it off.
    if (!m_sync) m_redraw = false;
}

void TerminalLines::finish(const Receiver& receiver) {
    if (!m_pending_bytes.empty()) {
        m_line.append(REPLACEMENT);
        ++m_units;
        m_pending_bytes.clear();
    }
    hand_over(receiver);
}

void TerminalLines::feed(std::string_view text, const Receiver& receiver) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = char_length(lead);
        std::string_view ch = text.substr(i, length);
        i += length;
        switch (m_mode) {
            case Mode::Text:
                if (lead >= 0x20 || lead == '\t') {
                    m_line.append(ch);
                    // Four-byte characters take a surrogate pair in UTF-16, hence two units. The
                    // limit is tested after appending, so a character is never split between
                    // lines.
                    m_units += length == 4 ? 2 : 1;
                    if (m_units > LINE_UNITS) hand_over(receiver);
                } else if (lead == '\b') {
                    if (!m_line.empty()) {
                        // Finds the byte length of the last character: for "a✓" of 4 bytes the
                        // boundary is 1, so 3 bytes and one unit go.
                        std::size_t last = m_line.size() - utf8::boundary_backward(m_line, m_line.size() - 1);
                        m_units -= last == 4 ? 2 : 1;
                        m_line.resize(m_line.size() - last);
                    }
                } else if (lead == '\n' || lead == '\r') {
                    // For CR LF, the CR hands over the line and the LF finds it empty, so the
                    // receiver is called once.
                    hand_over(receiver);
                } else if (lead == 0x1B) {
                    m_mode = Mode::Escape;
                }
                break;
            case Mode::Escape:
                if (lead == '[' || lead == ']') {
                    m_mode = lead == '[' ? Mode::Csi : Mode::String;
                    m_params.clear();
                    m_param_chars = 0;
                } else {
                    m_mode = Mode::Text;
                }
                break;
            case Mode::Csi:
                if (lead >= 0x40 && lead <= 0x7E) {
                    m_mode = Mode::Text;
                    apply_csi(static_cast<char>(lead), receiver);
                } else {
                    m_params.append(ch);
                    if (++m_param_chars > PARAM_CHARS) {
                        // The count is in characters, so the 33rd pushes out the whole first one,
                        // whatever its byte length.
                        m_params.erase(0, char_length(static_cast<unsigned char>(m_params[0])));
                        --m_param_chars;
                    }
                }
                break;
            case Mode::String:
                if (lead == 0x07)
                    m_mode = Mode::Text;
                else if (lead == 0x1B)
                    m_mode = Mode::StringEscape;
                break;
            case Mode::StringEscape: m_mode = lead == '\\' ? Mode::Text : Mode::String; break;
        }
    }
}

void TerminalLines::apply_csi(char final, const Receiver& receiver) {
    if (final == 'H') {
        // The line goes out before the flag is set, so text written before the cursor moved keeps
        // the earlier flag.
        hand_over(receiver);
        if (m_params.empty() || m_params == "1;1") m_redraw = true;  // cursor home: a repaint begins
    } else if (final == 'J') {
        if (m_params == "2" || m_params == "3") m_redraw = true;  // the screen or scroll-back erased
    } else if (final == 'f') {
        hand_over(receiver);
    }
    if (m_params == "?2026") {
        m_sync = final == 'h';
        if (!m_sync) {
            // The last line of a synchronized repaint must go out before the flag is cleared, or
            // it would be reported as ordinary output.
            hand_over(receiver);
            m_redraw = false;
        }
    }
}

void TerminalLines::hand_over(const Receiver& receiver) {
    // The receiver gets the line untrimmed, as a view that is valid only during the call because
    // m_line is cleared next. The redraw flag stays set for further lines.
    if (!utf8::trim(m_line).empty()) receiver(m_line, m_redraw);
    m_line.clear();
    m_units = 0;
}

}  // namespace pty::test_observer::lines
