#pragma once
// One thread that runs jobs in the order they were posted, so that the
// window thread hands over whatever may wait (joining a worker, a name
// lookup) and returns at once.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace lumvar {

class BackgroundJobs {
 public:
  // Starts the thread; throws std::system_error when it cannot be created.
  // On destruction the jobs already posted still run, waited for at most
  // `close_bound`; a thread still busy then is left to finish on its own
  // (its jobs own what they use), so closing the window never hangs on a
  // stuck job.
  explicit BackgroundJobs(std::chrono::milliseconds close_bound);
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // Queues `job`; never waits. A job must not throw.
  void post(std::function<void()> job);

 private:
  struct State;
  std::chrono::milliseconds close_bound_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace lumvar
