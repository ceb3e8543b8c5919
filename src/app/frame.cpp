/*
 * Runs a frame's logic, which asks for maximizing and then drains server events, and hands drawing
 * to the page.
 */
#include "app/frame.hpp"

namespace lumvar {

bool wants_maximize(const ServerApp& app, bool maximized) {
  return !maximized && app.maximize_requests < kMaxMaximizeRequests;
}

void run_frame_logic(ServerApp& app, const FrameHost& host) {
  const bool maximized = host.is_maximized && host.is_maximized();
  if (wants_maximize(app, maximized)) {
    if (host.request_maximize) host.request_maximize();
    // Counts even without a callback, so asking ends after 120 unmaximized frames.
    ++app.maximize_requests;
  }
  drain_events(app, host.request_repaint);
}

void draw_frame(ServerApp& app, const ui::PageEnv& env) { ui::draw_page(app, env); }

}  // namespace lumvar
