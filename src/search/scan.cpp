#include "search/scan.hpp"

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

namespace {

constexpr std::size_t BINARY_PROBE = 8192;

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

// Adds the hits of one line; answers false once the file's limit is reached. A line whose search
// fails (over budget, cancelled, or given up by the engine) counts as not matching.
bool scan_line(std::string_view line, std::uint64_t number, const std::string& path, const Regex& regex,
               const std::atomic<bool>& cancel, std::vector<SearchMatch>& out, std::string_view text,
               std::vector<LineSpan>& lines, std::size_t context_lines) {
    const auto budget = regex::Budget::from_now(LINE_BUDGET, &cancel);
    const std::size_t before = out.size();
    std::size_t at = 0;
    bool have_last = false;
    std::size_t last_end = 0;
    while (at <= line.size()) {
        std::size_t s = 0, e = 0;
        regex::Found found = regex.engine().find(line, at, s, e, &budget);
        if (found == regex::Found::Failed) out.resize(before);
        if (found != regex::Found::Yes) break;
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

Result<RegexRef> build_regex(const std::string& query, bool case_sensitive, bool whole_word, bool use_regex) {
    std::string pattern = use_regex ? query : escape(query);
    if (whole_word) pattern = "\\b(?:" + pattern + ")\\b";
    // Multi-line, "\n" or "\r\n" line ends, Unicode classes and boundaries, caseless with Unicode
    // folding. \C is refused because it could split a character.
    auto compiled =
        regex::compile(pattern, {.caseless = !case_sensitive, .multiline = true, .never_backslash_c = true});
    if (auto* error = std::get_if<regex::CompileError>(&compiled)) {
        // Offsets are into the expression as built; report them against the user's own text.
        std::size_t prefix = whole_word ? 5 : 0;
        std::size_t at = error->offset >= prefix ? error->offset - prefix : 0;
        if (!use_regex) at = std::min<std::size_t>(at, query.size());
        return fail(error->message + " at offset " + std::to_string(at));
    }
    bool lines_follow_text = true;
    if (use_regex)
        for (std::string_view construct : {"(?=", "(?!", "(?<", "(*", "\\A", "\\z", "\\Z", "\\G"})
            if (query.find(construct) != std::string::npos) lines_follow_text = false;
    // A line without the text every match holds is skipped without the engine (search is line by
    // line, so no hit spans a line end). Caseless queries fold, so no fixed bytes are required.
    // Expressions whose lines need a hit in the whole text first keep that search.
    std::string literal;
    if (case_sensitive) literal = !use_regex ? query : lines_follow_text ? regex::required_literal(query) : "";
    return RegexRef(std::make_shared<const Regex>(std::get<regex::Regex>(std::move(compiled)), std::move(literal),
                                                  lines_follow_text));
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
            const auto budget = regex::Budget::from_now(LINE_BUDGET, &cancel);
            auto found = regex.engine().find(text, pos, s, e, &budget);
            if (found == regex::Found::No) break;
            // At the match limit, or with assertions that see past line ends, go line by line.
            if (found == regex::Found::Yes && regex.lines_follow_text())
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
