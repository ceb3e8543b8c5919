#pragma once
// The per-frame cycle: the logic step (maximize at start, drain the server's
// events, sample the running transfers) and then the drawing of the page.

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

// Start-up maximizing as far as `app` has got.
MaximizeProgress maximize_progress(const ServerApp& app);

void run_frame_logic(ServerApp& app, const FrameHost& host);

// Returns whether the layout is still moving (see settle_moving_layout).
bool draw_frame(ServerApp& app, const ui::PageEnv& env);

}  // namespace lumvar
