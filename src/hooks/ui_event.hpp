#pragma once
// Events from the server side to the window, and the channel that carries them:
// unbounded, many senders, one receiver. Sending never blocks and never fails
// while the receiver lives; a send after that is dropped silently.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumvar {

// What an activity line reports, named where the line is made; the window
// colours the line by it.
enum class ActivityKind { Info, Error, Upload, Download, Connection };

namespace ui_event {

// One activity line.
struct Log {
  std::string text;
  ActivityKind kind = ActivityKind::Info;
  bool operator==(const Log&) const = default;
};

// The line that shows a failure: "HATA: {failure}".
inline Log error_line(std::string_view failure) { return {"HATA: " + std::string(failure), ActivityKind::Error}; }

// The listening socket is bound: `text` is the status line, `port` the port
// really bound (the system's choice when port 0 was asked for).
struct Serving {
  std::string text;
  std::uint16_t port = 0;
  bool operator==(const Serving&) const = default;
};

// The worker could not serve: `text` is the failure as the window shows it.
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};

// A worker told to stop has ended and its thread is joined.
struct Stopped {
  bool operator==(const Stopped&) const = default;
};

// A fresh scan of the listen-address choices (dotted IPv4 texts), and
// whether the window adds its line about the rescan.
struct ChoicesFound {
  std::vector<std::string> choices;
  bool announce = false;
  bool operator==(const ChoicesFound&) const = default;
};

// This machine's LAN address, detected for a start or a rescan: the example
// host of every access address shown for "0.0.0.0".
struct LanAddress {
  std::string address;
  bool operator==(const LanAddress&) const = default;
};

// A file transfer started or ended: the running-transfers list changes.
struct TransfersChanged {
  bool operator==(const TransfersChanged&) const = default;
};

}  // namespace ui_event

struct UiEvent {
  std::variant<ui_event::Log, ui_event::Serving, ui_event::Failed, ui_event::Stopped, ui_event::ChoicesFound,
               ui_event::LanAddress, ui_event::TransfersChanged>
      what;
  // The server start that sent the event (see UiEventSender::tagged); 0 for
  // untagged events. The window changes its status only for the current start.
  std::uint64_t generation = 0;

  static UiEvent log(std::string text, ActivityKind kind = ActivityKind::Info) {
    return {ui_event::Log{std::move(text), kind}};
  }
  static UiEvent serving(std::string text, std::uint16_t port) { return {ui_event::Serving{std::move(text), port}}; }
  static UiEvent failed(std::string text) { return {ui_event::Failed{std::move(text)}}; }
  static UiEvent error_line(std::string_view failure) { return {ui_event::error_line(failure)}; }
  bool operator==(const UiEvent&) const = default;
};

namespace detail {
struct UiChannelState {
  std::mutex mutex;
  std::deque<UiEvent> queue;
  bool receiver_alive = true;
  std::function<void()> wake;  // called outside the lock when a send finds the queue empty
};
}  // namespace detail

class UiEventSender {
 public:
  UiEventSender() = default;
  explicit UiEventSender(std::shared_ptr<detail::UiChannelState> state) : state_(std::move(state)) {}

  // A sender on the same channel that stamps every event with `generation`.
  UiEventSender tagged(std::uint64_t generation) const {
    UiEventSender copy = *this;
    copy.generation_ = generation;
    return copy;
  }
  std::uint64_t generation() const { return generation_; }

  // Returns false when the receiving side is gone (the event is dropped).
  bool send(UiEvent event) const {
    if (!state_) return false;
    if (generation_ != 0) event.generation = generation_;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      // Only the event that finds the queue empty wakes the receiver: it
      // drains until empty, so later events of a burst are taken with it.
      // A busy server then costs one wake-up per drain, not one per event.
      if (state_->queue.empty()) wake = state_->wake;
      state_->queue.push_back(std::move(event));
    }
    if (wake) wake();
    return true;
  }

 private:
  std::shared_ptr<detail::UiChannelState> state_;
  std::uint64_t generation_ = 0;
};

class UiEventReceiver {
 public:
  UiEventReceiver() = default;
  explicit UiEventReceiver(std::shared_ptr<detail::UiChannelState> state) : state_(std::move(state)) {}
  UiEventReceiver(UiEventReceiver&&) noexcept = default;
  UiEventReceiver& operator=(UiEventReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~UiEventReceiver() { close(); }

  // The next queued event, without waiting.
  std::optional<UiEvent> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    UiEvent e = std::move(state_->queue.front());
    state_->queue.pop_front();
    return e;
  }

  // Called on the sender's thread when an event arrives on an empty queue,
  // e.g. to wake the window. After a wake the receiver must take events
  // until `try_receive` finds none, or later events would not wake it.
  void set_wake(std::function<void()> wake) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
    state_->wake = nullptr;
  }
  std::shared_ptr<detail::UiChannelState> state_;
};

inline std::pair<UiEventSender, UiEventReceiver> make_ui_channel() {
  auto state = std::make_shared<detail::UiChannelState>();
  return {UiEventSender(state), UiEventReceiver(state)};
}

}  // namespace lumvar
