/*
 * Turns task JSON into Task records and back, and checks what a definition may contain. Reading
 * runs the nlohmann event parser over the text: Tracking records the position, Reader fills one
 * task at a time from the events, and the first problem stops the parse with its line and column.
 * Writing builds each record in a Text buffer and hands the buffer on whenever it passes
 * SPILL_BYTES. Reading checks only shape and types; limits and allowed names are left to
 * validate_definition and known_status, which the caller must run.
 */
#include "scheduled_tasks/task.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_set>

#ifdef __x86_64__
#include <emmintrin.h>
#endif

#include "support/json.hpp"
#include "support/utf8.hpp"

namespace scheduled_tasks::task {
namespace {

// Compared as whole names, case included, by validate_definition.
constexpr std::array<std::string_view, 3> AGENTS = {"quillmark", "codex", "gemini"};
constexpr std::array<std::string_view, 5> STATUSES = {"scheduled", "running", "succeeded", "failed", "interrupted"};

// The record's keys in writing order; the first nine form the definition.
enum Field : unsigned char {
    Id,
    Title,
    Prompt,
    ProjectId,
    ProjectName,
    RootPath,
    Agent,
    NextAt,
    IntervalMinutes,
    Enabled,
    Requested,
    Status,
    LastRun,
    Output,
    Changes,
    FIELD_COUNT,
    Unknown = FIELD_COUNT
};
// Indexed by Field, so both lists must keep the same order. Unknown equals FIELD_COUNT, one past
// the end, and must not be used as an index.
constexpr std::array<std::string_view, FIELD_COUNT> KEYS = {
    "id",      "title",     "prompt", "projectId", "projectName", "rootPath", "agent", "nextAt", "intervalMinutes",
    "enabled", "requested", "status", "lastRun",   "output",      "changes"};
// IntervalMinutes is 8, so fields 0 to 8 belong to a definition. A definition field placed after
// it would be skipped as unknown when a definition is read.
constexpr unsigned DEFINITION_FIELDS = IntervalMinutes + 1;

using Fields = std::bitset<FIELD_COUNT>;
// The members that must be present. id, intervalMinutes, lastRun and changes are not listed
// because a record may lack them; a definition needs just the first seven set here.
constexpr Fields required(bool stored) {
    Fields out;
    for (Field f : {Title, Prompt, ProjectId, ProjectName, RootPath, Agent, NextAt}) out.set(f);
    if (stored)
        for (Field f : {Enabled, Requested, Status, Output}) out.set(f);
    return out;
}

// A character iterator that publishes how far the reader has got, so a message can give the line
// and column (the reader keeps its own position private).
struct Tracking {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at;
    // A place outside the iterator, shared by its copies: the parser works on copies of its own,
    // and their progress still shows up here.
    const char** reached;

    reference operator*() const { return *at; }
    Tracking& operator++() {
        *reached = ++at;
        return *this;
    }
    Tracking operator++(int) {
        Tracking before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Tracking& other) const { return at == other.at; }
};

// Stored is an array of full records; Definition is a single object in which the run state is
// ignored.
enum class Shape { Stored, Definition };

// Builds tasks from the reader's events. Depths: the store's array is 1 and its task objects 2; a
// lone definition's object is 1. Values below a task's members are only checked for repeated keys.
class Reader {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    Reader(std::string_view text, Shape shape, const char** reached)
        : m_text(text), m_shape(shape), m_reached(reached), m_task_depth(shape == Shape::Stored ? 2 : 1) {}

