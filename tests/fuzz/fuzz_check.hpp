#pragma once
// What every splicer fuzz target checks: an edit only inserts (or only deletes) bytes, and its result
// reads as the document the edit should give. A failed check aborts, which libFuzzer reports.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "integrations/integration_config.hpp"
#include "integrations/json_scan.hpp"
#include "support/json.hpp"

namespace fuzz_check {

[[noreturn]] inline void failed(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) failed(what);
}

// Whether `small` is `big` with some bytes left out.
inline bool subsequence(std::string_view small, std::string_view big) {
    std::size_t i = 0;
    for (char c : big)
        if (i < small.size() && small[i] == c) ++i;
    return i == small.size();
}

// Whether `out` is `in` with one run of bytes inserted.
inline bool one_insertion(std::string_view in, std::string_view out) {
    if (out.size() < in.size()) return false;
    std::size_t prefix = 0;
    while (prefix < in.size() && in[prefix] == out[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < in.size() - prefix && in[in.size() - 1 - suffix] == out[out.size() - 1 - suffix]) ++suffix;
    return prefix + suffix == in.size();
}

inline json::Value jsonc(std::string_view text) {
    auto parsed = json_scan::parse_jsonc(text);
    require(parsed.has_value(), "an accepted edit does not read");
    return *parsed;
}

}  // namespace fuzz_check
