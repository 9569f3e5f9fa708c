#pragma once
// Forced into clang builds (clang-tidy, the fuzz targets): clang 14 lacks
// __builtin_source_location, so libstdc++ 12 hides std::source_location from it. Locations read
// as empty there; GCC builds never see this file.
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
namespace std {
struct source_location {
    static constexpr source_location current() noexcept { return {}; }
    constexpr const char* file_name() const noexcept { return ""; }
    constexpr const char* function_name() const noexcept { return ""; }
    constexpr unsigned line() const noexcept { return 0; }
    constexpr unsigned column() const noexcept { return 0; }
};
}  // namespace std
#endif
