/*
 * Checks how queued key and character events are divided among frames, so that a toolkit reading
 * the keyboard state once per frame misses no key press. The tests build queues by hand and feed
 * them to events_for_frame, which tells how many events from the front the next frame may take.
 */
#include "shell/key_queue.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvar {
namespace {

InputEvent down(int key) { return {false, key, 0, GLFW_PRESS, 0, 0}; }
InputEvent up(int key) { return {false, key, 0, GLFW_RELEASE, 0, 0}; }
InputEvent repeat(int key) { return {false, key, 0, GLFW_REPEAT, 0, 0}; }
// A character event carries just its code, with the leading flag set and no key. The cast suits
// ASCII; a negative char would become a huge code.
InputEvent text(char c) { return {true, 0, 0, 0, 0, static_cast<unsigned int>(c)}; }

constexpr int kBackspace = GLFW_KEY_BACKSPACE;
constexpr int kCtrl = GLFW_KEY_LEFT_CONTROL;
constexpr int kShift = GLFW_KEY_LEFT_SHIFT;
constexpr int kA = GLFW_KEY_A;
constexpr int kTab = GLFW_KEY_TAB;
constexpr int kTwo = GLFW_KEY_2;

// How a queue is split into frames: each entry is the count each frame takes.
std::vector<std::size_t> frames_of(std::vector<InputEvent> queue) {
  std::vector<std::size_t> frames;
  // A count of zero would remove nothing and loop forever, so the limit of 100 turns that into a
  // failed comparison.
  while (!queue.empty() && frames.size() < 100) {
    const std::size_t n = events_for_frame(queue, false);
    frames.push_back(n);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return frames;
}

TEST(KeyQueue, EachFrameTakesWhatItCanApplyFaithfully) {
  struct Case {
    std::string what;
    std::vector<InputEvent> queue;
    std::vector<std::size_t> frames;
  };
  // For the printable key, the press fills frame one because its character may not follow it
  // there. Frame two takes the character and the release, then stops before the same key's next
  // press, giving 1, 2, 1, 2.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a tap: the press and the release in frames of their own", {down(kBackspace), up(kBackspace)}, {1, 1}},
      {"three taps of one key",
       {down(kBackspace), up(kBackspace), down(kBackspace), up(kBackspace), down(kBackspace), up(kBackspace)},
       {1, 1, 1, 1, 1, 1}},
      {"Ctrl+A: the modifier goes down with the key, and up after it",
       {down(kCtrl), down(kA), up(kA), up(kCtrl)},
       {2, 2}},
      {"Ctrl let go before A: Ctrl stays down in the frame of A", {down(kCtrl), down(kA), up(kCtrl), up(kA)}, {2, 2}},
      {"typed characters go together", {text('2'), text('1'), text('9')}, {3}},
      {"a character after a key press waits: it would come first",
       {down(kBackspace), text('x')},
       {1, 1}},
      {"a key press after characters goes with them", {text('x'), down(kBackspace)}, {2}},
      {"a printable key: its press, then its character and release",
       {down(kTwo), text('2'), up(kTwo), down(kTwo), text('2'), up(kTwo)},
       {1, 2, 1, 2}},
      {"two different keys pressed: one per frame", {down(kTab), down(kBackspace)}, {1, 1}},
      {"Shift+Tab", {down(kShift), down(kTab), up(kTab), up(kShift)}, {2, 2}},
      {"repeats change nothing and go along", {down(kBackspace), repeat(kBackspace), repeat(kBackspace)}, {3}},
      {"another key's release after a press goes along", {down(kA), down(kBackspace), up(kA)}, {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames_of(c.queue), c.frames) << c.what;
}

TEST(KeyQueue, AToolkitWithItsOwnQueueTakesEverything) {
  // Split by the rules above, this queue would take four frames of one event each; with the flag
  // set, all four go at once.
  const std::vector<InputEvent> queue{down(kBackspace), up(kBackspace), down(kBackspace), text('x')};
  EXPECT_EQ(events_for_frame(queue, true), queue.size());
}

}  // namespace
}  // namespace lumvar
