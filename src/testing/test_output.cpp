#include "testing/test_output.hpp"

#include <mutex>
#include <optional>

#include "common/events/emit_safe.hpp"
#include "support/runtime.hpp"
#include "testing/observer.hpp"

namespace pty::test_output {
namespace {

using test_observer::TestUpdate;

class TestOutput final : public hooks::TestOutput, public std::enable_shared_from_this<TestOutput> {
public:
    explicit TestOutput(const std::string& session_id) : m_event("pty-test-" + session_id), m_observer(session_id) {}

    void push(app::AppHandle app, std::string_view chunk) override {
        std::lock_guard lock(m_mutex);
        m_observer.push(chunk);
        if (m_debounce_armed || !m_observer.tracker().changed()) return;
        m_debounce_armed = true;
        runtime::after_ms(DEBOUNCE_MS, [self = shared_from_this(), app] { self->debounced(app); });
    }

    void finish(app::AppHandle app) override {
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            m_observer.finish();
            post = take_update();
        }
        if (post) schedule(app);
    }

    nlohmann::ordered_json snapshot() override {
        std::lock_guard lock(m_mutex);
        const auto& tracker = m_observer.tracker();
        if (!tracker.run()) return nullptr;
        return TestUpdate{*tracker.run(), false, tracker.generation(), tracker.revision()};
    }

private:
    void debounced(app::AppHandle app) {
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            m_debounce_armed = false;
            post = take_update();
        }
        if (post) schedule(app);
    }

    // Under the lock: moves a change of the run into `pending`, folding in a pending update's start.
    // True when the caller must post the emitting task (none is queued yet).
    bool take_update() {
        auto& tracker = m_observer.tracker();
        if (!tracker.take_changed() || !tracker.run()) return false;
        bool started = tracker.take_started() || (m_pending && m_pending->started);
        m_pending = TestUpdate{*tracker.run(), started, tracker.generation(), tracker.revision()};
        if (m_emit_queued) return false;
        m_emit_queued = true;
        return true;
    }

    // Posts the task that emits the newest pending update. The timer runs on the main thread, where
    // posting runs the task at once: so it is never called with the lock held. When posting fails
    // the update stays pending for the next successful post.
    void schedule(app::AppHandle app) {
        auto posted = emit_safe::on_main_app(app, [self = shared_from_this()](app::AppHandle target) {
            std::optional<TestUpdate> update;
            {
                std::lock_guard lock(self->m_mutex);
                self->m_emit_queued = false;
                update.swap(self->m_pending);
            }
            if (update) (void)target.shell->emit_all(self->m_event, json::text(nlohmann::ordered_json(*update)));
        });
        if (!posted) {
            std::lock_guard lock(m_mutex);
            m_emit_queued = false;
        }
    }

    const std::string m_event;
    std::mutex m_mutex;  // guards everything below
    test_observer::TestObserver m_observer;
    std::optional<TestUpdate> m_pending;
    bool m_debounce_armed = false;
    bool m_emit_queued = false;
};

}  // namespace

std::shared_ptr<hooks::TestOutput> create(const std::string& session_id) {
    return std::make_shared<TestOutput>(session_id);
}

}  // namespace pty::test_output
