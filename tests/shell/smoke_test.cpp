// The real program under a virtual X server: the window appears with its
// title, the server greets on its port, SIGTERM closes the window, stops the
// server and ends the process with status 0. Saves a screenshot. Once idle,
// the window uses next to no CPU and still shows server events unprompted.
// Under a window manager (openbox) a window restored after its start-up
// maximize stays restored, and start-up ends on a finished picture.

// GoogleTest first: the X11 headers define macros (None, Bool) that clash
// with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumvar::test::port_is_free;
using lumvar::test::read_file;
using lumvar::test::stop_child;
using lumvar::test::wait_for_exit;

constexpr const char* kTitle = "Lumvar FTP Server v0.1.0";
constexpr int kPort = 2121;
constexpr int kWidth = 1380;
constexpr int kHeight = 860;

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A fresh home folder for the program, removed at the end.
struct TempDir {
  lumvar::test::TempDir dir{"lumvar-smoke"};
  const fs::path& path = dir.path();
};

// Spawns `argv` with `env` (each "NAME=value"); stdout and stderr go to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
  return lumvar::test::spawn(argv, {.env = env, .output = log, .errors = log});
}

bool connect_and_quit(int port) {
  return lumvar::test::greet_and_quit("127.0.0.1", static_cast<std::uint16_t>(port));
}

// The first reply line from 127.0.0.1:port, retrying the connection for a
// bounded time while the server is still starting.
std::optional<std::string> greeting(int port, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    lumvar::test::FtpClient client;
    if (client.connect("127.0.0.1", static_cast<std::uint16_t>(port))) {
      std::string reply = client.read_reply(5s);
      if (reply.ends_with("\r\n")) reply.resize(reply.size() - 2);
      return reply;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The program's window below `window` (a window manager puts it inside a
// frame of its own), or 0.
Window find_titled_window(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool match = std::strcmp(name, kTitle) == 0;
    XFree(name);
    if (match) return window;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = find_titled_window(display, children[i]);
    if (children) XFree(children);
  }
  return found;
}

bool save_screenshot(Display* display, const fs::path& file) {
  const Window root = DefaultRootWindow(display);
  XImage* image = XGetImage(display, root, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!image) return false;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      unsigned char* out = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return stbi_write_png(file.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3) != 0;
}

// The screen's pixels, to see whether the window drew something new.
std::vector<char> capture(Display* display) {
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<char> pixels(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * height);
  XDestroyImage(image);
  return pixels;
}

// A list property of `window` of 32-bit items (atoms, windows) of `type`;
// empty when it is not set.
std::vector<unsigned long> property_list(Display* display, Window window, const char* property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, type, &actual,
                         &format, &count, &after, &data) != Success ||
      !data) {
    return {};
  }
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> list(items, items + count);
  XFree(data);
  return list;
}

