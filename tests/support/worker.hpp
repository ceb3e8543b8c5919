#pragma once
// The real server worker (folders, start-up lines, the assembled server on
// its own runtime) on a thread of its own, stopped the way the window
// stops it; its events collected for the test.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ftp/engine_tuning.hpp"
#include "hooks/ui_event.hpp"
#include "settings/settings.hpp"

namespace lumvar::test {

using namespace std::chrono_literals;

// A worker on 127.0.0.1, a port the system picks, one user (kUser with
// kPassword, folder kUser below `root`).
struct WorkerConfig {
  std::filesystem::path root;
  std::uint16_t passive_first = 44100;
  std::uint16_t passive_last = 44199;
};

class Worker {
 public:
  explicit Worker(const WorkerConfig& config);
  Worker(ServerSettings settings, ftp::EngineTuning tuning);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The port named by the UiEvent::Serving announcement; 0 when the worker
  // failed or did not announce in time.
  std::uint16_t wait_serving(std::chrono::milliseconds timeout = 10s);

  // Sends the stop signal and waits (bounded) for the thread to end; the
  // time it took, or nullopt when it did not end within `timeout` (the
  // thread is then still joined, at the end of the test).
  std::optional<std::chrono::milliseconds> stop(std::chrono::milliseconds timeout = 10s);

  // The first event of type `E` (a ui_event:: type), waited for boundedly.
  template <class E>
  std::optional<E> wait_for(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& e : events())
        if (const auto* found = std::get_if<E>(&e.what)) return *found;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Every event so far, in order.
  std::vector<UiEvent> events();
  bool saw(const std::string& text);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumvar::test