    bool null() { return scalar("null"); }
    bool boolean(bool v) {
        // Depth comes first: outside a task's own members `m_field` still names the last member
        // seen and says nothing about this value.
        if (!at_member()) return scalar("a boolean");
        if (m_field != Enabled && m_field != Requested) return mismatch("boolean");
        (m_field == Enabled ? m_task.enabled : m_task.requested) = v;
        return true;
    }
    bool number_integer(number_integer_t) {
        // The reader reports only negative integers here.
        if (!at_member() || !is_integer(m_field)) return scalar("integer");
        // -5 for "nextAt" has the right type but lies outside the range, hence "invalid value"
        // here and "invalid type" for a member that takes no integer.
        return fail("invalid value: negative integer, expected u64");
    }
    bool number_unsigned(number_unsigned_t v) {
        if (!at_member()) return scalar("integer");
        switch (m_field) {
            case NextAt: m_task.input.next_at = v; return true;
            case IntervalMinutes: m_task.input.interval_minutes = v; return true;
            case LastRun: m_task.last_run = v; return true;
            default: return mismatch("integer");
        }
    }
    // An integer above 18446744073709551615 also arrives here, since the parser falls back to
    // floating point, and is refused for a u64 member.
    bool number_float(number_float_t, const string_t&) { return scalar("floating point"); }
    bool string(string_t& v) {
        // The entries of "changes" lie one level below the members, where at_member() is false, so
        // they must be caught before that test.
        if (m_in_changes && m_depth == m_task_depth + 1) {
            m_task.changes->push_back(std::move(v));
            return true;
        }
        if (!at_member()) return scalar("string");
        if (std::string* slot = text_slot(m_field)) {
            *slot = std::move(v);
            return true;
        }
        if (m_field == Id) {
            m_task.input.id = std::move(v);
            return true;
        }
        return mismatch("string");
    }
    bool binary(binary_t&) { return fail("invalid type: binary"); }

    bool start_object(std::size_t) {
        // The object that reaches the task depth starts a record. The reset is needed because
        // `m_task` was moved from when the previous task ended, and its optional members and seen
        // bits must not carry over.
        if (m_depth + 1 == m_task_depth) {
            m_task = Task{};
            m_seen.reset();
        } else if (!container("map")) {
            return false;
        }
        // Pushed for nested objects as well, so that keys are compared within their own object and
        // end_object can pop one set per object.
        m_keys.emplace_back();
        ++m_depth;
        return true;
    }
    bool key(string_t& key) {
        // Comes before the look-up, so a repeated key fails even when its member is unknown or
        // nested in a skipped value.
        if (!m_keys.back().insert(key).second) return fail("duplicate field");
        if (m_depth != m_task_depth) return true;
        auto known = std::find(KEYS.begin(), KEYS.end(), key);
        m_field = known == KEYS.end() ? Unknown : static_cast<Field>(known - KEYS.begin());
        // A definition carrying "enabled" or "status" is accepted and the value skipped, whatever
        // its type.
        if (m_shape == Shape::Definition && m_field >= DEFINITION_FIELDS) m_field = Unknown;
        if (m_field != Unknown) m_seen.set(m_field);
        return true;
    }
    bool end_object() {
        m_keys.pop_back();
        --m_depth;
        if (m_depth == m_task_depth - 1) {
            // Null or a wrong type has already failed for a required member, so a seen bit means a
            // usable value. The lowest field is reported first: a definition of {} fails with
            // "missing field `title`".
            Fields missing = required(m_shape == Shape::Stored) & ~m_seen;
            for (unsigned f = 0; f < FIELD_COUNT; ++f)
                if (missing.test(f)) return fail("missing field `" + std::string(KEYS[f]) + "`");
            m_tasks.push_back(std::move(m_task));
        }
        return true;
    }
    bool start_array(std::size_t) {
        // The store's outer array. It has no member and no key set, so it only counts as a level.
        if (m_depth == 0 && m_shape == Shape::Stored) {
            ++m_depth;
            return true;
        }
        if (at_member() && m_field == Changes) {
            // Makes an empty list present, which differs from null or a missing member:
            // write_tasks writes [] for the first and leaves the member out for the others.
            m_task.changes.emplace();
            m_in_changes = true;
        } else if (!container("sequence")) {
            return false;
        }
        ++m_depth;
        return true;
    }
    bool end_array() {
        --m_depth;
        // Back at the task's level, the array just closed was "changes" or one in an unknown
        // member; clearing the flag is right for both.
        if (m_depth == m_task_depth) m_in_changes = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 1: …; last read: '…'": keep
        // the sentence with its position, without the excerpt.
        std::string message = e.what();
        if (auto pos = message.find("] "); pos != std::string::npos) message.erase(0, pos + 2);
        m_error = json::without_echo(std::move(message));
        return false;
    }

