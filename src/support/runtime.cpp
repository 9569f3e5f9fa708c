/*
 * Runs tasks on the main thread, on two pools of worker threads, and on timers of the GLib main
 * loop. Work for the main thread goes through a locked queue that a single GLib source empties;
 * init_main opens that queue and end_main closes it, and posting outside that span fails. Pool
 * jobs go straight to detached workers, which are started on demand and leave when idle. Tasks
 * run, and are dropped, with no lock held, so they may post or submit further work themselves.
 */
#include "support/runtime.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace runtime {
namespace {

// --- main thread -----------------------------------------------------------------------------

struct MainQueue {
    std::mutex mutex;  // guards everything below
    std::deque<Task> tasks;
    // True from the moment a poster takes on attaching the drain source until the drain finds
    // nothing left to do, so at most one such source exists at a time.
    bool callback_pending = false;
    bool open = false;
    GMainContext* context = nullptr;
};

MainQueue& main_queue() {
    static auto* q = new MainQueue;  // leaked: pool and reader threads may post during exit
    return *q;
}

// A default id matches no running thread, so is_main_thread() answers false everywhere until
// init_main.
std::atomic<std::thread::id> s_main_thread{};

// Takes the whole queue in one swap, runs it unlocked in posting order, then looks again, so tasks
// posted meanwhile run in the same callback. The pending flag is cleared under the same lock as
// the emptiness check; otherwise a task posted between the two would find the flag set, attach no
// source and stay stranded.
gboolean drain_main_queue(gpointer) {
    auto& q = main_queue();
    for (;;) {
        std::deque<Task> batch;
        {
            std::lock_guard lock(q.mutex);
            if (q.tasks.empty() || !q.open) {
                q.callback_pending = false;
                return G_SOURCE_REMOVE;
            }
            batch.swap(q.tasks);
        }
        for (auto& task : batch) task();
    }
}

// --- pools -----------------------------------------------------------------------------------

// Grows a thread per queued job beyond the idle ones (a job may wait on another job, so queueing
// behind a busy worker could deadlock), up to `max`; idle workers leave after a while. When the
// system refuses a new thread the pool degrades: the job waits for a running worker, and only with
// no worker at all is it refused.
class Pool {
public:
    explicit Pool(unsigned max) : m_max(max) {}

    Result<void> submit(Task task) {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(task));
        // Compares queued jobs with idle workers, because a notified worker still counts as idle
        // until it retakes the lock. With one idle worker, a first job gives 1 <= 1 and wakes it;
        // a second arriving at once gives 2 > 1 and starts a thread.
        if (m_jobs.size() <= m_idle || m_total >= m_max) {
            m_wake.notify_one();
            return {};
        }
        // Counted before the thread exists; the new worker blocks on the mutex until this call
        // releases it, so it sees a consistent total.
        ++m_total;
        try {
            std::thread([this] { work(); }).detach();
            return {};
        } catch (const std::system_error& e) {
            --m_total;
            if (m_total > 0) {
                m_wake.notify_one();
                return {};
            }
            // The lock has been held since the push, so the last job is still the one submitted
            // here.
            Task refused = std::move(m_jobs.back());
            m_jobs.pop_back();
            lock.unlock();  // the job's captures are dropped outside the lock
            refused = Task();
            return fail(unable_to_spawn("a worker thread", e));
        }
    }

private:
    static constexpr auto KEEP_ALIVE = std::chrono::seconds(10);

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_jobs.empty()) {
                ++m_idle;
                // False only when the time ran out and the queue is still empty. The lock is held
                // again by then, so a leaving worker gives up its idle and total counts before
                // submit can rely on it.
                bool woke = m_wake.wait_for(lock, KEEP_ALIVE, [this] { return !m_jobs.empty(); });
                --m_idle;
                if (!woke) {
                    --m_total;
                    return;
                }
            }
            Task job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            // An exception escaping a thread's function would terminate the whole process, so a
            // failing job is logged and the worker goes on.
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[runtime] a pooled job failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[runtime] a pooled job failed\n");
            }
            job = Task();  // drop captures before taking the lock again
            lock.lock();
        }
    }

    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_wake;
    std::deque<Task> m_jobs;
    unsigned m_idle = 0;
    unsigned m_total = 0;
    const unsigned m_max;
};

