#pragma once
// Threads that a stop can give up on. A thread stuck in a system call (an
// open or a read that the kernel does not finish) cannot be interrupted;
// waiting for it would make the stop hang for as long. These threads are
// waited for up to a bound; one still running then is detached and left to
// end on its own, and whatever it uses must then be left alive for it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

namespace lumvar {

// Keeps `what` alive until the program ends: a thread left running may
// still use it. Held in a list that lives as long as the program, so that
// a leak checker sees it is kept on purpose.
void keep_until_exit(std::shared_ptr<void> what);

class BoundedThreads {
 public:
  using Clock = std::chrono::steady_clock;

  BoundedThreads() = default;
  BoundedThreads(const BoundedThreads&) = delete;
  BoundedThreads& operator=(const BoundedThreads&) = delete;
  // Joins whatever was neither joined nor detached.
  ~BoundedThreads();

  // Starts a thread running `body`; throws std::system_error when none can
  // be made.
  void start(std::function<void()> body);
  std::size_t size() const { return threads_.size(); }

  // Waits until every thread has ended or `deadline` has passed; true when
  // all have ended.
  bool wait_until(Clock::time_point deadline);
  // The same wait, then joins the threads that ended and detaches the rest;
  // the number of threads left running.
  std::size_t join_until(Clock::time_point deadline);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> ended;
    std::size_t ended_count = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<std::thread> threads_;
};

// A pool for blocking calls whose stop does not wait without bound. Its
// threads are this program's own (attached to an asio::thread_pool that
// has none), so a stop can leave one that is stuck; the pool is then never
// freed, because that thread still runs inside it.
class BlockingPool {
 public:
  // Throws std::system_error when the threads cannot be made.
  explicit BlockingPool(std::size_t threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  asio::thread_pool& pool() { return *pool_; }

  // Stops running new calls and waits for the threads until `deadline`;
  // false when a thread was still busy then and has been left running.
  // Call once.
  bool stop_until(BoundedThreads::Clock::time_point deadline);

 private:
  std::unique_ptr<asio::thread_pool> pool_;  // null once left to a stuck thread
  BoundedThreads threads_;
};

}  // namespace lumvar
