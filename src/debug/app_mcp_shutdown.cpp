#include "debug/app_mcp_shutdown.hpp"

#include <atomic>

namespace app_mcp_shutdown {
namespace {
std::atomic<EndAll> s_end_all{nullptr};
}

void set(EndAll end_all) { s_end_all = end_all; }

void run() {
    if (EndAll end_all = s_end_all.load()) end_all();
}

}  // namespace app_mcp_shutdown
