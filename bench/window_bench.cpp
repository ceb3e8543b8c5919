// What the window costs: the time of one full frame with a full activity
// list, a burst of 1,000 events drained and drawn in one frame, and the CPU
// the real program uses while it sits idle with a full list.
//
// Needs a display (run it under xvfb-run). Usage:
//   window-bench [--frames N] [--bursts N] [--lines N] [--idle-seconds S] [--settle-seconds S]
//                [--no-idle] [--program PATH]...
// Each --program is measured for idle CPU (default: the program built with
// this benchmark). The program listens on 0.0.0.0:2121, so that port must be
// free while it is measured.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/frame.hpp"
#include "shell/window_shell.hpp"
#include "support/child_process.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"
#include "ui/item_log.hpp"

// After everything else: the X11 headers define macros (None, Bool, Status)
// that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" void glFinish();
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lumvar::test::port_is_free;

constexpr int kWidth = 1380;
constexpr int kHeight = 860;
constexpr int kPort = 2121;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double median = 0, p95 = 0, max = 0, mean = 0;
};

Stats stats_of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  s.max = v.back();
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  return s;
}

// ------------------------------------------------------------ frame timing

// The lines a busy server produces, one of each kind in turn.
std::string sample_line(int i) {
  const std::string addr = "192.168.1." + std::to_string(20 + i % 200) + ":" + std::to_string(51000 + i);
  switch (i % 6) {
    case 0: return "GELEN BAĞLANTI: " + addr;
    case 1: return "BAĞLANDI: ayse (" + addr + ")";
    case 2: return "YÜKLENDİ: rapor-" + std::to_string(i) + ".pdf | " + addr + " | 1048576 bayt";
    case 3: return "İNDİRİLDİ: sunum-" + std::to_string(i) + ".pdf | " + addr + " | 5242880 bayt";
    case 4: return "YENİ AD: taslak.txt -> son-" + std::to_string(i) + ".txt | " + addr;
    default: return "ÇIKIŞ: ayse (" + addr + ")";
  }
}

struct FrameTimes {
  double logic_and_layout = 0;  // run_frame_logic + draw_frame + ImGui::Render
  double total = 0;             // the above + GL drawing + swap (finished)
};

class BenchWindow {
 public:
  bool open() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window_ = glfwCreateWindow(kWidth, kHeight, "window-bench", nullptr, nullptr);
    if (!window_) return false;
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(0);  // measure the work, not the display's refresh
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    ImGui_ImplOpenGL3_Init("#version 150");
    lumvar::load_fonts(io, 1.0f);
    lumvar::theme::apply_theme(ImGui::GetStyle());
    imgui_ = true;
    host_.window_state = [] { return lumvar::WindowState{true, false}; };  // no maximize requests here
    host_.request_maximize = [] {};
    host_.request_repaint = [] {};
    env_.open_url = [](const std::string&) {};
    return true;
  }

  ~BenchWindow() {
    if (imgui_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
      ImGui::DestroyContext();
    }
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
  }

  // One full frame as the window shell runs it.
  FrameTimes frame(lumvar::ServerApp& app) {
    const auto start = Clock::now();
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    lumvar::run_frame_logic(app, host_);
    lumvar::draw_frame(app, env_);
    ImGui::Render();
    FrameTimes t;
    t.logic_and_layout = ms_since(start);
    lumvar::present_frame(window_);
    glFinish();
    t.total = ms_since(start);
    return t;
  }

 private:
  GLFWwindow* window_ = nullptr;
  bool imgui_ = false;
  lumvar::FrameHost host_;
  lumvar::ui::PageEnv env_;
};

void print_stats(const char* what, const std::vector<double>& v) {
  const Stats s = stats_of(v);
  std::printf("  %-44s median %7.2f ms  p95 %7.2f ms  max %7.2f ms  (n=%zu)\n", what, s.median, s.p95, s.max,
              v.size());
}