// Whether `list` holds both maximized states.
bool has_both_maximized(Display* display, const std::vector<unsigned long>& list) {
  const auto holds = [&](const char* name) {
    return std::find(list.begin(), list.end(), XInternAtom(display, name, False)) != list.end();
  };
  return holds("_NET_WM_STATE_MAXIMIZED_VERT") && holds("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Whether the window manager has marked `window` maximized both ways.
bool is_maximized(Display* display, Window window) {
  return has_both_maximized(display, property_list(display, window, "_NET_WM_STATE", XA_ATOM));
}

// Whether the window manager has announced that it can maximize: the toolkit
// looks for that once, when the program starts, and without it never asks.
// A manager owns the screen (WM_S0) a while before it announces this.
bool manager_can_maximize(Display* display) {
  const Window root = DefaultRootWindow(display);
  return property_list(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1 &&
         has_both_maximized(display, property_list(display, root, "_NET_SUPPORTED", XA_ATOM));
}

// Asks the window manager to restore `window` to its normal size, the way a
// pager or the title bar's button does (an EWMH state change, "remove").
void request_restore(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 2;  // from a user's action
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// Counts the pictures a program puts on its window, as the X server sees
// them: with a software renderer every buffer swap is an image put onto the
// window (MIT-SHM's PutImage, or the core one), and with a renderer behind
// the server a GLX swap. A count, not a time, so it reads the same on a slow
// machine and a fast one. Recorded through the X server's RECORD extension,
// from the client that owns `window` only.
class FrameCounter {
 public:
  FrameCounter(const std::string& display_name, Window window) : window_(window) {
    control_ = XOpenDisplay(display_name.c_str());
    data_ = XOpenDisplay(display_name.c_str());
    if (!control_ || !data_) return;
    int major = 0, event = 0, error = 0;
    if (XQueryExtension(control_, "MIT-SHM", &major, &event, &error)) shm_ = major;
    if (XQueryExtension(control_, "GLX", &major, &event, &error)) glx_ = major;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return;
    // Extension requests need minor ranges of their own: the server's
    // recorder cannot take a core range that reaches into them.
    range->core_requests.first = kPutImage;
    range->core_requests.last = kPutImage;
    range->ext_requests.ext_major.first = 128;
    range->ext_requests.ext_major.last = 255;
    range->ext_requests.ext_minor.first = 0;
    range->ext_requests.ext_minor.last = 255;
    XRecordClientSpec client = window;  // any resource names its client
    context_ = XRecordCreateContext(control_, 0, &client, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (context_ && XRecordEnableContextAsync(data_, context_, &FrameCounter::on_request,
                                              reinterpret_cast<XPointer>(this))) {
      recording_ = true;
    }
  }
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;
  ~FrameCounter() {
    if (recording_) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
    }
    if (context_) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }

  bool recording() const { return recording_; }

  // Pictures put on the window since the counter started.
  long frames() {
    if (recording_) {
      // A round trip on the control connection makes the server send out
      // what it has recorded so far.
      XSync(control_, False);
      XRecordProcessReplies(data_);
    }
    return frames_;
  }

  // Frames drawn during the next `period`.
  long frames_during(std::chrono::milliseconds period) {
    const long before = frames();
    std::this_thread::sleep_for(period);
    return frames() - before;
  }

 private:
  static constexpr unsigned char kPutImage = 72;
  static constexpr unsigned char kShmPutImage = 3;
  static constexpr unsigned char kGlxSwapBuffers = 11;

  static void on_request(XPointer self, XRecordInterceptData* data) {
    auto* counter = reinterpret_cast<FrameCounter*>(self);
    if (data->category == XRecordFromClient && data->data && data->data_len >= 3) counter->count(data->data);
    XRecordFreeData(data);
  }

  void count(const unsigned char* request) {
    // A request longer than 256 KiB carries its length in a second word
    // (BIG-REQUESTS), which moves the fields after it.
    const bool big = request[2] == 0 && request[3] == 0;
    std::uint32_t drawable = 0;
    std::memcpy(&drawable, request + (big ? 8 : 4), sizeof drawable);
    const bool onto_window = drawable == window_;
    if ((request[0] == kPutImage && onto_window) ||
        (shm_ && request[0] == shm_ && request[1] == kShmPutImage && onto_window) ||
        (glx_ && request[0] == glx_ && request[1] == kGlxSwapBuffers)) {
      ++frames_;
    }
  }

  Window window_;
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  bool recording_ = false;
  int shm_ = 0;
  int glx_ = 0;
  long frames_ = 0;
};

// utime + stime of the process, in seconds, from Linux's process file
// system (these tests drive the program's X11 window: Linux only).
std::optional<double> cpu_seconds(pid_t pid) {
#if defined(__linux__)
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(paren + 1));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
#else
  (void)pid;
  return std::nullopt;
#endif
}

// A virtual X server on a free display number, chosen by the server itself.
struct VirtualDisplay {
  std::optional<lumvar::test::ChildProcess> server;
  std::string name;

  explicit VirtualDisplay(const fs::path& log, int width = kWidth, int height = kHeight) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd 1: the number it picked comes on its standard output.
    server.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
                   lumvar::test::SpawnOptions{.errors = log});
    if (const auto number = server->line(20s); number && !number->empty()) name = ":" + *number;
  }
};

// A window manager on the display, for as long as this lives.
struct WindowManager {
  pid_t pid = -1;
  WindowManager(const std::vector<std::string>& env, const fs::path& log) {
    pid = spawn({"openbox", "--sm-disable"}, env, log);
  }
  ~WindowManager() { stop_child(pid); }
};

std::vector<std::string> child_env(const fs::path& home, const std::string& display) {
  std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// Waits (bounded, 20 s) for the program's window to exist; 0 when it did
// not, or when the program ended first.
Window wait_for_window(Display* display, pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    siginfo_t ended{};  // looked at, not reaped: whoever started it reaps it
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) return 0;
    if (const Window window = find_titled_window(display, DefaultRootWindow(display))) return window;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// Waits (bounded, 20 s) until `manager`, which has taken the screen's map
// requests, receives the one for `window`.
bool wait_for_map_request(Display* manager, Window window) {
  for (int i = 0; i < 400; ++i) {
    while (XPending(manager) > 0) {
      XEvent event{};
      XNextEvent(manager, &event);
      if (event.type == MapRequest && event.xmaprequest.window == window) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// What a test that starts the program on a virtual display needs: the
// program's home and log, and the X server. A program still running at the
// end is stopped before the X server.
struct ProgramScreen {
  TempDir home;
  fs::path log = home.path / "program.log";
  VirtualDisplay x{home.path / "xvfb.log"};
  pid_t pid = -1;

  ProgramScreen() = default;
  ProgramScreen(const ProgramScreen&) = delete;
  ProgramScreen& operator=(const ProgramScreen&) = delete;
  ~ProgramScreen() { stop_child(pid); }

  pid_t start_program() { return pid = spawn({LUMVAR_SERVER_EXE}, child_env(home.path, x.name), log); }
  // Sends SIGTERM and waits (bounded) for the program to exit with status 0.
  ::testing::AssertionResult ends_cleanly_on_sigterm(std::chrono::milliseconds bound) {
    if (kill(pid, SIGTERM) != 0) return ::testing::AssertionFailure() << "no program to signal";
    const auto status = wait_for_exit(pid, bound);
    if (!status) return ::testing::AssertionFailure() << "the program did not end after SIGTERM";
    pid = -1;
    if (!WIFEXITED(*status)) return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status);
    if (WEXITSTATUS(*status) != 0) {
      return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status) << ": " << read_file(log);
    }
    return ::testing::AssertionSuccess();
  }
  std::string xvfb_log() const { return read_file(home.path / "xvfb.log"); }
};

TEST(WindowSmoke, OpensServesAndClosesCleanlyOnSigterm) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ProgramScreen screen;
  ASSERT_FALSE(screen.x.name.empty()) << "Xvfb did not start: " << screen.xvfb_log();

  const bool port_free = port_is_free(kPort);
  const pid_t pid = screen.start_program();
  ASSERT_GT(pid, 0);

  Display* display = XOpenDisplay(screen.x.name.c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_NE(wait_for_window(display, pid), 0u) << "no window titled " << kTitle << ": " << read_file(screen.log);

  if (port_free) {
    const auto line = greeting(kPort, 20s);
    ASSERT_TRUE(line.has_value()) << "no answer on port " << kPort;
    EXPECT_EQ(*line, "220 Lumvar FTP Server v0.1.0 hazır");
  } else {
    std::cerr << "port " << kPort << " is in use by another program; greeting not checked\n";
  }

  // Let a few repaints show the server's state, then keep a picture.
  std::this_thread::sleep_for(1500ms);
  const fs::path shot = fs::path(LUMVAR_SCREENSHOT_DIR) / "lumvar-window-1380x860.png";
  EXPECT_TRUE(save_screenshot(display, shot));
  XCloseDisplay(display);

  ASSERT_TRUE(screen.ends_cleanly_on_sigterm(30s));
  if (port_free) {
    EXPECT_TRUE(port_is_free(kPort)) << "the server still listens after the window closed";
  }
}

// A window manager that has taken the screen but has not mapped the window
// yet (one still starting, or busy): the program must neither spin nor stop
// hearing a close signal while it waits.
TEST(WindowSmoke, AWindowNotYetMappedByTheManagerHoldsNothing) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ProgramScreen screen;
  ASSERT_FALSE(screen.x.name.empty()) << "Xvfb did not start: " << screen.xvfb_log();

  // Takes the map requests of every top-level window and never answers.
  Display* manager = XOpenDisplay(screen.x.name.c_str());
  ASSERT_NE(manager, nullptr);
  XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(manager, False);

  const pid_t pid = screen.start_program();
  ASSERT_GT(pid, 0);
  Display* display = XOpenDisplay(screen.x.name.c_str());
  ASSERT_NE(display, nullptr);
  const Window window = wait_for_window(display, pid);
  ASSERT_NE(window, 0u) << "no window titled " << kTitle << ": " << read_file(screen.log);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  EXPECT_NE(attributes.map_state, IsViewable) << "mapped without the manager";
  XCloseDisplay(display);

  // Nobody can see the window, so it draws nothing while it waits, however
  // long, and whatever the start-up maximizing still asks for.
  // Creating the window's graphics context puts one picture of its own,
  // sent with the program's request to map the window.
  ASSERT_TRUE(wait_for_map_request(manager, window)) << "the program never asked to map its window";
  FrameCounter counter(screen.x.name, window);
  ASSERT_TRUE(counter.recording()) << "the X server records no requests";
  EXPECT_EQ(counter.frames_during(3s), 0) << "frames drawn while the manager had not mapped the window";

  // Once mapped, it draws.
  XMapWindow(manager, window);
  XSync(manager, False);
  long drawn = 0;
  for (int i = 0; i < 200 && drawn == 0; ++i) drawn = counter.frames_during(50ms);
  EXPECT_GT(drawn, 0) << "no frame after the window was mapped";

  EXPECT_TRUE(screen.ends_cleanly_on_sigterm(10s));
  XCloseDisplay(manager);
}

TEST(WindowSmoke, NoDisplayIsAnErrorOnStandardError) {
  TempDir home;
  const fs::path log = home.path / "program.log";
  const pid_t pid = spawn({LUMVAR_SERVER_EXE}, child_env(home.path, ""), log);
  ASSERT_GT(pid, 0);
  const auto status = wait_for_exit(pid, 30s);
  if (!status) stop_child(pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_EQ(read_file(log).rfind("Error: ", 0), 0u) << read_file(log);
}

// The window sleeps between events: once its start-up frames are over it
// draws nothing and uses next to no CPU, yet lines from the server still
// appear without any input.
TEST(WindowSmoke, IdleWindowSleepsAndStillShowsServerEvents) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!port_is_free(kPort)) GTEST_SKIP() << "port " << kPort << " is in use by another program";
  ProgramScreen screen;
  ASSERT_FALSE(screen.x.name.empty()) << "Xvfb did not start: " << screen.xvfb_log();
  const pid_t pid = screen.start_program();
  ASSERT_GT(pid, 0);
  Display* display = XOpenDisplay(screen.x.name.c_str());
  ASSERT_NE(display, nullptr);
  const Window window = wait_for_window(display, pid);
  ASSERT_NE(window, 0u) << "no window titled " << kTitle << ": " << read_file(screen.log);
  FrameCounter counter(screen.x.name, window);
  ASSERT_TRUE(counter.recording()) << "the X server records no requests";

  ASSERT_TRUE(greeting(kPort, 20s).has_value()) << "no answer on port " << kPort << ": " << read_file(screen.log);
  // Enough lines that the activity list scrolls and keeps to its end, so
  // every new line moves what is on screen.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(connect_and_quit(kPort));

  // Wait (bounded) for the start-up frames to end: a whole second without
  // a frame.
  bool idle = false;
  for (int i = 0; i < 120 && !idle; ++i) idle = counter.frames_during(1s) == 0;
  ASSERT_TRUE(idle) << "the window kept drawing for two minutes after start";

  // Idle: no frame at all, and a generous CPU bound that only a spinning
  // loop could break.
  const long frames_before = counter.frames();
  const auto before = cpu_seconds(pid);
  std::this_thread::sleep_for(5s);
  const auto after = cpu_seconds(pid);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(counter.frames() - frames_before, 0) << "frames drawn in 5 idle seconds";
  EXPECT_LT(*after - *before, 0.5) << "CPU seconds used in 5 idle seconds";

  // A server event reaches the screen with no input.
  const std::vector<char> still = capture(display);
  ASSERT_FALSE(still.empty());
  ASSERT_TRUE(connect_and_quit(kPort));
  bool redrawn = false;
  for (int i = 0; i < 100 && !redrawn; ++i) {
    std::this_thread::sleep_for(50ms);
    redrawn = capture(display) != still;
  }
  XCloseDisplay(display);
  EXPECT_TRUE(redrawn) << "new activity lines were not drawn";
}

// Presses and releases keys through XTEST as one burst: the X server sends
// them to the window together, several within one frame. A key pressed again
// right after its release comes 25 ms later, as from a fast typist: closer
// than 20 ms, the window system's library takes the pair for the key's
// auto-repeat.
class KeyBurst {
 public:
  explicit KeyBurst(Display* display) : display_(display) {}
  KeyBurst& tap(KeySym key, int times = 1) {
    for (int i = 0; i < times; ++i) {
      down(key);
      up(key);
    }
    return *this;
  }
  KeyBurst& chord(KeySym modifier, KeySym key) {
    down(modifier);
    tap(key);
    up(modifier);
    return *this;
  }
  KeyBurst& type(const std::string& digits) {
    for (const char c : digits) tap(XK_0 + (c - '0'));
    return *this;
  }
  void send() { XFlush(display_); }

 private:
  void down(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, key == last_up_ ? 25 : 0);
  }
  void up(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
    last_up_ = key;
  }
  Display* display_;
  KeySym last_up_ = NoSymbol;
};

