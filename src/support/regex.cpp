#include "support/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <bitset>

#include "support/utf8.hpp"

namespace regex {

namespace {

struct Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
};

}  // namespace

// Two compiled forms of one expression. `plain` runs on its own (under a budget in windows of
// start positions and under a small limit per position); `guarded` has a callout before every
// item, where the budget is looked at, and takes over where the plain form reaches its limit.
struct Regex::Impl {
    Compiled plain;
    Compiled guarded;
    std::uint32_t match_limit = DEFAULT_MATCH_LIMIT;
    bool backrefs = false;
    // For an expression anchored at the subject's start: the ASCII characters a match can begin
    // with. Checking one byte spares the engine call for most subjects (bytes from 0x80 up and an
    // empty subject always go to the engine).
    bool anchored = false;
    std::bitset<128> ascii_starts;
    ~Impl() {
        pcre2_code_free(plain.code);
        pcre2_code_free(guarded.code);
    }
};

namespace {

// Capture pairs kept per thread: enough for every expression of the system; a larger one still
// reports its whole match.
constexpr std::uint32_t PAIRS = 10;
// Under a budget the plain form searches at most this many start positions per call, each under
// WINDOW_LIMIT, and the budget is looked at between calls. Splitting a search into windows costs
// next to nothing; under the small limit a window takes a fraction of a second at worst.
constexpr std::size_t WINDOW = 256;
constexpr std::uint32_t WINDOW_LIMIT = 100'000;
// Callouts between two looks at the clock; the cancel flag is read at every one.
constexpr unsigned CALLOUTS_PER_CLOCK = 64;

int on_callout(pcre2_callout_block*, void* scratch);

// Each thread keeps its own match data, JIT stack and match context. The context's callout sees
// the budget of the search in progress.
struct ThreadScratch {
    pcre2_match_data* data = pcre2_match_data_create(PAIRS, nullptr);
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

// The plain form under a budget: windows of start positions, the budget looked at between them.
// Answers PCRE2_ERROR_MATCHLIMIT where a start position needs heavy work, with `start` moved to
// the window that holds it.
int match_in_windows(const Compiled& plain, ThreadScratch& s, std::string_view subject, std::size_t& start,
                     const Budget& budget) {
    int rc = PCRE2_ERROR_NOMATCH;
    for (;;) {
        pcre2_set_offset_limit(s.context, start + WINDOW);
        rc = match(plain, s, subject, start);
        if (rc != PCRE2_ERROR_NOMATCH || start + WINDOW >= subject.size()) break;
        if (budget.over()) {
            rc = PCRE2_ERROR_CALLOUT;
            break;
        }
        start = utf8::boundary_forward(subject, start + WINDOW + 1);
    }
    pcre2_set_offset_limit(s.context, PCRE2_UNSET);
    return rc;
}

Compiled compile_form(std::string_view pattern, std::uint32_t flags, pcre2_compile_context* context, int& error,
                      PCRE2_SIZE& offset) {
    Compiled out;
    out.code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, context);
    if (out.code) out.jit = pcre2_jit_compile(out.code, PCRE2_JIT_COMPLETE) == 0;
    return out;
}

// Which ASCII characters can begin a match of an anchored expression: the engine itself decides,
// by matching each character alone as a possible start of a match (partial matching, with the
// start-up optimisations that could rule a short subject out switched off).
std::bitset<128> ascii_starts(std::string_view pattern, std::uint32_t flags, pcre2_compile_context* context) {
    std::bitset<128> starts;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* probe = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      flags | PCRE2_NO_START_OPTIMIZE, &error, &offset, context);
    pcre2_match_data* data = probe ? pcre2_match_data_create_from_pattern(probe, nullptr) : nullptr;
    if (!data) {
        starts.set();
        pcre2_code_free(probe);
        return starts;
    }
    for (unsigned char c = 0; c < 128; ++c) {
        int rc = pcre2_match(probe, &c, 1, 0, PCRE2_PARTIAL_SOFT, data, nullptr);
        starts[c] = rc >= 0 || rc == PCRE2_ERROR_PARTIAL;
    }
    pcre2_match_data_free(data);
    pcre2_code_free(probe);
    return starts;
}

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Regex::Regex(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Found Regex::find(std::string_view subject, std::size_t start, std::span<Span> groups, const Budget* budget) const {
    const Impl& impl = *m_impl;
    if (impl.anchored && start < subject.size()) {
        auto first = static_cast<unsigned char>(subject[start]);
        if (first < 0x80 && !impl.ascii_starts[first]) return Found::No;
    }
    auto& s = scratch();
    if (!s.data || !s.context) return Found::Failed;
    int rc = PCRE2_ERROR_MATCHLIMIT;
    if (!budget) {
        pcre2_set_match_limit(s.context, impl.match_limit);
        rc = match(impl.plain, s, subject, start);
    } else {
        if (!impl.backrefs) {
            pcre2_set_match_limit(s.context, std::min(WINDOW_LIMIT, impl.match_limit));
            rc = match_in_windows(impl.plain, s, subject, start, *budget);
        }
        if (rc == PCRE2_ERROR_MATCHLIMIT) {
            // Heavy work at some start position: from this window on, every step is watched.
            pcre2_set_match_limit(s.context, impl.match_limit);
            s.budget = budget;
            s.until_clock = 0;
            rc = match(impl.guarded, s, subject, start);
            s.budget = nullptr;
        }
    }
    if (rc == PCRE2_ERROR_NOMATCH) return Found::No;
    if (rc < 0) return Found::Failed;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    if (ov[0] > ov[1] || ov[1] > subject.size()) return Found::Failed;  // \K can report such spans
    std::size_t set = rc == 0 ? PAIRS : static_cast<std::size_t>(rc);
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i] = i < set && ov[2 * i] != PCRE2_UNSET ? Span{ov[2 * i], ov[2 * i + 1]} : Span{};
    return Found::Yes;
}

