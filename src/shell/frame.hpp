#pragma once
// The per-frame cycle: the logic step (drain the server's events, sample the
// running transfers) and then the drawing of the page; and start-up
// maximizing, which the loop runs on a timer of its own.

#include <functional>

#include "shell/frame_wake.hpp"
#include "app/server_app.hpp"
#include "ui/layout.hpp"

namespace lumvar {

// What the frame logic asks of the window shell.
struct FrameHost {
  std::function<WindowState()> window_state;
  std::function<void()> request_maximize;
  std::function<void()> request_repaint;  // run the next frame within 200 ms
};

// One step of start-up maximizing: looks at the window's state and sends a
// request while one is still wanted. The loop keeps `progress` and calls
// this every kMaximizeRequestInterval until `progress.done`.
void maximize_at_start(MaximizeProgress& progress, const FrameHost& host);

void run_frame_logic(ServerApp& app, const FrameHost& host);

// Returns whether the layout is still moving (see settle_moving_layout).
bool draw_frame(ServerApp& app, const ui::PageEnv& env);

}  // namespace lumvar
