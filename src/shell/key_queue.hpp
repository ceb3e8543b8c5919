#pragma once
// Keys and characters from the window system, handed to the toolkit at a
// pace it can follow. ImGui before 1.87 reads a key's state once per frame:
// a key pressed and released between two frames never shows, and a
// character and a key press in one frame are applied in the toolkit's order,
// not the typist's. The shell queues them and gives each frame only what it
// can apply faithfully, running the next frame at once while any wait.
// Toolkits with an input queue of their own take everything at once.

#include <cstddef>
#include <deque>
#include <span>

struct GLFWwindow;

namespace lumvar {

// One key or character event, with the window system's (GLFW's) codes.
struct InputEvent {
  bool is_char = false;
  int key = 0;  // key events
  int scancode = 0;
  int action = 0;  // 0 release, 1 press, 2 repeat
  int mods = 0;
  unsigned int codepoint = 0;  // character events
  bool operator==(const InputEvent&) const = default;
};

// How many events from the front of `queue` the next frame takes: at least
// one, and no further than the first that would hide or reorder an earlier
// one: a second change of the same key; after a key other than a modifier
// went down, a character, another press or a modifier's change. With
// `toolkit_queues` all of them.
std::size_t events_for_frame(std::span<const InputEvent> queue, bool toolkit_queues);

// The shell's side, on the window's thread.
class KeyQueue {
 public:
  KeyQueue() = default;
  ~KeyQueue();
  KeyQueue(const KeyQueue&) = delete;
  KeyQueue& operator=(const KeyQueue&) = delete;

  // Takes the window's key and character callbacks (after the toolkit's
  // back end installed its own, which this one then feeds); `noticed` runs
  // for each event queued, to wake the frame loop.
  void install(GLFWwindow* window, void (*noticed)());
  void push(const InputEvent& event) {
    queue_.push_back(event);
    notice();
  }
  // Wakes the frame loop for an event (queued here or handed on at once).
  void notice() const {
    if (noticed_) noticed_();
  }
  // Hands the next frame's events to the toolkit's back end; none while
  // `hold` (the focus is moving to a text field that would miss them).
  void feed_frame(GLFWwindow* window, bool hold);
  bool pending() const { return !queue_.empty(); }

 private:
  std::deque<InputEvent> queue_;
  void (*noticed_)() = nullptr;

};

}  // namespace lumvar