bool measure_frames(int frames, int bursts, int lines) {
  BenchWindow window;
  if (!window.open()) {
    std::fprintf(stderr, "no window (is DISPLAY set? run under xvfb-run -a)\n");
    return false;
  }
  lumvar::ServerApp app;  // no server started: only the page is measured
  app.activity.clear();
  for (int i = 0; i < lines; ++i) lumvar::push_activity(app, sample_line(i));

  // The first frames build the font texture and size the scroll area.
  for (int i = 0; i < 10; ++i) window.frame(app);
  std::vector<double> total, cpu;
  for (int i = 0; i < frames; ++i) {
    const FrameTimes t = window.frame(app);
    total.push_back(t.total);
    cpu.push_back(t.logic_and_layout);
  }
  std::printf("Frame with %zu activity lines, %dx%d, swap interval 0:\n", app.activity.size(), kWidth, kHeight);
  print_stats("full frame (logic+draw+render+GL+swap)", total);
  print_stats("of which logic+draw+ImGui::Render", cpu);

  // Bursts: 1,000 events queued between two frames, all applied and drawn
  // by the next one.
  std::vector<double> burst, burst_cpu;
  bool all_applied = true;
  for (int b = 0; b < bursts; ++b) {
    const std::string last = "burst " + std::to_string(b) + " line 999";
    for (int i = 0; i < 1000; ++i) {
      app.event_sender.send(lumvar::UiEvent::log(i == 999 ? last : sample_line(i) + " #" + std::to_string(b)));
    }
    const FrameTimes t = window.frame(app);
    burst.push_back(t.total);
    burst_cpu.push_back(t.logic_and_layout);
    const bool applied = app.activity.size() == lumvar::kMaxActivityLines &&
                         app.activity.back().text.size() >= last.size() &&
                         app.activity.back().text.compare(app.activity.back().text.size() - last.size(),
                                                          last.size(), last) == 0;
    all_applied = all_applied && applied;
    for (int i = 0; i < 3; ++i) window.frame(app);  // settle between bursts
  }
  std::printf("Burst of 1,000 events (%s in one frame):\n", all_applied ? "all applied" : "NOT all applied");
  print_stats("drain + draw + render + swap", burst);
  print_stats("of which drain+draw+ImGui::Render", burst_cpu);
  return all_applied;
}

// ------------------------------------------------------------ idle CPU of the program

// utime + stime (fields 14 and 15) of a /proc stat file, in seconds, with
// the thread's name (field 2).
struct StatLine {
  std::string name;
  double cpu = 0;
};

std::optional<StatLine> read_stat(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  std::string text;
  std::getline(in, text);
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');  // the name may hold spaces
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine line;
  line.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  line.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return line;
}

// CPU seconds of the whole process and of each thread by its id.
struct CpuTimes {
  double process = 0;
  std::map<std::string, StatLine> threads;
};

std::optional<CpuTimes> cpu_times(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  auto process = read_stat(proc / "stat");
  if (!process) return std::nullopt;
  CpuTimes times;
  times.process = process->cpu;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    if (auto line = read_stat(task.path() / "stat")) times.threads[task.path().filename().string()] = *line;
  }
  return times;
}

// Per thread name with its trailing digits dropped ("llvmpipe-3" counts as
// "llvmpipe-"), CPU seconds used between the two readings; the window thread
// (id = process id) on its own.
std::map<std::string, double> cpu_by_group(pid_t pid, const CpuTimes& before, const CpuTimes& after) {
  std::map<std::string, double> groups;
  for (const auto& [tid, line] : after.threads) {
    std::string name = tid == std::to_string(pid) ? "(window thread)" : line.name;
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
    const auto earlier = before.threads.find(tid);
    groups[name] += line.cpu - (earlier == before.threads.end() ? 0.0 : earlier->second.cpu);
  }
  return groups;
}

