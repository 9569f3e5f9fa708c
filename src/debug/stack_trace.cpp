/*
 * Captures the calling thread's stack with libbacktrace and turns it into readable text. A capture
 * first collects raw program counters, then resolves each to source positions, and falls back to
 * the symbol table where no function name was found. All lookups share one state, created on first
 * use and kept for the life of the process. Formatting and the search for a fault position work on
 * the finished frames alone.
 */
#include "debug/stack_trace.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

namespace stack_trace {
namespace {

backtrace_state* state() {
    static backtrace_state* s = backtrace_create_state(nullptr, /*threaded=*/1, nullptr, nullptr);
    return s;
}

std::string demangle(const char* name) {
    if (!name) return "";
    int status = 0;
    // The result is allocated with malloc, hence the free below. Names that are not mangled, such
    // as "main", fail here and are returned unchanged.
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

int on_pc(void* data, uintptr_t pc) {
    static_cast<std::vector<uintptr_t>*>(data)->push_back(pc);
    // Zero tells libbacktrace to continue; another value would end the walk.
    return 0;
}

// Source positions from the debug information; an inlined call adds a frame of its own.
int on_pc_info(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* frames = static_cast<std::vector<Frame>*>(data);
    frames->push_back({demangle(function), file ? file : "", line});
    return 0;
}

// Libraries without debug information still name their exported functions.
void on_symbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
    if (symbol) *static_cast<std::string*>(data) = demangle(symbol);
}

// Lookup errors are dropped because capture copes with missing results by keeping a nameless
// frame.
void on_error(void*, const char*, int) {}

// Frames of the reporting machinery itself, which a reader of the report does not need.
bool is_reporting_frame(const Frame& f) {
    for (const char* prefix :
         {"stack_trace::", "crash::detail::", "crash::panic_hook", "panic_hook::", "panic(", "std::terminate",
          "__cxxabiv1::", "__cxa_", "_Unwind_", "__restore_rt", "__GI_", "__pthread_kill", "raise", "abort"})
        if (f.function.starts_with(prefix)) return true;
    return false;
}

}  // namespace

void prepare() { (void)state(); }

std::vector<Frame> capture() {
    std::vector<Frame> frames;
    backtrace_state* s = state();
    if (!s) return frames;
    std::vector<uintptr_t> pcs;
    pcs.reserve(64);
    backtrace_simple(s, 0, on_pc, on_error, &pcs);
    for (uintptr_t pc : pcs) {
        std::size_t before = frames.size();
        backtrace_pcinfo(s, pc, on_pc_info, on_error, &frames);
        // Keeps a place for an address that resolved to nothing, so the trace shows "<unknown>"
        // instead of hiding a call.
        if (frames.size() == before) frames.push_back({});
        // With inlined calls the last frame added is the function that really contains the
        // address, the one the symbol table can name.
        if (frames.back().function.empty()) backtrace_syminfo(s, pc, on_symbol, on_error, &frames.back().function);
    }
    // Only the leading run is dropped; a matching name further out stays in the trace.
    std::size_t first = 0;
    while (first < frames.size() && is_reporting_frame(frames[first])) ++first;
    if (first == frames.size()) first = 0;  // keep everything rather than nothing
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    return frames;
}

std::string format(const std::vector<Frame>& frames) {
    std::string out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string number = std::to_string(i);
        // Right-aligns the number to four columns: 7 gets three spaces and 12 gets two, while
        // 10000 is printed in full.
        out += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + ": " +
               (frames[i].function.empty() ? "<unknown>" : frames[i].function) + "\n";
        if (!frames[i].file.empty())
            out += "             at " + frames[i].file + ":" + std::to_string(frames[i].line) + "\n";
    }
    return out;
}

std::string fault_position(const std::vector<Frame>& frames) {
    for (const auto& f : frames) {
        // Passes over system headers and relative paths that climb out of their folder, so the
        // position found is less likely to be library code.
        if (f.file.empty() || f.file.starts_with("/usr/") || f.file.starts_with("../")) continue;
        if (f.function.starts_with("std::") || f.function.starts_with("__gnu_cxx::")) continue;
        return f.file + ":" + std::to_string(f.line);
    }
    return "";
}

}  // namespace stack_trace
