// The window's operations against a worker that takes long to end after its
// stop signal, as one busy hashing a large file does: no call may wait for
// it, and its end still arrives as an event.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/background_jobs.hpp"
#include "app/server_app.hpp"

namespace lumvar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous against a loaded machine, far below the worker's linger.
constexpr auto kCallBound = 100ms;

// What the fake workers did, in order; shared with threads that may outlive the test.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  int started = 0;

  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Each worker announces itself serving, then lingers `linger` after its stop signal.
WorkerLauncher lingering_workers(std::shared_ptr<Journal> journal, std::chrono::milliseconds linger) {
  return [journal, linger](StartPlan, UiEventSender events) {
    int id = 0;
    {
      std::lock_guard lock(journal->mutex);
      id = ++journal->started;
    }
    return ServerWorker::start("lumvar-fake", [journal, linger, events, id](StopReceiver stop) {
      const std::string name = std::to_string(id);
      journal->add("start " + name);
      events.send(UiEvent::serving("fake " + name, 2121));
      for (int i = 0; i < 20000 && !stop.stopped(); ++i) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(linger);
      journal->add("end " + name);
    });
  };
}

template <class F>
Clock::duration timed(F&& call) {
  const auto t0 = Clock::now();
  call();
  return Clock::now() - t0;
}

class SlowWorker : public ::testing::Test {
 protected:
  void SetUp() override { make_app(1500ms); }

  // An app whose workers linger `linger` after their stop signal.
  void make_app(std::chrono::milliseconds linger) {
    app_ = std::make_unique<ServerApp>(ftp::EngineTuning{}, lingering_workers(journal_, linger));
    app_->bind_ip = "127.0.0.1";
    app_->root_dir = (std::filesystem::temp_directory_path() / "lumvar-slow-worker-unused").string();
  }

  // Drains like the frame loop, every 10 ms, until `done` holds; each drain
  // must return within the bound. Returns the frames it took (-1: never).
  template <class Pred>
  int frames_until(Pred done) {
    for (int frame = 0; frame < 1000; ++frame) {
      EXPECT_LT(timed([&] { drain_events(*app_, nullptr); }), kCallBound);
      if (done()) return frame;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::unique_ptr<ServerApp> app_;
};

TEST_F(SlowWorker, StopReturnsAtOnceAndTheEndArrivesLater) {
  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_GE(frames_until([&] { return app_->status == ServerStatus::Running; }), 0);

  EXPECT_LT(timed([&] { app_->stop(); }), kCallBound);
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  EXPECT_EQ(app_->workers_stopping(), 1u);
  const int frames = frames_until([&] { return app_->workers_stopping() == 0; });
  ASSERT_GE(frames, 0);
  EXPECT_GE(frames, 50) << "the window went on drawing while the worker lingered";
  EXPECT_EQ(journal_->all(), (std::vector<std::string>{"start 1", "end 1"})) << "reported only once joined";
}

TEST_F(SlowWorker, ApplyReturnsAtOnceAndTheNewWorkerStartsOnceTheOldHasEnded) {
  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_GE(frames_until([&] { return app_->status == ServerStatus::Running; }), 0);

  EXPECT_LT(timed([&] { app_->apply(); }), kCallBound);
  EXPECT_EQ(app_->status, ServerStatus::Starting);
  // A second press while the first restart still waits for the old worker.
  EXPECT_LT(timed([&] { app_->apply(); }), kCallBound);
  ASSERT_GE(frames_until([&] { return app_->status == ServerStatus::Running; }), 0);
  EXPECT_EQ(app_->status_message, "fake 3") << "only the newest start moves the status";
  EXPECT_EQ(journal_->all(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3"}));
}

TEST_F(SlowWorker, ClosingWaitsForAStuckWorkerOnlyABoundedTime) {
  make_app(30s);
  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_GE(frames_until([&] { return app_->status == ServerStatus::Running; }), 0);
  const auto closing = timed([&] { app_.reset(); });
  EXPECT_GE(closing, close_bound(ftp::kEngineDefaults) - 100ms);
  EXPECT_LT(closing, close_bound(ftp::kEngineDefaults) + 2s);
}

}  // namespace
}  // namespace lumvar
