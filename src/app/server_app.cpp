#include "app/server_app.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include <fmt/core.h>

#include "app/background_jobs.hpp"
#include "net/address_text.hpp"

namespace lumvar {

// The worker of the current start, touched only by jobs on the server
// thread, which run one at a time.
struct WorkerSlot {
  std::optional<ServerWorker> worker;

  // Stops and joins the worker (there may be none: its start failed), then
  // tells the window that the stop it showed is complete.
  void stop(const UiEventSender& events) {
    worker.reset();
    events.send(UiEvent{ui_event::Stopped{}});
  }
};

// Two threads, so that a slow name lookup of a rescan never delays a stop.
// The jobs share the slot, so it outlives an abandoned thread.
struct ServerApp::Background {
  explicit Background(std::chrono::milliseconds close_bound) : server(close_bound) {}
  std::shared_ptr<WorkerSlot> slot = std::make_shared<WorkerSlot>();
  // A scan holds nothing that must end before the program does.
  BackgroundJobs scans{std::chrono::milliseconds(0)};
  BackgroundJobs server;
};

namespace {

// Serving and Failed change the status only when they come from the worker
// the window is running now; a stopped or replaced worker's late events only
// add their lines. Untagged events always apply.
bool changes_status(const ServerApp& app, std::uint64_t generation) {
  return generation == 0 || (app.server && app.server->generation == generation);
}

}  // namespace

// Applies one drained event to the window's state.
struct ApplyEvent {
  ServerApp& app;
  std::uint64_t generation;

  void operator()(const ui_event::Log& e) const { push_activity(app, e.text, e.kind); }
  void operator()(const ui_event::Serving& e) const {
    if (changes_status(app, generation)) {
      app.status = ServerStatus::Running;
      app.status_message = e.text;
    }
    push_activity(app, e.text);
  }
  void operator()(const ui_event::Failed& e) const {
    if (changes_status(app, generation)) {
      app.status = ServerStatus::Error;
      app.status_message = e.text;
    }
    push_error_line(app, e.text);
  }
  void operator()(const ui_event::Stopped&) const {
    if (app.workers_stopping_ > 0) --app.workers_stopping_;
  }
  void operator()(const ui_event::ChoicesFound& e) const {
    app.bind_choices = e.choices;
    if (e.announce) push_activity(app, "Dinleme adresleri yeniden tarandı.");
  }
  void operator()(const ui_event::LanAddress& e) const { app.lan_ip = e.address; }
  // Only wakes the window: the frame samples the board itself.
  void operator()(const ui_event::TransfersChanged&) const {}
};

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

ServerApp::ServerApp(ftp::EngineTuning tuning, WorkerLauncher launch)
    : tuning_(tuning),
      launch_worker_(std::move(launch)),
      background_(std::make_unique<Background>(close_bound(tuning))) {
  auto [tx, rx] = make_ui_channel();
  event_sender = std::move(tx);
  event_receiver = std::move(rx);
  transfer_board = std::make_shared<TransferBoard>(event_sender);
  match_user_cards(*this);
}

ServerApp::~ServerApp() {
  background_->server.post([slot = background_->slot, events = event_sender] { slot->stop(events); });
}

Expected<Ok> ServerApp::start(bool first_start) {
  auto settings = validate_settings(bind_ip, port_text, root_dir, users);
  if (!settings.ok()) return unexpected(std::move(settings).error());

  const bool replaced = forget_server();
  const std::uint64_t generation = ++last_generation_;
  const std::string address = settings->bind_ip;
  const std::uint16_t port = settings->port;
  status = ServerStatus::Starting;
  status_message = fmt::format("Başlatılıyor: {}", host_port_text(address, port));
  push_activity(*this, first_start ? fmt::format("Varsayılan sunucu açılıyor: {}", host_port_text(address, port))
                                   : fmt::format("Sunucu yeniden başlatılıyor: {}", host_port_text(address, port)));
  server = ServerHandle{generation};
  applied = AppliedEdits{bind_ip, port_text, root_dir, users};

  // The example line goes out before the old worker is told to stop, so it
  // comes before that worker's closing line; the new worker starts only
  // once the old one has let go of its port.
  StartPlan plan{std::move(*settings), tuning_, transfer_board, {}};
  background_->server.post([slot = background_->slot, launch = launch_worker_, plan = std::move(plan),
                            untagged = event_sender, events = event_sender.tagged(generation), address, port,
                            replaced]() mutable {
    // Detected here, once per start, off the window thread; the engine's
    // lines use the same address.
    plan.lan_ip = detect_lan_ip();
    events.send(UiEvent{ui_event::LanAddress{plan.lan_ip}});
    events.send(UiEvent::log(
        fmt::format("Örnek bağlantı: {}", access_url(display_host(address, plan.lan_ip), port))));
    if (replaced) slot->stop(untagged);
    auto worker = launch(std::move(plan), events);
    if (!worker) {
      events.send(UiEvent::failed(worker.error().display_text()));
      return;
    }
    slot->worker.emplace(std::move(*worker));
  });
  return Ok{};
}

void ServerApp::apply() {
  if (auto started = start(false); !started) show_failure(*this, started.error().display_text());
}

void ServerApp::stop() {
  if (forget_server()) {
    background_->server.post([slot = background_->slot, events = event_sender] { slot->stop(events); });
  }
}

bool ServerApp::forget_server() {
  if (!server) return false;
  server.reset();
  applied.reset();
  ++workers_stopping_;
  push_activity(*this, "Sunucu durduruldu.");
  status = ServerStatus::Stopped;
  status_message = "Sunucu durdu";
  return true;
}

void ServerApp::rescan() { post_scan(true); }

void ServerApp::scan_choices() { post_scan(false); }

void ServerApp::post_scan(bool announce) {
  // Runs `hostname` and asks the resolver: never on the window thread.
  background_->scans.post([events = event_sender, announce] {
    events.send(UiEvent{ui_event::LanAddress{detect_lan_ip()}});
    events.send(UiEvent{ui_event::ChoicesFound{discover_bind_choices(), announce}});
  });
}

std::string passive_range_text(const ftp::EngineTuning& tuning) {
  return fmt::format("{}-{}", tuning.passive_first, tuning.passive_last);
}

void push_activity(ServerApp& app, std::string_view text, ActivityKind kind) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[16] = "??:??:??";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  app.activity.push_back({fmt::format("[{}] {}", stamp, text), kind});
  while (app.activity.size() > kMaxActivityLines) {
    app.activity.pop_front();
    ++app.activity_dropped;
  }
}

