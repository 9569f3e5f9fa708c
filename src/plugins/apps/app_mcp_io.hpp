#pragma once
// How a request to an application's MCP server can fail, and the outcome of one.

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace plugins::app_mcp_io {

using Seconds = std::chrono::duration<double>;

struct Failure {
    enum class Kind {
        Stopped,      // the server's output ended, the session was dead, or its writer was gone
        TimedOut,     // no reply within `limit`
        Cancelled,    // the calling agent cancelled or went away
        Unavailable,  // the server could not be started; `message` says why
        Failed,       // the server answered with an error; `message` is its text
    };
    Kind kind = Kind::Stopped;
    Seconds limit{0};
    std::string message;
    bool operator==(const Failure&) const = default;

    static Failure stopped() { return {Kind::Stopped, Seconds(0), {}}; }
    static Failure timed_out(Seconds limit) { return {Kind::TimedOut, limit, {}}; }
    static Failure cancelled() { return {Kind::Cancelled, Seconds(0), {}}; }
    static Failure unavailable(std::string message) { return {Kind::Unavailable, Seconds(0), std::move(message)}; }
    static Failure failed(std::string message) { return {Kind::Failed, Seconds(0), std::move(message)}; }
};

template <typename T>
using Outcome = std::variant<T, Failure>;

}  // namespace plugins::app_mcp_io
