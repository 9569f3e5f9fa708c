/*
 * Keeps one process-wide table of callbacks as an immutable snapshot that is replaced whole, so a
 * reader still holding an older one sees it unchanged.
 */
#include "terminal/hooks.hpp"

#include <mutex>

namespace pty::hooks {
namespace {

struct Registered {
    std::mutex mutex;  // guards current
    std::shared_ptr<const Hooks> current = std::make_shared<const Hooks>();
};

Registered& registered() {
    static auto* r = new Registered;  // leaked: reader threads may still ask during exit
    return *r;
}

}  // namespace

void update(const std::function<void(Hooks&)>& change) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<Hooks>(*r.current);
    // Runs with the mutex held, so the callback must not call update or get.
    change(*next);
    r.current = std::move(next);
}

std::shared_ptr<const Hooks> get() {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    return r.current;
}

}  // namespace pty::hooks