Found Regex::find(std::string_view subject, std::size_t start, std::size_t& match_start, std::size_t& match_end,
                  const Budget* budget) const {
    Span whole;
    Found found = find(subject, start, std::span<Span>(&whole, 1), budget);
    if (found == Found::Yes) {
        match_start = whole.start;
        match_end = whole.end;
    }
    return found;
}

bool Regex::matches(std::string_view subject) const { return find(subject, 0, std::span<Span>()) == Found::Yes; }

std::variant<Regex, CompileError> compile(std::string_view pattern, const Options& options) {
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.never_backslash_c) flags |= PCRE2_NEVER_BACKSLASH_C;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto impl = std::make_unique<Regex::Impl>();
    impl->match_limit = options.match_limit;
    impl->plain = compile_form(pattern, flags | PCRE2_USE_OFFSET_LIMIT, context, error, offset);
    if (impl->plain.code) impl->guarded = compile_form(pattern, flags | PCRE2_AUTO_CALLOUT, context, error, offset);
    if (!impl->plain.code || !impl->guarded.code) {
        pcre2_compile_context_free(context);
        return CompileError{engine_message(error), offset};
    }
    std::uint32_t backrefs = 0;
    pcre2_pattern_info(impl->plain.code, PCRE2_INFO_BACKREFMAX, &backrefs);
    impl->backrefs = backrefs > 0;
    std::uint32_t all = 0;
    pcre2_pattern_info(impl->plain.code, PCRE2_INFO_ALLOPTIONS, &all);
    impl->anchored = (all & PCRE2_ANCHORED) != 0;
    if (impl->anchored) impl->ascii_starts = ascii_starts(pattern, flags, context);
    pcre2_compile_context_free(context);
    return Regex(std::move(impl));
}

}  // namespace regex

