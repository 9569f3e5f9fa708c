#pragma once
// The own agent's JSON-lines stream: its output is JSON objects, one event per line, mixed with
// ordinary text. The decoder finds the objects, turns each into an "agent-event" payload (the
// terminal's id added as "session_id"; "prompt" and "steer" lines only render), renders a few
// event types as short terminal lines and lets ordinary lines through.
//
// A decoder belongs to one reader thread. Its state:
//   pending  bytes after the last line feed handled (an unfinished line), at most PENDING_CAP
//   partial  the ANSI-stripped text of an object spanning several lines, at most PARTIAL_CAP;
//            its balance search resumes where the previous line left it
//   seen     the exact texts of objects handled since it was last emptied (at SEEN_RESET entries)
//
// partial: empty -> (a line with an unclosed "{") collecting -> (object handled or already seen |
// complete but unparseable: shown as text | a later line holds its own object: shown as text |
// over the cap: dropped, the rest of the chunk skipped to a line ending in "}") -> empty.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/json.hpp"
#include "support/string_hash.hpp"
#include "terminal/hooks.hpp"

namespace pty::jsonl {

inline constexpr std::size_t PARTIAL_CAP = 8000000;
inline constexpr std::size_t PENDING_CAP = 8000000;
inline constexpr std::size_t SEEN_RESET = 51;

// Removes CSI sequences (ESC "[" through the first byte in 0x40..0x7E); an unfinished one stays.
std::string strip_ansi(std::string_view bytes);

// The search for the first balanced object of a text that may grow: "{" and "}" are counted outside
// JSON strings from the first "{". Feeding the grown text again continues where the last call stopped.
class BalanceScan {
public:
    static constexpr std::size_t NONE = std::string_view::npos;

    // One past the "}" that closes the first object of `text`, or NONE while it is unclosed.
    std::size_t feed(std::string_view text);
    std::size_t start() const { return m_start; }
    void reset() { *this = BalanceScan(); }

private:
    std::size_t m_pos = 0;
    std::size_t m_start = NONE;
    std::size_t m_depth = 0;
    bool m_in_string = false;
    bool m_escaped = false;
};

// The text of the first balanced object of `text`, or nothing.
std::optional<std::string_view> first_object(std::string_view text);

struct Handled {
    bool handled = false;
    std::string text;
};
// Renders one parsed event (none: not handled); every event but "prompt"/"steer" gets "session_id"
// and goes to `events` as JSON text; "agent_end" with `kill_on_agent_end` schedules the kill.
Handled handle_jsonl_event(const std::string& session_id, std::optional<json::Value> event, bool kill_on_agent_end,
                           std::vector<std::string>& events);

// Ends the terminal 500 ms from now, on a short thread of its own; the kill's outcome is ignored.
void schedule_kill_after_agent_end(const std::string& session_id);

class Decoder final : public hooks::JsonlDecoder {
public:
    Decoder(std::string session_id, bool kill_on_agent_end)
        : m_session_id(std::move(session_id)), m_kill_on_agent_end(kill_on_agent_end) {}
    std::string push(std::string_view chunk, std::vector<std::string>& events) override;

private:
    struct Step;
    void line(std::string_view line, Step& step);
    void collect(std::string_view line, Step& step);
    void fresh_line(std::string_view line, Step& step);
    // Handles the object text when not seen yet; false when it does not parse.
    bool take_object(std::string_view object, Step& step);
    void give_up_partial(Step& step);
    void clear_partial();

    std::string m_session_id;
    bool m_kill_on_agent_end;
    std::string m_pending;
    std::string m_partial;
    std::vector<std::size_t> m_partial_breaks;  // where each collected line ends in m_partial
    BalanceScan m_partial_scan;
    std::unordered_set<std::string, StringHash, std::equal_to<>> m_seen;
};

// Hands the events to the main thread, which emits each as "agent-event" in order, and waits until it
// has (or the terminal has ended: false). A flooding agent thus waits for the page like any output,
// and what is queued after earlier text is emitted after it.
bool deliver_events(app::AppHandle app, std::vector<std::string> events, const std::atomic<bool>& ended);

std::unique_ptr<hooks::JsonlDecoder> make_decoder(const std::string& session_id, bool kill_on_agent_end);

}  // namespace pty::jsonl
