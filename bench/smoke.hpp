#pragma once
// The quick run of every benchmark in the test command (QM_BENCH_SMOKE=1): tiny inputs and one
// iteration, so that a benchmark that no longer works fails there. Its figures mean nothing.

#include <cstdlib>

namespace bench {

inline bool smoke() {
    const char* value = std::getenv("QM_BENCH_SMOKE");
    return value && *value == '1';
}

template <typename T>
T sized(T normal, T tiny) {
    return smoke() ? tiny : normal;
}

}  // namespace bench
