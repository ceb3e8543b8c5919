/*
 * Checks which wake-ups of the window lead to a drawn frame. decide_frame turns the flags of a
 * FrameWake into two answers: whether to draw now, and whether one more frame must follow for the
 * page to settle. wants_maximize covers start-up, where run_frame_logic sends a limited number of
 * maximize requests.
 */
#include "app/frame_wake.hpp"

#include <gtest/gtest.h>

#include "app/frame.hpp"

namespace lumvar {
namespace {

FrameWake nothing() { return {}; }

struct WakeCase {
  const char* what;
  FrameWake wake;
  FrameDecision decision;
};

TEST(FrameWake, OnlyAWakeUpThatCanChangeThePageDraws) {
  // Builds a wake-up from the quiet one, so each case shows only the flags it raises.
  const auto with = [](auto set) {
    FrameWake w = nothing();
    set(w);
    return w;
  };
  const FrameDecision idle{false, false};
  const FrameDecision change{true, true};  // drawn, and one more frame to settle
  const FrameDecision tick{true, false};   // drawn at the repaint tick only
  // Input, damage, a display change or queued events ask for a settle frame; settling, maximizing
  // and a focused text field draw without asking for another, or the window would never come to
  // rest. When both sorts meet, as in settling with input, the first wins.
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
      {"start-up maximizing", with([](FrameWake& w) { w.maximizing = true; }), tick},
      {"a focused text field blinks its caret", with([](FrameWake& w) { w.text_input = true; }), tick},
      {"typing into a text field", with([](FrameWake& w) { w.text_input = w.input = true; }), change},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_frame(c.wake), c.decision) << c.what;
}

TEST(FrameWake, EveryReasonDraws) {
  // Pointers to members let the loop raise one flag at a time. The list is kept by hand, so a new
  // reason to draw has to be added here.
  bool FrameWake::*const reasons[] = {&FrameWake::input,    &FrameWake::damaged,    &FrameWake::display_changed,
                                      &FrameWake::events_pending, &FrameWake::settling, &FrameWake::maximizing,
                                      &FrameWake::text_input};
  for (auto reason : reasons) {
    FrameWake w;
    w.*reason = true;
    EXPECT_TRUE(decide_frame(w).draw);
  }
}

TEST(FrameWake, MaximizingLastsAsLongAsTheFrameLogicSendsRequests) {
  ServerApp app;
  EXPECT_TRUE(wants_maximize(app, false));
  EXPECT_FALSE(wants_maximize(app, true));
  int requests = 0;
  // The host only counts maximize requests, and its first callback answers false on every frame,
  // so nothing but the request limit can end the loop.
  const FrameHost host{[] { return false; }, [&] { ++requests; }, [] {}};
  int frames = 0;
  // The cap of 1000 frames turns a wish that never ends into a failed test instead of a hang.
  while (wants_maximize(app, false) && frames < 1000) {
    run_frame_logic(app, host);
    ++frames;
  }
  EXPECT_EQ(frames, kMaxMaximizeRequests);
  EXPECT_EQ(requests, kMaxMaximizeRequests);
  EXPECT_FALSE(wants_maximize(app, false));
}

}  // namespace
}  // namespace lumvar
