/*
 * Runs the window's frame logic against a fake window, without a real one. Tests change the fake's
 * window state between calls and count the requests that come back through its callbacks.
 * maximize_at_start carries its state from call to call in a MaximizeProgress, while
 * run_frame_logic drains the app's event channel into its activity list and status. The last test
 * compares the opening activity lines for the engine defaults.
 */
#include "shell/frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/creation.hpp"

namespace lumvar {
namespace {

// The callbacks capture this, so the fake must stay in place and outlive the FrameHost made from
// it. The window state is read at call time, so a change to window shows in the next call.
struct FakeHost {
  WindowState window;
  int maximize_requests = 0;
  int repaints = 0;
  FrameHost host() {
    return {[this] { return window; }, [this] { ++maximize_requests; }, [this] { ++repaints; }};
  }
};

TEST(FrameLogic, MaximizeRequestsStopAfter120) {
  ServerApp app;
  MaximizeProgress progress;
  FakeHost fake;
  const FrameHost host = fake.host();
  // The fake never reports itself maximized, so requests go on up to the limit and the last 80
  // calls add none.
  for (int i = 0; i < 200; ++i) maximize_at_start(progress, host);
  EXPECT_EQ(fake.maximize_requests, 120);
  EXPECT_EQ(progress.requests, 120);
  EXPECT_EQ(fake.repaints, 0);  // a request draws no frame
  for (int i = 0; i < 5; ++i) run_frame_logic(app, host);
  EXPECT_EQ(fake.repaints, 5);  // every frame asks for the next within 200 ms
}

TEST(FrameLogic, AMaximizedWindowGetsNoRequest) {
  MaximizeProgress progress;
  FakeHost fake;
  fake.window.maximized = true;
  const FrameHost host = fake.host();
  for (int i = 0; i < 10; ++i) maximize_at_start(progress, host);
  EXPECT_EQ(fake.maximize_requests, 0);
  EXPECT_EQ(progress.requests, 0);
}

// However few frames an idle window draws, a window the person restores
// after it was maximized stays restored.
TEST(FrameLogic, ARestoreAfterTheFirstMaximizeIsNeverUndone) {
  MaximizeProgress progress;
  FakeHost fake;
  const FrameHost host = fake.host();
  maximize_at_start(progress, host);
  maximize_at_start(progress, host);
  EXPECT_EQ(fake.maximize_requests, 2);  // the window manager has not answered yet
  fake.window.maximized = true;
  // This call has to see the maximized state, since that is what sets done. Without it the 200
  // calls below would ask 118 more times, up to 120.
  maximize_at_start(progress, host);
  fake.window.maximized = false;  // the person restores it
  for (int i = 0; i < 200; ++i) maximize_at_start(progress, host);
  EXPECT_EQ(fake.maximize_requests, 2);
  EXPECT_TRUE(progress.done);
}

TEST(FrameLogic, AWindowMinimizedBeforeItWasMaximizedIsLeftAlone) {
  MaximizeProgress progress;
  FakeHost fake;
  const FrameHost host = fake.host();
  maximize_at_start(progress, host);
  fake.window.iconified = true;
  // Seeing the window minimized once ends the requests, so the count stays at 1 after it comes
  // back.
  maximize_at_start(progress, host);
  fake.window.iconified = false;
  for (int i = 0; i < 10; ++i) maximize_at_start(progress, host);
  EXPECT_EQ(fake.maximize_requests, 1);
}

TEST(FrameLogic, EveryQueuedEventIsAppliedInOrder) {
  ServerApp app;
  app.activity.clear();
  for (int i = 0; i < 1000; ++i) app.event_sender.send(UiEvent::log("satır " + std::to_string(i)));
  app.event_sender.send(UiEvent::serving("Sunucu aktif.", 2121));
  FakeHost fake;
  run_frame_logic(app, fake.host());
  ASSERT_EQ(app.activity.size(), kMaxActivityLines);
  EXPECT_NE(app.activity.front().text.find("] satır 501"), std::string::npos);
  EXPECT_NE(app.activity.back().text.find("] Sunucu aktif."), std::string::npos);
  EXPECT_EQ(app.status, ServerStatus::Running);
}

// The window sleeps between events: a send to the drained channel must wake
// it, again after every frame's drain.
TEST(FrameLogic, ASendAfterEachDrainWakesTheWindow) {
  ServerApp app;
  int wakes = 0;
  app.event_receiver.set_wake([&] { ++wakes; });
  FakeHost fake;
  run_frame_logic(app, fake.host());
  app.event_sender.send(UiEvent::log("a"));
  EXPECT_EQ(wakes, 1);
  // Draining again is what lets the next send wake the window.
  run_frame_logic(app, fake.host());
  EXPECT_NE(app.activity.back().text.find("] a"), std::string::npos);
  app.event_sender.send(UiEvent::failed("port in use"));
  EXPECT_EQ(wakes, 2);
  run_frame_logic(app, fake.host());
  EXPECT_EQ(app.status, ServerStatus::Error);
  EXPECT_EQ(app.status_message, "port in use");
  EXPECT_NE(app.activity.back().text.find("] HATA: port in use"), std::string::npos);
}

TEST(Creation, OpeningLinesNameTheEdition) {
#if defined(__APPLE__)
  const char* first = "Lumvar FTP Server v0.1.0 macOS sürümü açıldı.";
#else
  const char* first = "Lumvar FTP Server v0.1.0 Linux sürümü açıldı.";
#endif
  const std::vector<std::string> expected{first, "Varsayılan başlangıç: 0.0.0.0:2121",
                                          "Pasif port aralığı sabit: 50000-50020"};
  EXPECT_EQ(opening_lines(ftp::kEngineDefaults), expected);
}

}  // namespace
}  // namespace lumvar
