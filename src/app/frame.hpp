#pragma once
// The per-frame cycle: the logic step (maximize at start, drain the server's
// events) and then the drawing of the page.

#include <cstdint>
#include <functional>

#include "app/server_app.hpp"
#include "ui/layout.hpp"

namespace lumvar {

// What the frame logic asks of the window shell.
struct FrameHost {
  std::function<bool()> is_maximized;
  std::function<void()> request_maximize;
  std::function<void()> request_repaint;  // run the next frame within 200 ms
};

// Maximize requests stop for good after this many, so a window the user
// restores keeps its size.
inline constexpr std::uint8_t kMaxMaximizeRequests = 120;

// Whether the frame logic sends a maximize request this frame.
bool wants_maximize(const ServerApp& app, bool maximized);

void run_frame_logic(ServerApp& app, const FrameHost& host);

void draw_frame(ServerApp& app, const ui::PageEnv& env);

}  // namespace lumvar
