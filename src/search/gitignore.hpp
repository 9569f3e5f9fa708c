#pragma once
// The rules of one ignore file (".ignore", ".gitignore" or a repository's info/exclude) in the
// gitignore format, and the answer of matching a path against them. Pure: no file access here.
//
// Within one file the last matching rule decides; "!" turns a rule into a whitelist. A rule without
// "/" (a trailing one aside) matches an entry's name at any depth below the file's folder; any other
// rule matches the path relative to that folder. A trailing "/" makes a rule match folders only.

#include <string>
#include <string_view>
#include <vector>

#include "search/glob.hpp"

namespace search_walk {

enum class IgnoreMatch : unsigned char { None, Ignore, Whitelist };

class IgnoreRules {
public:
    // Parses an ignore file's text; lines that do not compile are left out, as git does.
    static IgnoreRules parse(std::string_view text);

    bool empty() const { return m_rules.empty(); }
    // `relative`: the entry's path below the file's folder; `name`: its last component.
    IgnoreMatch match(std::string_view relative, std::string_view name, bool is_dir) const;

private:
    struct Rule {
        glob::Glob glob;
        bool negated = false;
        bool dir_only = false;
        bool name_only = false;  // no "/" in the pattern: matched against the entry's name
    };
    std::vector<Rule> m_rules;
};

}  // namespace search_walk
