/*
 * Checks the decisions behind the window loop as plain values, with no window or real clock. A
 * FrameWake gathers the reasons for a wake-up, and decide_frame turns it into a FrameDecision. The
 * other tests cover what feeds that choice: whether the window is on screen, when the next
 * progress frame or caret edge is due, and how long a moving layout may ask for frames. Most tests
 * are tables whose rows name themselves on failure.
 */
#include "shell/frame_wake.hpp"

#include <gtest/gtest.h>

#include "shell/frame.hpp"

namespace lumvar {
namespace {

// A wake-up of a window on screen with nothing to show.
FrameWake nothing() { return FrameWake{}; }

// One table row: the wake-up and the whole decision expected for it, compared flag by flag.
struct WakeCase {
  const char* what;
  FrameWake wake;
  FrameDecision decision;
};

// Starts from the empty wake-up and lets the caller set just the flags a row is about, so the rest
// keep their defaults.
template <class Set>
FrameWake with(Set set) {
  FrameWake w = nothing();
  set(w);
  return w;
}

TEST(FrameWake, OnlyAWakeUpThatCanChangeThePageDraws) {
  // The flags are, in order: draw, draw one more frame to settle, and run the frame logic.
  const FrameDecision idle{false, false, false};
  const FrameDecision change{true, true, true};  // drawn, and one more frame to settle
  const FrameDecision tick{true, false, true};   // drawn at the repaint tick only
  // A settle frame alone must not ask for another, or one input would keep the window drawing
  // forever. When a reason for settling comes together with a tick, the fuller decision wins.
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
    // The due time is an optional; with no transfers running it must never lead to a draw.
    std::optional<double> due = next_progress_frame(running, 0.0);
    int drawn = 0;
    for (int step = 1; step <= 1000; ++step) {
      const double now = step * 0.01;
      FrameWake wake = nothing();
      // The first test guards the dereference, as there may be no due time.
      wake.progress_due = due && now >= *due;
      if (!decide_frame(wake).draw) continue;
      ++drawn;
      // The next due time counts from the frame just drawn, not from the old due time, so a late
      // frame shifts those after it.
      due = next_progress_frame(running, now);
    }
    if (running) {
      // Forty draws in ten seconds is one per 0.25 s. If each came one 10 ms step late, 10 / 0.26
      // would still give 38, hence the range.
      EXPECT_GE(drawn, 38);
      EXPECT_LE(drawn, 40);
    } else {
      EXPECT_EQ(drawn, 0);
    }
  }
}

// A window nobody can see (not mapped yet, minimized) draws nothing, however
// much changes; server events are still applied, so the list is current
// when it comes back and the channel never piles up.
TEST(FrameWake, AWindowOffScreenDrawsNothingButKeepsItsListCurrent) {
  const FrameDecision idle{false, false, false};
  const FrameDecision logic_only{false, false, true};
  // Sets the flag first and the screen state last, so each row differs from its on-screen twin
  // only in being hidden.
  const auto off = [](auto set) {
    FrameWake w = with(set);
    w.on_screen = OnScreen::no;
    return w;
  };
  const WakeCase cases[] = {
      {"input", off([](FrameWake& w) { w.input = true; }), idle},
      {"the window system's damage", off([](FrameWake& w) { w.damaged = true; }), idle},
      {"size or state changed", off([](FrameWake& w) { w.display_changed = true; }), idle},
      {"a caret edge", off([](FrameWake& w) { w.caret_edge = true; }), idle},
      {"running transfers' figures", off([](FrameWake& w) { w.progress_due = true; }), idle},
      {"a settle frame", off([](FrameWake& w) { w.settling = true; }), idle},
      {"server events are applied", off([](FrameWake& w) { w.events_pending = true; }), logic_only},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_frame(c.wake), c.decision) << c.what;
  // Not known yet counts as on screen: the loop asks before it draws.
  FrameWake unknown = with([](FrameWake& w) { w.input = true; });
  // If unknown were treated as hidden, input arriving before the state is known would not be
  // drawn.
  unknown.on_screen = OnScreen::unknown;
  EXPECT_TRUE(decide_frame(unknown).draw);
}

TEST(OnScreen, ExposureShowsMinimizeHidesRestoreAsks) {
  struct Case {
    const char* what;
    OnScreen known;
    bool exposed;
    // Empty means no news about minimizing, which differs from false, a report that the window was
    // restored.
    std::optional<bool> iconified;
    OnScreen after;
  };
  // The rows fix an order of precedence: minimized gives no, then an exposure gives yes, then a
  // restore alone gives unknown, and otherwise the known state stays. So a hidden window that is
  // both restored and exposed ends as yes, without asking.
  const Case cases[] = {
      {"nothing new keeps what is known", OnScreen::no, false, std::nullopt, OnScreen::no},
      {"nothing new keeps what is known", OnScreen::yes, false, std::nullopt, OnScreen::yes},
      {"not asked yet stays unknown", OnScreen::unknown, false, std::nullopt, OnScreen::unknown},
      {"an exposure: the manager mapped it", OnScreen::no, true, std::nullopt, OnScreen::yes},
      {"an exposure while unknown", OnScreen::unknown, true, std::nullopt, OnScreen::yes},
      {"minimized", OnScreen::yes, false, true, OnScreen::no},
      {"minimized wins over an exposure before it", OnScreen::yes, true, true, OnScreen::no},
      {"restored: asked again", OnScreen::no, false, false, OnScreen::unknown},
      {"restored and exposed", OnScreen::no, true, false, OnScreen::yes},
  };
  for (const auto& c : cases) EXPECT_EQ(track_on_screen(c.known, c.exposed, c.iconified), c.after) << c.what;
}

TEST(MaximizeStep, TheUsersChoiceWinsAfterTheFirstMaximize) {
  struct Case {
    const char* what;
    MaximizeProgress progress;
    WindowState window;
    MaximizeStep step;
  };
  // The first flag is maximized, the second iconified.
  const WindowState normal{false, false};
  const WindowState maximized{true, false};
  const WindowState iconified{false, true};
  // Progress is the request count and the done flag; a step is the new progress and whether to ask
  // now. From 119 a normal window gives 120 and a request; from 120 it gives the same 120 and
  // none. Done is set without raising the count.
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
  // The caret shows for 0.8 s of each 1.2 s, and 0.8 itself still counts as visible. At 2.1 the
  // phase is 2.1 - 1.2 = 0.9, so it is hidden with 0.3 s to go. At 12.5 ten periods have passed,
  // leaving 0.5, so it is visible for 0.3 s more. A negative clock adds to the first phase: 0.8 +
  // 0.3 = 1.1.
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
  // Zero means the layout did not move, so no frame is owed. The upper limit stops a layout that
  // never holds still from drawing endlessly.
  EXPECT_FALSE(settle_moving_layout(0));
  for (int n = 1; n <= kMaxMovingFrames; ++n) EXPECT_TRUE(settle_moving_layout(n)) << n;
  EXPECT_FALSE(settle_moving_layout(kMaxMovingFrames + 1));
}

}  // namespace
}  // namespace lumvar