Pool& task_pool() {
    // Never destroyed, since detached workers keep using the pool's mutex and queue until the
    // process ends.
    static auto* pool = new Pool(256);
    return *pool;
}

Pool& blocking_pool() {
    static auto* pool = new Pool(512);
    return *pool;
}

}  // namespace

void init_main() {
    auto& q = main_queue();
    std::lock_guard lock(q.mutex);
    s_main_thread = std::this_thread::get_id();
    q.context = g_main_context_default();
    q.open = true;
}

bool is_main_thread() { return std::this_thread::get_id() == s_main_thread.load(); }

// On the main thread the task runs at once, ahead of anything still queued; from other threads it
// waits its turn. Either way the queue must be open, or the task is refused with an error.
Result<void> post_main(Task task) {
    auto& q = main_queue();
    const bool run_now = is_main_thread();
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        if (!q.open) return fail(std::string(MAIN_LOOP_ENDED));
        if (!run_now) {
            q.tasks.push_back(std::move(task));
            schedule = !q.callback_pending;
            q.callback_pending = true;
        }
    }
    if (run_now) {
        task();
        return {};
    }
    if (schedule) {
        GSource* source = g_idle_source_new();
        // Idle sources default to a lower priority, which would let other main-loop events hold
        // posted tasks back.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain_main_queue, nullptr, nullptr);
        g_source_attach(source, q.context);
        g_source_unref(source);
    }
    return {};
}

// Tasks still queued are dropped without running, while a batch the drain has already taken runs
// to its end.
void end_main() {
    auto& q = main_queue();
    std::deque<Task> dropped;
    {
        std::lock_guard lock(q.mutex);
        q.open = false;
        dropped.swap(q.tasks);
    }
    // `dropped` is destroyed here, outside the lock: dropping a task may close a result channel.
}

Result<void> spawn(Task task) { return task_pool().submit(std::move(task)); }
Result<void> spawn_blocking(Task task) { return blocking_pool().submit(std::move(task)); }

std::string unable_to_spawn(std::string_view what, const std::system_error& error) {
    std::string text = "Unable to spawn ";
    text.append(what).append(" because ").append(error.code().message());
    return text;
}

namespace {

struct OneShot {
    Task task;
};

gboolean run_once(gpointer data) {
    static_cast<OneShot*>(data)->task();
    return G_SOURCE_REMOVE;
}

gboolean run_repeating(gpointer data) {
    return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The source owns `data`: GLib calls `destroy` when the source goes away, whether it finished or
// was cancelled, so callers never free it. The local reference can be dropped because the context
// holds its own.
TimerId attach_timeout(unsigned ms, GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, fn, data, destroy);
    TimerId id = g_source_attach(source, main_queue().context ? main_queue().context : g_main_context_default());
    g_source_unref(source);
    return id;
}

}  // namespace

TimerId after_ms(unsigned ms, Task task) {
    return attach_timeout(ms, run_once, new OneShot{std::move(task)},
                          [](gpointer p) { delete static_cast<OneShot*>(p); });
}

// Repeats until `tick` returns false or the timer is cancelled.
TimerId every_ms(unsigned ms, std::function<bool()> tick) {
    return attach_timeout(ms, run_repeating, new std::function<bool()>(std::move(tick)),
                          [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

// A one-shot timer that has already run is no longer in the context, so the lookup finds nothing
// and the call has no effect.
void cancel_timer(TimerId id) {
    auto* context = main_queue().context ? main_queue().context : g_main_context_default();
    if (GSource* source = g_main_context_find_source_by_id(context, id)) g_source_destroy(source);
}

}  // namespace runtime