// CPU of the process (and by thread group) over `seconds` from now.
bool measure_cpu(const char* what, pid_t pid, double seconds) {
  const auto before = cpu_times(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = cpu_times(pid);
  const double elapsed = ms_since(t0) / 1000.0;
  if (!before || !after) {
    std::printf("  the program ended early\n");
    return false;
  }
  const double process = (after->process - before->process) / elapsed;
  std::printf("  %s, %.1f s:\n", what, elapsed);
  std::printf("    process      %.4f CPU s per s  (%.2f%% of one core)\n", process, process * 100.0);
  for (const auto& [group, cpu] : cpu_by_group(pid, *before, *after)) {
    if (cpu > 0.0) std::printf("      %-22s %.4f CPU s per s\n", group.c_str(), cpu / elapsed);
  }
  return true;
}

// Where the page puts the "Port" field in a window of the benchmark's size,
// laid out here with the program's fonts and theme and the root folder the
// program shows (its length can wrap the header's summary row).
std::optional<ImVec2> port_field_centre(const fs::path& home) {
  BenchWindow window;
  if (!window.open()) return std::nullopt;
  lumvar::ServerApp app;
  app.root_dir = (home / "Lumvar").string();
  lumvar::ui::ItemLog log;
  ImGui::GetIO().UserData = &log;
  for (int i = 0; i < 5; ++i) window.frame(app);
  ImGui::GetIO().UserData = nullptr;
  const auto field = log.items.find("##port");
  if (field == log.items.end()) return std::nullopt;
  return field->second.GetCenter();
}

// The program's top-level window on the display (no window manager here).
Window program_window(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        if (std::strcmp(name, "Lumvar FTP Server v0.1.0") == 0) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  return found;
}

std::vector<char> screen_pixels(Display* display) {
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(root.width),
                            static_cast<unsigned>(root.height), AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<char> pixels(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * root.height);
  XDestroyImage(image);
  return pixels;
}

// Clicks into the program's "Port" field: the pointer moves there, then a
// press and release of the left button arrive as window events. Returns
// whether the picture changed (the field shows its focus).
bool focus_port_field(const fs::path& home) {
  const auto centre = port_field_centre(home);
  Display* display = XOpenDisplay(nullptr);
  if (!centre || !display) {
    if (display) XCloseDisplay(display);
    return false;
  }
  bool changed = false;
  const Window window = program_window(display);
  if (!window) std::printf("  no window of the program on the display\n");
  if (window) {
    const int x = static_cast<int>(centre->x);
    const int y = static_cast<int>(centre->y);
    // No window manager gives the window the keyboard focus here; the
    // toolkit reads the pointer only for a focused window.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XWarpPointer(display, 0, window, 0, 0, 0, 0, x, y);
    XSync(display, False);
    std::this_thread::sleep_for(500ms);
    const std::vector<char> unfocused = screen_pixels(display);
    for (const int type : {ButtonPress, ButtonRelease}) {
      XEvent event{};
      event.xbutton.type = type;
      event.xbutton.display = display;
      event.xbutton.window = window;
      event.xbutton.root = DefaultRootWindow(display);
      event.xbutton.x = event.xbutton.x_root = x;
      event.xbutton.y = event.xbutton.y_root = y;
      event.xbutton.button = Button1;
      event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
      event.xbutton.same_screen = True;
      XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
      XSync(display, False);
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(500ms);
    changed = screen_pixels(display) != unfocused;
  }
  XCloseDisplay(display);
  return changed;
}

pid_t spawn_program(const std::string& program, const fs::path& home, const fs::path& log) {
  std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  if (const char* display = std::getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + display);
  if (const char* auth = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + auth);
  return lumvar::test::spawn({program}, {.env = env, .output = log, .errors = log});
}

bool measure_idle(const std::string& program, double settle_seconds, double idle_seconds) {
  std::printf("Idle CPU of %s:\n", program.c_str());
  if (!port_is_free(kPort)) {
    std::printf("  skipped: port %d is in use by another program\n", kPort);
    return false;
  }
  const lumvar::test::TempDir temp("lumvar-window-bench");
  if (temp.path().empty()) return false;
  const fs::path& home = temp.path();
  const fs::path log = home / "program.log";
  const auto launched = Clock::now();
  const pid_t pid = spawn_program(program, home, log);
  if (pid <= 0) {
    std::printf("  could not start the program\n");
    return false;
  }

  bool ok = false;
  // Wait (bounded) for the server to greet, then fill the activity list.
  bool serving = false;
  for (int i = 0; i < 200 && !serving; ++i) {
    if (lumvar::test::Socket::connect_to("127.0.0.1", kPort).valid()) {
      serving = true;
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  int sessions = 0;
  if (serving) {
    // The first connection above already made two lines; 300 sessions make
    // 600 more, well past the 500-line bound.
    for (int i = 0; i < 300; ++i) sessions += lumvar::test::greet_and_quit("127.0.0.1", kPort) ? 1 : 0;
  }
  const double filled_after = ms_since(launched) / 1000.0;

  // Start-up frames (the window asks to be maximized, up to 120 times at
  // one frame per 200 ms where no window manager answers) end before the
  // idle measurement starts.
  while (serving && ms_since(launched) / 1000.0 < settle_seconds) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1s);  // the last lines are drawn

  if (!serving) {
    std::printf("  the program did not serve on port %d\n", kPort);
  } else {
    std::printf("  %d sessions (connect + QUIT) done %.1f s after launch; idle from %.1f s on\n", sessions,
                filled_after, ms_since(launched) / 1000.0);
    ok = sessions == 300 && measure_cpu("idle", pid, idle_seconds);
    // The same with the caret of a focused text field blinking.
    if (ok && focus_port_field(home)) {
      std::this_thread::sleep_for(2s);  // the click's own frames are over
      ok = measure_cpu("idle, focused text field", pid, idle_seconds);
    } else if (ok) {
      std::printf("  could not focus the \"Port\" field; focused idle not measured\n");
    }
  }
  lumvar::test::stop_child(pid);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  int bursts = 20;
  int lines = static_cast<int>(lumvar::kMaxActivityLines);
  double idle_seconds = 10.0;
  double settle_seconds = 30.0;
  bool idle = true;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--frames" && has_value) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--bursts" && has_value) {
      bursts = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--lines" && has_value) {
      lines = std::clamp(std::atoi(argv[++i]), 0, static_cast<int>(lumvar::kMaxActivityLines));
    } else if (arg == "--idle-seconds" && has_value) {
      idle_seconds = std::max(1.0, std::atof(argv[++i]));
    } else if (arg == "--settle-seconds" && has_value) {
      settle_seconds = std::max(0.0, std::atof(argv[++i]));
    } else if (arg == "--no-idle") {
      idle = false;
    } else if (arg == "--program" && has_value) {
      programs.push_back(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--frames N] [--bursts N] [--lines N] [--idle-seconds S] [--settle-seconds S] [--no-idle] "
                   "[--program PATH]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (programs.empty()) programs.push_back(LUMVAR_SERVER_EXE);

  bool ok = measure_frames(frames, bursts, lines);
  if (idle) {
    for (const auto& program : programs) ok = measure_idle(program, settle_seconds, idle_seconds) && ok;
  }
  return ok ? 0 : 1;
}