    std::vector<Task>& tasks() { return m_tasks; }
    const std::string& error() const { return m_error; }

private:
    static bool is_integer(Field f) { return f == NextAt || f == IntervalMinutes || f == LastRun; }
    static bool is_optional(Field f) { return f == Id || f == IntervalMinutes || f == LastRun || f == Changes; }

    // Null for members that are not plain text. Id is among them because its slot is an optional,
    // which string() fills itself.
    std::string* text_slot(Field f) {
        switch (f) {
            case Title: return &m_task.input.title;
            case Prompt: return &m_task.input.prompt;
            case ProjectId: return &m_task.input.project_id;
            case ProjectName: return &m_task.input.project_name;
            case RootPath: return &m_task.input.root_path;
            case Agent: return &m_task.input.agent;
            case Status: return &m_task.status;
            case Output: return &m_task.output;
            default: return nullptr;
        }
    }

    static std::string_view expected(Field f) {
        switch (f) {
            case NextAt:
            case IntervalMinutes:
            case LastRun: return "u64";
            case Enabled:
            case Requested: return "a boolean";
            case Changes: return "a sequence";
            default: return "a string";
        }
    }

    bool at_member() const { return m_depth == m_task_depth && !m_in_changes; }

    // A scalar where a member's value, the root or a task is expected. Null clears an optional
    // member; anything goes for an unknown one.
    bool scalar(std::string_view kind) {
        // Entries of "changes" must be strings, so even null fails here, before the rule that lets
        // deeper values pass.
        if (m_in_changes && m_depth == m_task_depth + 1)
            return fail("invalid type: " + std::string(kind) + ", expected a string");
        if (m_depth < m_task_depth) return fail("invalid type: " + std::string(kind) + ", expected " + outer());
        // Anything deeper than a task's members sits inside a skipped value. This has to be
        // settled before `m_field` is used below, as it describes values at the task's depth only.
        if (m_depth > m_task_depth || m_field == Unknown) return true;
        if (kind == "null" && is_optional(m_field)) {
            if (m_field == Id)
                m_task.input.id.reset();
            else if (m_field == IntervalMinutes)
                m_task.input.interval_minutes.reset();
            else if (m_field == LastRun)
                m_task.last_run.reset();
            else
                m_task.changes.reset();
            return true;
        }
        return mismatch(kind);
    }
    bool mismatch(std::string_view kind) {
        if (m_field == Unknown) return true;
        return fail("invalid type: " + std::string(kind) + ", expected " + std::string(expected(m_field)));
    }
    // An array or object opening at `m_depth`.
    bool container(std::string_view kind) {
        if (m_in_changes && m_depth == m_task_depth + 1)
            return fail("invalid type: " + std::string(kind) + ", expected a string");
        if (m_depth < m_task_depth) return fail("invalid type: " + std::string(kind) + ", expected " + outer());
        // No known member takes an object, and start_array has already dealt with "changes", so
        // mismatch() lets the value through for an unknown member alone.
        if (m_depth == m_task_depth) return mismatch(kind);
        return true;
    }
    std::string outer() const {
        if (m_shape == Shape::Stored && m_depth == 0) return "a sequence";
        return m_shape == Shape::Stored ? "struct Task" : "struct TaskInput";
    }

    bool fail(std::string problem) {
        auto offset = static_cast<std::size_t>(*m_reached - m_text.data());
        std::string_view before = m_text.substr(0, offset);
        std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        std::size_t line_start = before.rfind('\n');
        std::size_t column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
        m_error = problem + " at line " + std::to_string(line) + " column " + std::to_string(column);
        return false;
    }

