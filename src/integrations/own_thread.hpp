#pragma once
// Work on a new thread of its own (private to this folder): the future answers its result, or
// rethrows what ended it abnormally. The thread is detached, so a caller that stops waiting leaves
// it to finish alone and drops its result. A thread that cannot be started throws here.

#include <future>
#include <thread>
#include <type_traits>
#include <utility>

template <typename F>
std::future<std::invoke_result_t<F>> on_own_thread(F work) {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}
