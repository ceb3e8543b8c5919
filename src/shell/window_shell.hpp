#pragma once
// The window shell: opens the window, runs the creation step and the frame
// cycle until the window is closed (or SIGINT/SIGTERM arrives), then stops
// the server before anything else is released.

struct GLFWwindow;

namespace lumvar {

// Draws the toolkit's finished frame (after ImGui::Render) over the page
// background and shows it.
void present_frame(GLFWwindow* window);

// Returns the process exit status: 0 after a normal close; otherwise
// "Error: {}" has been written to standard error.
int run_window_app();

}  // namespace lumvar
