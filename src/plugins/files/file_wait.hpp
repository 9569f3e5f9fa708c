#pragma once
// The clock and the one-answer channel of consent requests and path approvals.
//
// The clock is the monotonic clock plus an offset that only tests move (advance), so the 5, 30, 55
// and 60 second rules are tested without waiting for them. A wait polls that clock every few
// milliseconds besides waking on the answer; a few dozen waiters at most exist at once.
//
// A channel carries one answer. Dropping the sending end unanswered closes it, which wakes the
// waiter at once; dropping the receiving end tells a later sender that nobody waits any more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plugins::file_wait {

using Clock = std::chrono::steady_clock;

inline std::atomic<std::int64_t> s_offset_ns{0};

inline Clock::time_point now() { return Clock::now() + std::chrono::nanoseconds(s_offset_ns.load()); }
// Tests only: moves the clock forward.
inline void advance(std::chrono::milliseconds by) {
    s_offset_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
}
// Whole seconds from `since` to now.
inline std::int64_t age_seconds(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - since).count();
}

template <typename T>
struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool closed = false;
    bool receiver_gone = false;
};

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Slot<T>> slot) : m_slot(std::move(slot)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        close();
        m_slot = std::move(other.m_slot);
        return *this;
    }
    ~Sender() { close(); }
    // False when the receiver is gone (nothing is delivered then).
    bool send(T value) {
        auto slot = std::exchange(m_slot, nullptr);
        if (!slot) return false;
        std::lock_guard lock(slot->mutex);
        if (slot->receiver_gone) return false;
        slot->value = std::move(value);
        slot->changed.notify_all();
        return true;
    }

private:
    void close() {
        if (!m_slot) return;
        std::lock_guard lock(m_slot->mutex);
        m_slot->closed = true;
        m_slot->changed.notify_all();
        m_slot.reset();
    }
    std::shared_ptr<Slot<T>> m_slot;
};

enum class Got { Value, Closed, Timeout };

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Slot<T>> slot) : m_slot(std::move(slot)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
        if (!m_slot) return;
        std::lock_guard lock(m_slot->mutex);
        m_slot->receiver_gone = true;
    }
    // Waits until an answer, the close, or `deadline` on the file clock.
    Got wait_until(Clock::time_point deadline, std::optional<T>& out) {
        std::unique_lock lock(m_slot->mutex);
        for (;;) {
            if (m_slot->value) {
                out = std::move(m_slot->value);
                m_slot->value.reset();
                return Got::Value;
            }
            if (m_slot->closed) return Got::Closed;
            if (now() >= deadline) return Got::Timeout;
            m_slot->changed.wait_for(lock, std::chrono::milliseconds(10));
        }
    }

private:
    std::shared_ptr<Slot<T>> m_slot;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto slot = std::make_shared<Slot<T>>();
    return {Sender<T>(slot), Receiver<T>(slot)};
}

}  // namespace plugins::file_wait
