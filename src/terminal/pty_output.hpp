#pragma once
// A terminal's unsent output: Base64 produced while bytes arrive (whole 3-byte groups, the 0 to 2
// left over carried), at most OUTPUT_CAP raw bytes pending (SHOWN_OUTPUT_CAP while a pane shows
// the terminal), and at most one main-thread take scheduled at a time. A pusher waits for room
// (back-pressure); stop() releases it for good.
//
// States: accepting -> stopped (never reopened). `scheduled`: set by the first push after a take,
// cleared by the take it caused.
//
// Flow control, while a pane shows the terminal: every byte pushed counts as unacknowledged until
// the page reports it parsed. The cap bounds what waits for the main thread; the watermarks bound
// what the page has been sent and not yet parsed, which the cap alone cannot (each take frees room).
//   open   -> (push lifts the unacknowledged bytes to FLOW_HIGH) paused
//   paused -> (acknowledgements bring them to FLOW_LOW or below, or the pane goes) open
// Without a pane attached the watermarks do not apply and the cap is the only bound.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace pty {

inline constexpr std::size_t OUTPUT_CAP = 65536;
// While a pane shows the terminal: a flood reaches the page in fewer, larger events, each small
// enough that the web process frees it soon (larger ones let it grow by hundreds of MiB).
inline constexpr std::size_t SHOWN_OUTPUT_CAP = 1024 * 1024;
// Enough in flight to keep the page's parser busy across an acknowledgement round trip (a few
// hundred milliseconds while a flood keeps the page busy) and to let it parse in large blocks,
// which is what makes it fast where the page paints on the processor; little enough that the web
// process holds a few MiB of unparsed output.
inline constexpr std::size_t FLOW_HIGH = 4 * 1024 * 1024;
// Resuming well above zero keeps the pipe full while the page parses what it already holds.
inline constexpr std::size_t FLOW_LOW = 2 * 1024 * 1024;

class PtyOutput {
public:
    enum class Push : unsigned char {
        Schedule,  // accepted; the caller must schedule a take
        Accepted,  // accepted; a take is already scheduled
        Stopped,   // nothing accepted
    };

    // At most OUTPUT_CAP bytes; blocks while they would raise the pending bytes above the cap.
    Push push(std::string_view bytes);
    // The complete padded Base64 of every byte pushed since the last take; wakes one waiting pusher.
    std::string take();
    void stop();

    // A pane starts (true) or stops (false) showing the terminal; either way the count starts anew.
    void set_attached(bool attached);
    // The page has parsed `bytes` more; a paused pusher resumes at FLOW_LOW.
    void acknowledge(std::size_t bytes);

private:
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_room;
    std::string m_encoded;
    unsigned char m_carry[2] = {};
    std::size_t m_carry_len = 0;
    std::size_t m_pending = 0;
    bool m_scheduled = false;
    bool m_stopped = false;
    bool m_attached = false;
    bool m_paused = false;
    std::size_t m_unacknowledged = 0;
};

}  // namespace pty
