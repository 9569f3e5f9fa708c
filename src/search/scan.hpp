#pragma once
// One file's hits: the expression built from the page's query and switches (support/regex, each
// line under a time budget), the reading of a file as text, and the hits of one text as SearchMatch
// records with snippets, UTF-16 offsets and context lines.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/regex.hpp"
#include "support/result.hpp"

namespace search_scan {

struct SearchMatch {
    std::string path;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    std::string lineText;
    std::uint64_t matchStart = 0;
    std::uint64_t matchEnd = 0;
    std::vector<std::string> contextBefore;
    std::vector<std::string> contextAfter;
};
void to_json(nlohmann::ordered_json& j, const SearchMatch& m);

inline constexpr std::size_t MAX_HITS_PER_FILE = 100;
inline constexpr std::size_t HIT_CUT = 300;      // highlighted bytes at most
inline constexpr std::size_t LEAD_BYTES = 48;    // snippet bytes before the hit
inline constexpr std::size_t TRAIL_BYTES = 200;  // snippet bytes after the cut
// The time one search of a line (or of a whole text) may take before it counts as not matching.
// An expression like (\w+)\1+$ grows with the cube of the line's length; real searches of a line
// take microseconds.
inline constexpr std::chrono::milliseconds LINE_BUDGET{200};

// A compiled query, shared read-only by every scanning thread: the expression and what the scan
// may know about it.
class Regex {
public:
    Regex(regex::Regex engine, std::string literal, bool lines_follow_text)
        : m_engine(std::move(engine)), m_literal(std::move(literal)), m_lines_follow_text(lines_follow_text) {}

    const regex::Regex& engine() const { return m_engine; }
    // A text whose absence proves that a line has no match (the literal query, or a literal run
    // every match of the expression holds), or empty.
    const std::string& required_literal() const { return m_literal; }
    // Whether a search of the whole text finds every line that has a hit of its own. Assertions that
    // look past a line's ends (look-around, \A, \z, \G, verbs) can hold in a line alone but not in
    // the whole text; such expressions are matched on every line.
    bool lines_follow_text() const { return m_lines_follow_text; }

private:
    regex::Regex m_engine;
    std::string m_literal;
    bool m_lines_follow_text = true;
};

using RegexRef = std::shared_ptr<const Regex>;

// Where `literal` first occurs in `text` at or after `from`, or npos (glibc's vectorised memmem:
// several times faster than a character loop for the literal query's prefilter).
std::size_t find_literal(std::string_view text, std::size_t from, std::string_view literal);

// The expression for a query: escaped unless use_regex, wrapped in \b(?:…)\b for whole words,
// multi-line, "\n" or "\r\n" line ends, Unicode classes, caseless unless case_sensitive. Fails with
// the engine's description of the error.
Result<RegexRef> build_regex(const std::string& query, bool case_sensitive, bool whole_word, bool use_regex);

// The file's content when it is a readable UTF-8 text file within `limit` bytes with no zero byte
// among its first 8,192 bytes; nothing otherwise.
std::optional<std::string> read_text(const std::string& path, std::size_t limit);
// The same into a buffer that the caller reuses; false when the file is not searched.
bool read_text_into(const std::string& path, std::size_t limit, std::string& out);
// read_text_into without the UTF-8 check, for callers that can rule a file out before paying for it.
bool read_bytes_into(const std::string& path, std::size_t limit, std::string& out);

// The text's hits in line order, at most 100; an empty list once `cancel` is set.
std::vector<SearchMatch> scan_file(const std::string& path, std::string_view text, const Regex& regex,
                                   const std::atomic<bool>& cancel, std::size_t context_lines);

}  // namespace search_scan
