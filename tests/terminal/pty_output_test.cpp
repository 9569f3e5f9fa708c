#include "terminal/pty_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/encoding.hpp"

namespace terminal_pty_output_test {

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

// Pushes chunks, taking each at once as a running main loop would, until the high watermark.
static std::size_t fill_to_high_watermark(PtyOutput& out) {
    std::string chunk(pty::OUTPUT_CAP, 'y');
    std::size_t sent = 0;
    while (sent < pty::FLOW_HIGH) {
        EXPECT_NE(out.push(chunk), PtyOutput::Push::Stopped);
        sent += chunk.size();
        (void)out.take();
    }
    return sent;
}

// Starts a push of `text` on a thread; true when it is still waiting 50 ms later.
static bool waits(PtyOutput& out, std::thread& pusher, std::atomic<int>& result, const char* text) {
    result = -1;
    pusher = std::thread([&out, &result, text] { result = static_cast<int>(out.push(text)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return result.load() == -1;
}

TEST(PtyOutput, AttachedPaneHoldsUnacknowledgedOutputBetweenWatermarks) {
    PtyOutput out;
    std::atomic<int> result{-1};
    std::thread pusher;

    // Without a pane only the cap applies: taken output never pauses the pusher.
    for (int i = 0; i < 40; ++i) {
        ASSERT_NE(out.push(std::string(pty::OUTPUT_CAP, 'x')), PtyOutput::Push::Stopped);
        (void)out.take();
    }

    out.set_attached(true);
    std::size_t sent = fill_to_high_watermark(out);
    EXPECT_TRUE(waits(out, pusher, result, "more")) << "paused at the high watermark";
    out.acknowledge(sent - pty::FLOW_LOW - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1) << "still above the low watermark";
    out.acknowledge(1);
    pusher.join();
    EXPECT_EQ(result.load(), static_cast<int>(PtyOutput::Push::Schedule));
    EXPECT_EQ(base64::decode(out.take()).value(), "more");

    // Acknowledging more than was sent (output from before the attach) never goes below zero.
    out.acknowledge(10 * pty::FLOW_HIGH);
    fill_to_high_watermark(out);
    EXPECT_TRUE(waits(out, pusher, result, "held"));
    out.set_attached(false);  // the pane lets go: the watermarks no longer apply
    pusher.join();
    EXPECT_EQ(result.load(), static_cast<int>(PtyOutput::Push::Schedule));
    (void)out.take();

    out.set_attached(true);
    fill_to_high_watermark(out);
    EXPECT_TRUE(waits(out, pusher, result, "lost"));
    out.stop();  // a kill releases a paused pusher too
    pusher.join();
    EXPECT_EQ(result.load(), static_cast<int>(PtyOutput::Push::Stopped));
}

TEST(PtyOutput, ShownTerminalSendsUpToItsLargerCapInOneTake) {
    PtyOutput out;
    out.set_attached(true);
    const std::string chunk(pty::OUTPUT_CAP, 'z');
    std::atomic<int> pushed{0};
    std::thread pusher([&] {
        while (pushed.load() < 3 && out.push(chunk) != PtyOutput::Push::Stopped) ++pushed;
    });
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         pushed.load() < 3 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    out.stop();
    pusher.join();
    EXPECT_EQ(pushed.load(), 3) << "no take was needed below the cap";
    EXPECT_EQ(base64::decode(out.take()).value(), chunk + chunk + chunk);
}

}  // namespace terminal_pty_output_test
