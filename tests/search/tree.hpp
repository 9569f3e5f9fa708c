#pragma once
// Builds small real trees for the search tests.

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace search_test {

using testing_shell::write;

// The paths below `root` of a file list, for comparisons.
template <typename List>
std::vector<std::string> relative(const List& files, const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::string prefix = root.string() + "/";
    for (const auto& f : files) out.push_back(f.starts_with(prefix) ? f.substr(prefix.size()) : f);
    return out;
}

}  // namespace search_test
