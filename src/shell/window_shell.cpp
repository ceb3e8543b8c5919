#include "shell/window_shell.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/product.hpp"
#include "shell/creation.hpp"
#include "ui/fonts.hpp"
#include "shell/frame.hpp"
#include "shell/frame_wake.hpp"
#include "shell/key_queue.hpp"
#include "shell/show_window.hpp"
#include "shell/url_opener.hpp"
#include "shell/window_icon.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/widgets.hpp"

// The OpenGL calls the shell itself makes (the back end loads its own).
extern "C" {
void glViewport(int x, int y, int width, int height);
void glClearColor(float r, float g, float b, float a);
void glClear(unsigned int mask);
}

namespace lumvar {

namespace {

constexpr unsigned int kColorBufferBit = 0x00004000;
constexpr double kRepaintInterval = 0.2;  // seconds
constexpr double kNever = 1e300;

// When the caret of the focused text field next appears or disappears, as
// seconds on the window system's clock `now`; kNever without a blinking
// caret. A little late, so that the frame finds the edge passed.
double next_caret_edge(double now) {
  const auto clock = ui::caret_blink_clock();
  if (!clock) return kNever;
  return now + seconds_to_caret_edge(*clock) + 0.01;
}

// Set from the signal handler; the frame loop checks it at least every
// 200 ms (the longest wait), so nothing else has to be async-signal-safe.
volatile std::sig_atomic_t close_requested = 0;

void on_close_signal(int) { close_requested = 1; }

void install_close_signals() {
  struct sigaction action {};
  action.sa_handler = on_close_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Set by the server's wake-up (on a server thread) when events arrive; the
// loop takes it and the next frame drains the channel.
std::atomic<bool> server_woke{false};

// What the window system reported since the loop last looked; set by the
// callbacks below, which run inside the loop's wait or poll.
struct WindowSignals {
  bool input = false;
  bool damaged = true;  // nothing drawn yet
  bool display_changed = false;
  bool exposed = false;              // the window system asked for the picture
  std::optional<bool> iconified;     // the last minimize (true) or restore (false)
};
WindowSignals window_signals;

void on_input_button(GLFWwindow*, int, int, int) { window_signals.input = true; }
void on_input_scroll(GLFWwindow*, double, double) { window_signals.input = true; }
void on_input_cursor(GLFWwindow*, double, double) { window_signals.input = true; }
void on_input_enter(GLFWwindow*, int) { window_signals.input = true; }
void on_input_focus(GLFWwindow*, int) { window_signals.input = true; }
void on_damage(GLFWwindow*) { window_signals.damaged = window_signals.exposed = true; }
void on_size(GLFWwindow*, int, int) { window_signals.display_changed = true; }
void on_scale(GLFWwindow*, float, float) { window_signals.display_changed = true; }
void on_state(GLFWwindow*, int) { window_signals.display_changed = true; }
void on_iconify(GLFWwindow*, int iconified) {
  window_signals.display_changed = true;
  window_signals.iconified = iconified == GLFW_TRUE;
}

// Installed before the toolkit's back end, which keeps them and calls them
// after its own (it reads the pointer position itself, so that one is ours
// alone).
void install_window_signals(GLFWwindow* window) {
  glfwSetMouseButtonCallback(window, on_input_button);
  glfwSetScrollCallback(window, on_input_scroll);
  glfwSetCursorPosCallback(window, on_input_cursor);
  glfwSetCursorEnterCallback(window, on_input_enter);
  glfwSetWindowFocusCallback(window, on_input_focus);
  glfwSetWindowRefreshCallback(window, on_damage);
  glfwSetWindowSizeCallback(window, on_size);
  glfwSetFramebufferSizeCallback(window, on_size);
  glfwSetWindowContentScaleCallback(window, on_scale);
  glfwSetWindowMaximizeCallback(window, on_state);
  glfwSetWindowIconifyCallback(window, on_iconify);
}

std::string last_glfw_error = "pencere sistemi başlatılamadı";

void on_glfw_error(int, const char* description) {
  if (description) last_glfw_error = description;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "Error: %s\n", what.c_str());
  return 1;
}

// Points to window coordinates. Where the platform already works in points
// (macOS) this is 1; elsewhere it is the monitor's content scale, so that the
// page keeps its size on high-density displays.
float ui_scale_for(GLFWmonitor* monitor) {
#if defined(__APPLE__)
  (void)monitor;
  return 1.0f;
#else
  float x = 1.0f;
  float y = 1.0f;
  if (monitor) glfwGetMonitorContentScale(monitor, &x, &y);
  return std::max(1.0f, x);
#endif
}

// Whether the window is on screen now (one round trip to the window system).
OnScreen ask_on_screen(GLFWwindow* window) {
  const bool shown = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE &&
                     glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_FALSE;
  return shown ? OnScreen::yes : OnScreen::no;
}

// Pixels per point for the font atlas.
float raster_scale(GLFWwindow* window, float ui_scale) {
  int width = 0, height = 0, fb_width = 0, fb_height = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwGetFramebufferSize(window, &fb_width, &fb_height);
  const float framebuffer = width > 0 ? static_cast<float>(fb_width) / static_cast<float>(width) : 1.0f;
  float content_x = 1.0f, content_y = 1.0f;
  glfwGetWindowContentScale(window, &content_x, &content_y);
  return imgui_compat::font_raster_scale(std::max({1.0f, ui_scale * framebuffer, content_x}));
}

// Releases the toolkit, then the window, then the window system, in that
// order (the back ends need the window and its graphics context).
struct ShellResources {
  GLFWwindow* window = nullptr;
  bool imgui = false;
  ShellResources() = default;
  ShellResources(const ShellResources&) = delete;
  ShellResources& operator=(const ShellResources&) = delete;
  ~ShellResources() {
    if (imgui) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
      ImGui::DestroyContext();
    }
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

}  // namespace

void present_frame(GLFWwindow* window) {
  int fb_width = 0, fb_height = 0;
  glfwGetFramebufferSize(window, &fb_width, &fb_height);
  glViewport(0, 0, fb_width, fb_height);
  glClearColor(0xF7 / 255.0f, 0xF9 / 255.0f, 0xFC / 255.0f, 1.0f);
  glClear(kColorBufferBit);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

int run_window_app() {
  install_close_signals();
  glfwSetErrorCallback(on_glfw_error);
  // On macOS the toolkit would otherwise move the working folder into the
  // application bundle's Resources folder.
  glfwInitHint(GLFW_COCOA_CHDIR_RESOURCES, GLFW_FALSE);
  if (!glfwInit()) return fail(last_glfw_error);
  ShellResources resources;

  const float ui_scale = ui_scale_for(glfwGetPrimaryMonitor());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once the creation step succeeded
  glfwWindowHintString(GLFW_X11_CLASS_NAME, kProductTitle);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kProductTitle);
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(1380 * ui_scale), static_cast<int>(860 * ui_scale),
                                        kProductTitle, nullptr, nullptr);
  if (!window) return fail(last_glfw_error);
  resources.window = window;
  set_window_icon(window);
  glfwSetWindowSizeLimits(window, static_cast<int>(1100 * ui_scale), static_cast<int>(720 * ui_scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is saved between runs
  io.LogFilename = nullptr;
  install_window_signals(window);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  // Keys and characters reach the toolkit through the queue (its callbacks
  // replace the back end's, which it calls).
  KeyQueue keys;
  keys.install(window, [] { window_signals.input = true; });
  ImGui_ImplOpenGL3_Init(imgui_compat::kGlslVersion);
  resources.imgui = true;

  float fonts_scale = raster_scale(window, ui_scale);
  load_fonts(io, fonts_scale);

  auto created = create_app(ImGui::GetStyle());
  if (!created) return fail(created.error().display_text());
  std::unique_ptr<ServerApp> app = std::move(created).value();
  // Server events wake the waiting frame loop at once (thread-safe call).
  app->event_receiver.set_wake([] {
    server_woke.store(true);
    glfwPostEmptyEvent();
  });
  show_window(window);

  double repaint_at = 0.0;
  int settle_frames = 0;
  int moving_frames = 0;
  double caret_edge_at = kNever;
  double progress_at = kNever;  // when running transfers' figures are next drawn
  MaximizeProgress maximizing;  // start-up maximizing, as far as it has got
  double maximize_at = 0.0;     // when start-up maximizing next looks at the window
  OnScreen on_screen = OnScreen::unknown;
  const FrameHost host{
      [window] {
        return WindowState{glfwGetWindowAttrib(window, GLFW_MAXIMIZED) == GLFW_TRUE,
                           glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE};
      },
      [window] { glfwMaximizeWindow(window); },
      [&repaint_at] { repaint_at = std::min(repaint_at, glfwGetTime() + kRepaintInterval); },
  };
  const ui::PageEnv env{[&app](const std::string& url) { open_url_reporting(*app, url); }};

  while (true) {
    if (close_requested) glfwSetWindowShouldClose(window, GLFW_TRUE);
    if (glfwWindowShouldClose(window)) break;

    // Wait for input, a server wake-up, the repaint time or the next
    // maximize request, whichever is first; a settle frame runs at once.
    const bool settling = settle_frames > 0;
    if (settling) {
      --settle_frames;
      glfwPollEvents();
    } else {
      const double wake_at = maximizing.done ? repaint_at : std::min(repaint_at, maximize_at);
      const double timeout = std::clamp(wake_at - glfwGetTime(), 0.0, kRepaintInterval);
      if (timeout > 0.0) {
        glfwWaitEventsTimeout(timeout);
      } else {
        glfwPollEvents();
      }
    }
    if (close_requested || glfwWindowShouldClose(window)) continue;

    if (!maximizing.done && glfwGetTime() >= maximize_at) {
      maximize_at_start(maximizing, host);
      maximize_at = glfwGetTime() + kMaximizeRequestInterval;
    }

    FrameWake wake;
    wake.input = std::exchange(window_signals.input, false);
    wake.damaged = std::exchange(window_signals.damaged, false);
    wake.display_changed = std::exchange(window_signals.display_changed, false);
    on_screen = track_on_screen(on_screen, std::exchange(window_signals.exposed, false),
                                std::exchange(window_signals.iconified, std::nullopt));
    // Taken before the drain: an event sent after this point wakes the
    // loop again, so none waits for input.
    wake.events_pending = server_woke.exchange(false);
    wake.settling = settling;
    wake.caret_edge = glfwGetTime() >= caret_edge_at;
    wake.progress_due = glfwGetTime() >= progress_at;
    if (on_screen == OnScreen::unknown && picture_due(wake)) on_screen = ask_on_screen(window);
    wake.on_screen = on_screen;
    const FrameDecision decision = decide_frame(wake);
    if (!decision.draw) {
      if (decision.logic) run_frame_logic(*app, host);
      // Nothing shown can have changed, or nobody can see it: the picture
      // stays, and the repaint tick only looks again. Drawing it anew would
      // cost a full render every 200 ms for the same pixels. Off screen the
      // caret and the progress figures wait for the window to come back.
      repaint_at = glfwGetTime() + kRepaintInterval;
      if (on_screen != OnScreen::no) repaint_at = std::min({repaint_at, caret_edge_at, progress_at});
      continue;
    }
    if (decision.settle_next) settle_frames = 1;

    const float wanted_scale = raster_scale(window, ui_scale);
    if (wanted_scale != fonts_scale) {
      fonts_scale = wanted_scale;
      load_fonts(io, fonts_scale);
      imgui_compat::refresh_renderer_fonts();
    }

    repaint_at = glfwGetTime() + 3600.0;
    keys.feed_frame(window, ui::focus_moving());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (ui_scale != 1.0f) {
      // Lay the page out in points on a window measured in pixels.
      io.DisplaySize = ImVec2(io.DisplaySize.x / ui_scale, io.DisplaySize.y / ui_scale);
      io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * ui_scale,
                                          io.DisplayFramebufferScale.y * ui_scale);
      if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / ui_scale, io.MousePos.y / ui_scale);
    }
    ImGui::NewFrame();
    run_frame_logic(*app, host);
    moving_frames = draw_frame(*app, env) ? moving_frames + 1 : 0;
    if (settle_moving_layout(moving_frames)) settle_frames = 1;
    ImGui::Render();
    caret_edge_at = next_caret_edge(glfwGetTime());
    // Any frame draws the transfers' figures; the next is due a progress
    // interval later, for as long as one runs.
    progress_at = next_progress_frame(!app->live_transfers.empty(), glfwGetTime()).value_or(kNever);
    repaint_at = std::min({repaint_at, caret_edge_at, progress_at});
    // Keys still queued, here or in the toolkit, go to the next frame, at once.
    if (keys.pending() || imgui_compat::input_events_pending()) {
      window_signals.input = true;
      settle_frames = 1;
    }

    present_frame(window);
  }

  // The window goes first, so that closing looks instant; then the server
  // is told to stop before anything else is released, and its worker gets
  // a bounded time to end (see BackgroundJobs).
  glfwHideWindow(window);
  app.reset();
  return 0;
}

}  // namespace lumvar
