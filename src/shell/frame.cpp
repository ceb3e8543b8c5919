#include "shell/frame.hpp"

#include <chrono>

namespace lumvar {

MaximizeProgress maximize_progress(const ServerApp& app) { return {app.maximize_requests, app.maximize_done}; }

void maximize_at_start(ServerApp& app, const FrameHost& host) {
  if (app.maximize_done) return;
  const WindowState window = host.window_state ? host.window_state() : WindowState{};
  const MaximizeStep step = step_maximize(maximize_progress(app), window);
  if (step.request && host.request_maximize) host.request_maximize();
  app.maximize_requests = step.next.requests;
  app.maximize_done = step.next.done;
}

void run_frame_logic(ServerApp& app, const FrameHost& host) {
  drain_events(app, host.request_repaint);
  sample_transfers(app, std::chrono::steady_clock::now());
}

bool draw_frame(ServerApp& app, const ui::PageEnv& env) { return ui::draw_page(app, env); }

}  // namespace lumvar
