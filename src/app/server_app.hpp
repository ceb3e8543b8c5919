#pragma once
// The one application object: everything the window shows and edits, and the
// operations on the server (start, apply, stop, rescan). Touched only by the
// window thread; everything that may wait runs on background threads and
// reports back through the event channel.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "ftp/engine_tuning.hpp"
#include "hooks/transfer_board.hpp"
#include "hooks/ui_event.hpp"
#include "net/bind_choices.hpp"
#include "server/lifecycle.hpp"
#include "server/worker.hpp"
#include "settings/settings.hpp"

namespace lumvar {

enum class ServerStatus { Starting, Running, Stopped, Error };

// "Başlatılıyor", "Çalışıyor", "Durdu", "Hata".
const char* status_label(ServerStatus status);

// A server started by the window and not yet stopped by it. Its worker lives
// on the app's background thread.
struct ServerHandle {
  // Tags the worker's events; only events of the current handle's
  // generation change the status shown.
  std::uint64_t generation = 0;
};

// Starts the worker of one server start on the calling thread (a
// background thread); tests give one of their own.
using WorkerLauncher = std::function<Expected<ServerWorker>(StartPlan, UiEventSender)>;

// What the window keeps for one user record beyond the record itself.
struct UserCardState {
  // Given when the record is added and never reused: the card's widgets are
  // keyed by it, so their state stays with the user through deletions of
  // other users and layout changes, and goes with the user.
  std::uint64_t id = 0;
  bool password_shown = false;  // "Göster" pressed, until "Gizle"
};

// One activity line, "[HH:MM:SS] text", and what it reports.
struct ActivityEntry {
  std::string text;
  ActivityKind kind = ActivityKind::Info;
  bool operator==(const ActivityEntry&) const = default;
};

inline constexpr std::size_t kMaxActivityLines = 500;

// A running transfer's byte count at one moment.
struct RateSample {
  std::chrono::steady_clock::time_point at;
  std::uint64_t bytes = 0;
  bool operator==(const RateSample&) const = default;
};

// The rate is taken over about the last three seconds of samples, from
// samples kept at least 200 ms apart (the frames of a moving mouse come
// much closer), and only once they span half a second.
inline constexpr std::chrono::milliseconds kRateWindow{3000};
inline constexpr std::chrono::milliseconds kRateSpacing{200};
inline constexpr std::chrono::milliseconds kMinRateSpan{500};
inline constexpr std::size_t kMaxRateSamples = 20;

// Keeps `sample` unless it comes within kRateSpacing of the last one kept,
// then lets go of what is older than needed: the oldest sample kept is the
// newest one at least kRateWindow old. At most kMaxRateSamples.
void add_rate_sample(std::deque<RateSample>& history, RateSample sample);
// Bytes per second from the oldest sample kept to `now`; nothing while they
// span less than kMinRateSpan.
std::optional<double> recent_rate(const std::deque<RateSample>& history, RateSample now);

// One running transfer as the window shows it.
struct LiveTransfer {
  TransferRow row;
  std::chrono::steady_clock::duration elapsed{};
  std::optional<double> rate;  // bytes per second lately
  bool operator==(const LiveTransfer&) const = default;
};

// The window's settings and users as a server was started with them.
struct AppliedEdits {
  std::string bind_ip;
  std::string port_text;
  std::string root_dir;
  std::vector<UserRecord> users;
  bool operator==(const AppliedEdits&) const = default;
};

struct ApplyEvent;

struct ServerApp {
  // Servers started by this app run the engine with `tuning`, each on a
  // worker that `launch` starts.
  explicit ServerApp(ftp::EngineTuning tuning = {}, WorkerLauncher launch = start_server_worker);
  // Stops the worker; waits for it at most `close_bound(tuning)`.
  ~ServerApp();
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  // Validates the window's texts and starts a server with them: the status
  // becomes "Başlatılıyor" at once, a running server is stopped, and the new
  // worker starts once the old one has ended. A validation failure is
  // returned and changes nothing.
  Expected<Ok> start(bool first_start);
  // `start` for the window's buttons; shows a failure in the window.
  void apply();
  // Tells the running worker to stop and shows it stopped; the worker is
  // joined off the window thread (ui_event::Stopped follows).
  void stop();
  // Scans the listen-address choices again; they arrive as
  // ui_event::ChoicesFound, with the line "Dinleme adresleri yeniden tarandı."
  void rescan();
  // The same without the line (the scan at creation).
  void scan_choices();

