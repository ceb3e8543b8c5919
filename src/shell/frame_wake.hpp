#pragma once
// Whether a wake-up of the window's loop draws a frame. The page changes only
// through input, server events, the window's size or scale, and the few
// things that move on their own (a layout still settling, a blinking caret,
// the figures of running transfers). A wake-up with none of them keeps the
// picture already on screen, and a window that is not on screen draws
// nothing, so an idle or hidden window costs next to nothing.

#include <cstdint>
#include <optional>

namespace lumvar {

// What the window system reports about the window's state.
struct WindowState {
  bool maximized = false;
  bool iconified = false;
  bool operator==(const WindowState&) const = default;
};

// Start-up maximizing. The window asks to be maximized until it has been
// maximized once, until the person changes its state (minimizes it), or
// until kMaxMaximizeRequests requests have gone out, whichever comes first.
// From then on its size belongs to the person: a restored window stays
// restored.
inline constexpr std::uint8_t kMaxMaximizeRequests = 120;

struct MaximizeProgress {
  std::uint8_t requests = 0;  // requests sent so far
  bool done = false;          // no request is ever sent again
  bool operator==(const MaximizeProgress&) const = default;
};

struct MaximizeStep {
  MaximizeProgress next;
  bool request = false;  // send a maximize request now
  bool operator==(const MaximizeStep&) const = default;
};

// One frame's step of start-up maximizing, given what the window reports.
MaximizeStep step_maximize(MaximizeProgress progress, WindowState window);

// The caret of a focused text field is drawn while the field's blink clock
// (seconds since the last edit, starting below zero right after one) is
// below zero or within the first kCaretOnSeconds of each kCaretBlinkPeriod;
// the same rule in ImGui 1.86 and 1.92. Only these edges change the picture.
inline constexpr float kCaretOnSeconds = 0.8f;
inline constexpr float kCaretBlinkPeriod = 1.2f;

bool caret_visible(float blink_clock);
// Seconds from `blink_clock` to the next edge where the caret appears or
// disappears; zero when it disappears right after this instant.
float seconds_to_caret_edge(float blink_clock);

// While transfers run, their figures are drawn anew this often (seconds): a
// few times a second reads as live and costs a few frames. Without running
// transfers nothing is redrawn for them; their start and end arrive as
// server events.
inline constexpr double kProgressInterval = 0.25;

// When the running transfers' figures are next due after a frame drawn at
// `drawn_at` (seconds on the window system's clock): a progress interval
// later while transfers run, never otherwise.
std::optional<double> next_progress_frame(bool transfers_running, double drawn_at);

// Start-up maximize requests go out at this pace (seconds), on a timer of
// their own: a request needs no frame, and a window the manager has not
// mapped yet draws none.
inline constexpr double kMaximizeRequestInterval = 0.2;

// Whether the window is on screen, as far as the window system has said. A
// window that is not (not mapped yet, minimized) draws nothing: nobody could
// see the frame. Asking the window system costs a round trip, so the loop
// keeps the answer and asks again only when it is unknown and a frame is due.
enum class OnScreen : std::uint8_t { unknown, yes, no };

// The answer after the window system's signals since the last look: an
// exposure means the window is on screen; a minimize takes it off; a restore
// leaves it to be asked (the exposure that follows it says yes). `iconified`
// is the last minimize or restore reported, if any.
OnScreen track_on_screen(OnScreen known, bool exposed, std::optional<bool> iconified);

// What happened since the loop last looked.
struct FrameWake {
  bool input = false;            // keys, text, mouse buttons, wheel, pointer moved/entered/left, focus
  bool damaged = false;          // the window system needs the picture again (shown, exposed)
  bool display_changed = false;  // window or framebuffer size, content scale, maximized or iconified
  bool events_pending = false;   // server events wait on the channel
  bool settling = false;         // this is the follow-up frame of a change
  bool caret_edge = false;       // a focused text field's caret appears or disappears now
  bool progress_due = false;     // transfers run and their figures were drawn kProgressInterval ago
  OnScreen on_screen = OnScreen::yes;
  bool operator==(const FrameWake&) const = default;
};

struct FrameDecision {
  bool draw = false;
  // Run one more frame at once: the page shows a change fully one frame
  // late (a click's operation runs mid-page, the activity scroll area is
  // sized from the last frame and keeps to the bottom on the next).
  bool settle_next = false;
  // Apply the server's events (and sample the transfers) now, drawn or not:
  // a window nobody sees still keeps its list current, and the channel
  // never piles up.
  bool logic = false;
  bool operator==(const FrameDecision&) const = default;
};

// Whether anything that can change the picture happened (on screen or not).
bool picture_due(const FrameWake& wake);

FrameDecision decide_frame(const FrameWake& wake);

// A frame can measure sizes different from those it was laid out with (a
// scroll area's content after a resize, whether it needs a scroll bar); the
// picture is then right only after another frame. Whether the
// `moving_frames`-th such frame in a row gets one more at once: a layout
// that kept changing (it should not) stops costing frames after a few.
inline constexpr int kMaxMovingFrames = 4;
bool settle_moving_layout(int moving_frames);

}  // namespace lumvar
