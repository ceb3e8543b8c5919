#include "app/frame.hpp"

namespace lumvar {

void run_frame_logic(ServerApp& app, const FrameHost& host) {
  const bool maximized = host.is_maximized && host.is_maximized();
  if (!maximized && app.maximize_requests < kMaxMaximizeRequests) {
    if (host.request_maximize) host.request_maximize();
    ++app.maximize_requests;
  }
  drain_events(app, host.request_repaint);
}

void draw_frame(ServerApp& app, const ui::PageEnv& env) { ui::draw_page(app, env); }

}  // namespace lumvar
