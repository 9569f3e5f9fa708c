#pragma once
// Symbolized stack traces of the calling thread (function names demangled, source positions from
// the program's debug information), for panic reports.

#include <string>
#include <vector>

namespace stack_trace {

struct Frame {
    std::string function;  // demangled; "" when unknown
    std::string file;      // "" when unknown
    int line = 0;
};

// Loads what symbolizing needs ahead of time, so a capture inside a fatal-signal handler does not
// have to. Safe to call more than once.
void prepare();

// The calling thread's frames, innermost first, leading frames of the reporting code dropped.
std::vector<Frame> capture();

// One frame per entry: "   0: function\n             at file:line\n".
std::string format(const std::vector<Frame>& frames);

// "file:line" of the innermost frame with a source position in the program's own code, or "" when
// there is none (used for faults that carry no position of their own).
std::string fault_position(const std::vector<Frame>& frames);

}  // namespace stack_trace
