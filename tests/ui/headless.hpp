#pragma once
// A window without a display: an ImGui context with the real fonts and
// theme and no renderer, driven frame by frame like the shell does (the
// events drained, then the page drawn), with an item log to find and click
// real widgets.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <functional>

#include "app/server_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/item_log.hpp"
#include "ui/layout.hpp"
#include "ui/theme.hpp"

namespace lumvar::testing {

class HeadlessWindow {
 public:
  HeadlessWindow(float width, float height) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.UserData = &log_;
    imgui_compat::prepare_keys(io);
    load_fonts(io, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    theme::apply_theme(ImGui::GetStyle());
    logic = [this](ServerApp& app) {
      drain_events(app, [this] { ++repaint_calls; });
      sample_transfers(app, std::chrono::steady_clock::now());
    };
    env_.open_url = [this](const std::string& url) { opened_urls.push_back(url); };
  }
  ~HeadlessWindow() { ImGui::DestroyContext(context_); }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  void resize(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

  // One whole frame: logic, then drawing.
  // Returns whether the layout is still moving.
  bool frame(ServerApp& app) {
    log_.items.clear();
    ImGui::NewFrame();
    logic(app);
    const bool moving = ui::draw_page(app, env_);
    ImGui::Render();
    return moving;
  }

  void frames(ServerApp& app, int n) {
    for (int i = 0; i < n; ++i) frame(app);
  }

  bool has(const std::string& key) const { return log_.items.count(key) != 0; }

  std::vector<std::string> item_keys() const {
    std::vector<std::string> all;
    for (const auto& [key, rect] : log_.items) all.push_back(key);
    return all;
  }

  std::string keys() const {
    std::string all;
    for (const auto& [key, rect] : log_.items) all += key + " ";
    return all;
  }

  ImRect rect(const std::string& key) const {
    auto it = log_.items.find(key);
    EXPECT_NE(it, log_.items.end()) << "no item " << key;
    return it == log_.items.end() ? ImRect() : it->second;
  }

  // Moves the mouse onto the item, presses and releases it; the widget
  // reports the click in the last of these frames.
  void click(ServerApp& app, const std::string& key) {
    const ImVec2 at = rect(key).GetCenter();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(app);
    imgui_compat::set_mouse_button(io, 0, true);
    frame(app);
    imgui_compat::set_mouse_button(io, 0, false);
    frame(app);
  }

  void scroll_wheel(ServerApp& app, const std::string& key, float steps) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = rect(key).GetCenter();
    frame(app);
    io.MouseWheel = steps;
    frame(app);
    io.MouseWheel = 0.0f;
  }

  // Scrolls the area `area` with the wheel (at most 40 steps) until the
  // item `key` inside it is wholly in view.
  bool scroll_into_view(ServerApp& app, const std::string& area, const std::string& key) {
    for (int i = 0; i < 40; ++i) {
      const ImRect view = rect(area);
      const ImRect item = rect(key);
      if (item.Min.y >= view.Min.y && item.Max.y <= view.Max.y) return true;
      scroll_wheel(app, area, item.Min.y < view.Min.y ? 1.0f : -1.0f);
      frame(app);
    }
    return false;
  }

  void move_mouse_away() { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }

  // Presses and releases `key` (with Shift held when `shift`), a frame each.
  void press(ServerApp& app, ImGuiKey key, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    if (shift) imgui_compat::set_shift(io, true);
    imgui_compat::set_key(io, key, true);
    frame(app);
    imgui_compat::set_key(io, key, false);
    if (shift) imgui_compat::set_shift(io, false);
    frame(app);
  }

  // The item whose rectangle the keyboard's focus has, "" for none.
  std::string focused() const {
    const auto at = log_.items.find("focused");
    if (at == log_.items.end()) return "";
    for (const auto& [key, rect] : log_.items) {
      if (key != "focused" && rect.Min.x == at->second.Min.x && rect.Min.y == at->second.Min.y &&
          rect.Max.x == at->second.Max.x && rect.Max.y == at->second.Max.y) {
        return key;
      }
    }
    return "?";
  }

  // The frame's logic step before the drawing; the shell's tests put its own.
  std::function<void(ServerApp&)> logic;
  int repaint_calls = 0;
  std::vector<std::string> opened_urls;

 private:
  ImGuiContext* context_ = nullptr;
  ui::ItemLog log_;
  ui::PageEnv env_;
};

// A folder under the system's temporary folder, removed afterwards.
struct TempFolder {
  test::TempDir dir{"lumvar-ui"};
  const std::filesystem::path& path = dir.path();
};

// Settings that a test server may start with: loopback, a port the system
// picks, a root in a temporary folder, one user with a password.
inline void use_test_settings(ServerApp& app, const std::filesystem::path& root) {
  app.bind_ip = "127.0.0.1";
  app.port_text = "0";
  app.root_dir = root.string();
  app.users = {UserRecord{"ayse", "Parola1!", "ayse", true}};
}

// Runs frames until `done` holds, at most `limit` frames 10 ms apart.
template <class Pred>
bool frames_until(HeadlessWindow& window, ServerApp& app, Pred done, int limit = 500) {
  for (int i = 0; i < limit; ++i) {
    window.frame(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace lumvar::testing