    std::string_view m_text;
    Shape m_shape;
    const char** m_reached;
    std::size_t m_task_depth;
    std::size_t m_depth = 0;
    std::vector<std::unordered_set<std::string>> m_keys;  // the keys of each open object
    std::vector<Task> m_tasks;
    Task m_task;
    Fields m_seen;
    Field m_field = Unknown;
    bool m_in_changes = false;
    std::string m_error;
};

Result<std::vector<Task>> read(std::string_view text, Shape shape) {
    // Starts at the first byte, so a failure before any progress has offset 0.
    const char* reached = text.data();
    Reader reader(text, shape, &reached);
    Tracking first{text.data(), &reached};
    Tracking last{text.data() + text.size(), &reached};
    // A handler that returns false ends the parse, so the error kept is the first one. Text after
    // the value is a parse error too.
    if (!nlohmann::json::sax_parse(first, last, &reader)) return fail(reader.error());
    return std::move(reader.tasks());
}

// Counts bytes, not characters, with both bounds included.
bool within(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max;
}

// How each byte is written in a JSON string: its bytes (itself, or its escape) with their count in
// the top byte, so one eight-byte store and one add write any byte without a branch.
constexpr std::array<std::uint64_t, 256> PIECES = [] {
    std::array<std::uint64_t, 256> table{};
    auto set = [&](int c, std::string_view piece) {
        // The longest piece is six bytes, which leaves the top byte free for the count. The first
        // byte goes lowest, so that a little-endian store puts it first: a line break packs to
        // 0x0200000000006E5C, that is 5C, 6E and the count 2.
        std::uint64_t packed = std::uint64_t(piece.size()) << 56;
        for (std::size_t i = 0; i < piece.size(); ++i) packed |= std::uint64_t(std::uint8_t(piece[i])) << (8 * i);
        table[c] = packed;
    };
    constexpr char HEX[] = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        const char plain = static_cast<char>(c);
        const char escape[] = {'\\', 'u', '0', '0', HEX[(c >> 4) & 15], HEX[c & 15]};
        set(c, c < 0x20 ? std::string_view(escape, sizeof escape) : std::string_view(&plain, 1));
    }
    for (auto [c, escape] : {std::pair{'\b', "\\b"},
                             {'\t', "\\t"},
                             {'\n', "\\n"},
                             {'\f', "\\f"},
                             {'\r', "\\r"},
                             {'"', "\\\""},
                             {'\\', "\\\\"}})
        set(c, escape);
    return table;
}();

[[gnu::always_inline]] inline char* put_byte(char* p, char c) {
    const std::uint64_t piece = PIECES[static_cast<unsigned char>(c)];
    // Stores eight bytes whatever the piece's length and moves on by 1, 2 or 6; the next piece
    // overwrites the excess. The caller must therefore have eight writable bytes at `p`, even for
    // the last byte.
    std::memcpy(p, &piece, sizeof piece);
    return p + (piece >> 56);
}

// Bytes the text is made in, written straight into place: capacity is taken without clearing it
// and nothing is moved once a piece is placed, so a string costs one pass over its bytes.
class Text {
public:
    // At least `n` writable bytes at the end.
    char* room(std::size_t n) {
        // The size never exceeds the capacity, so the subtraction cannot wrap. Growing moves the
        // buffer, so pointers from an earlier room() must not be used after this call.
        if (m_capacity - m_size < n) grow(m_size + n);
        return m_data.get() + m_size;
    }
    // Ends the text at `end`, a place within the last room().
    void end_at(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }
    void append(std::string_view bytes) {
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        m_size += bytes.size();
    }
    void append(char c) {
        *room(1) = c;
        ++m_size;
    }
    std::string_view view() const { return {m_data.get(), m_size}; }
    std::size_t size() const { return m_size; }
    // Keeps the capacity, so the next records reuse the same memory after a spill.
    void clear() { m_size = 0; }

private:
    void grow(std::size_t need) {
        // Doubling keeps repeated growth cheap, and starting at twice SPILL_BYTES leaves space for
        // the record that crosses the limit. A larger single need is met in one step.
        const std::size_t capacity = std::max({need, 2 * m_capacity, SPILL_BYTES * 2});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size) std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Writes `text` as a JSON string; false when it is not UTF-8. Sixteen bytes at a time: a block
// without escapes is copied whole, any other byte by byte without branching (agent output has an
// escape every few words, so blocks with one are common and their places unpredictable). The same
// pass tells whether the text is all ASCII, so only other texts are checked again.
[[nodiscard]] bool put_string(Text& out, std::string_view text) {
    // The worst case, taken once so the loops need no bounds check: six bytes per input byte, two
    // quotes, and eight bytes for put_byte's overrun. Ten input bytes reserve 70.
    char* p = out.room(text.size() * 6 + 2 + sizeof(std::uint64_t));
    *p++ = '"';
    const char* in = text.data();
    const char* const end = in + text.size();
    bool ascii = true;
#ifdef __x86_64__
    __m128i high = _mm_setzero_si128();
    for (; end - in >= 16; in += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // Gathers the top bits of all blocks; one set bit at the end means some byte was 0x80 or
        // above.
        high = _mm_or_si128(high, bytes);
        auto equal = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        // SSE2 has no unsigned byte comparison, so "at most 0x1f" is tested as min(b, 0x1f) == b:
        // 0x0a passes, 0x41 does not. The unsigned minimum keeps UTF-8 bytes such as 0xc3 from
        // counting as control characters.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
        if (_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(equal('"'), equal('\\')))) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
            p += 16;
            continue;
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) p = put_byte(p, in[i]);
    }
    ascii = _mm_movemask_epi8(high) == 0;
#endif
    // Takes the last 0 to 15 bytes after the blocks, or the whole text where SSE2 is not compiled
    // in.
    for (; in < end; ++in) {
        ascii &= static_cast<unsigned char>(*in) < 0x80;
        p = put_byte(p, *in);
    }
    *p++ = '"';
    out.end_at(p);
    // The string is already in `out` at this point, so after false the caller has to discard what
    // was built.
    return ascii || utf8::valid(text);
}

