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
  match_user_cards(*this);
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

void add_user(ServerApp& app, UserRecord user) {
  match_user_cards(app);
  app.users.push_back(std::move(user));
  app.user_cards.push_back({++app.last_user_id, false});
}

void remove_user(ServerApp& app, std::size_t index) {
  match_user_cards(app);
  if (index >= app.users.size()) return;
  app.users.erase(app.users.begin() + static_cast<std::ptrdiff_t>(index));
  app.user_cards.erase(app.user_cards.begin() + static_cast<std::ptrdiff_t>(index));
}

void match_user_cards(ServerApp& app) {
  if (app.user_cards.size() > app.users.size()) app.user_cards.resize(app.users.size());
  while (app.user_cards.size() < app.users.size()) app.user_cards.push_back({++app.last_user_id, false});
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
