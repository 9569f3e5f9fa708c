/*
 * Exercises the main loop's task queue and timers, and the pool for blocking jobs. The test thread
 * plays the main thread: tests of the loop call init_main first and then pump it, since tasks
 * posted by other threads and timers run only while it is pumped.
 */
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "main_loop.hpp"

namespace support_runtime_test {

using testing_shell::pump_until;

TEST(Runtime, MainThreadPostsRunAtOnceOtherThreadsQueueInOrder) {
    runtime::init_main();
    std::vector<int> order;
    ASSERT_TRUE(runtime::post_main([&] { order.push_back(0); }).has_value());
    EXPECT_EQ(order, std::vector<int>{0});

    // The join comes before the pumping, so all three tasks are already queued when the loop runs
    // them. They touch the vector on the test thread alone, so it needs no lock.
    std::thread([&] {
        for (int i = 1; i <= 3; ++i) (void)runtime::post_main([&order, i] { order.push_back(i); });
    }).join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Runtime, EndedLoopRefusesPostsAndDropsQueuedTasks) {
    runtime::init_main();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::thread([ran] { (void)runtime::post_main([ran] { *ran = true; }); }).join();
    runtime::end_main();
    testing_shell::pump_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(*ran);
    auto refused = runtime::post_main([] {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), runtime::MAIN_LOOP_ENDED);
}

TEST(Runtime, BlockingJobsThatWaitOnEachOtherDoNotDeadlock) {
    // More waiting jobs than cores: the pool must grow rather than queue behind busy workers.
    constexpr int JOBS = 64;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> done{0};
    // The job that opens the gate is submitted last. A pool fixed at 64 workers or fewer would
    // have them all waiting and would never reach it.
    for (int i = 0; i < JOBS; ++i)
        ASSERT_TRUE(runtime::spawn_blocking([gate, &done] {
            gate.wait();
            ++done;
        }));
    ASSERT_TRUE(runtime::spawn_blocking([&release] { release.set_value(); }));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < JOBS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done.load(), JOBS);
}

TEST(Runtime, TimersRunOnTheMainLoop) {
    runtime::init_main();
    int fired = 0, ticks = 0;
    runtime::after_ms(5, [&] { ++fired; });
    // Adding 100 makes a wrongly fired timer visible: the count would be 101 or 100, never 1.
    auto cancelled = runtime::after_ms(5, [&] { fired += 100; });
    runtime::cancel_timer(cancelled);
    // The callback's result decides whether it repeats: 1 and 2 are below 3 and go on, the third
    // tick returns false and stops it. The extra 20 ms of pumping would reveal a fourth.
    runtime::every_ms(1, [&] { return ++ticks < 3; });
    ASSERT_TRUE(pump_until([&] { return fired == 1 && ticks == 3; }));
    testing_shell::pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ticks, 3);
}

}  // namespace support_runtime_test