// A quick typist, from the keyboard alone: Tab to the port field, select
// it, type a new port with a few slips corrected by Backspace, Shift+Tab
// back to "Uygula ve Yeniden Başlat" and Enter, all sent in one burst. The
// server then answers on the new port: every key press was applied, in
// order, by the widget the order of Tabs reached.
TEST(WindowSmoke, EveryKeyOfAQuickBurstIsApplied) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  constexpr int kNewPort = 2199;
  if (!port_is_free(kPort) || !port_is_free(kNewPort)) GTEST_SKIP() << "port 2121 or 2199 is in use";
  ProgramScreen screen;
  ASSERT_FALSE(screen.x.name.empty()) << "Xvfb did not start: " << screen.xvfb_log();
  const pid_t pid = screen.start_program();
  ASSERT_GT(pid, 0);
  Display* display = XOpenDisplay(screen.x.name.c_str());
  ASSERT_NE(display, nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    GTEST_SKIP() << "the X server has no XTEST";
  }
  const Window window = wait_for_window(display, pid);
  ASSERT_NE(window, 0u) << "no window titled " << kTitle << ": " << read_file(screen.log);
  ASSERT_TRUE(greeting(kPort, 20s).has_value()) << "no answer on port " << kPort << ": " << read_file(screen.log);
  // The start-up lines are in; the window has the keyboard.
  std::this_thread::sleep_for(1s);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(300ms);

  // The header's three buttons, the address selector, the address field,
  // then the port field; back to the first button is five.
  KeyBurst(display)
      .tap(XK_Tab, 6)
      .chord(XK_Control_L, XK_a)
      .type("21999999")
      .tap(XK_BackSpace, 4)
      .chord(XK_Shift_L, XK_Tab)
      .chord(XK_Shift_L, XK_Tab)
      .chord(XK_Shift_L, XK_Tab)
      .chord(XK_Shift_L, XK_Tab)
      .chord(XK_Shift_L, XK_Tab)
      .tap(XK_Return)
      .send();
  const auto line = greeting(kNewPort, 30s);
  if (!line) save_screenshot(display, "/tmp/wt-window-burst.png");
  XCloseDisplay(display);
  ASSERT_TRUE(line.has_value()) << "the server never answered on the port typed: " << read_file(screen.log);
  EXPECT_EQ(*line, "220 Lumvar FTP Server v0.1.0 hazır");
  EXPECT_TRUE(screen.ends_cleanly_on_sigterm(30s));
}

