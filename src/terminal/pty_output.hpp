#pragma once
// A terminal's unsent output: Base64 produced while bytes arrive (whole 3-byte groups, the 0 to 2
// left over carried), at most OUTPUT_CAP raw bytes pending, and at most one main-thread take
// scheduled at a time. A pusher waits for room (back-pressure); stop() releases it for good.
//
// States: accepting -> stopped (never reopened). `scheduled`: set by the first push after a take,
// cleared by the take it caused.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace pty {

inline constexpr std::size_t OUTPUT_CAP = 65536;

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

private:
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_room;
    std::string m_encoded;
    unsigned char m_carry[2] = {};
    std::size_t m_carry_len = 0;
    std::size_t m_pending = 0;
    bool m_scheduled = false;
    bool m_stopped = false;
};

}  // namespace pty
