#include "app/ipc_channel.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "main_loop.hpp"
#include "support/runtime.hpp"

namespace app_ipc_channel_test {

TEST(IpcChannel, OnlyPostFromThePageOriginRuns) {
    struct Case {
        const char* method;
        std::optional<std::string_view> origin;
        bool runs;
    };
    const Case cases[] = {
        {"POST", "app://localhost", true},
        {"GET", "app://localhost", false},
        {"PUT", "app://localhost", false},
        {"post", "app://localhost", false},
        {"POST", std::nullopt, false},
        {"POST", "", false},
        {"POST", "null", false},
        {"POST", "http://127.0.0.1:5173", false},
        {"POST", "app://localhost/", false},
        {"POST", "app://localhost.evil", false},
        {"POST", "APP://LOCALHOST", false},
        {"POST", "http://p-abc.localhost:4000", false},
    };
    for (const auto& c : cases)
        for (std::string_view name : {"pong", "plugin:sql|load"})
            EXPECT_EQ(!ipc_channel::refusal(c.method, c.origin, name).has_value(), c.runs)
                << c.method << " " << (c.origin ? std::string(*c.origin) : "<none>") << " " << name;
}

TEST(IpcChannel, RefusalsKeepTheHandlerAndPermissionSetSentences) {
    auto wrong_method = ipc_channel::refusal("GET", "app://localhost", "pong");
    EXPECT_EQ(wrong_method->status, 405);
    EXPECT_EQ(wrong_method->sentence, "Commands must be sent with POST");
    auto foreign = ipc_channel::refusal("POST", "http://127.0.0.1:1", "Pong");  // unknown names alike
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(foreign->sentence, "Application commands are unavailable in plugin views");
    EXPECT_EQ(ipc_channel::refusal("POST", std::nullopt, "exit_app")->sentence,
              "Application commands are unavailable in plugin views");
    EXPECT_EQ(ipc_channel::refusal("POST", "http://d-1.localhost:9", "plugin:sql|load")->sentence,
              "Command plugin:sql|load not allowed by ACL");
}

TEST(IpcChannel, CommandNameIsOneDecodedSegment) {
    EXPECT_EQ(ipc_channel::command_name("/pong"), "pong");
    EXPECT_EQ(ipc_channel::command_name("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
    EXPECT_EQ(ipc_channel::command_name("/plugin:sql|load"), "plugin:sql|load");
    EXPECT_EQ(ipc_channel::command_name("/Pong%20"), "Pong ");  // kept as sent: the dispatcher does not trim
    EXPECT_FALSE(ipc_channel::command_name("/"));
    EXPECT_FALSE(ipc_channel::command_name(""));
    EXPECT_FALSE(ipc_channel::command_name("pong"));
    EXPECT_FALSE(ipc_channel::command_name("/a%2Fb"));  // an encoded separator
    EXPECT_FALSE(ipc_channel::command_name("/a%00b"));  // an encoded NUL
}

TEST(IpcChannel, ACallThatThrowsIsAnsweredOnceWithItsFailure) {
    runtime::init_main();
    struct Case {
        const char* name;
        bool answers_first;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"throws", false, {"boom"}}, {"answers, then throws", true, {"1"}},  // the first answer stands; never two
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        app::CommandCall call;
        call.name = "x";
        call.sink = [&](app::Answer answer) { seen.push_back(answer.body); };
        ipc_channel::run_guarded(call, [&](app::CommandCall& inner) {
            if (c.answers_first) inner.answer(app::Answer::json("1"));
            throw std::runtime_error("boom");
        });
        testing_shell::pump_for(std::chrono::milliseconds(50));
        EXPECT_EQ(seen, c.expected) << c.name;
    }
    std::vector<std::string> seen;
    app::CommandCall fine;
    fine.sink = [&](app::Answer answer) { seen.push_back(answer.body); };
    ipc_channel::run_guarded(fine, [](app::CommandCall& inner) { inner.answer(app::Answer::json("1")); });
    EXPECT_TRUE(testing_shell::pump_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
}

}  // namespace app_ipc_channel_test
