#include "debug/crash.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "debug/app_mcp_shutdown.hpp"
#include "debug/stack_trace.hpp"
#include "debug/utc_time.hpp"
#include "debug/watchdog.hpp"
#include "support/json.hpp"

namespace crash {
namespace {

constexpr auto SHOW_DELAY = std::chrono::milliseconds(1500);
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct HandleSlot {
    std::mutex mutex;  // held only while "app-crash" is posted
    std::optional<app::AppHandle> handle;
};

HandleSlot& handle_slot() {
    static auto* slot = new HandleSlot;  // leaked: crashes may happen during static destruction
    return *slot;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Named, not anonymous: stack traces drop the reporting frames by their namespace.
namespace detail {

// The shared report of every kind of crash; `location` empty means "where the stack says".
void report(const std::string& message, std::string location) {
    app_mcp_shutdown::run();
    auto frames = stack_trace::capture();
    if (location.empty()) location = stack_trace::fault_position(frames);
    if (location.empty()) location = "unknown:0";
    CrashPayload payload{NATIVE_TAG, message, location, stack_trace::format(frames),
                         utc_time::iso_stamp(watchdog::now_secs())};
    print(framed_report(payload));
    {
        auto& slot = handle_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.handle && *slot.handle) emit_safe::emit_bg(*slot.handle, "app-crash", payload);
    }
    std::this_thread::sleep_for(SHOW_DELAY);
    print("[CRASH] " + payload.message + " at " + payload.location + "\n");
}

// --- uncaught exceptions ---------------------------------------------------------------------

void on_terminate() {
    std::string message = "unknown panic";
    bool reported = false;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const PanicException&) {
            reported = true;  // panic() ran the hook before throwing
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {}
    } else {
        message = "terminate called without an active exception";
    }
    if (!reported) report(message, "");
    ::signal(SIGABRT, SIG_DFL);  // the abort below is this crash, already reported
    std::abort();
}

// --- fatal signals ---------------------------------------------------------------------------

std::atomic<bool> s_in_signal_report{false};

void on_fatal_signal(int sig) {
    // A second fault while reporting (or on another thread meanwhile) ends the process plainly.
    if (s_in_signal_report.exchange(true)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const char* name = sigabbrev_np(sig);
    const char* description = sigdescr_np(sig);
    report(std::string("fatal signal SIG") + (name ? name : "?") + " (" + (description ? description : "?") + ")", "");
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // a fault re-executes its instruction on return and ends the process the default way
}

}  // namespace detail

namespace {

void install_signal_handlers() {
    // An alternate stack, so that a stack overflow on the main thread can still be reported.
    static constexpr std::size_t ALT_STACK_SIZE = 256 * 1024;
    static char* alt_stack = new char[ALT_STACK_SIZE];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = ALT_STACK_SIZE;
    (void)::sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_handler = detail::on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int sig : FATAL_SIGNALS) (void)::sigaction(sig, &action, nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CrashPayload& p) {
    j = nlohmann::ordered_json::object();
    j["source"] = p.source;
    j["message"] = p.message;
    j["location"] = p.location;
    j["stacktrace"] = p.stacktrace;
    j["timestamp"] = p.timestamp;
}

std::string without_column(const std::string& location) {
    auto all_digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    auto last = location.rfind(':');
    if (last == std::string::npos || !all_digits(std::string_view(location).substr(last + 1))) return location;
    auto before = location.rfind(':', last - 1);
    if (last == 0 || before == std::string::npos ||
        !all_digits(std::string_view(location).substr(before + 1, last - before - 1)))
        return location;
    return location.substr(0, last);
}

std::string framed_report(const CrashPayload& p) {
    std::string rule;
    for (int i = 0; i < 17; ++i) rule += "═";
    std::string out = "\n═══ " + upper(p.source) + " PANIC ═══\n";
    out += "Message: " + p.message + "\n";
    out += "Location: " + p.location + "\n";
    out += "Stacktrace:\n";
    out += p.stacktrace;
    if (!p.stacktrace.empty() && p.stacktrace.back() != '\n') out += "\n";
    out += rule + "\n";
    return out;
}

void panic_hook(const PanicInfo& info) { detail::report(info.message, without_column(info.location)); }

void init(app::AppHandle handle) {
    {
        auto& slot = handle_slot();
        std::lock_guard lock(slot.mutex);
        slot.handle = handle;
    }
    stack_trace::prepare();
    panic_hook::set(&panic_hook);
    std::set_terminate(detail::on_terminate);
    install_signal_handlers();
}

void test_panic() { panic(TEST_PANIC_MESSAGE); }

}  // namespace crash
