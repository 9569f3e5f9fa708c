/*
 * Turns a fault into a call of the registered hook followed by a PanicException, and turns a
 * caught exception into one line of text.
 */
#include "support/panic.hpp"

#include <atomic>

namespace panic_hook {
namespace {
std::atomic<Hook> s_hook{nullptr};
}

void set(Hook hook) { s_hook = hook; }

void run(const PanicInfo& info) {
    // One load serves both the test and the call, so a set() in between cannot swap the pointer.
    if (Hook hook = s_hook.load()) hook(info);
}
}  // namespace panic_hook

void panic(std::string message, std::source_location where) {
    PanicInfo info{std::move(message), std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                                           std::to_string(where.column())};
    panic_hook::run(info);
    throw PanicException(std::move(info));
}

std::string describe_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("task panicked: ") + e.what();
    } catch (...) {
        return "task panicked";
    }
}
