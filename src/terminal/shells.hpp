#pragma once
// The user's shells for the new-terminal menu, and the home folder terminals open in.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace shells {

struct DetectedShell {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // sorted by name
    bool is_default = false;                               // the one $SHELL names (by file name), else the first found
};
void to_json(nlohmann::ordered_json& out, const DetectedShell& shell);

// USERPROFILE when set and valid UTF-8, else HOME, else "C:\".
std::string home_dir();

std::vector<DetectedShell> detect_shells();
std::string detect_home();

}  // namespace shells
