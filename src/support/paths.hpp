#pragma once
// Per-user folders, from one place. Tests point HOME and the XDG variables at temporary folders.

#include <filesystem>
#include <string_view>

namespace paths {

inline constexpr std::string_view APP_ID = "com.hollowbrook.app";

std::filesystem::path home();             // $HOME, else the password database's entry
std::filesystem::path user_data_dir();    // $XDG_DATA_HOME when absolute, else ~/.local/share
std::filesystem::path user_config_dir();  // $XDG_CONFIG_HOME when absolute, else ~/.config
std::filesystem::path user_cache_dir();   // $XDG_CACHE_HOME when absolute, else ~/.cache
std::filesystem::path app_data_dir();     // user_data_dir()/APP_ID
std::filesystem::path app_config_dir();   // user_config_dir()/APP_ID
std::filesystem::path app_cache_dir();    // user_cache_dir()/APP_ID
std::filesystem::path agent_dir();        // (USERPROFILE, else HOME, else the current folder)/.fernwick/agent

}  // namespace paths