// The program under a window manager, which answers its start-up request
// to maximize.
class WindowSmokeWithWindowManager : public ::testing::Test {
 protected:
  void start(int width, int height) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!on_path("openbox")) GTEST_SKIP() << "openbox is not installed";
    if (!port_is_free(kPort)) GTEST_SKIP() << "port " << kPort << " is in use by another program";
    x_.emplace(home_.path / "xvfb.log", width, height);
    ASSERT_FALSE(x_->name.empty()) << "Xvfb did not start: " << read_file(home_.path / "xvfb.log");
    const auto env = child_env(home_.path, x_->name);
    wm_.emplace(env, home_.path / "openbox.log");
    ASSERT_GT(wm_->pid, 0);
    display_ = XOpenDisplay(x_->name.c_str());
    ASSERT_NE(display_, nullptr);
    // The manager is up, as on a desktop, before the program starts.
    ASSERT_TRUE(within(60s, [&] { return manager_can_maximize(display_); }))
        << "the window manager never announced its EWMH support: " << read_file(home_.path / "openbox.log");
    pid_ = spawn({LUMVAR_SERVER_EXE}, env, home_.path / "program.log");
    ASSERT_GT(pid_, 0);
    window_ = wait_for_window(display_, pid_);
    ASSERT_NE(window_, 0u) << "no window titled " << kTitle << ": " << program_log();
  }

  void TearDown() override {
    stop_child(pid_);
    if (display_) XCloseDisplay(display_);
  }

  std::string program_log() { return read_file(home_.path / "program.log"); }

  // Polls `done` every 50 ms for at most `limit`.
  template <class Pred>
  bool within(std::chrono::milliseconds limit, Pred done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Waits (bounded, a minute) for a whole second in which the program drew
  // no frame: its start-up frames are over.
  bool wait_idle() {
    FrameCounter counter(x_->name, window_);
    if (!counter.recording()) return false;
    for (int i = 0; i < 60; ++i) {
      if (counter.frames_during(1s) == 0) return true;
    }
    return false;
  }

  TempDir home_;
  std::optional<VirtualDisplay> x_;
  std::optional<WindowManager> wm_;
  Display* display_ = nullptr;
  pid_t pid_ = -1;
  Window window_ = 0;
};

