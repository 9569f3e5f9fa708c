/*
 * Parses ignore text into an ordered rule list and answers for one entry at a time by scanning
 * that list backwards. parse strips each line in stages, and the order of the stages decides which
 * flags a rule gets. match then needs only the flags and the compiled glob.
 */
#include "search/gitignore.hpp"

namespace search_walk {
namespace {

// Trailing blanks are dropped unless escaped with a backslash.
std::string_view trim_trailing_blanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        std::size_t backslashes = 0;
        for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 1) break;
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
    IgnoreRules rules;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        // The carriage return goes first, or blanks before it would not count as trailing.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_trailing_blanks(line);
        if (line.empty() || line.front() == '#') continue;

        Rule rule;
        if (line.front() == '!') {
            rule.negated = true;
            line.remove_prefix(1);
        } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
            line.remove_prefix(1);
        }
        if (line.ends_with('/') && !line.ends_with("\\/")) {
            rule.dir_only = true;
            while (line.ends_with('/')) line.remove_suffix(1);
        }
        if (line.empty()) continue;
        // Tested after the trailing slash is gone but before the leading one is: "build/" stays
        // name-only, "/build" is matched by path.
        rule.name_only = line.find('/') == std::string_view::npos;
        if (line.front() == '/') line.remove_prefix(1);
        auto compiled = glob::Glob::compile(line, glob::Dialect::Gitignore);
        if (!compiled) continue;
        rule.glob = std::move(*compiled);
        rules.m_rules.push_back(std::move(rule));
    }
    return rules;
}

IgnoreMatch IgnoreRules::match(std::string_view relative, std::string_view name, bool is_dir) const {
    // With "*.log" followed by "!keep.log", the path keep.log meets the negated rule first and is
    // whitelisted.
    for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (it->glob.matches(it->name_only ? name : relative))
            return it->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

}  // namespace search_walk
