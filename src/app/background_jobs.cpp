/*
 * Runs posted jobs one at a time on a single thread. Owner and thread share one State, whose mutex
 * guards the queue and both flags. Its condition variable serves both directions: post and the
 * destructor wake the thread, and the thread's exit wakes the destructor.
 */
#include "app/background_jobs.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace lumvar {

struct BackgroundJobs::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> queue;
  bool closing = false;
  bool finished = false;  // the thread has run its last job

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return closing || !queue.empty(); });
      // Closing alone does not end the loop; jobs still queued run first.
      if (queue.empty()) break;
      std::function<void()> job = std::move(queue.front());
      queue.pop_front();
      // Unlocked so that a long job does not block post.
      lock.unlock();
      job();
      job = nullptr;  // what the job held goes before the next one runs
      lock.lock();
    }
    finished = true;
    changed.notify_all();
  }
};

BackgroundJobs::BackgroundJobs(std::chrono::milliseconds close_bound)
    : close_bound_(close_bound), state_(std::make_shared<State>()) {
  // The thread's own reference keeps State alive after a detach.
  thread_ = std::thread([state = state_] { state->run(); });
}

BackgroundJobs::~BackgroundJobs() {
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  state_->changed.notify_all();
  const bool finished = state_->changed.wait_for(lock, close_bound_, [this] { return state_->finished; });
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void BackgroundJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
  }
  state_->changed.notify_all();
}

}  // namespace lumvar
