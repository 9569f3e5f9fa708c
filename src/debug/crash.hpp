#pragma once
// Panic reports. Every crash reaches one report: a `panic()` (through the panic hook), an exception
// that ends the process (std::terminate) and a fatal signal. The report stops the application MCP
// servers, prints a framed report with a symbolized stack trace to standard error, sends
// "app-crash" to every window, waits 1.5 s for it to be shown, and prints a one-line summary. Then
// the crash goes on as it would without the report: a panic unwinds its thread, the others end the
// process.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/shell.hpp"
#include "support/panic.hpp"

namespace crash {

// The payload's source for native crashes; the page's crash screen knows it by this word.
inline constexpr const char* NATIVE_TAG = "native";
inline constexpr const char* TEST_PANIC_MESSAGE = "Test panic triggered — verifying crash handler works";

struct CrashPayload {
    std::string source;
    std::string message;
    std::string location;  // "file:line"
    std::string stacktrace;
    std::string timestamp;  // "2025-03-07T04:15:02Z"
};
void to_json(nlohmann::ordered_json& j, const CrashPayload& p);

// Keeps the handle for "app-crash" and installs the panic hook, the terminate handler and the
// fatal-signal handlers. Called once in set-up, right after the event bridge is filled.
void init(app::AppHandle handle);

// The panic hook (installed by init through panic_hook::set).
void panic_hook(const PanicInfo& info);

// Page command `test_panic`: panics on the calling thread and never answers.
void test_panic();

// "file:line:column" as panic() records it -> "file:line".
std::string without_column(const std::string& location);
// The framed report printed to standard error.
std::string framed_report(const CrashPayload& payload);

}  // namespace crash
