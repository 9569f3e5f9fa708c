#pragma once
// A transparent hash for string-keyed unordered containers: lookups by string_view allocate nothing.

#include <cstddef>
#include <functional>
#include <string_view>

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
