#pragma once
// The one application object: everything the window shows and edits, and the
// handle of the running server worker. Touched only by the window thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hooks/ui_event.hpp"
#include "net/bind_choices.hpp"
#include "server/stop_signal.hpp"
#include "settings/settings.hpp"

namespace lumvar {

enum class ServerStatus { Starting, Running, Stopped, Error };

// "Başlatılıyor", "Çalışıyor", "Durdu", "Hata".
const char* status_label(ServerStatus status);

// A worker started by the window and not yet stopped by it.
struct ServerHandle {
  std::thread worker;
  StopSender stop;
  // Tags the worker's events; only events of the current handle's
  // generation change the status shown.
  std::uint64_t generation = 0;
  std::string name;  // "lumvar-ftp-{address}-{port}"; the system may keep a shorter one
};

// One activity line, "[HH:MM:SS] text".
using ActivityEntry = std::string;

inline constexpr std::size_t kMaxActivityLines = 500;

struct ServerApp {
  ServerApp();
  ~ServerApp();  // stops and joins the worker before anything else goes
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  UiEventSender event_sender;
  ServerStatus status = ServerStatus::Stopped;
  std::string status_message = "Hazır";
  UiEventReceiver event_receiver;
  std::deque<ActivityEntry> activity;
  std::string bind_ip = kDefaultBindIp;
  std::string port_text = std::to_string(kDefaultPort);
  std::string root_dir = default_root_dir();
  std::vector<UserRecord> users = default_users();
  std::vector<BindChoice> bind_choices;
  std::optional<ServerHandle> server;
  std::uint8_t maximize_requests = 0;
  std::uint64_t last_generation = 0;  // of the most recent start; each start takes the next
};

// Appends "[%H:%M:%S] text" with the local time now; keeps at most 500 lines.
void push_activity(ServerApp& app, std::string_view text);

// Applies every queued event in order, then asks for a repaint within 200 ms
// through `request_repaint` (may be empty).
void drain_events(ServerApp& app, const std::function<void()>& request_repaint);

}  // namespace lumvar
