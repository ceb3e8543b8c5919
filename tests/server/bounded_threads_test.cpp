/*
 * Checks that shutting down threads stays bounded when a call does not return. Gate supplies such
 * a call: it blocks until the test releases it, so a test can first see the wait give up and then
 * let the thread finish. The waits that must give up get at most 200 ms, far below the 2 s
 * asserted, which tells a bounded wait from a hang.
 */
#include "server/bounded_threads.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace lumvar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call that does not return until the test lets it, like one stuck in the kernel.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::shared_ptr<std::atomic<bool>> passed = std::make_shared<std::atomic<bool>>(false);

  std::function<void()> stuck_call() {
    // Copies the future and the shared flag instead of capturing this, so a thread left running
    // does not depend on the life of the Gate object.
    return [opened = opened, passed = passed] {
      opened.wait();
      *passed = true;
    };
  }
  // Opens the gate and waits (bounded) for the stuck call to go through.
  bool release() {
    // set_value throws on a second call, so a gate can be released once. The loop below then waits
    // for up to 500 x 2 ms = 1 s.
    open.set_value();
    for (int i = 0; i < 500 && !*passed; ++i) std::this_thread::sleep_for(2ms);
    return *passed;
  }
};

TEST(BoundedThreads, JoinsThoseThatEndedAndLeavesAStuckOneRunning) {
  Gate gate;
  BoundedThreads threads;
  std::atomic<int> quick{0};
  threads.start([&quick] { ++quick; });
  threads.start(gate.stuck_call());
  threads.start([&quick] { ++quick; });
  EXPECT_FALSE(threads.wait_until(Clock::now() + 50ms));
  const auto start = Clock::now();
  // The one left is the stuck call; the two quick ones were joined.
  EXPECT_EQ(threads.join_until(Clock::now() + 200ms), 1u);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(quick.load(), 2);
  EXPECT_TRUE(gate.release()) << "the left thread ends on its own";
}

TEST(BoundedThreads, AllEndingMeansNoneLeft) {
  BoundedThreads threads;
  for (int i = 0; i < 4; ++i) threads.start([] {});
  EXPECT_TRUE(threads.wait_until(Clock::now() + 5s));
  EXPECT_EQ(threads.join_until(Clock::now() + 5s), 0u);
}

TEST(BlockingPool, RunsCallsAndStopsWithIdleThreads) {
  BlockingPool pool(3);
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) asio::post(pool.pool(), [&ran] { ++ran; });
  for (int i = 0; i < 500 && ran < 10; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(ran.load(), 10);
  EXPECT_TRUE(pool.stop_until(Clock::now() + 5s));
}

TEST(BlockingPool, StopGivesUpOnACallThatDoesNotReturn) {
  Gate gate;
  auto pool = std::make_unique<BlockingPool>(2);
  std::atomic<bool> quick{false};
  asio::post(pool->pool(), gate.stuck_call());
  asio::post(pool->pool(), [&quick] { quick = true; });
  // One of the two threads is stuck, so quick turning true shows that the other still takes work.
  for (int i = 0; i < 500 && !quick; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(quick);
  const auto start = Clock::now();
  EXPECT_FALSE(pool->stop_until(Clock::now() + 200ms));
  EXPECT_LT(Clock::now() - start, 2s);
  pool.reset();  // does not wait for the stuck thread either
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(gate.release()) << "the stuck call ends on its own, in the pool it was left";
}

}  // namespace
}  // namespace lumvar
