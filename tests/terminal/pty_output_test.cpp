#include "terminal/pty_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/encoding.hpp"

using pty::PtyOutput;

TEST(PtyOutput, SchedulesOnceAndTakesEverythingPushedAsPaddedBase64) {
    PtyOutput out;
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(out.push("a"), PtyOutput::Push::Schedule);
    EXPECT_EQ(out.push("b"), PtyOutput::Push::Accepted);
    EXPECT_EQ(out.push("c"), PtyOutput::Push::Accepted);
    EXPECT_EQ(out.take(), "YWJj");
    EXPECT_EQ(out.push(""), PtyOutput::Push::Accepted);  // empty: nothing scheduled

    EXPECT_EQ(out.push("0123456789"), PtyOutput::Push::Schedule);
    std::string ten = out.take();
    EXPECT_EQ(ten.size(), 16u);
    EXPECT_TRUE(ten.ends_with("=="));
    EXPECT_EQ(base64::decode(ten).value(), "0123456789");
}

TEST(PtyOutput, CarriesPartialGroupsAcrossPushes) {
    // Every split of the same bytes into pushes gives the one encoding of the whole.
    const std::string bytes = "\x00\xff\x10 terminal bytes \x1b[0m\xe2\x9c\x93";
    for (std::size_t a = 0; a <= bytes.size(); ++a)
        for (std::size_t b = a; b <= bytes.size(); b += 3) {
            PtyOutput out;
            (void)out.push(std::string_view(bytes).substr(0, a));
            (void)out.push(std::string_view(bytes).substr(a, b - a));
            (void)out.push(std::string_view(bytes).substr(b));
            ASSERT_EQ(out.take(), base64::encode(bytes)) << a << "," << b;
        }
}

TEST(PtyOutput, PusherWaitsForRoomAndStopReleasesIt) {
    PtyOutput out;
    std::string full(pty::OUTPUT_CAP, 'x');
    EXPECT_EQ(out.push(full), PtyOutput::Push::Schedule);

    std::atomic<int> result{-1};
    std::thread pusher([&] { result = static_cast<int>(out.push("more")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1) << "a push over the cap must wait";
    EXPECT_EQ(base64::decode(out.take()).value(), full);
    pusher.join();
    EXPECT_EQ(result.load(), static_cast<int>(PtyOutput::Push::Schedule));
    EXPECT_EQ(base64::decode(out.take()).value(), "more");

    EXPECT_EQ(out.push(full), PtyOutput::Push::Schedule);
    std::thread blocked([&] { result = static_cast<int>(out.push("lost")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out.stop();
    blocked.join();
    EXPECT_EQ(result.load(), static_cast<int>(PtyOutput::Push::Stopped));
    // Text pushed before the stop is still delivered.
    EXPECT_EQ(base64::decode(out.take()).value(), full);
    EXPECT_EQ(out.push("x"), PtyOutput::Push::Stopped);
}
