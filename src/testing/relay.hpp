#pragma once
// The per-terminal queue between the endpoint's workers and the main thread, which alone emits.
//
// Queue rules (push): a frame behind its page's waiting "closed" is dropped; a page's older waiting
// frame is replaced; at most 24 events wait (the oldest goes). One emit task is posted at a time
// (`scheduled`); it drains the whole queue, oldest first. The lock is never held while posting or emitting.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/shell.hpp"
#include "testing/browser_event.hpp"

namespace test_browser::relay {

inline constexpr std::size_t MAX_QUEUED = 24;

struct Queue {
    std::deque<BrowserEvent> events;
    bool scheduled = false;

    void push(BrowserEvent event);
};

class Relay : public std::enable_shared_from_this<Relay> {
public:
    // Queues the event and makes sure a main-thread task will emit it as "test-browser-<session>".
    void publish(app::AppHandle app, const std::string& session_id, BrowserEvent event);

private:
    void drain(app::AppHandle app, const std::string& name);

    std::mutex m_lock;
    Queue m_queue;
};

}  // namespace test_browser::relay
