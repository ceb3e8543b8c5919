#pragma once
// Whether a wake-up of the window's loop draws a frame. The page changes only
// through input, server events, the window's size or scale, and the few
// things that move on their own (start-up maximizing, a blinking caret). A
// wake-up with none of them keeps the picture already on screen, so an idle
// window costs next to nothing.

namespace lumvar {

// What happened since the loop last looked.
struct FrameWake {
  bool input = false;            // keys, text, mouse buttons, wheel, pointer moved/entered/left, focus
  bool damaged = false;          // the window system needs the picture again (shown, exposed)
  bool display_changed = false;  // window or framebuffer size, content scale, maximized or iconified
  bool events_pending = false;   // server events wait on the channel
  bool settling = false;         // this is the follow-up frame of a change
  bool maximizing = false;       // start-up: the frame logic still asks to maximize the window
  bool text_input = false;       // a text field has focus; its caret blinks
  bool operator==(const FrameWake&) const = default;
};

struct FrameDecision {
  bool draw = false;
  // Run one more frame at once: the page shows a change fully one frame
  // late (a click's operation runs mid-page, the activity scroll area is
  // sized from the last frame and keeps to the bottom on the next).
  bool settle_next = false;
  bool operator==(const FrameDecision&) const = default;
};

FrameDecision decide_frame(const FrameWake& wake);

}  // namespace lumvar
