/*
 * Links the window shell's callbacks to the application's frame steps and to the maximizing rule.
 */
#include "shell/frame.hpp"

#include <chrono>

namespace lumvar {

void maximize_at_start(MaximizeProgress& progress, const FrameHost& host) {
  if (progress.done) return;
  // Without this callback the window counts as neither maximized nor minimized, so requests
  // continue up to their limit.
  const WindowState window = host.window_state ? host.window_state() : WindowState{};
  const MaximizeStep step = step_maximize(progress, window);
  if (step.request && host.request_maximize) host.request_maximize();
  progress = step.next;
}

void run_frame_logic(ServerApp& app, const FrameHost& host) {
  drain_events(app, host.request_repaint);
  sample_transfers(app, std::chrono::steady_clock::now());
}

bool draw_frame(ServerApp& app, const ui::PageEnv& env) { return ui::draw_page(app, env); }

}  // namespace lumvar
