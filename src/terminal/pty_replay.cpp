/*
 * Keeps a terminal's recent bytes in a ring and follows its escape sequences to know which input
 * modes are on. push() feeds the same bytes to the parser and to the ring; the parser's state and
 * collected parameters are members, so a sequence split between two pushes is still recognised.
 * The mode set outlives the bytes that set it: replay() writes the modes out before the tail, even
 * where their sequences have already been overwritten in the ring.
 */
#include "terminal/pty_replay.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace pty {
namespace {

constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;

constexpr std::array<std::uint16_t, 10> TRACKED = {1, 9, 66, 1000, 1002, 1003, 1004, 1006, 1016, 2004};
// At most one mode of this group is in force at a time, since set_private_modes clears the group
// before inserting; the encodings below work the same way.
constexpr std::array<std::uint16_t, 4> MOUSE = {9, 1000, 1002, 1003};
constexpr std::array<std::uint16_t, 2> MOUSE_ENCODING = {1006, 1016};
constexpr std::array<std::uint16_t, 4> SOFT_RESET = {1, 66, 1004, 2004};

template <std::size_t N>
bool contains(const std::array<std::uint16_t, N>& set, std::uint16_t m) {
    return std::find(set.begin(), set.end(), m) != set.end();
}

// A decimal mode number with at most one leading "+", fitting in 16 bits.
std::optional<std::uint16_t> mode_number(std::string_view piece) {
    // "+7" gives 7; "++7" fails because from_chars takes no plus sign, and "65536" fails because
    // it does not fit.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint16_t value = 0;
    auto [end, err] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (err != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

PtyReplay::PtyReplay() = default;

void PtyReplay::push(std::string_view bytes) {
    parse(bytes);
    append_tail(bytes);
}

void PtyReplay::parse(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (m_state == State::Ground) {
            // Only ESC leaves ground (CAN and SUB return to it): skip straight to the next one.
            const void* esc = std::memchr(data + i, ESC, n - i);
            if (!esc) return;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(esc) - data) + 1;
            m_state = State::Escape;
            continue;
        }
        unsigned char b = data[i++];
        if (b == CAN || b == SUB) {
            m_state = State::Ground;
            m_params.clear();
            continue;
        }
        // This also ends control strings closed by ESC and a backslash: the backslash then reaches
        // the default case of escape_byte, which returns to ground.
        if (b == ESC) {
            m_state = State::Escape;
            m_params.clear();
            continue;
        }
        switch (m_state) {
            case State::Escape: escape_byte(b); break;
            case State::ControlString:
                // BEL ends an OSC string, the kind opened by "]"; in the other control strings it
                // is content.
                if (b == BEL && m_osc) m_state = State::Ground;
                break;
            case State::ControlSequence: sequence_byte(b); break;
            case State::Ground: break;
        }
    }
}

void PtyReplay::escape_byte(unsigned char b) {
    // The state stays Escape, so the byte after a stray control still decides what the escape
    // means.
    if (b < 0x20 || b == DEL) return;
    switch (b) {
        case '=':
            // The keypad escapes share entry 66 with the private mode of that number, so either
            // form can undo the other.
            m_modes.insert(66);
            m_state = State::Ground;
            break;
        case '>':
            m_modes.erase(66);
            m_state = State::Ground;
            break;
        case 'P':
        case 'X':
        case ']':
        case '^':
        case '_':
            m_state = State::ControlString;
            m_osc = b == ']';
            break;
        case '[':
            m_state = State::ControlSequence;
            m_params.clear();
            break;
        case 'c':
            m_modes.clear();
            m_state = State::Ground;
            break;
        // A longer escape such as ESC ( B is left at the "("; the B is then skipped as ground
        // text, which changes no mode.
        default: m_state = State::Ground; break;
    }
}

void PtyReplay::sequence_byte(unsigned char b) {
    if (b >= 0x40 && b <= 0x7E) {
        finish_sequence(b);
        m_params.clear();
        m_state = State::Ground;
    } else if (b < 0x20 || b == DEL) {
        // C0 controls inside a sequence are executed by terminals and do not end it.
    } else if (b < 0x80) {
        // Bounds the memory an endless sequence can take. The sequence is given up without effect
        // and its remaining bytes count as ground text.
        if (m_params.size() >= PARAMS_CAP) {
            m_params.clear();
            m_state = State::Ground;
        } else {
            m_params.push_back(static_cast<char>(b));
        }
    } else {
        m_params.clear();
        m_state = State::Ground;
    }
}

void PtyReplay::finish_sequence(unsigned char final_byte) {
    if ((final_byte == 'h' || final_byte == 'l') && m_params.starts_with('?')) {
        set_private_modes(final_byte == 'h');
    } else if (final_byte == 'p' && m_params.ends_with('!')) {
        // Accepts digits, colons and semicolons before the "!", or nothing at all; ends_with has
        // shown that m_params is not empty, so end() - 1 is valid.
        bool plain = std::all_of(m_params.begin(), m_params.end() - 1, [](char c) { return c >= '0' && c <= ';'; });
        if (plain)
            for (auto m : SOFT_RESET) m_modes.erase(m);
    }
}

void PtyReplay::set_private_modes(bool on) {
    std::string_view rest = std::string_view(m_params).substr(1);
    while (true) {
        auto semi = rest.find(';');
        // A piece that is no number or no tracked mode is skipped and the rest still apply:
        // "?25;2004h" switches on 2004 alone.
        if (auto m = mode_number(rest.substr(0, semi)); m && contains(TRACKED, *m)) {
            // Switching off clears the whole group too: with 1003 in force, "?1000l" leaves no
            // mouse mode on. "?1002;1003h" leaves just 1003.
            if (contains(MOUSE, *m))
                for (auto x : MOUSE) m_modes.erase(x);
            if (contains(MOUSE_ENCODING, *m))
                for (auto x : MOUSE_ENCODING) m_modes.erase(x);
            if (on)
                m_modes.insert(*m);
            else
                m_modes.erase(*m);
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
}

void PtyReplay::append_tail(std::string_view bytes) {
    if (bytes.empty()) return;
    // Allocated at the first output; replay() returns before touching the ring while m_size is 0.
    if (!m_ring) m_ring = std::make_unique<char[]>(TAIL_CAP);
    if (bytes.size() >= TAIL_CAP) {
        std::memcpy(m_ring.get(), bytes.data() + bytes.size() - TAIL_CAP, TAIL_CAP);
        m_start = 0;
        m_size = TAIL_CAP;
        return;
    }
    // With m_start 0, 262000 bytes held and 1000 arriving, drop is 856: m_start becomes 856 and
    // end 262000, so 144 bytes fill the ring's end and 856 wrap to its front.
    std::size_t drop = m_size + bytes.size() > TAIL_CAP ? m_size + bytes.size() - TAIL_CAP : 0;
    m_start = (m_start + drop) % TAIL_CAP;
    m_size -= drop;
    std::size_t end = (m_start + m_size) % TAIL_CAP;
    std::size_t first = std::min(bytes.size(), TAIL_CAP - end);
    std::memcpy(m_ring.get() + end, bytes.data(), first);
    std::memcpy(m_ring.get(), bytes.data() + first, bytes.size() - first);
    m_size += bytes.size();
}

std::string PtyReplay::replay() const {
    if (m_size == 0) return {};
    std::string out(RESET_PREFIX);
    // The prefix has switched the tracked modes off, so a page with leftover modes ends up with
    // just these before the tail is played.
    for (auto m : m_modes) out.append("\x1b[?").append(std::to_string(m)).append("h");
    std::size_t first = std::min(m_size, TAIL_CAP - m_start);
    out.append(m_ring.get() + m_start, first);
    out.append(m_ring.get(), m_size - first);
    return out;
}

}  // namespace pty
