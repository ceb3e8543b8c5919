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

// What the window keeps for one user record beyond the record itself.
struct UserCardState {
  // Given when the record is added and never reused: the card's widgets are
  // keyed by it, so their state stays with the user through deletions of
  // other users and layout changes, and goes with the user.
  std::uint64_t id = 0;
  bool password_shown = false;  // "Göster" pressed, until "Gizle"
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
  std::vector<UserCardState> user_cards;  // one per entry of `users`, in the same order
  std::uint64_t last_user_id = 0;         // of the most recently added record
  std::vector<BindChoice> bind_choices;
  std::optional<ServerHandle> server;
  std::uint8_t maximize_requests = 0;
  // Set once the window has been maximized or the person changed its state:
  // no maximize request is sent after that.
  bool maximize_done = false;
  std::uint64_t last_generation = 0;  // of the most recent start; each start takes the next
};

// Appends "[%H:%M:%S] text" with the local time now; keeps at most 500 lines.
void push_activity(ServerApp& app, std::string_view text);

// Appends a user record with card state of its own.
void add_user(ServerApp& app, UserRecord user);
// Removes the record at `index` and its card state; later ones move up.
void remove_user(ServerApp& app, std::size_t index);
// Gives `user_cards` one entry per record again after `users` was replaced
// as a whole: entries of the records kept in place stay, the others are new.
void match_user_cards(ServerApp& app);

// Applies every queued event in order, then asks for a repaint within 200 ms
// through `request_repaint` (may be empty).
void drain_events(ServerApp& app, const std::function<void()>& request_repaint);

}  // namespace lumvar
