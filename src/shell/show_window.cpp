#include "shell/show_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#if !defined(__APPLE__)
// Kept to this file: Xlib's macros (None, Success, Bool) clash with ordinary
// names elsewhere.
#include <X11/Xlib.h>

// The toolkit's native access under X, declared as its native header
// declares them; that header would also need the RandR extension's headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}
#endif

namespace lumvar {

void show_window(GLFWwindow* window) {
#if !defined(__APPLE__)
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
  const bool x11 = glfwGetPlatform() == GLFW_PLATFORM_X11;
#else
  const bool x11 = true;  // this toolkit release knows no other platform here
#endif
  Display* display = x11 ? glfwGetX11Display() : nullptr;
  if (display) {
    XMapWindow(display, glfwGetX11Window(window));
    XFlush(display);
    glfwFocusWindow(window);  // as the toolkit's show does
    return;
  }
#endif
  glfwShowWindow(window);
}

}  // namespace lumvar