namespace regex {

namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Past a character class opened at `at` ('['), or npos when it does not close.
std::size_t skip_class(std::string_view p, std::size_t at) {
    std::size_t i = at + 1;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;  // a leading ']' is a member
    while (i < p.size()) {
        char c = p[i];
        if (c == '\\') {
            i += i + 1 < p.size() && p[i + 1] == 'c' ? 3 : 2;
        } else if (c == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            std::size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
            if (close == std::string_view::npos) return close;
            i = close + 2;
        } else if (c == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Past the group opened at `at` ('('), or npos when it does not close.
std::size_t skip_group(std::string_view p, std::size_t at) {
    std::size_t depth = 0;
    std::size_t i = at;
    while (i < p.size()) {
        char c = p[i];
        if (c == '\\') {
            i += i + 1 < p.size() && p[i + 1] == 'c' ? 3 : 2;
        } else if (c == '[') {
            i = skip_class(p, i);
            if (i == std::string_view::npos) return i;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            ++i;
            if (--depth == 0) return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Escapes of one item that take no argument; any other (\x, \p, \g, \k, \c, digits, \Q, \N, ...) ends
// the scan, since what follows it would otherwise read as literal text.
constexpr std::string_view PLAIN_ESCAPES = "bBdDsSwWhHvVRXAzZGKEntrfea";

}  // namespace

std::string required_literal(std::string_view p) {
    // Constructs that change how the rest reads, or let a match end early: give up on the whole.
    if (p.find("\\Q") != std::string_view::npos || p.find("(*") != std::string_view::npos ||
        p.find("(?#") != std::string_view::npos)
        return {};
    // Extended mode anywhere ((?x) or (?x:...)) makes blanks and "#" comments up to a line end
    // vanish, parentheses in comments included.
    for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 2)) {
        std::size_t j = at + 2;
        bool extended = false;
        while (j < p.size() && (is_alnum(p[j]) || p[j] == '-' || p[j] == '^')) extended |= p[j++] == 'x';
        if (extended && j < p.size() && (p[j] == ')' || p[j] == ':')) return {};
    }
    std::string best, run;
    std::size_t last_atom = 0;  // bytes of the run's last character, which a quantifier takes away
    auto close_run = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
        last_atom = 0;
    };
    auto drop_last = [&] {
        run.erase(run.end() - static_cast<std::ptrdiff_t>(last_atom), run.end());
        close_run();
    };
    std::size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '|' || c == ')') return {};
        if (c == '\\') {
            if (i + 1 >= p.size()) return {};
            char e = p[i + 1];
            if (is_alnum(e)) {
                if (PLAIN_ESCAPES.find(e) == std::string_view::npos) return {};
                close_run();
            } else if (e == '\n' || e == '\r') {
                close_run();
            } else if (static_cast<unsigned char>(e) < 0x80) {
                run.push_back(e);  // an escaped ASCII symbol stands for itself
                last_atom = 1;
            } else {
                return {};
            }
            i += 2;
        } else if (c == '(') {
            // An option setting like (?i) or (?x) changes the meaning of what follows.
            if (i + 1 < p.size() && p[i + 1] == '?') {
                std::size_t j = i + 2;
                while (j < p.size() && (is_alnum(p[j]) || p[j] == '-' || p[j] == '^')) ++j;
                if (j > i + 2 && j < p.size() && p[j] == ')') return {};
            }
            close_run();
            i = skip_group(p, i);
            if (i == std::string_view::npos) return {};
        } else if (c == '[') {
            close_run();
            i = skip_class(p, i);
            if (i == std::string_view::npos) return {};
        } else if (c == '?' || c == '*' || c == '+') {
            drop_last();
            ++i;
        } else if (c == '{') {
            // A counted repeat (maybe {0,n}) or a literal brace: neither is taken, nor what it holds.
            drop_last();
            std::size_t close = p.find('}', i);
            if (close == std::string_view::npos) return {};
            for (char k : p.substr(i + 1, close - i - 1))
                if (!(k >= '0' && k <= '9') && k != ',' && k != ' ') return {};
            i = close + 1;
        } else if (c == '.' || c == '^' || c == '$' || c == '\n' || c == '\r') {
            close_run();
            ++i;
        } else {
            // One whole character, so that a quantifier after it takes all of its bytes.
            std::size_t n = 1;
            auto u = static_cast<unsigned char>(c);
            if (u >= 0xF0)
                n = 4;
            else if (u >= 0xE0)
                n = 3;
            else if (u >= 0xC0)
                n = 2;
            if (i + n > p.size()) return {};
            run.append(p.substr(i, n));
            last_atom = n;
            i += n;
        }
    }
    close_run();
    // One byte would send nearly every line to the engine anyway.
    return best.size() >= 2 ? best : std::string();
}

}  // namespace regex
