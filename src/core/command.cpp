#include "core/command.hpp"

#include "support/runtime.hpp"

namespace app {

std::string_view CommandCall::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return {};
}

void CommandCall::answer(Answer answer) {
    AnswerSink deliver = std::move(sink);
    sink = nullptr;
    if (!deliver) return;
    // After the loop has ended nobody can receive the answer; it is dropped.
    (void)runtime::post_main(
        [deliver = std::move(deliver), answer = std::move(answer)]() mutable { deliver(std::move(answer)); });
}

}  // namespace app
