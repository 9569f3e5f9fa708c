#pragma once
// One running instance per user session: the first process owns a name on the session bus; a later
// launch hands its argument list and working folder to it and ends.

#include <string>
#include <vector>

#include "app/app_runtime.hpp"
#include "support/result.hpp"

namespace shell::single_instance {

inline constexpr const char* BUS_NAME = "com.hollowbrook.app";
inline constexpr const char* OBJECT_PATH = "/com/hollowbrook/app/Instance";
inline constexpr const char* INTERFACE = "com.hollowbrook.app.Instance";

// True when this process is the running instance (later launches reach `on_launch` on the main
// loop); false when the launch was handed to the instance that already runs. Fails when that
// instance did not take the launch. Without a session bus the process runs on its own.
Result<bool> claim(const std::vector<std::string>& args, const std::string& cwd, app_runtime::SecondLaunch on_launch);

}  // namespace shell::single_instance
