// The server worker's thread and runtime: a worker ends with its owner, and
// no exception that escapes a handler passes unseen.

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/lifecycle.hpp"
#include "server/worker.hpp"

namespace lumvar {
namespace {

using namespace std::chrono_literals;

// Takes only what is already queued: the first try_receive that yields nothing ends the loop, so
// call it after the events have been sent.
std::vector<UiEvent> drain(UiEventReceiver& rx) {
  std::vector<UiEvent> out;
  while (auto e = rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

TEST(ServerWorker, EndsWithItsOwner) {
  // The flags are shared pointers captured by value, so the thread and the test each keep them
  // alive whichever finishes first.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto running = std::make_shared<std::atomic<bool>>(false);
  {
    auto worker = ServerWorker::start("lumvar-test", [ended, running](StopReceiver stop) {
      running->store(true);
      // The loop is bounded at 10000 sleeps of 1 ms, so a stop signal that got lost would delay
      // the join by ten seconds or so instead of hanging it.
      for (int i = 0; i < 10000 && !stop.stopped(); ++i) std::this_thread::sleep_for(1ms);
      ended->store(true);
    });
    ASSERT_TRUE(worker.ok());
    // Without this wait the check below could pass merely because the thread had not begun its
    // work.
    for (int i = 0; i < 1000 && !running->load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(ended->load());
    // Moved into another owner: only the last owner stops it.
    ServerWorker moved = std::move(*worker);
    // The moved-from worker still exists here, and the move must not have stopped the thread; both
    // objects are destroyed at the closing brace.
    EXPECT_FALSE(ended->load());
  }
  EXPECT_TRUE(ended->load()) << "the destructor sends the stop signal and joins";
}

TEST(ServerWorker, RequestStopDoesNotWait) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto saw_stop = std::make_shared<std::atomic<bool>>(false);
  // After it sees the stop, the body lingers until released. A request_stop that joined the thread
  // would therefore sit out the second loop and break the 100 ms bound.
  auto worker = ServerWorker::start("lumvar-test", [release, saw_stop](StopReceiver stop) {
    for (int i = 0; i < 10000 && !stop.stopped(); ++i) std::this_thread::sleep_for(1ms);
    saw_stop->store(true);
    for (int i = 0; i < 10000 && !release->load(); ++i) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(worker.ok());
  const auto t0 = std::chrono::steady_clock::now();
  worker->request_stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  for (int i = 0; i < 5000 && !saw_stop->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(saw_stop->load());
  // Released before the worker goes out of scope, since its destructor joins and would otherwise
  // wait for the second loop to run out.
  release->store(true);
}

// A handler that throws costs only its own work: the error line names the
// fault, and the handlers after it still run.
TEST(RunReportingFaults, AThrowingHandlerIsReportedAndTheRestRuns) {
  auto [tx, rx] = make_ui_channel();
  asio::io_context io;
  int ran = 0;
  asio::post(io, [&] { ++ran; });
  asio::post(io, [] { throw std::runtime_error("storage exploded"); });
  asio::post(io, [&] { ++ran; });
  // An int is not a std::exception and has no what(), so its error line ends without a cause.
  asio::post(io, [] { throw 42; });
  asio::post(io, [&] { ++ran; });
  testing::internal::CaptureStderr();
  run_reporting_faults(io, tx);
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  // Handlers one, three and five count; the second and fourth throw.
  EXPECT_EQ(ran, 3);
  constexpr auto kError = ActivityKind::Error;
  // Comparing the whole vector checks the order too, and one extra event would fail the test.
  EXPECT_EQ(drain(rx), (std::vector<UiEvent>{
                           UiEvent::log("HATA: FTP sunucusunda beklenmedik hata: storage exploded", kError),
                           UiEvent::log("HATA: FTP sunucusunda beklenmedik hata", kError),
                       }));
  EXPECT_NE(stderr_text.find("FTP sunucusunda beklenmedik hata: storage exploded"), std::string::npos) << stderr_text;
}

}  // namespace
}  // namespace lumvar
