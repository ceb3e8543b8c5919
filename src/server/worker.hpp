#pragma once
// A thread with a stop signal of its own: the worker that runs a server. The
// destructor sends the stop signal and joins the thread, so a worker never
// outlives its owner; whoever owns it decides on which thread that wait
// happens.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/failure.hpp"
#include "hooks/ui_event.hpp"
#include "server/start_plan.hpp"
#include "server/stop_signal.hpp"

namespace lumvar {

class ServerWorker {
 public:
  // Runs `body` on a new thread named `name` (the system may keep only its
  // first 15 bytes); `body` ends when the stop receiver fires. A thread that
  // cannot be created is the failure "sunucu iş parçacığı başlatılamadı".
  static Expected<ServerWorker> start(std::string name, std::function<void(StopReceiver)> body);

  ServerWorker(ServerWorker&&) noexcept = default;
  ServerWorker& operator=(ServerWorker&&) = delete;
  ServerWorker(const ServerWorker&) = delete;
  ~ServerWorker();

  // Sends the stop signal without waiting for the thread.
  void request_stop() { stop_.send(); }

 private:
  ServerWorker(std::thread thread, StopSender stop) : thread_(std::move(thread)), stop_(std::move(stop)) {}
  std::thread thread_;
  StopSender stop_;
};

// A worker running `run_server_worker` with this plan, named
// "lumvar-ftp-{address}-{port}" where the system keeps such a name, and
// "lumvar-{port}" on Linux.
Expected<ServerWorker> start_server_worker(StartPlan plan, UiEventSender events);

}  // namespace lumvar
