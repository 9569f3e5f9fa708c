#pragma once
// How a command-table row (app::CommandSpec) is declared: its name, where its work runs, and its
// operation with the parameters in order. Page arguments are `Arg<"key", T>` (optional when T is std::optional);
// supplied values are AppHandle, CallingWindow, CallingWebview and State<T> (a value registered with
// the shell's managed state at set-up).
//
//   task<git::log, Arg<"root", std::string>, Arg<"max", std::uint64_t>,
//        Arg<"skip", std::optional<std::uint64_t>>>("git_log", Work::Pool)
//
// The generated runner decodes the arguments one at a time in parameter order (the first failure
// answers and ends the call), calls the operation and answers its Result: void answers null,
// RawBytes answers the bytes, anything else its JSON.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/command.hpp"
#include "support/json.hpp"
#include "support/panic.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace app {

template <typename T>
struct State {
    T& value;
};

template <std::size_t N>
struct Key {
    char chars[N];
    constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <Key K, typename T>
struct Arg {
    using type = T;
    static constexpr std::string_view key = K.view();
};

namespace detail {

// A call that cannot start: the answer is the message.
struct CallRefused {
    std::string message;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view key, std::string_view command);
// The call's arguments, parsed into `storage`; the body is released once parsed, so a large
// argument is held once while the command runs.
json::Value& parse_args(CommandCall& call, json::Value& storage);

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename P>
struct Param;

template <Key K, typename T>
struct Param<Arg<K, T>> {
    using type = T;
    static T take(CommandCall& call, json::Value& args) {
        constexpr std::string_view key = K.view();
        auto it = args.find(key);
        if (it == args.end()) {
            if constexpr (is_optional<T>)
                return std::nullopt;
            else
                throw CallRefused{invalid_args(key, call.name, missing_key(key, call.name))};
        }
        // Each key is taken once: a text argument (a file's whole content, say) is moved, not copied.
        if constexpr (std::is_same_v<T, std::string>)
            if (it->is_string()) return std::move(it->template get_ref<std::string&>());
        try {
            return json::decode<T>(*it);
        } catch (const json::DecodeError& e) {
            throw CallRefused{invalid_args(key, call.name, e.what())};
        }
    }
};

template <>
struct Param<AppHandle> {
    using type = AppHandle;
    static AppHandle take(CommandCall& call, json::Value&) { return call.app; }
};

template <>
struct Param<CallingWindow> {
    using type = CallingWindow;
    static CallingWindow take(CommandCall& call, json::Value&) {
        if (!call.from_main_webview) throw CallRefused{"This command must be called from a window's main webview"};
        return {call.window};
    }
};

template <>
struct Param<CallingWebview> {
    using type = CallingWebview;
    static CallingWebview take(CommandCall& call, json::Value&) { return {call.webview, call.window}; }
};

inline constexpr std::string_view NOT_READY = "The application is still starting. Try again in a moment.";

template <typename T>
struct Param<State<T>> {
    using type = State<T>;
    static State<T> take(CommandCall& call, json::Value&) {
        T* value = call.app ? call.app.shell->managed().template get<T>() : nullptr;
        if (!value) throw CallRefused{std::string(NOT_READY)};
        return {*value};
    }
};

template <typename R>
Answer to_answer(Result<R>&& result) {
    if (!result) return Answer::error(result.release_error().message);
    if constexpr (std::is_void_v<R>)
        return Answer::json("null");
    else if constexpr (std::is_same_v<R, RawBytes>)
        return Answer::bytes(std::move(result.value().bytes));
    else
        return Answer::json(json::text(result.value()));
}

template <typename R>
Answer to_answer(R&& value) {
    return to_answer(Result<std::remove_cvref_t<R>>(std::forward<R>(value)));
}

template <auto Op, typename... Params>
Answer decode_and_run(CommandCall& call) {
    json::Value storage;
    json::Value& args = parse_args(call, storage);
    // Braced initialisation evaluates left to right: arguments decode in parameter order.
    std::tuple<typename Param<Params>::type...> values{Param<Params>::take(call, args)...};
    if constexpr (std::is_void_v<decltype(std::apply(Op, std::move(values)))>) {
        std::apply(Op, std::move(values));
        return Answer::json("null");
    } else {
        return to_answer(std::apply(Op, std::move(values)));
    }
}

template <auto Op, typename... Params>
void run_immediate(CommandCall& call) {
    Answer answer;
    try {
        answer = decode_and_run<Op, Params...>(call);
    } catch (const CallRefused& refused) {
        answer = Answer::error(refused.message);
    } catch (const PanicException&) {
        return;  // the panic hook has reported it; like a panic on the main thread, the call gets no answer
    } catch (...) {
        answer = Answer::error(describe_failure(std::current_exception()));
    }
    call.answer(std::move(answer));
}

template <Work W, auto Op, typename... Params>
void run_task(CommandCall& call) {
    Answer answer;
    try {
        answer = decode_and_run<Op, Params...>(call);
    } catch (const CallRefused& refused) {
        answer = Answer::error(refused.message);
    } catch (...) {
        std::string description = describe_failure(std::current_exception());
        answer = Answer::error(W == Work::Pool ? "background task failed: " + description : description);
    }
    call.answer(std::move(answer));
}

}  // namespace detail

// An argument of a command that decodes its own arguments: none when absent or null; a value of
// another type is refused with the sentence a table row gives.
template <typename T>
Result<std::optional<T>> optional_arg(const json::Value& args, std::string_view key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end()) return std::optional<T>();
    try {
        return json::decode<std::optional<T>>(*it);
    } catch (const json::DecodeError& e) {
        return fail(detail::invalid_args(key, command, e.what()));
    }
}

template <auto Op, typename... Params>
constexpr CommandSpec immediate(std::string_view name) {
    return {name, Work::MainThread, &detail::run_immediate<Op, Params...>};
}

template <auto Op, typename... Params>
constexpr CommandSpec task(std::string_view name, Work work) {
    switch (work) {
        case Work::Pool: return {name, work, &detail::run_task<Work::Pool, Op, Params...>};
        case Work::PoolBare: return {name, work, &detail::run_task<Work::PoolBare, Op, Params...>};
        default: return {name, work, &detail::run_task<Work::InTask, Op, Params...>};
    }
}

}  // namespace app
