/*
 * Records each thread's end under a mutex, so a stop can wait with a deadline, which
 * std::thread::join cannot do. BlockingPool lends such threads to an asio pool, which it stops
 * before waiting for them. The thread list itself is not guarded, so starts, waits and joins must
 * not overlap.
 */
#include "server/bounded_threads.hpp"

namespace lumvar {

void keep_until_exit(std::shared_ptr<void> what) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>();  // never destroyed, on purpose
  std::lock_guard lock(mutex);
  kept->push_back(std::move(what));
}

BoundedThreads::~BoundedThreads() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void BoundedThreads::start(std::function<void()> body) {
  std::size_t index;
  {
    std::lock_guard lock(shared_->mutex);
    index = shared_->ended.size();
    shared_->ended.push_back(false);
  }
  // The thread holds its own reference to the shared state, so a detached one can still record its
  // end after this object is gone.
  threads_.emplace_back([shared = shared_, index, body = std::move(body)] {
    body();
    std::lock_guard lock(shared->mutex);
    shared->ended[index] = true;
    ++shared->ended_count;
    shared->changed.notify_all();
  });
}

bool BoundedThreads::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_until(lock, deadline, [&] { return shared_->ended_count == threads_.size(); });
}

std::size_t BoundedThreads::join_until(Clock::time_point deadline) {
  wait_until(deadline);
  std::vector<bool> ended;
  {
    std::lock_guard lock(shared_->mutex);
    // A thread that ends after this copy is taken is still detached and counted as left.
    ended = shared_->ended;
  }
  std::size_t left = 0;
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (!threads_[i].joinable()) continue;
    if (ended[i]) {
      threads_[i].join();  // only the last lines of its body remain
    } else {
      threads_[i].detach();
      ++left;
    }
  }
  return left;
}

BlockingPool::BlockingPool(std::size_t threads) : pool_(std::make_unique<asio::thread_pool>(0)) {
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.start([pool = pool_.get()] { pool->attach(); });
  } catch (...) {
    // Without this the threads already attached would stay in the pool, and the join in the
    // destructor of threads_ would never return.
    pool_->stop();
    throw;
  }
}

// Members are destroyed in reverse order, so threads_ joins before the pool its threads run in is
// freed.
BlockingPool::~BlockingPool() {
  // The threads, unless left by `stop_until`, are joined by `threads_`.
  if (pool_) pool_->stop();
}

bool BlockingPool::stop_until(BoundedThreads::Clock::time_point deadline) {
  pool_->stop();
  if (threads_.join_until(deadline) == 0) return true;
  keep_until_exit(std::shared_ptr<asio::thread_pool>(std::move(pool_)));  // a detached thread still runs inside it
  return false;
}

}  // namespace lumvar
