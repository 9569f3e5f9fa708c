#pragma once
// Whether a terminal's command starts a coding agent with its approval prompts switched off. Only the
// words of the command line are looked at, so a command given as one shell text is found as well.

#include <string>
#include <string_view>
#include <vector>

namespace launch_permissions {

// Every argument (program first) split at white space, with quotes and ";" trimmed at both ends.
std::vector<std::string> words(const std::vector<std::string>& argv);
// A word's program name: after the last "/" or "\", without trailing ".exe" then ".cmd", lower case.
std::string names(std::string_view word);
bool permissions_off(const std::vector<std::string>& argv);

}  // namespace launch_permissions
