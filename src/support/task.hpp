/*
 * Hides a callable of any type behind a heap-allocated Base, whose virtual call runs it; the
 * unique_ptr makes the whole move-only.
 */
#pragma once
// A move-only `void()` callable: posted work owns what it captures (payloads are moved, never copied).

#include <memory>
#include <type_traits>
#include <utility>

class Task {
public:
    Task() = default;
    // Excluding Task itself keeps a move from wrapping one Task inside another.
    template <typename F>
    requires std::is_invocable_v<F&> &&(!std::is_same_v<std::remove_cvref_t<F>, Task>)Task(F&& f)
        : m_impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return m_impl != nullptr; }
    // Needs a non-empty Task: a default-constructed or moved-from one holds no callable.
    void operator()() { m_impl->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <typename F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> m_impl;
};
