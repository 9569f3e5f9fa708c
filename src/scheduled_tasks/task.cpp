#include "scheduled_tasks/task.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_set>

#ifdef __x86_64__
#include <emmintrin.h>
#endif

#include "support/json.hpp"
#include "support/utf8.hpp"

namespace scheduled_tasks::task {
namespace {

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
constexpr std::array<std::string_view, FIELD_COUNT> KEYS = {
    "id",      "title",     "prompt", "projectId", "projectName", "rootPath", "agent", "nextAt", "intervalMinutes",
    "enabled", "requested", "status", "lastRun",   "output",      "changes"};
constexpr unsigned DEFINITION_FIELDS = IntervalMinutes + 1;

using Fields = std::bitset<FIELD_COUNT>;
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
        if (!at_member()) return scalar("a boolean");
        if (m_field != Enabled && m_field != Requested) return mismatch("boolean");
        (m_field == Enabled ? m_task.enabled : m_task.requested) = v;
        return true;
    }
    bool number_integer(number_integer_t) {
        // The reader reports only negative integers here.
        if (!at_member() || !is_integer(m_field)) return scalar("integer");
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
    bool number_float(number_float_t, const string_t&) { return scalar("floating point"); }
    bool string(string_t& v) {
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
        if (m_depth + 1 == m_task_depth) {
            m_task = Task{};
            m_seen.reset();
        } else if (!container("map")) {
            return false;
        }
        m_keys.emplace_back();
        ++m_depth;
        return true;
    }
    bool key(string_t& key) {
        if (!m_keys.back().insert(key).second) return fail("duplicate field");
        if (m_depth != m_task_depth) return true;
        auto known = std::find(KEYS.begin(), KEYS.end(), key);
        m_field = known == KEYS.end() ? Unknown : static_cast<Field>(known - KEYS.begin());
        if (m_shape == Shape::Definition && m_field >= DEFINITION_FIELDS) m_field = Unknown;
        if (m_field != Unknown) m_seen.set(m_field);
        return true;
    }
    bool end_object() {
        m_keys.pop_back();
        --m_depth;
        if (m_depth == m_task_depth - 1) {
            Fields missing = required(m_shape == Shape::Stored) & ~m_seen;
            for (unsigned f = 0; f < FIELD_COUNT; ++f)
                if (missing.test(f)) return fail("missing field `" + std::string(KEYS[f]) + "`");
            m_tasks.push_back(std::move(m_task));
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (m_depth == 0 && m_shape == Shape::Stored) {
            ++m_depth;
            return true;
        }
        if (at_member() && m_field == Changes) {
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
        if (m_in_changes && m_depth == m_task_depth + 1)
            return fail("invalid type: " + std::string(kind) + ", expected a string");
        if (m_depth < m_task_depth) return fail("invalid type: " + std::string(kind) + ", expected " + outer());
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
    const char* reached = text.data();
    Reader reader(text, shape, &reached);
    Tracking first{text.data(), &reached};
    Tracking last{text.data() + text.size(), &reached};
    if (!nlohmann::json::sax_parse(first, last, &reader)) return fail(reader.error());
    return std::move(reader.tasks());
}

bool within(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max;
}

// How many bytes one escape adds: one for '"', '\\' and the five short control escapes, five for
// the other control characters (\u00XX), none for the rest.
constexpr std::array<unsigned char, 256> ESCAPE_EXTRA = [] {
    std::array<unsigned char, 256> extra{};
    for (int c = 0; c < 0x20; ++c) extra[c] = 5;
    for (int c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) extra[c] = 1;
    return extra;
}();

#ifdef __x86_64__
// Over sixteen bytes, all ones where a byte needs an escape, and where it takes the long \u00XX form.
struct EscapeBytes {
    __m128i any;
    __m128i long_form;
};

[[gnu::always_inline]] inline EscapeBytes escape_bytes(const char* block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    auto at_most = [](__m128i v, char limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(limit)), v); };
    auto equal = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i control = at_most(bytes, 0x1f);
    const __m128i short_control =
        _mm_andnot_si128(equal('\v'), at_most(_mm_sub_epi8(bytes, _mm_set1_epi8('\b')), '\r' - '\b'));
    return {_mm_or_si128(control, _mm_or_si128(equal('"'), equal('\\'))), _mm_andnot_si128(short_control, control)};
}
#endif

std::size_t escape_extra(std::string_view text) {
    std::size_t i = 0, extra = 0;
#ifdef __x86_64__
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
        auto [any, long_form] = escape_bytes(text.data() + i);
        const __m128i added =
            _mm_add_epi8(_mm_and_si128(any, _mm_set1_epi8(1)), _mm_and_si128(long_form, _mm_set1_epi8(4)));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(added, _mm_setzero_si128()));
    }
    extra = std::size_t(_mm_cvtsi128_si64(sums)) + std::size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i < text.size(); ++i) extra += ESCAPE_EXTRA[static_cast<unsigned char>(text[i])];
    return extra;
}

// Copies the run before the next byte that needs an escape. Whole blocks are stored even when one
// holds an escape: the output has room for them (escapes only add bytes) and the rest is written over.
void copy_plain(const char*& in, const char* end, char*& out) {
#ifdef __x86_64__
    for (; end - in >= 16; in += 16, out += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        if (int any = _mm_movemask_epi8(escape_bytes(in).any)) {
            const int plain = std::countr_zero(unsigned(any));
            in += plain, out += plain;
            return;
        }
    }
#endif
    while (in < end && ESCAPE_EXTRA[static_cast<unsigned char>(*in)] == 0) *out++ = *in++;
}

