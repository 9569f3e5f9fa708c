#include "search/scan.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "support/fs.hpp"
#include "support/utf8.hpp"

namespace search_scan {

void to_json(nlohmann::ordered_json& j, const SearchMatch& m) {
    j = nlohmann::ordered_json{{"path", m.path},
                               {"line", m.line},
                               {"col", m.col},
                               {"lineText", m.lineText},
                               {"matchStart", m.matchStart},
                               {"matchEnd", m.matchEnd},
                               {"contextBefore", m.contextBefore},
                               {"contextAfter", m.contextAfter}};
}

// Two compiled forms of one expression. `plain` runs on its own, in windows of start positions and
// under a small limit per position; `guarded` has a callout before every item, where the budget is
// looked at, and takes over where the plain form reaches its limit (and from the start for
// back-references, which compare a whole captured run in one step).
struct Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
};

struct Regex::Impl {
    Compiled plain;
    Compiled guarded;
    bool backrefs = false;
    ~Impl() {
        pcre2_code_free(plain.code);
        pcre2_code_free(guarded.code);
    }
};

namespace {

constexpr std::size_t BINARY_PROBE = 8192;
// The engine's limit counts afresh at every start position, so the plain form searches at most
// this many start positions per call and the budget is looked at between calls. Splitting a search
// into windows costs next to nothing; under the small limit a window takes a fraction of a second
// at worst.
constexpr std::size_t WINDOW = 256;
constexpr std::uint32_t PLAIN_LIMIT = 100'000;
// Callouts between two looks at the clock; the cancel flag is read at every one.
constexpr unsigned CALLOUTS_PER_CLOCK = 64;

int on_callout(pcre2_callout_block*, void* scratch);

// Each scanning thread keeps its own match data, JIT stack and match context, reused across files
// and runs. The context's callout sees the budget of the search in progress.
struct ThreadScratch {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    const Budget* budget = nullptr;
    unsigned until_clock = 0;

    ThreadScratch() {
        if (!context) return;
        if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
        pcre2_set_callout(context, on_callout, this);
    }
    ~ThreadScratch() {
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
        pcre2_match_data_free(data);
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;
};

ThreadScratch& scratch() {
    thread_local ThreadScratch s;
    return s;
}

bool over_budget(const Budget* budget) {
    return budget && ((budget->cancel && budget->cancel->load(std::memory_order_relaxed)) ||
                      std::chrono::steady_clock::now() > budget->deadline);
}

// A negative answer abandons the match: the search counts as failed.
int on_callout(pcre2_callout_block*, void* data) {
    auto& s = *static_cast<ThreadScratch*>(data);
    const Budget* budget = s.budget;
    if (!budget) return 0;
    if (budget->cancel && budget->cancel->load(std::memory_order_relaxed)) return PCRE2_ERROR_CALLOUT;
    if (s.until_clock-- == 0) {
        s.until_clock = CALLOUTS_PER_CLOCK;
        if (std::chrono::steady_clock::now() > budget->deadline) return PCRE2_ERROR_CALLOUT;
    }
    return 0;
}

int match(const Compiled& form, ThreadScratch& s, std::string_view subject, std::size_t start) {
    auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
    if (form.jit) return pcre2_jit_match(form.code, subject_ptr, subject.size(), start, 0, s.data, s.context);
    return pcre2_match(form.code, subject_ptr, subject.size(), start, PCRE2_NO_UTF_CHECK, s.data, s.context);
}

Compiled compile(const std::string& pattern, std::uint32_t options, pcre2_compile_context* context, int& error,
                 PCRE2_SIZE& offset) {
    Compiled out;
    out.code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, context);
    if (out.code) out.jit = pcre2_jit_compile(out.code, PCRE2_JIT_COMPLETE) == 0;
    return out;
}

std::string escape(const std::string& query) {
    std::string out;
    out.reserve(query.size() * 2);
    for (char c : query) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::ispunct(u) && c != '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string engine_error(int code, std::size_t offset) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return std::string(reinterpret_cast<const char*>(buffer)) + " at offset " + std::to_string(offset);
}

struct LineSpan {
    std::size_t start, end;  // end excludes the terminator
};

std::vector<LineSpan> split_lines(std::string_view text) {
    std::vector<LineSpan> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        if (!nl) {
            lines.push_back({pos, text.size()});
            break;
        }
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
        std::size_t end = at > pos && text[at - 1] == '\r' ? at - 1 : at;
        lines.push_back({pos, end});
        pos = at + 1;
    }
    return lines;
}

Budget budget_from_now(const std::atomic<bool>& cancel) {
    return {&cancel, std::chrono::steady_clock::now() + LINE_BUDGET};
}