void show_failure(ServerApp& app, const std::string& text) {
  app.status = ServerStatus::Error;
  app.status_message = text;
  push_error_line(app, text);
}

void push_error_line(ServerApp& app, std::string_view failure) {
  const ui_event::Log line = ui_event::error_line(failure);
  push_activity(app, line.text, line.kind);
}

bool edits_pending(const ServerApp& app) {
  if (!app.server || !app.applied) return false;
  const AppliedEdits& a = *app.applied;
  return a.bind_ip != app.bind_ip || a.port_text != app.port_text || a.root_dir != app.root_dir || a.users != app.users;
}

void add_user(ServerApp& app, UserRecord user) {
  match_user_cards(app);
  app.users.push_back(std::move(user));
  app.user_cards.push_back({++app.last_user_id, false});
}

UserRecord new_user(std::size_t existing) {
  const std::string name = fmt::format("user{}", existing + 1);
  return UserRecord{name, "", name, true};
}

void add_new_user(ServerApp& app) {
  add_user(app, new_user(app.users.size()));
  app.user_to_reveal = app.user_cards.back().id;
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

void add_rate_sample(std::deque<RateSample>& history, RateSample sample) {
  if (history.empty() || sample.at - history.back().at >= kRateSpacing) history.push_back(sample);
  while (history.size() > 1 && sample.at - history[1].at >= kRateWindow) history.pop_front();
  while (history.size() > kMaxRateSamples) history.pop_front();
}

std::optional<double> recent_rate(const std::deque<RateSample>& history, RateSample now) {
  if (history.empty()) return std::nullopt;
  const RateSample& first = history.front();
  const auto span = now.at - first.at;
  if (span < kMinRateSpan) return std::nullopt;
  const std::uint64_t moved = now.bytes > first.bytes ? now.bytes - first.bytes : 0;
  return static_cast<double>(moved) / std::chrono::duration<double>(span).count();
}

void sample_transfers(ServerApp& app, std::chrono::steady_clock::time_point now) {
  std::vector<TransferRow> rows;
  if (app.transfer_board) rows = app.transfer_board->snapshot();
  app.live_transfers.clear();
  // Only running transfers keep their samples: the histories are carried
  // over into a fresh map, and an ended transfer's stays behind.
  std::map<std::uint64_t, std::deque<RateSample>> kept;
  for (TransferRow& row : rows) {
    const RateSample sample{now, row.bytes};
    std::deque<RateSample>& history = kept[row.id];
    if (auto old = app.rate_history_.find(row.id); old != app.rate_history_.end()) history = std::move(old->second);
    add_rate_sample(history, sample);
    const auto elapsed = std::max(now - row.started, std::chrono::steady_clock::duration::zero());
    app.live_transfers.push_back({std::move(row), elapsed, recent_rate(history, sample)});
  }
  app.rate_history_ = std::move(kept);
}

void drain_events(ServerApp& app, const std::function<void()>& request_repaint) {
  while (auto event = app.event_receiver.try_receive()) std::visit(ApplyEvent{app, event->generation}, event->what);
  if (request_repaint) request_repaint();
}

}  // namespace lumvar
