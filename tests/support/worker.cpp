/*
 * Starts the server worker on its own thread and lets the test follow it through a UI channel and
 * end it through a stop signal. The constructor keeps the receiving end of the channel and the
 * sending end of the signal, and moves the opposite ends into the thread. The waiting methods poll
 * events(), which collects what has arrived, or the ended flag, which the thread sets as its last
 * step.
 */
#include "support/worker.hpp"

#include <atomic>
#include <thread>

#include "net/bind_choices.hpp"
#include "server/lifecycle.hpp"
#include "server/stop_signal.hpp"
#include "support/program_engine.hpp"

namespace lumvar::test {

// Held by the Worker and by its thread through a shared_ptr. Of these members the thread touches
// just ended, hence the atomic; the others belong to the test's side and have no lock.
struct Worker::State {
  UiEventReceiver receiver;
  std::vector<UiEvent> seen;
  std::optional<StopSender> stop;
  std::thread thread;
  std::atomic<bool> ended{false};
};

namespace {

// The program's settings for `config`; when they do not validate, ones the
// worker refuses at once, so the failure shows as its event.
ServerSettings settings_for(const WorkerConfig& config) {
  // Port "0" asks the system for a free port, which the test learns from the Serving event.
  auto settings = validate_settings("127.0.0.1", "0", config.root.string(), {UserRecord{kUser, kPassword, kUser, true}});
  return settings ? std::move(*settings) : ServerSettings{};
}

ftp::EngineTuning tuning_for(const WorkerConfig& config) {
  ftp::EngineTuning tuning;
  tuning.passive_first = config.passive_first;
  tuning.passive_last = config.passive_last;
  return tuning;
}

}  // namespace

Worker::Worker(const WorkerConfig& config) : Worker(settings_for(config), tuning_for(config)) {}

Worker::Worker(ServerSettings settings, ftp::EngineTuning tuning) : state_(std::make_shared<State>()) {
  auto [tx, rx] = make_ui_channel();
  state_->receiver = std::move(rx);
  auto [stop_tx, stop_rx] = make_stop_signal();
  state_->stop.emplace(std::move(stop_tx));
  StartPlan plan{std::move(settings), tuning, nullptr, detect_lan_ip()};
  state_->thread = std::thread([state = state_, plan = std::move(plan), tx = std::move(tx),
                                rx = std::move(stop_rx)]() mutable {
    run_server_worker(std::move(plan), std::move(tx), std::move(rx));
    // Set after the worker function has returned, so a join that follows has next to nothing left
    // to wait for.
    state->ended = true;
  });
}

Worker::~Worker() {
  // The stop signal goes out before the join, which has no time limit. A thread still joinable
  // here must be joined, since destroying a joinable std::thread terminates the program.
  stop(30s);
  if (state_->thread.joinable()) state_->thread.join();
}

// The channel gives out an event once, so events are kept in seen and a copy of the full list is
// returned. wait_serving(), saw() and wait_for() can thus find the same event again.
std::vector<UiEvent> Worker::events() {
  while (auto e = state_->receiver.try_receive()) state_->seen.push_back(std::move(*e));
  return state_->seen;
}

// Compares the whole text, not a part of it, and looks just at Log, Serving and Failed events.
bool Worker::saw(const std::string& text) {
  for (const auto& e : events()) {
    const auto* log = std::get_if<ui_event::Log>(&e.what);
    const auto* serving = std::get_if<ui_event::Serving>(&e.what);
    const auto* failed = std::get_if<ui_event::Failed>(&e.what);
    if ((log && log->text == text) || (serving && serving->text == text) || (failed && failed->text == text)) {
      return true;
    }
  }
  return false;
}

std::uint16_t Worker::wait_serving(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& e : events()) {
      // The list is in order of arrival, so whichever comes first, Failed or Serving, decides the
      // result.
      if (std::holds_alternative<ui_event::Failed>(e.what)) return 0;
      if (const auto* serving = std::get_if<ui_event::Serving>(&e.what)) return serving->port;
    }
    // Also gives up once the thread has ended, instead of waiting out the full timeout.
    if (std::chrono::steady_clock::now() >= deadline || state_->ended) return 0;
    std::this_thread::sleep_for(2ms);
  }
}

std::optional<std::chrono::milliseconds> Worker::stop(std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  if (state_->stop) state_->stop->send();
  while (!state_->ended && std::chrono::steady_clock::now() - start < timeout) std::this_thread::sleep_for(1ms);
  // Joining before the flag is set could block past the timeout, so the thread is left for the
  // destructor. The time returned includes the join.
  if (!state_->ended) return std::nullopt;
  if (state_->thread.joinable()) state_->thread.join();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace lumvar::test