// Adds the hits of one line; answers false once the file's limit is reached. A line whose search
// fails (over budget, cancelled, or given up by the engine) counts as not matching.
bool scan_line(std::string_view line, std::uint64_t number, const std::string& path, const Regex& regex,
               const std::atomic<bool>& cancel, std::vector<SearchMatch>& out, std::string_view text,
               std::vector<LineSpan>& lines, std::size_t context_lines) {
    const Budget budget = budget_from_now(cancel);
    const std::size_t before = out.size();
    std::size_t at = 0;
    bool have_last = false;
    std::size_t last_end = 0;
    while (at <= line.size()) {
        std::size_t s = 0, e = 0;
        Regex::Found found = regex.find(line, at, s, e, &budget);
        if (found == Regex::Found::Failed) out.resize(before);
        if (found != Regex::Found::Yes) break;
        if (s == e && have_last && s == last_end) {
            // An empty hit right after the previous one is not reported.
            if (s >= line.size()) break;
            at = utf8::boundary_forward(line, s + 1);
            continue;
        }
        std::size_t k = utf8::boundary_forward(line, std::min(s + HIT_CUT, e));
        std::size_t a = s <= LEAD_BYTES ? 0 : utf8::boundary_backward(line, s - LEAD_BYTES);
        std::size_t z = utf8::boundary_forward(line, std::min(line.size(), k + TRAIL_BYTES));
        bool mark = a > 0;

        SearchMatch m;
        m.path = path;
        m.line = number;
        m.col = s + 1;
        if (mark) m.lineText = "\u2026";
        m.lineText.append(line.substr(a, z - a));
        m.matchStart = (mark ? 1 : 0) + utf8::utf16_length(line.substr(a, s - a));
        m.matchEnd = m.matchStart + utf8::utf16_length(line.substr(s, k - s));
        if (context_lines > 0) {
            if (lines.empty()) lines = split_lines(text);
            std::size_t index = number - 1;
            std::size_t first = index >= context_lines ? index - context_lines : 0;
            for (std::size_t i = first; i < index; ++i)
                m.contextBefore.emplace_back(text.substr(lines[i].start, lines[i].end - lines[i].start));
            for (std::size_t i = index + 1; i <= index + context_lines && i < lines.size(); ++i)
                m.contextAfter.emplace_back(text.substr(lines[i].start, lines[i].end - lines[i].start));
        }
        out.push_back(std::move(m));
        if (out.size() >= MAX_HITS_PER_FILE) return false;
        have_last = true;
        last_end = e;
        at = e;
    }
    return true;
}

}  // namespace

