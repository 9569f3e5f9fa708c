#pragma once
// The terminal registry as the plugin folders see it: callbacks that start-up registers, since the
// terminal subsystem includes the gateway's callers and so cannot be included here. The file
// runtime, the application sessions and the gateway's caller identity all ask it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plugins::terminal {

struct Registry {
    // The terminal whose registered child process has exactly this id.
    std::function<std::optional<std::string>(std::uint32_t)> session_for_pid;
    // Whether a terminal is registered under this id.
    std::function<bool(std::string_view)> session_exists;
};
void set_registry(Registry registry);
// A copy of the registered callbacks; empty ones answer none and false.
Registry registry();

}  // namespace plugins::terminal
