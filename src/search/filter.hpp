#pragma once
// The include and exclude lists of the search form: comma-separated globs matched against paths
// relative to the project root. "src" covers src and everything below it at any depth; "/build"
// only the root's build; "*.ts" any .ts file. "*" crosses "/".

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/glob.hpp"
#include "support/result.hpp"

namespace search_filter {

class GlobSet {
public:
    explicit GlobSet(std::vector<glob::Glob> globs) : m_globs(std::move(globs)) {}
    bool matches(std::string_view relative) const;

private:
    std::vector<glob::Glob> m_globs;
};

using GlobSetRef = std::shared_ptr<const GlobSet>;

// Absent when the list names no pattern; fails with "Invalid pattern \"{}\": {}".
Result<std::optional<GlobSetRef>> glob_set(std::string_view list);

}  // namespace search_filter

namespace search {

struct PathFilter {
    std::optional<search_filter::GlobSetRef> include;
    std::optional<search_filter::GlobSetRef> exclude;
};

}  // namespace search
