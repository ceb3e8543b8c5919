#include "shell/frame_wake.hpp"

#include <cmath>

namespace lumvar {

MaximizeStep step_maximize(MaximizeProgress progress, WindowState window) {
  // Maximized once, or minimized by the person: their choice wins from now
  // on, so a later restore is never undone.
  if (window.maximized || window.iconified) progress.done = true;
  if (progress.done || progress.requests >= kMaxMaximizeRequests) return {progress, false};
  ++progress.requests;
  return {progress, true};
}

bool caret_visible(float blink_clock) {
  return blink_clock <= 0.0f || std::fmod(blink_clock, kCaretBlinkPeriod) <= kCaretOnSeconds;
}

float seconds_to_caret_edge(float blink_clock) {
  // Visible from below zero through the first on-phase without a break.
  if (blink_clock < 0.0f) return kCaretOnSeconds - blink_clock;
  const float phase = std::fmod(blink_clock, kCaretBlinkPeriod);
  const float edge = phase <= kCaretOnSeconds ? kCaretOnSeconds : kCaretBlinkPeriod;
  return edge - phase;
}

OnScreen track_on_screen(OnScreen known, bool exposed, std::optional<bool> iconified) {
  if (iconified == true) return OnScreen::no;
  if (exposed) return OnScreen::yes;
  if (iconified == false) return OnScreen::unknown;
  return known;
}

bool picture_due(const FrameWake& wake) {
  // The caret, the progress figures and a settling layout move without
  // input; the repaint tick, the caret's or the progress's own wake-up
  // draws them.
  return wake.input || wake.damaged || wake.display_changed || wake.events_pending || wake.settling ||
         wake.caret_edge || wake.progress_due;
}

FrameDecision decide_frame(const FrameWake& wake) {
  const bool changed = wake.input || wake.damaged || wake.display_changed || wake.events_pending;
  // Off screen nothing is drawn, and nothing is owed: the exposure that
  // brings the window back draws the page as it is then. A settle frame by
  // itself asks for no further one.
  const bool draw = wake.on_screen != OnScreen::no && picture_due(wake);
  return {draw, draw && changed, draw || wake.events_pending};
}

std::optional<double> next_progress_frame(bool transfers_running, double drawn_at) {
  if (!transfers_running) return std::nullopt;
  return drawn_at + kProgressInterval;
}

bool settle_moving_layout(int moving_frames) { return moving_frames > 0 && moving_frames <= kMaxMovingFrames; }

}  // namespace lumvar
