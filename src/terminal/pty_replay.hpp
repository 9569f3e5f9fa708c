#pragma once
// The replay tail of one terminal: the last 262,144 bytes it showed and the DEC private modes those
// bytes have switched on, so that a page attaching later sees the recent screen in the same input
// modes. Not thread-safe: the session keeps it under its own mutex.
//
// Parser states: ground -> (ESC) escape -> ("[") control sequence | ("P" "X" "]" "^" "_") control
// string -> ground. CAN, SUB and ESC leave any state. See push() for the per-state rules.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace pty {

class PtyReplay {
public:
    static constexpr std::size_t TAIL_CAP = 262144;
    static constexpr std::string_view RESET_PREFIX = "\x1b[?1;9;66;1000;1002;1003;1004;1006;1016;2004l";

    PtyReplay();
    void push(std::string_view bytes);
    // The reset prefix, the modes in force and the tail; empty when nothing was ever pushed.
    std::string replay() const;

    const std::set<std::uint16_t>& modes() const { return m_modes; }

private:
    enum class State : unsigned char { Ground, Escape, ControlString, ControlSequence };
    static constexpr std::size_t PARAMS_CAP = 128;

    void parse(std::string_view bytes);
    void escape_byte(unsigned char b);
    void sequence_byte(unsigned char b);
    void finish_sequence(unsigned char final_byte);
    void set_private_modes(bool on);
    void append_tail(std::string_view bytes);

    // Ring of TAIL_CAP bytes: m_start is the oldest byte, m_size the bytes held.
    std::unique_ptr<char[]> m_ring;
    std::size_t m_start = 0;
    std::size_t m_size = 0;

    State m_state = State::Ground;
    bool m_osc = false;
    std::string m_params;
    std::set<std::uint16_t> m_modes;
};

}  // namespace pty
