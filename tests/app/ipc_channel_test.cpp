#include "app/ipc_channel.hpp"

#include <gtest/gtest.h>

using namespace ipc_channel;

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
        EXPECT_EQ(!refusal(c.method, c.origin).has_value(), c.runs)
            << c.method << " " << (c.origin ? std::string(*c.origin) : "<none>");
    EXPECT_EQ(*refusal("GET", "app://localhost"), "Commands must be sent with POST");
    EXPECT_EQ(*refusal("POST", std::nullopt), "Commands need an Origin header");
    EXPECT_EQ(*refusal("POST", "http://127.0.0.1:1"), "Commands are accepted from the application page only");
}

TEST(IpcChannel, CommandNameIsOneDecodedSegment) {
    EXPECT_EQ(command_name("/pong"), "pong");
    EXPECT_EQ(command_name("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
    EXPECT_EQ(command_name("/plugin:sql|load"), "plugin:sql|load");
    EXPECT_EQ(command_name("/Pong%20"), "Pong ");  // kept as sent: the dispatcher does not trim
    EXPECT_FALSE(command_name("/"));
    EXPECT_FALSE(command_name(""));
    EXPECT_FALSE(command_name("pong"));
    EXPECT_FALSE(command_name("/a%2Fb"));   // an encoded separator
    EXPECT_FALSE(command_name("/a%00b"));   // an encoded NUL
}
