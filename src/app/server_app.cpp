#include "app/server_app.hpp"

#include <ctime>

#include <fmt/core.h>

#include "server/lifecycle.hpp"

namespace lumvar {
namespace {

// Serving and Failed change the status only when they come from the worker
// the window is running now; a stopped or replaced worker's late events only
// add their lines. Untagged events always apply.
bool changes_status(const ServerApp& app, const UiEvent& event) {
  return event.generation == 0 || (app.server && app.server->generation == event.generation);
}

}  // namespace

const char* status_label(ServerStatus status) {
  switch (status) {
    case ServerStatus::Starting:
      return "Başlatılıyor";
    case ServerStatus::Running:
      return "Çalışıyor";
    case ServerStatus::Stopped:
      return "Durdu";
    case ServerStatus::Error:
      return "Hata";
  }
  return "";
}

ServerApp::ServerApp() {
  auto [tx, rx] = make_ui_channel();
  event_sender = std::move(tx);
  event_receiver = std::move(rx);
}

ServerApp::~ServerApp() { stop_server(*this); }

void push_activity(ServerApp& app, std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[16] = "??:??:??";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  app.activity.push_back(fmt::format("[{}] {}", stamp, text));
  while (app.activity.size() > kMaxActivityLines) app.activity.pop_front();
}

void drain_events(ServerApp& app, const std::function<void()>& request_repaint) {
  while (auto event = app.event_receiver.try_receive()) {
    switch (event->kind) {
      case UiEvent::Kind::Log:
        push_activity(app, event->text);
        break;
      case UiEvent::Kind::Serving:
        if (changes_status(app, *event)) {
          app.status = ServerStatus::Running;
          app.status_message = event->text;
        }
        push_activity(app, event->text);
        break;
      case UiEvent::Kind::Failed:
        if (changes_status(app, *event)) {
          app.status = ServerStatus::Error;
          app.status_message = event->text;
        }
        push_activity(app, fmt::format("HATA: {}", event->text));
        break;
    }
  }
  if (request_repaint) request_repaint();
}

}  // namespace lumvar
