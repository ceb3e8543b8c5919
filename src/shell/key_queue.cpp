#include "shell/key_queue.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <vector>

#include "ui/imgui_compat.hpp"

namespace lumvar {

namespace {

bool is_modifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return true;
    default:
      return false;
  }
}

KeyQueue* installed = nullptr;  // the window's one queue; callbacks run on its thread

// A toolkit with an input queue of its own takes each event as it comes:
// its back end reads the modifiers from the window system at that moment,
// so an event handed over later would carry the modifiers of a later time
// (a Shift+Tab of a quick burst would arrive as a plain Tab).
void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (!installed) return;
  if (imgui_compat::kToolkitQueuesInput) {
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
    installed->notice();
    return;
  }
  installed->push({false, key, scancode, action, mods, 0});
}

void on_char(GLFWwindow* window, unsigned int codepoint) {
  if (!installed) return;
  if (imgui_compat::kToolkitQueuesInput) {
    ImGui_ImplGlfw_CharCallback(window, codepoint);
    installed->notice();
    return;
  }
  installed->push({true, 0, 0, 0, 0, codepoint});
}

}  // namespace

std::size_t events_for_frame(std::span<const InputEvent> queue, bool toolkit_queues) {
  if (toolkit_queues) return queue.size();
  std::vector<int> changed;    // keys pressed or released in this frame
  bool key_went_down = false;  // a key other than a modifier
  std::size_t taken = 0;
  for (const InputEvent& e : queue) {
    if (taken > 0) {
      if (e.is_char) {
        // Characters are applied before the frame's keys.
        if (key_went_down) break;
      } else {
        const bool change = e.action != GLFW_REPEAT;
        if (change && std::find(changed.begin(), changed.end(), e.key) != changed.end()) break;
        // After a key press only other keys' releases (and repeats, which
        // change nothing) keep their meaning.
        if (key_went_down && (e.action == GLFW_PRESS || (change && is_modifier(e.key)))) break;
      }
    }
    if (!e.is_char && e.action != GLFW_REPEAT) {
      changed.push_back(e.key);
      if (e.action == GLFW_PRESS && !is_modifier(e.key)) key_went_down = true;
    }
    ++taken;
  }
  return taken;
}

KeyQueue::~KeyQueue() {
  if (installed == this) installed = nullptr;
}

void KeyQueue::install(GLFWwindow* window, void (*noticed)()) {
  installed = this;
  noticed_ = noticed;
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
}

void KeyQueue::feed_frame(GLFWwindow* window, bool hold) {
  if (hold || queue_.empty()) return;
  const std::vector<InputEvent> waiting(queue_.begin(), queue_.end());
  const std::size_t count = events_for_frame(waiting, imgui_compat::kToolkitQueuesInput);
  for (std::size_t i = 0; i < count; ++i) {
    const InputEvent& e = queue_.front();
    if (e.is_char) {
      ImGui_ImplGlfw_CharCallback(window, e.codepoint);
    } else {
      ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, e.action, e.mods);
    }
    queue_.pop_front();
  }
}

}  // namespace lumvar
