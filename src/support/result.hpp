/*
 * Carries either a value or one error sentence back from an operation that can fail, so failure
 * travels as a return value instead of an exception. The general template holds both sides in one
 * variant and tells them apart by index; the void form keeps a flag beside the error. Callers test
 * the result before unwrapping it, since reading the wrong side trips an assertion. TRY does that
 * test in place: it yields the value, or returns the released error, which converts into whatever
 * Result the enclosing function returns.
 */
#pragma once
// Errors as values: an operation that can fail for the user returns Result<T>, whose error is the
// one user-facing sentence. Mirrors the std::expected API (C++23, which clang 14 tools cannot parse).

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

struct Error {
    std::string message;
};

// Builds the error side: `return fail("Path no longer exists");`
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result() requires std::is_default_constructible_v<T> : m_v(std::in_place_index<0>) {}
    // Error and Result itself are excluded so that this template never captures them: `return
    // fail(...)` must reach the Error constructor below, even for a T that could be built from an
    // Error.
    template <typename U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::remove_cvref_t<U>, Result>)&&(!std::is_same_v<std::remove_cvref_t<U>, Error>)
            Result(U&& value)
        : m_v(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error e) : m_v(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const { return m_v.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(m_v);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(m_v);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(m_v));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const {
        assert(!has_value());
        return std::get<1>(m_v).message;
    }
    // Moves the message out but leaves the variant on index 1, so the result still reads as failed
    // afterwards.
    Error release_error() {
        assert(!has_value());
        return std::get<1>(std::move(m_v));
    }

    // Copies the held value, leaving the result intact; the fallback is converted to T only on
    // failure.
    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : T(std::forward<U>(fallback));
    }

private:
    // Index 0 is the value and index 1 the error; every access goes by index, so T may be any type
    // without becoming ambiguous.
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;
    Result() = default;
    Result(Error e) : m_error(std::move(e)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const std::string& error() const {
        assert(m_failed);
        return m_error.message;
    }
    Error release_error() {
        assert(m_failed);
        return std::move(m_error);
    }

private:
    Error m_error;
    // Kept apart from the message, so an error with an empty text still counts as a failure.
    bool m_failed = false;
};

// TRY(expr): unwraps a Result or returns its error from the enclosing function (GNU statement expression).
#define TRY(expr)                                  \
    ({                                             \
        auto&& _try_result = (expr);               \
        if (!_try_result.has_value()) [[unlikely]] \
            return _try_result.release_error();    \
        std::move(_try_result).value();            \
    })
