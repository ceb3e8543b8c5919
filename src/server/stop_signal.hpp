#pragma once
// A one-shot stop signal between the window thread and a server worker. The
// signal fires when the sender sends, or when the sender is dropped, so a
// worker never outlives a window that forgot it.

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/asio_tokens.hpp"

namespace lumvar {

namespace detail {
// Two values in the signature: Asio 1.22 cannot tell the channel traits
// apart for a signature of the error code alone.
using StopChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// The channels of the waits in progress are signalled under the mutex, and
// a wait takes its channel off the list under the same mutex before the
// channel goes. So the firing thread never touches a channel (or the
// io_context it belongs to) that a worker has already torn down. The mutex
// is recursive for a signal fired on a thread that runs a wait: should the
// executor resume that wait inside `try_send`, it takes itself off the
// list (emptied by then) without deadlocking.
struct StopState {
  std::recursive_mutex mutex;
  bool fired = false;
  std::vector<StopChannel*> waiting;

  void fire() {
    std::lock_guard lock(mutex);
    if (fired) return;
    fired = true;
    // Never blocks: each channel has room for the one message.
    for (StopChannel* channel : std::exchange(waiting, {})) channel->try_send(asio::error_code{}, true);
  }

  // False when the signal has fired already.
  bool add(StopChannel* channel) {
    std::lock_guard lock(mutex);
    if (fired) return false;
    waiting.push_back(channel);
    return true;
  }

  void remove(StopChannel* channel) {
    std::lock_guard lock(mutex);
    std::erase(waiting, channel);
  }
};
}  // namespace detail

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      send();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~StopSender() { send(); }

  void send() {
    if (auto s = std::exchange(state_, nullptr)) s->fire();
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
 public:
  StopReceiver() = default;
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}

  bool stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
  }

  // Completes once the signal has fired (at once if it already has).
  asio::awaitable<void> wait() const {
    // A thread-safe channel with room for one message: the firing thread
    // never waits, and a message sent before the receive starts is kept.
    // It lives in this frame, so it goes with the frame, also when the
    // io_context is torn down with the wait still pending.
    detail::StopChannel channel(co_await asio::this_coro::executor, 1);
    if (!state_->add(&channel)) co_return;
    struct Registration {
      std::shared_ptr<detail::StopState> state;
      detail::StopChannel* channel;
      ~Registration() { state->remove(channel); }
    } registration{state_, &channel};
    co_await channel.async_receive(kToken);
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

inline std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace lumvar
