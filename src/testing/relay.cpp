/*
 * Carries browser events from publishing threads to the main thread in batches. publish posts a
 * drain only if none is waiting, and drain takes everything queued at once.
 */
#include "testing/relay.hpp"

#include <algorithm>
#include <vector>

#include "support/runtime.hpp"

namespace test_browser::relay {

void Queue::push(BrowserEvent event) {
    if (event.type == "frame") {
        bool closing = std::any_of(events.begin(), events.end(), [&](const BrowserEvent& e) {
            return e.type == "closed" && e.page_id == event.page_id;
        });
        if (closing) return;
        // The newer frame moves to the back: A1, B1 followed by A2 leaves B1, A2.
        std::erase_if(events, [&](const BrowserEvent& e) { return e.type == "frame" && e.page_id == event.page_id; });
    }
    events.push_back(std::move(event));
    while (events.size() > MAX_QUEUED) events.pop_front();
}

void Relay::publish(app::AppHandle app, const std::string& session_id, BrowserEvent event) {
    {
        std::lock_guard lock(m_lock);
        m_queue.push(std::move(event));
        if (m_queue.scheduled) return;
        m_queue.scheduled = true;
    }
    auto posted = runtime::post_main(
        [self = shared_from_this(), app, name = "test-browser-" + session_id] { self->drain(app, name); });
    if (!posted) {
        std::lock_guard lock(m_lock);
        // Left set, the flag would make each later publish return without posting.
        m_queue.scheduled = false;
        m_queue.events.clear();
    }
}

void Relay::drain(app::AppHandle app, const std::string& name) {
    std::deque<BrowserEvent> taken;
    {
        std::lock_guard lock(m_lock);
        // Cleared under the same lock as the swap, so an event arriving later posts a new task.
        m_queue.scheduled = false;
        taken.swap(m_queue.events);
    }
    if (!app) return;
    for (const BrowserEvent& event : taken) (void)app.shell->emit_all(name, event_json(event));
}

}  // namespace test_browser::relay
