/*
 * Keeps one process-wide set of terminal callbacks behind a mutex. Readers get a copy, so the
 * callbacks run after the lock is released and a later replacement leaves that copy unchanged.
 */
#include "plugins/files/terminal_registry.hpp"

#include <mutex>

namespace plugins::terminal {
namespace {

struct RegistrySlot {
    std::mutex mutex;
    Registry registry;
};

RegistrySlot& registry_slot() {
    static RegistrySlot slot;
    return slot;
}

}  // namespace

void set_registry(Registry registry) {
    auto& slot = registry_slot();
    std::lock_guard lock(slot.mutex);
    slot.registry = std::move(registry);
}

Registry registry() {
    auto& slot = registry_slot();
    std::lock_guard lock(slot.mutex);
    return slot.registry;
}

}  // namespace plugins::terminal