  // The engine's numbers of every server this app starts.
  const ftp::EngineTuning& tuning() const { return tuning_; }
  // Workers told to stop that have not yet ended.
  std::size_t workers_stopping() const { return workers_stopping_; }
  // The recent samples of each running transfer, by TransferRow::id.
  const std::map<std::uint64_t, std::deque<RateSample>>& rate_history() const { return rate_history_; }

  UiEventSender event_sender;
  ServerStatus status = ServerStatus::Stopped;
  std::string status_message = "Hazır";
  UiEventReceiver event_receiver;
  std::deque<ActivityEntry> activity;
  // Lines dropped from the front so far: the line at index i is the
  // (activity_dropped + i)-th ever added, which lets the list keep a
  // reader's place when the oldest lines go.
  std::uint64_t activity_dropped = 0;
  std::string bind_ip = kDefaultBindIp;
  std::string port_text = std::to_string(kDefaultPort);
  std::string root_dir = default_root_dir();
  std::vector<UserRecord> users = default_users();
  std::vector<UserCardState> user_cards;  // one per entry of `users`, in the same order
  std::uint64_t last_user_id = 0;         // of the most recently added record
  // The card the window brings into view and puts the keyboard in (a user
  // just added), by its card id; 0 for none. Scrolling it into view may take
  // a frame or two while the list learns its new height; at most this many.
  std::uint64_t user_to_reveal = 0;
  int user_reveal_frames = 0;
  std::vector<BindChoice> bind_choices;
  // This machine's LAN address as last detected (empty before the first
  // start or scan): the example host shown for "0.0.0.0".
  std::string lan_ip;
  std::optional<ServerHandle> server;
  // What the server of `server` was started with.
  std::optional<AppliedEdits> applied;
  // The running file transfers of every server this app starts (its
  // launcher hands the board to the engine); sampled by each frame into
  // `live_transfers`, with a few recent samples per transfer for its rate.
  std::shared_ptr<TransferBoard> transfer_board;
  std::vector<LiveTransfer> live_transfers;

 private:
  friend struct ApplyEvent;
  friend void sample_transfers(ServerApp& app, std::chrono::steady_clock::time_point now);

  ftp::EngineTuning tuning_;
  WorkerLauncher launch_worker_;
  std::size_t workers_stopping_ = 0;
  std::uint64_t last_generation_ = 0;  // of the most recent start; each start takes the next
  std::map<std::uint64_t, std::deque<RateSample>> rate_history_;  // running transfers only
  // The window's side of a stop: the handle goes, the line and status show it.
  // Returns whether there was a server.
  bool forget_server();
  void post_scan(bool announce);

  struct Background;
  std::unique_ptr<Background> background_;
};

// "first-last" of the passive port range, as the window states it.
std::string passive_range_text(const ftp::EngineTuning& tuning);

// How long closing the app waits for its worker to end: the worker's own
// stop bound, and a second more for a loaded machine. A worker still busy
// then is left to end on its own.
constexpr std::chrono::milliseconds close_bound(const ftp::EngineTuning& tuning) {
  return worker_stop_bound(tuning) + std::chrono::milliseconds(1'000);
}

// Appends "[%H:%M:%S] text" with the local time now; keeps at most 500 lines.
void push_activity(ServerApp& app, std::string_view text, ActivityKind kind = ActivityKind::Info);
// Appends the error line "HATA: {failure}".
void push_error_line(ServerApp& app, std::string_view failure);
// Shows a failure: status `Error` with its text, and its error line.
void show_failure(ServerApp& app, const std::string& text);

// Whether a server runs and the window's settings or users are not those it
// was started with: edits that take effect only at the next apply.
bool edits_pending(const ServerApp& app);

// Appends a user record with card state of its own.
void add_user(ServerApp& app, UserRecord user);
// The record "+ Kullanıcı Ekle" appends when `existing` users are listed:
// user{n} with n = existing + 1, access folder the same, empty password.
UserRecord new_user(std::size_t existing);
// Appends that record and marks its card as the one to bring into view.
void add_new_user(ServerApp& app);
// Removes the record at `index` and its card state; later ones move up.
void remove_user(ServerApp& app, std::size_t index);
// Gives `user_cards` one entry per record again after `users` was replaced
// as a whole: entries of the records kept in place stay, the others are new.
void match_user_cards(ServerApp& app);

// Applies every queued event in order, then asks for a repaint within 200 ms
// through `request_repaint` (may be empty).
void drain_events(ServerApp& app, const std::function<void()>& request_repaint);

// Takes the running transfers from the board as of `now` into
// `live_transfers`; once per drawn frame.
void sample_transfers(ServerApp& app, std::chrono::steady_clock::time_point now);

}  // namespace lumvar