void put_number(Text& out, std::uint64_t value) {
    // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of space.
    char* p = out.room(20);
    out.end_at(std::to_chars(p, p + 20, value).ptr);
}

void put_optional(Text& out, const std::optional<std::uint64_t>& value) {
    if (value)
        put_number(out, *value);
    else
        out.append("null");
}

}  // namespace

bool known_status(std::string_view status) {
    return std::find(STATUSES.begin(), STATUSES.end(), status) != STATUSES.end();
}

std::optional<std::string> TaskInput::validate_definition() const {
    // The first failing rule decides the message. Lengths are in bytes, so accented letters use up
    // more of the limit.
    if (!within(title, 1, MAX_TITLE) || !within(prompt, 1, MAX_PROMPT))
        return "A title (up to 200 bytes) and instructions (up to 20,000 bytes) are required.";
    // The project's name may be empty, its id may not.
    if (!within(project_id, 1, MAX_PROJECT_ID) || project_name.size() > MAX_PROJECT_NAME) return "Choose a project.";
    if (std::find(AGENTS.begin(), AGENTS.end(), agent) == AGENTS.end()) return "Choose a supported agent.";
    // No interval at all is valid; 0 is not.
    if (interval_minutes && (*interval_minutes < 1 || *interval_minutes > MAX_INTERVAL_MINUTES))
        return "The interval must be between 1 and 525,600 minutes.";
    // The folder must be an absolute path; whether it exists is not looked at. A time of 0 passes,
    // since there is only an upper bound.
    if (next_at > MAX_NEXT_AT || !root_path.starts_with('/')) return "Invalid scheduled time or project folder.";
    return std::nullopt;
}

Result<std::vector<Task>> read_tasks(std::string_view text) { return read(text, Shape::Stored); }