std::size_t find_literal(std::string_view text, std::size_t from, std::string_view literal) {
    if (from > text.size()) return std::string_view::npos;
    const void* at = ::memmem(text.data() + from, text.size() - from, literal.data(), literal.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

Regex::Regex(std::unique_ptr<Impl> impl, std::string literal, bool lines_follow_text)
    : m_impl(std::move(impl)), m_literal(std::move(literal)), m_lines_follow_text(lines_follow_text) {}
Regex::~Regex() = default;

Regex::Found Regex::find(std::string_view subject, std::size_t start, std::size_t& match_start, std::size_t& match_end,
                         const Budget* budget) const {
    auto& s = scratch();
    if (!s.data || !s.context) return Found::Failed;
    int rc = PCRE2_ERROR_MATCHLIMIT;
    if (!m_impl->backrefs) {
        pcre2_set_match_limit(s.context, PLAIN_LIMIT);
        for (;;) {
            pcre2_set_offset_limit(s.context, start + WINDOW);
            rc = match(m_impl->plain, s, subject, start);
            if (rc != PCRE2_ERROR_NOMATCH || start + WINDOW >= subject.size()) break;
            if (over_budget(budget)) return Found::Failed;
            start = utf8::boundary_forward(subject, start + WINDOW + 1);
        }
        pcre2_set_offset_limit(s.context, PCRE2_UNSET);
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT) {
        // Heavy work at some start position: from this window on, every step is watched.
        pcre2_set_match_limit(s.context, MATCH_LIMIT);
        s.budget = budget;
        s.until_clock = 0;
        rc = match(m_impl->guarded, s, subject, start);
        s.budget = nullptr;
    }
    if (rc == PCRE2_ERROR_NOMATCH) return Found::No;
    if (rc < 0) return Found::Failed;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    if (ov[0] > ov[1] || ov[1] > subject.size()) return Found::Failed;  // \K can report such spans
    match_start = ov[0];
    match_end = ov[1];
    return Found::Yes;
}

Result<RegexRef> build_regex(const std::string& query, bool case_sensitive, bool whole_word, bool use_regex) {
    std::string pattern = use_regex ? query : escape(query);
    if (whole_word) pattern = "\\b(?:" + pattern + ")\\b";
    // The flags travel as options: multi-line, "\n" or "\r\n" line ends, Unicode classes and
    // boundaries, caseless with Unicode folding. \C is refused because it could split a character.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C;
    if (!case_sensitive) options |= PCRE2_CASELESS;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto impl = std::make_unique<Regex::Impl>();
    impl->plain = compile(pattern, options | PCRE2_USE_OFFSET_LIMIT, context, error, offset);
    if (impl->plain.code) {
        std::uint32_t backrefs = 0;
        pcre2_pattern_info(impl->plain.code, PCRE2_INFO_BACKREFMAX, &backrefs);
        impl->backrefs = backrefs > 0;
        impl->guarded = compile(pattern, options | PCRE2_AUTO_CALLOUT, context, error, offset);
    }
    pcre2_compile_context_free(context);
    if (!impl->plain.code || !impl->guarded.code) {
        // Offsets are into the expression as built; report them against the user's own text.
        std::size_t prefix = whole_word ? 5 : 0;
        std::size_t at = offset >= prefix ? offset - prefix : 0;
        if (!use_regex) at = std::min<std::size_t>(at, query.size());
        return fail(engine_error(error, at));
    }
    std::string literal = !use_regex && case_sensitive ? query : std::string();
    bool lines_follow_text = true;
    if (use_regex)
        for (std::string_view construct : {"(?=", "(?!", "(?<", "(*", "\\A", "\\z", "\\Z", "\\G"})
            if (query.find(construct) != std::string::npos) lines_follow_text = false;
    return RegexRef(std::make_shared<const Regex>(std::move(impl), std::move(literal), lines_follow_text));
}

bool read_bytes_into(const std::string& path, std::size_t limit, std::string& out) {
    if (!files::read_regular(path.c_str(), out, limit)) return false;
    return !std::memchr(out.data(), 0, std::min(out.size(), BINARY_PROBE));
}

bool read_text_into(const std::string& path, std::size_t limit, std::string& out) {
    return read_bytes_into(path, limit, out) && utf8::valid(out);
}

std::optional<std::string> read_text(const std::string& path, std::size_t limit) {
    std::string out;
    if (!read_text_into(path, limit, out)) return std::nullopt;
    return out;
}

std::vector<SearchMatch> scan_file(const std::string& path, std::string_view text, const Regex& regex,
                                   const std::atomic<bool>& cancel, std::size_t context_lines) {
    std::vector<SearchMatch> out;
    if (cancel.load(std::memory_order_relaxed)) return out;
    const std::string& literal = regex.required_literal();
    std::vector<LineSpan> lines;  // split once, only when context is asked for
    std::size_t pos = 0;          // where the next line starts
    std::uint64_t number = 1;     // its number
    bool every_line = false;      // after the first whole-text hit, when jumping is not exact
    // Jump from one line holding a candidate to the next: a whole-text search finds the first place
    // at or after `pos` where a hit may start, and only that line is matched line by line.
    while (pos < text.size()) {
        if (cancel.load(std::memory_order_relaxed)) break;
        std::size_t candidate = pos;
        if (!literal.empty()) {
            candidate = find_literal(text, pos, literal);
            if (candidate == std::string_view::npos) break;
        } else if (!every_line) {
            std::size_t s = 0, e = 0;
            const Budget budget = budget_from_now(cancel);
            auto found = regex.find(text, pos, s, e, &budget);
            if (found == Regex::Found::No) break;
            // At the match limit, or with assertions that see past line ends, go line by line.
            if (found == Regex::Found::Yes && regex.lines_follow_text())
                candidate = s;
            else
                every_line = true;
        }
        if (candidate >= text.size() && text.back() == '\n') break;  // after the final terminator: no line
        const void* before = candidate > pos ? ::memrchr(text.data() + pos, '\n', candidate - pos) : nullptr;
        std::size_t line_start =
            before ? static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1 : pos;
        number += static_cast<std::uint64_t>(std::count(text.data() + pos, text.data() + line_start, '\n'));
        const void* nl = std::memchr(text.data() + line_start, '\n', text.size() - line_start);
        std::size_t terminator =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        std::size_t line_end =
            nl && terminator > line_start && text[terminator - 1] == '\r' ? terminator - 1 : terminator;
        if (!scan_line(text.substr(line_start, line_end - line_start), number, path, regex, cancel, out, text, lines,
                       context_lines))
            break;
        pos = nl ? terminator + 1 : text.size();
        ++number;
    }
    return out;
}

}  // namespace search_scan
