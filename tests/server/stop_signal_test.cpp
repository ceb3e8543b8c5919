// The stop signal between the window thread and a worker's runtime: the
// sender must never touch a wait whose runtime is gone, however the two
// threads interleave.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/stop_signal.hpp"

namespace lumvar {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> wait_for(StopReceiver stop, std::atomic<bool>& started, std::atomic<bool>& stopped) {
  started = true;
  co_await stop.wait();
  stopped = true;
}

// Waits (bounded) until `flag` is set.
bool set_within(const std::atomic<bool>& flag, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!flag) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The worker's shape: its runtime is torn down the moment the wait ends,
// while the sender's thread is still inside `send`.
TEST(StopSignal, ARuntimeTornDownAsTheSignalArrivesIsLeftAlone) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    auto [sender, receiver] = make_stop_signal();
    std::atomic<bool> started{false}, stopped{false};
    std::thread worker([&, receiver = receiver] {
      asio::io_context io(1);
      asio::co_spawn(io, wait_for(receiver, started, stopped), asio::detached);
      io.run();
    });
    ASSERT_TRUE(set_within(started, 5s));
    sender.send();
    worker.join();
    EXPECT_TRUE(stopped);
  }
}

// A runtime that ends with the wait still pending (the server failed on its
// own); the signal comes afterwards, when the window lets go of the worker.
TEST(StopSignal, ASignalAfterTheRuntimeIsGoneTouchesNothing) {
  auto [sender, receiver] = make_stop_signal();
  std::atomic<bool> started{false}, stopped{false};
  {
    asio::io_context io(1);
    asio::co_spawn(io, wait_for(receiver, started, stopped), asio::detached);
    io.run_for(20ms);
    ASSERT_TRUE(started);
  }
  sender.send();
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(receiver.stopped());
}

// A signal sent by a handler of the waiting runtime itself.
TEST(StopSignal, ASignalFromTheWaitsOwnThreadEndsTheWait) {
  auto [sender, receiver] = make_stop_signal();
  std::atomic<bool> started{false}, stopped{false};
  asio::io_context io(1);
  asio::co_spawn(io, wait_for(receiver, started, stopped), asio::detached);
  asio::post(io, [&sender = sender] { sender.send(); });
  io.run_for(5s);
  EXPECT_TRUE(stopped);
}

TEST(StopSignal, AWaitAfterTheSignalCompletesAtOnce) {
  auto [sender, receiver] = make_stop_signal();
  sender.send();
  std::atomic<bool> started{false}, stopped{false};
  asio::io_context io(1);
  asio::co_spawn(io, wait_for(receiver, started, stopped), asio::detached);
  io.run_for(5s);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace lumvar