Result<TaskInput> read_input(std::string_view text) {
    auto tasks = TRY(read(text, Shape::Definition));
    // A successful read of a definition holds exactly one task: any root other than an object
    // fails, and so does text after it. front() therefore has an element.
    return std::move(tasks.front().input);
}

Result<void> write_tasks(std::span<const Task* const> tasks,
                         const std::function<Result<void>(std::string_view)>& write) {
    Text out;
    if (tasks.empty()) {
        // Handled apart because the closing below starts a new line, which would spread an empty
        // list over two lines.
        out.append("[]");
        return write(out.view());
    }
    out.append('[');
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& t = *tasks[i];
        const TaskInput& in = t.input;
        bool valid = true;
        auto key = [&](Field f) {
            out.append("\n    \"");
            out.append(KEYS[f]);
            out.append("\": ");
        };
        auto member = [&](Field f, std::string_view text) {
            key(f);
            // `&=` does not short-circuit, so the string is placed even after an earlier one
            // proved invalid; the verdict is taken once per record.
            valid &= put_string(out, text);
            out.append(',');
        };
        // The comma goes before each later record, not after the current one, so a record needs no
        // knowledge of what follows and the buffer can be handed on between records.
        out.append(i == 0 ? "\n  {" : ",\n  {");
        key(Id);
        // An absent id is written as null, which reads back as absent.
        if (in.id)
            valid &= put_string(out, *in.id);
        else
            out.append("null");
        out.append(',');
        member(Title, in.title);
        member(Prompt, in.prompt);
        member(ProjectId, in.project_id);
        member(ProjectName, in.project_name);
        member(RootPath, in.root_path);
        member(Agent, in.agent);
        key(NextAt), put_number(out, in.next_at), out.append(',');
        key(IntervalMinutes), put_optional(out, in.interval_minutes), out.append(',');
        key(Enabled), out.append(t.enabled ? "true," : "false,");
        key(Requested), out.append(t.requested ? "true," : "false,");
        member(Status, t.status);
        key(LastRun), put_optional(out, t.last_run), out.append(',');
        // No comma here: this is the last member unless "changes" follows, and that branch adds
        // its own.
        key(Output), valid &= put_string(out, t.output);
        if (t.changes) {
            out.append(',');
            key(Changes);
            if (t.changes->empty()) {
                out.append("[]");
            } else {
                for (std::size_t c = 0; c < t.changes->size(); ++c) {
                    out.append(c == 0 ? "[\n      " : ",\n      ");
                    valid &= put_string(out, (*t.changes)[c]);
                }
                out.append("\n    ]");
            }
        }
        out.append("\n  }");
        // Tested before the spill, so an invalid record never reaches `write`. Earlier records may
        // have, and the receiver must drop them on failure. The number counts from 1.
        if (!valid) return fail("invalid UTF-8 in task " + std::to_string(i + 1));
        // Looked at between records only, so a piece can be longer than SPILL_BYTES by up to a
        // record.
        if (out.size() >= SPILL_BYTES) {
            TRY(write(out.view()));
            out.clear();
        }
    }
    out.append("\n]");
    // Never an empty piece, even right after a spill: the closing bracket is still in the buffer.
    return write(out.view());
}

Result<std::string> write_tasks(const std::vector<Task>& tasks) {
    // Pointers into `tasks`, used only during this call, so no task is copied.
    std::vector<const Task*> all;
    for (const Task& t : tasks) all.push_back(&t);
    std::string text;
    TRY(write_tasks(all, [&](std::string_view piece) {
        // Copies the piece, because the view points into a buffer that is reused after the spill.
        text += piece;
        return Result<void>{};
    }));
    return text;
}

void from_json(const nlohmann::json& value, TaskInput& input) {
    auto read = read_input(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // nlohmann's conversion hook returns nothing, so failure has to be an exception; `input` is
    // unchanged then.
    if (!read) throw json::DecodeError(read.error());
    input = std::move(*read);
}

}  // namespace scheduled_tasks::task
