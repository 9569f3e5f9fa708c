#pragma once
// Panics: an unrecoverable fault in one operation. `panic()` runs the registered hook (the crash
// report) and throws PanicException, which thread and callback boundaries catch.

#include <exception>
#include <source_location>
#include <string>

struct PanicInfo {
    std::string message;
    std::string location;  // "file:line:column"
};

class PanicException : public std::exception {
public:
    explicit PanicException(PanicInfo info) : m_info(std::move(info)) {}
    const char* what() const noexcept override { return m_info.message.c_str(); }
    const PanicInfo& info() const { return m_info; }

private:
    PanicInfo m_info;
};

namespace panic_hook {
using Hook = void (*)(const PanicInfo&);
// Installed once at start-up; runs on the panicking thread before the exception is thrown.
void set(Hook hook);
void run(const PanicInfo& info);
}  // namespace panic_hook

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// How a dead job is described to its caller ("background task failed: {}").
std::string describe_failure(std::exception_ptr failure);
