/*
 * Keeps the two stop functions in atomics, so a crash on one thread can read them while another
 * registers them; until then both run calls do nothing.
 */
#include "debug/app_mcp_shutdown.hpp"

#include <atomic>

namespace app_mcp_shutdown {
namespace {
std::atomic<EndAll> s_end_all{nullptr};
std::atomic<EndAllWaiting> s_end_all_waiting{nullptr};
}  // namespace

void set(EndAll end_all, EndAllWaiting end_all_waiting) {
    s_end_all = end_all;
    s_end_all_waiting = end_all_waiting;
}

void run() {
    // One load serves both the null check and the call, so a concurrent set() cannot change the
    // pointer in between.
    if (EndAll end_all = s_end_all.load()) end_all();
}

void run_on_exit() {
    if (EndAllWaiting end_all = s_end_all_waiting.load()) end_all(EXIT_WAIT);
}

}  // namespace app_mcp_shutdown
