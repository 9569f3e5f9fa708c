/*
 * Turns a comma-separated list into compiled Search-dialect globs and tests a path against them,
 * stopping at the first that matches. glob_set cuts and trims the pieces, glob_of rewrites each
 * one relative to the root, and a single piece that fails to compile fails the whole list.
 */
#include "search/filter.hpp"

#include <algorithm>

namespace search_filter {
namespace {

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string glob_of(std::string_view piece) {
    std::string g(piece);
    std::replace(g.begin(), g.end(), '\\', '/');
    std::string_view rest = g;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.starts_with('/')) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        return std::string(rest);
    }
    if (rest.starts_with("**/")) return std::string(rest);
    return "**/" + std::string(rest);
}

}  // namespace

bool GlobSet::matches(std::string_view relative) const {
    return std::any_of(m_globs.begin(), m_globs.end(), [&](const glob::Glob& g) { return g.matches(relative); });
}

Result<std::optional<GlobSetRef>> glob_set(std::string_view list) {
    std::vector<glob::Glob> globs;
    while (true) {
        std::size_t comma = list.find(',');
        std::string_view piece = trim(list.substr(0, comma));
        if (!piece.empty()) {
            std::string g = glob_of(piece);
            for (const std::string& text : {g, g + "/**"}) {
                auto compiled = glob::Glob::compile(text, glob::Dialect::Search);
                if (!compiled) return fail("Invalid pattern \"" + std::string(piece) + "\": " + compiled.error());
                globs.push_back(std::move(*compiled));
            }
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    // Blank pieces are skipped, so " , " ends here as no filter rather than as a set that matches
    // nothing.
    if (globs.empty()) return std::optional<GlobSetRef>();
    return std::optional<GlobSetRef>(std::make_shared<const GlobSet>(std::move(globs)));
}

}  // namespace search_filter
