#include "app/frame_wake.hpp"

namespace lumvar {

FrameDecision decide_frame(const FrameWake& wake) {
  const bool changed = wake.input || wake.damaged || wake.display_changed || wake.events_pending;
  // Start-up maximizing and the caret move without input; the repaint tick
  // keeps drawing them. A settle frame by itself asks for no further one.
  const bool draw = changed || wake.settling || wake.maximizing || wake.text_input;
  return {draw, changed};
}

}  // namespace lumvar
