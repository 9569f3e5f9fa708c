#include "support/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <bitset>

namespace regex {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    bool jit = false;
    // For an expression anchored at the subject's start: the ASCII characters a match can begin
    // with. Checking one byte spares the engine call for most subjects (bytes from 0x80 up and an
    // empty subject always go to the engine).
    bool anchored = false;
    std::bitset<128> ascii_starts;
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

namespace {

// Capture pairs kept per thread: enough for every expression of the system; a larger one still
// reports its whole match.
constexpr std::uint32_t PAIRS = 10;

// Each thread keeps its own match data and JIT stack, reused across subjects and expressions.
struct ThreadScratch {
    pcre2_match_data* data = pcre2_match_data_create(PAIRS, nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    ~ThreadScratch() {
        pcre2_jit_stack_free(stack);
        pcre2_match_data_free(data);
    }
};

ThreadScratch& scratch() {
    thread_local ThreadScratch s;
    return s;
}

pcre2_jit_stack* thread_jit_stack(void*) { return scratch().stack; }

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

Found Regex::find(std::string_view subject, std::size_t start, std::span<Span> groups) const {
    if (m_impl->anchored && start < subject.size()) {
        auto first = static_cast<unsigned char>(subject[start]);
        if (first < 0x80 && !m_impl->ascii_starts[first]) return Found::No;
    }
    auto& s = scratch();
    if (!s.data) return Found::Failed;
    auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = m_impl->jit ? pcre2_jit_match(m_impl->code, subject_ptr, subject.size(), start, 0, s.data, m_impl->context)
                         : pcre2_match(m_impl->code, subject_ptr, subject.size(), start, PCRE2_NO_UTF_CHECK, s.data,
                                       m_impl->context);
    if (rc == PCRE2_ERROR_NOMATCH) return Found::No;
    if (rc < 0) return Found::Failed;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    if (ov[0] > ov[1] || ov[1] > subject.size()) return Found::Failed;  // \K can report such spans
    std::size_t set = rc == 0 ? PAIRS : static_cast<std::size_t>(rc);
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i] = i < set && ov[2 * i] != PCRE2_UNSET ? Span{ov[2 * i], ov[2 * i + 1]} : Span{};
    return Found::Yes;
}

Found Regex::find(std::string_view subject, std::size_t start, std::size_t& match_start, std::size_t& match_end) const {
    Span whole;
    Found found = find(subject, start, std::span<Span>(&whole, 1));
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
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, context);
    if (!code) {
        pcre2_compile_context_free(context);
        return CompileError{engine_message(error), offset};
    }
    auto impl = std::make_unique<Regex::Impl>();
    impl->code = code;
    std::uint32_t all = 0;
    pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &all);
    impl->anchored = (all & PCRE2_ANCHORED) != 0;
    if (impl->anchored) impl->ascii_starts = ascii_starts(pattern, flags, context);
    pcre2_compile_context_free(context);
    impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    impl->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(impl->context, options.match_limit);
    if (impl->jit) pcre2_jit_stack_assign(impl->context, thread_jit_stack, nullptr);
    return Regex(std::move(impl));
}

}  // namespace regex
