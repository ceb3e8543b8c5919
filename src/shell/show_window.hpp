#pragma once

struct GLFWwindow;

namespace lumvar {

// Puts the window on screen without waiting for the window manager. Under X
// the toolkit's own show waits for the manager to map the window, and that
// wait never times out while an unrelated event sits in the queue: a manager
// that is slow to map (one still starting) keeps the thread spinning, deaf
// to a close signal. Here the map request goes out and the call returns; the
// frame loop draws when the window is exposed, and start-up maximizing asks
// again until the manager answers.
void show_window(GLFWwindow* window);

}  // namespace lumvar
