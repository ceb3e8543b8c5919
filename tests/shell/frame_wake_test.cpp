#include "shell/frame_wake.hpp"

#include <gtest/gtest.h>

#include "shell/frame.hpp"

namespace lumvar {
namespace {

// A window whose start-up maximizing is over: the state it reports no
// longer matters.
FrameWake nothing() {
  FrameWake w;
  w.maximize.done = true;
  return w;
}

struct WakeCase {
  const char* what;
  FrameWake wake;
  FrameDecision decision;
};

template <class Set>
FrameWake with(Set set) {
  FrameWake w = nothing();
  set(w);
  return w;
}

TEST(FrameWake, OnlyAWakeUpThatCanChangeThePageDraws) {
  const FrameDecision idle{false, false};
  const FrameDecision change{true, true};  // drawn, and one more frame to settle
  const FrameDecision tick{true, false};   // drawn at the repaint tick only
  const WakeCase cases[] = {
      {"an idle repaint tick keeps the picture", nothing(), idle},
      {"input", with([](FrameWake& w) { w.input = true; }), change},
      {"the window system lost the picture", with([](FrameWake& w) { w.damaged = true; }), change},
      {"size or scale changed", with([](FrameWake& w) { w.display_changed = true; }), change},
      {"server events queued", with([](FrameWake& w) { w.events_pending = true; }), change},
      {"the settle frame", with([](FrameWake& w) { w.settling = true; }), tick},
      {"input during the settle frame settles again", with([](FrameWake& w) { w.settling = w.input = true; }),
       change},
      {"events during the settle frame settle again",
       with([](FrameWake& w) { w.settling = w.events_pending = true; }), change},
      {"a caret edge", with([](FrameWake& w) { w.caret_edge = true; }), tick},
      {"typing into a text field", with([](FrameWake& w) { w.caret_edge = w.input = true; }), change},
      {"running transfers' figures are due", with([](FrameWake& w) { w.progress_due = true; }), tick},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_frame(c.wake), c.decision) << c.what;
}

// The loop's progress frames over ten seconds of 10 ms wake-ups: a few a
// second while transfers run, none while none does (their start and end
// come as server events).
TEST(FrameWake, ProgressDrawsAFewTimesASecondOnlyWhileTransfersRun) {
  for (const bool running : {true, false}) {
    std::optional<double> due = next_progress_frame(running, 0.0);
    int drawn = 0;
    for (int step = 1; step <= 1000; ++step) {
      const double now = step * 0.01;
      FrameWake wake = nothing();
      wake.progress_due = due && now >= *due;
      if (!decide_frame(wake).draw) continue;
      ++drawn;
      due = next_progress_frame(running, now);
    }
    if (running) {
      EXPECT_GE(drawn, 38);
      EXPECT_LE(drawn, 40);
    } else {
      EXPECT_EQ(drawn, 0);
    }
  }
}

TEST(FrameWake, StartUpMaximizingDrawsOnlyWhileItHasWorkToDo) {
  const FrameDecision idle{false, false};
  const FrameDecision tick{true, false};
  const auto maximizing = [](std::uint8_t requests, bool done, WindowState window) {
    FrameWake w;
    w.maximize = {requests, done};
    w.window = window;
    return w;
  };
  const WindowState normal{false, false};
  const WindowState maximized{true, false};
  const WindowState iconified{false, true};
  const WakeCase cases[] = {
      {"first frames of a normal window: a request to send", maximizing(0, false, normal), tick},
      {"the window manager has not answered yet", maximizing(3, false, normal), tick},
      {"maximized now: its frame records that the person owns the size", maximizing(3, false, maximized), tick},
      {"maximized before, restored by the person: nothing to do", maximizing(3, true, normal), idle},
      {"maximized and done", maximizing(3, true, maximized), idle},
      {"minimized by the person before any maximize: recorded once", maximizing(1, false, iconified), tick},
      {"minimized and done", maximizing(1, true, iconified), idle},
      {"every request spent, never maximized", maximizing(kMaxMaximizeRequests, false, normal), idle},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_frame(c.wake), c.decision) << c.what;
}

TEST(MaximizeStep, TheUsersChoiceWinsAfterTheFirstMaximize) {
  struct Case {
    const char* what;
    MaximizeProgress progress;
    WindowState window;
    MaximizeStep step;
  };
  const WindowState normal{false, false};
  const WindowState maximized{true, false};
  const WindowState iconified{false, true};
  const Case cases[] = {
      {"a normal window at start is asked", {0, false}, normal, {{1, false}, true}},
      {"asked again until it answers", {5, false}, normal, {{6, false}, true}},
      {"the last request", {119, false}, normal, {{120, false}, true}},
      {"no request after 120", {120, false}, normal, {{120, false}, false}},
      {"maximized: done, no request", {2, false}, maximized, {{2, true}, false}},
      {"restored after that: still done", {2, true}, normal, {{2, true}, false}},
      {"minimized by the person: done", {2, false}, iconified, {{2, true}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(step_maximize(c.progress, c.window), c.step) << c.what;
}

TEST(CaretBlink, EdgesFollowTheToolkitsBlinkRule) {
  struct Case {
    float clock;
    bool visible;
    float to_edge;
  };
  const Case cases[] = {
      {-0.3f, true, 1.1f},  // just typed: steady until the first on-phase ends
      {0.0f, true, 0.8f},   {0.5f, true, 0.3f},  {0.8f, true, 0.0f},  {0.9f, false, 0.3f},
      {1.2f, true, 0.8f},   {2.1f, false, 0.3f}, {12.5f, true, 0.3f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caret_visible(c.clock), c.visible) << c.clock;
    EXPECT_NEAR(seconds_to_caret_edge(c.clock), c.to_edge, 1e-3f) << c.clock;
    // Just past the edge the caret has changed.
    EXPECT_NE(caret_visible(c.clock + seconds_to_caret_edge(c.clock) + 0.01f), c.visible) << c.clock;
  }
}

TEST(LayoutSettling, AMovingLayoutGetsAFewFramesOfItsOwn) {
  EXPECT_FALSE(settle_moving_layout(0));
  for (int n = 1; n <= kMaxMovingFrames; ++n) EXPECT_TRUE(settle_moving_layout(n)) << n;
  EXPECT_FALSE(settle_moving_layout(kMaxMovingFrames + 1));
}

}  // namespace
}  // namespace lumvar