TEST_F(WindowSmokeWithWindowManager, ARestoredWindowStaysRestored) {
  ASSERT_NO_FATAL_FAILURE(start(kWidth, kHeight));
  ASSERT_TRUE(within(20s, [&] { return is_maximized(display_, window_); })) << "never maximized at start";
  std::this_thread::sleep_for(500ms);  // a few start-up frames see it maximized
  request_restore(display_, window_);
  ASSERT_TRUE(within(5s, [&] { return !is_maximized(display_, window_); })) << "the restore was not applied";
  // An idle window sleeps up to 200 ms between looks; 2 s is ten of them.
  const bool stayed = !within(2s, [&] { return is_maximized(display_, window_); });
  EXPECT_TRUE(stayed) << "the window maximized itself again after the restore";
}

// A minimized window draws nothing, whatever the server reports meanwhile;
// restored, it shows the page as it is then.
TEST_F(WindowSmokeWithWindowManager, AMinimizedWindowDrawsNothing) {
  ASSERT_NO_FATAL_FAILURE(start(kWidth, kHeight));
  ASSERT_TRUE(within(20s, [&] { return is_maximized(display_, window_); })) << "never maximized at start";
  FrameCounter counter(x_->name, window_);
  ASSERT_TRUE(counter.recording()) << "the X server records no requests";
  XIconifyWindow(display_, window_, DefaultScreen(display_));
  XFlush(display_);
  ASSERT_TRUE(within(5s, [&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state != IsViewable;
  })) << "the window manager did not minimize the window";

  // A frame on its way as the manager took the window away may still come.
  ASSERT_TRUE(wait_idle()) << "a minimized window kept drawing";

  const long before = counter.frames();
  // Activity lines arrive while nobody can see them.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(connect_and_quit(kPort));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(counter.frames() - before, 0) << "frames drawn while minimized";

  XMapWindow(display_, window_);  // a restore, as a task bar asks for it
  XFlush(display_);
  long drawn = 0;
  for (int i = 0; i < 200 && drawn == 0; ++i) drawn = counter.frames_during(50ms);
  EXPECT_GT(drawn, 0) << "no frame after the window was restored";
}

// The page fits a tall screen: once start-up is over, what is on screen is
// what the next frame draws, with no leftover scroll bar from an earlier
// size. Input (a pointer move over empty page) draws a fresh frame to
// compare with.
TEST_F(WindowSmokeWithWindowManager, StartUpEndsOnAFinishedPicture) {
  ASSERT_NO_FATAL_FAILURE(start(1380, 1600));
  ASSERT_TRUE(within(20s, [&] { return is_maximized(display_, window_); })) << "never maximized at start";
  ASSERT_TRUE(wait_idle()) << "the window kept working for a minute after start";
  const std::vector<char> still = capture(display_);
  ASSERT_FALSE(still.empty());
  XWarpPointer(display_, 0, window_, 0, 0, 0, 0, 3, 600);  // the page's left margin
  XFlush(display_);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(capture(display_) == still) << "input changed the picture of an idle window";
}

}  // namespace
