/*
 * Encodes a terminal's raw output to Base64 under one mutex and makes the pushing thread wait
 * while too much is outstanding. push() waits for room, counts the bytes and appends their
 * encoding; its result tells the caller whether to schedule take(), which hands the text over and
 * frees the room. acknowledge() and set_attached() lift the pause that push() sets, and stop()
 * ends the waiting.
 */
#include "terminal/pty_output.hpp"

#include <algorithm>
#include <cassert>

#include "support/encoding.hpp"

namespace pty {
namespace {

// Padded Base64 length of OUTPUT_CAP raw bytes: 65538 / 3 = 21846 groups, times 4 gives 87384
// characters.
constexpr std::size_t REUSED_ENCODED_BYTES = (OUTPUT_CAP + 2) / 3 * 4;

}  // namespace

PtyOutput::Push PtyOutput::push(std::string_view bytes) {
    assert(bytes.size() <= OUTPUT_CAP && "bytes.len() <= OUTPUT_CAP");
    if (bytes.empty()) return Push::Accepted;
    std::unique_lock lock(m_mutex);
    const std::size_t cap = m_attached ? SHOWN_OUTPUT_CAP : OUTPUT_CAP;
    m_room.wait(lock, [&] { return m_stopped || (!m_paused && m_pending + bytes.size() <= cap); });
    if (m_stopped) return Push::Stopped;
    m_pending += bytes.size();
    if (m_attached) {
        m_unacknowledged += bytes.size();
        // The push that reaches FLOW_HIGH is still taken whole; the pause holds back the next one.
        m_paused = m_unacknowledged >= FLOW_HIGH;
    }
    // With 1 byte carried and 5 pushed, the first fills the carry, the second completes the group,
    // and the other 3 are encoded below.
    if (m_carry_len > 0) {
        while (m_carry_len < 3 && !bytes.empty()) {
            if (m_carry_len == 2) {
                char group[3] = {char(m_carry[0]), char(m_carry[1]), bytes.front()};
                base64::append(m_encoded, std::string_view(group, 3));
                m_carry_len = 0;
                bytes.remove_prefix(1);
                break;
            }
            m_carry[m_carry_len++] = static_cast<unsigned char>(bytes.front());
            bytes.remove_prefix(1);
        }
    }
    std::size_t whole = bytes.size() / 3 * 3;
    base64::append(m_encoded, bytes.substr(0, whole));
    for (char c : bytes.substr(whole)) m_carry[m_carry_len++] = static_cast<unsigned char>(c);
    bool was_scheduled = m_scheduled;
    m_scheduled = true;
    return was_scheduled ? Push::Accepted : Push::Schedule;
}

std::string PtyOutput::take() {
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        text.swap(m_encoded);
        // Padding closes this text, so the carry is emptied below and the next push starts a fresh
        // group.
        if (m_carry_len > 0)
            base64::append(text, std::string_view(reinterpret_cast<const char*>(m_carry), m_carry_len));
        // The next text reuses room up to one hidden terminal's worth; a shown terminal's flood
        // must not leave each terminal holding its peak.
        m_encoded.reserve(std::min(text.capacity(), REUSED_ENCODED_BYTES));
        m_carry_len = 0;
        m_pending = 0;
        m_scheduled = false;
    }
    m_room.notify_one();
    return text;
}

void PtyOutput::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_room.notify_all();
}

void PtyOutput::set_attached(bool attached) {
    {
        std::lock_guard lock(m_mutex);
        m_attached = attached;
        m_unacknowledged = 0;
        m_paused = false;
    }
    m_room.notify_all();
}

void PtyOutput::acknowledge(std::size_t bytes) {
    bool resumed = false;
    {
        std::lock_guard lock(m_mutex);
        // Output sent before the pane attached is acknowledged too; the count never goes below zero.
        m_unacknowledged -= std::min(bytes, m_unacknowledged);
        // Between the two marks a pause stays in force, so small acknowledgements do not flip it
        // back and forth.
        if (m_paused && m_unacknowledged <= FLOW_LOW) {
            m_paused = false;
            resumed = true;
        }
    }
    if (resumed) m_room.notify_all();
}

}  // namespace pty