// The output's exact size is counted first so the bytes go straight into place: outputs of agents
// are long and full of newlines, quotes and tabs.
void put_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::size_t extra = escape_extra(text);
    const std::size_t start = out.size();
    out.resize(start + text.size() + extra + 2);
    char* p = out.data() + start;
    *p++ = '"';
    const char* in = text.data();
    const char* const end = in + text.size();
    while (true) {
        copy_plain(in, end, p);
        if (in == end) break;
        const auto c = static_cast<unsigned char>(*in++);
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\t': *p++ = 't'; break;
            case '\n': *p++ = 'n'; break;
            case '\f': *p++ = 'f'; break;
            case '\r': *p++ = 'r'; break;
            default:
                p = std::copy_n("u00", 3, p);
                *p++ = HEX[c >> 4];
                *p++ = HEX[c & 15];
        }
    }
    *p = '"';
}

void put_optional(std::string& out, const std::optional<std::uint64_t>& value) {
    out += value ? std::to_string(*value) : "null";
}

}  // namespace

bool known_status(std::string_view status) {
    return std::find(STATUSES.begin(), STATUSES.end(), status) != STATUSES.end();
}

std::optional<std::string> TaskInput::validate_definition() const {
    if (!within(title, 1, MAX_TITLE) || !within(prompt, 1, MAX_PROMPT))
        return "A title (up to 200 bytes) and instructions (up to 20,000 bytes) are required.";
    if (!within(project_id, 1, MAX_PROJECT_ID) || project_name.size() > MAX_PROJECT_NAME) return "Choose a project.";
    if (std::find(AGENTS.begin(), AGENTS.end(), agent) == AGENTS.end()) return "Choose a supported agent.";
    if (interval_minutes && (*interval_minutes < 1 || *interval_minutes > MAX_INTERVAL_MINUTES))
        return "The interval must be between 1 and 525,600 minutes.";
    if (next_at > MAX_NEXT_AT || !root_path.starts_with('/')) return "Invalid scheduled time or project folder.";
    return std::nullopt;
}

Result<std::vector<Task>> read_tasks(std::string_view text) { return read(text, Shape::Stored); }

Result<TaskInput> read_input(std::string_view text) {
    auto tasks = TRY(read(text, Shape::Definition));
    return std::move(tasks.front().input);
}

Result<void> write_tasks(const std::vector<Task>& tasks, std::string& out, const std::function<Result<void>()>& spill) {
    if (tasks.empty()) {
        out += "[]";
        return {};
    }
    out += '[';
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Task& t = tasks[i];
        const TaskInput& in = t.input;
        for (const std::string* text :
             {&in.title, &in.prompt, &in.project_id, &in.project_name, &in.root_path, &in.agent, &t.status, &t.output})
            if (!utf8::valid(*text)) return fail("invalid UTF-8 in task " + std::to_string(i + 1));
        auto key = [&](Field f) {
            out += "\n    \"";
            out += KEYS[f];
            out += "\": ";
        };
        out += i == 0 ? "\n  {" : ",\n  {";
        key(Id);
        if (in.id)
            put_string(out, *in.id);
        else
            out += "null";
        out += ',';
        key(Title), put_string(out, in.title), out += ',';
        key(Prompt), put_string(out, in.prompt), out += ',';
        key(ProjectId), put_string(out, in.project_id), out += ',';
        key(ProjectName), put_string(out, in.project_name), out += ',';
        key(RootPath), put_string(out, in.root_path), out += ',';
        key(Agent), put_string(out, in.agent), out += ',';
        key(NextAt), out += std::to_string(in.next_at), out += ',';
        key(IntervalMinutes), put_optional(out, in.interval_minutes), out += ',';
        key(Enabled), out += t.enabled ? "true," : "false,";
        key(Requested), out += t.requested ? "true," : "false,";
        key(Status), put_string(out, t.status), out += ',';
        key(LastRun), put_optional(out, t.last_run), out += ',';
        key(Output), put_string(out, t.output);
        if (t.changes) {
            out += ',';
            key(Changes);
            if (t.changes->empty()) {
                out += "[]";
            } else {
                for (std::size_t c = 0; c < t.changes->size(); ++c) {
                    if (!utf8::valid((*t.changes)[c])) return fail("invalid UTF-8 in task " + std::to_string(i + 1));
                    out += c == 0 ? "[\n      " : ",\n      ";
                    put_string(out, (*t.changes)[c]);
                }
                out += "\n    ]";
            }
        }
        out += "\n  }";
        if (out.size() >= SPILL_BYTES) TRY(spill());
    }
    out += "\n]";
    return {};
}

Result<std::string> write_tasks(const std::vector<Task>& tasks) {
    std::string out;
    TRY(write_tasks(tasks, out, [] { return Result<void>{}; }));
    return out;
}

void from_json(const nlohmann::json& value, TaskInput& input) {
    auto read = read_input(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!read) throw json::DecodeError(read.error());
    input = std::move(*read);
}

}  // namespace scheduled_tasks::task
