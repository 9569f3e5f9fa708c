/*
 * Turns an agent's chunked output into terminal text and JSON event payloads. push cuts the bytes
 * into lines; a line goes to fresh_line, or to collect while an object spanning several lines is
 * open, and complete objects pass through take_object to handle_jsonl_event. Output text and
 * payloads travel in a Step, while the unfinished line, the open object and the seen set stay in
 * the decoder between calls, so chunks must arrive in stream order. Handing the payloads to the
 * main thread is a separate step, deliver_events.
 */
#include "terminal/jsonl.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "terminal/pty.hpp"

namespace pty::jsonl {
namespace {

constexpr char ESC = '\x1b';
constexpr auto KILL_DELAY = std::chrono::milliseconds(500);
// How often deliver_events looks at the ended flag while it waits.
constexpr auto ENDED_CHECK = std::chrono::milliseconds(50);

bool has_brace(std::string_view text) { return std::memchr(text.data(), '{', text.size()) != nullptr; }

// The pointer goes into the object and is valid while that member is unchanged. Missing and
// non-string members both give null, so callers fall back to defaults instead of catching
// exceptions.
const std::string* string_member(const json::Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const std::string* nested_string(const json::Value& object, const char* outer, const char* key) {
    auto it = object.find(outer);
    return it != object.end() && it->is_object() ? string_member(*it, key) : nullptr;
}

// An empty result means nothing to show; the event itself is still forwarded by
// handle_jsonl_event.
std::string render(std::string_view type, const json::Value& event) {
    if (type == "turn_end") return "\n\n";
    if (type == "agent_end") return "\n";
    if (type == "message_end") {
        auto* reason = nested_string(event, "message", "stopReason");
        // A message end without an error prints nothing, because message text is printed from the
        // message_update deltas.
        if (!reason || *reason != "error") return {};
        auto* message = nested_string(event, "message", "errorMessage");
        return "\n[error] " + (message ? *message : std::string("unknown error")) + "\n";
    }
    if (type == "sidecar_ready") {
        auto* model = string_member(event, "model");
        auto* profile = string_member(event, "profile");
        return "quillmark-agent | " + (model ? *model : std::string("unknown")) + " | " + (profile ? *profile : "") +
               "\nType a message, or use Chat UI. Ctrl+C to exit.\n\n";
    }
    if (type == "message_update") {
        auto* delta = nested_string(event, "assistantMessageEvent", "delta");
        return delta ? *delta : std::string();
    }
    if (type == "tool_execution_start") {
        auto* name = string_member(event, "toolName");
        return "\n[tool] " + (name ? *name : std::string("tool")) + "...\n";
    }
    if (type == "tool_execution_end") {
        auto it = event.find("isError");
        // A missing or non-boolean isError counts as success.
        bool failed = it != event.end() && it->is_boolean() && it->get<bool>();
        return failed ? "  -> FAILED\n" : "  -> done\n";
    }
    return {};
}

}  // namespace

std::string strip_ansi(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const void* hit = std::memchr(bytes.data(), ESC, bytes.size());
        std::size_t at = hit ? static_cast<const char*>(hit) - bytes.data() : bytes.size();
        out.append(bytes.substr(0, at));
        bytes.remove_prefix(at);
        if (bytes.empty()) break;
        // A lone ESC, or one with too few bytes after it, is copied and the scan moves on by one
        // byte, so the loop keeps advancing.
        if (bytes.size() < 3 || bytes[1] != '[') {
            out += bytes.front();
            bytes.remove_prefix(1);
            continue;
        }
        // Starts behind the "[", which itself lies in the final-byte range and would end the
        // sequence at once. For ESC "[36mX" the search stops at index 4, the "m", and removing 5
        // bytes leaves "X".
        std::size_t final = 2;
        while (final < bytes.size() && (bytes[final] < 0x40 || bytes[final] > 0x7E)) ++final;
        if (final == bytes.size()) {  // unfinished: kept as it is
            out.append(bytes);
            break;
        }
        bytes.remove_prefix(final + 1);
    }
    return out;
}

// Offsets count from the start of the text, so a later call must pass the same text with bytes
// appended, and a new text needs reset first.
std::size_t BalanceScan::feed(std::string_view text) {
    if (m_start == NONE) {
        const void* hit = m_pos < text.size() ? std::memchr(text.data() + m_pos, '{', text.size() - m_pos) : nullptr;
        if (!hit) {
            m_pos = text.size();
            return NONE;
        }
        m_start = static_cast<const char*>(hit) - text.data();
        // Stays on the opening brace so the loop counts it: depth goes from 0 to 1 before a "}"
        // can lower it.
        m_pos = m_start;
    }
    for (; m_pos < text.size(); ++m_pos) {
        char c = text[m_pos];
        if (m_in_string) {
            // The character after a backslash is passed over, so \" does not end the string. The
            // flag is a member because the text may stop between the two characters.
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_in_string = false;
        } else if (c == '"') {
            m_in_string = true;
        } else if (c == '{') {
            ++m_depth;
        } else if (c == '}' && --m_depth == 0) {
            // For x{"a":"}"} the start is 1, the brace at 7 is inside a string, and the one at 9
            // closes the object, so 10 is returned.
            return ++m_pos;
        }
    }
    return NONE;
}

std::optional<std::string_view> first_object(std::string_view text) {
    BalanceScan scan;
    std::size_t end = scan.feed(text);
    if (end == BalanceScan::NONE) return std::nullopt;
    return text.substr(scan.start(), end - scan.start());
}

Handled handle_jsonl_event(const std::string& session_id, std::optional<json::Value> event, bool kill_on_agent_end,
                           std::vector<std::string>& events) {
    if (!event) return {};
    auto* type_member = string_member(*event, "type");
    std::string_view type = type_member ? std::string_view(*type_member) : std::string_view();
    if (type == "prompt" || type == "steer") {
        auto* text = string_member(*event, "content");
        if (!text) text = string_member(*event, "instruction");
        // Reported as handled although nothing is shown, so that the raw JSON is not printed as
        // ordinary text.
        if (!text) return {true, {}};
        return {true, type == "prompt" ? "\r\n\x1b[36m\xe2\x9d\xaf " + *text + "\x1b[0m\r\n"
                                       : "\r\n\x1b[33m[steer] " + *text + "\x1b[0m\r\n"};
    }
    // type is a view into the event, so both uses of it come before the event is modified below.
    const bool agent_end = type == "agent_end";
    std::string text = render(type, *event);
    (*event)["session_id"] = session_id;
    // The assignment before this replaces a session_id the agent may have sent itself.
    events.push_back(json::text(*event));
    if (agent_end && kill_on_agent_end) schedule_kill_after_agent_end(session_id);
    return {true, std::move(text)};
}

void schedule_kill_after_agent_end(const std::string& session_id) {
    try {
        // The id is captured by copy because the detached thread outlives this call.
        std::thread([session_id] {
            std::this_thread::sleep_for(KILL_DELAY);
            kill_session(session_id);
        }).detach();
    } catch (const std::system_error& e) {
        // Without a thread the terminal simply stays open; the user can still close it.
        std::fprintf(stderr, "[pty] could not schedule the end of %s after agent_end: %s\n", session_id.c_str(),
                     e.what());
    }
}

// What the line steps of one push share. skip starts as false in each push, so dropping an
// oversized object ends with the chunk at the latest.
struct Decoder::Step {
    std::string& out;
    std::vector<std::string>& events;
    bool skip = false;
};

std::string Decoder::push(std::string_view chunk, std::vector<std::string>& events) {
    // What pending held before holds no line feed: the search starts at the new bytes.
    std::size_t search = m_pending.size();
    m_pending.append(chunk);
    std::string out;
    out.reserve(chunk.size());
    Step step{out, events};
    std::size_t begin = 0;
    // With {"a pending and ":1}, a line feed and xy arriving, the search starts at 3 and finds the
    // line feed at 7. The line is the 7 bytes before it, and xy remains from index 8.
    while (const void* hit = std::memchr(m_pending.data() + search, '\n', m_pending.size() - search)) {
        std::size_t end = static_cast<const char*>(hit) - m_pending.data();
        search = end + 1;
        std::string_view text(m_pending.data() + begin, end - begin);
        if (text.ends_with('\r')) text.remove_suffix(1);
        line(text, step);
        begin = end + 1;
    }
    // Erased once, after the loop, because the line views point into this buffer.
    m_pending.erase(0, begin);
    if (m_pending.size() > PENDING_CAP) {  // a line that never ends is handled as if it ended here
        line(m_pending, step);             // the line steps never touch pending
        m_pending.clear();
    }
    // Unfinished text that cannot belong to an object, such as a prompt, is shown at once. When
    // its line feed arrives later, line gets an empty text and adds just the break.
    if (!m_pending.empty() && m_partial.empty() && m_pending.front() != ESC && !has_brace(m_pending)) {
        out += m_pending;
        m_pending.clear();
    }
    return out;
}

void Decoder::line(std::string_view text, Step& step) {
    if (step.skip) {
        // The line that ends the skipping is dropped too; normal handling resumes with the next
        // one.
        if (text.ends_with('}')) step.skip = false;
        return;
    }
    if (text.empty()) {
        if (m_partial.empty()) step.out += '\n';
        return;
    }
    if (m_partial.empty())
        fresh_line(text, step);
    else
        collect(text, step);
}

void Decoder::fresh_line(std::string_view text, Step& step) {
    if (auto object = first_object(text)) {
        // An exact repeat is neither shown nor queued again.
        if (m_seen.contains(*object)) return;
        if (take_object(*object, step)) return;
        // A complete object that does not parse never becomes one: the line is ordinary text.
    } else if (has_brace(text)) {
        std::string stripped = strip_ansi(text);
        // Checked again because "{" is 0x7B, a valid final byte of a sequence, so stripping can
        // remove it.
        if (has_brace(stripped)) {
            m_partial = std::move(stripped);
            m_partial_breaks.assign(1, m_partial.size());
            m_partial_scan.reset();
            return;
        }
    }
    // front needs a non-empty text: line filters out empty ones, and collect passes on a line that
    // holds an object.
    if (text.front() != ESC) step.out.append(text).append(1, '\n');
}

void Decoder::collect(std::string_view text, Step& step) {
    const std::size_t before = m_partial.size();
    // Lines are joined without their line feeds, and the breaks remember where they ended: {"a":
    // followed by 1} gives {"a":1} with breaks 5 and 7.
    m_partial += strip_ansi(text);
    m_partial_breaks.push_back(m_partial.size());
    if (m_partial.size() > PARTIAL_CAP) {
        clear_partial();
        step.skip = true;
        return;
    }
    if (std::size_t end = m_partial_scan.feed(m_partial); end != BalanceScan::NONE) {
        std::string_view object =
            std::string_view(m_partial).substr(m_partial_scan.start(), end - m_partial_scan.start());
        // object is a view into m_partial, so it must be used up before clear_partial runs.
        if (m_seen.contains(object) || take_object(object, step))
            clear_partial();
        else
            give_up_partial(step);
        return;
    }
    // An unclosed "{" in ordinary text ("function f() {") must not hold later events back: a line
    // that is an object of its own ends the collection, which is shown as the text it was.
    std::size_t lead = text.find_first_not_of(" \t");
    if (lead == std::string_view::npos || text[lead] != '{') return;
    auto own = first_object(text);
    if (!own || json::Value::parse(*own, nullptr, false).is_discarded()) return;
    // Takes this line out again before the collected text is shown, since fresh_line handles it on
    // its own and it would otherwise appear twice. fresh_line also relies on m_partial being
    // empty, which give_up_partial ensures.
    m_partial.resize(before);
    m_partial_breaks.pop_back();
    give_up_partial(step);
    fresh_line(text, step);
}

bool Decoder::take_object(std::string_view object, Step& step) {
    // Parsing without exceptions: bad input gives a discarded value.
    json::Value event = json::Value::parse(object, nullptr, false);
    if (event.is_discarded()) return false;
    auto handled = handle_jsonl_event(m_session_id, std::move(event), m_kill_on_agent_end, step.events);
    m_seen.emplace(object);
    // At most 50 texts are kept between calls. The 51st empties the set, itself included, so a
    // repeat of it would be handled again.
    if (m_seen.size() >= SEEN_RESET) m_seen.clear();
    step.out += handled.text;
    return true;
}

void Decoder::give_up_partial(Step& step) {
    std::size_t from = 0;
    // With breaks 5 and 7 this writes the ranges 0 to 5 and 5 to 7, each with its line feed put
    // back.
    for (std::size_t end : m_partial_breaks) {
        step.out.append(m_partial, from, end - from).append(1, '\n');
        from = end;
    }
    clear_partial();
}

void Decoder::clear_partial() {
    m_partial.clear();
    m_partial_breaks.clear();
    m_partial_scan.reset();
}

bool deliver_events(app::AppHandle app, std::vector<std::string> events, const std::atomic<bool>& ended) {
    auto emitted = std::make_shared<std::promise<void>>();
    auto done = emitted->get_future();
    // A task dropped unrun (the loop has ended) breaks the promise, which ends the wait as well.
    auto posted = emit_safe::on_main_app(app, [events = std::move(events), emitted](app::AppHandle target) {
        for (const auto& event : events) (void)target.shell->emit_all("agent-event", event);
        emitted->set_value();
    });
    if (!posted) return false;
    // A false return does not withdraw the posted task, which may still run and emit the events
    // afterwards.
    while (done.wait_for(ENDED_CHECK) != std::future_status::ready)
        if (ended.load()) return false;
    return true;
}

// Has the signature of the jsonl_decoder hook. A decoder carries stream state, so terminals must
// not share one.
std::unique_ptr<hooks::JsonlDecoder> make_decoder(const std::string& session_id, bool kill_on_agent_end) {
    return std::make_unique<Decoder>(session_id, kill_on_agent_end);
}

}  // namespace pty::jsonl
