#pragma once
// A one-shot stop signal between the window thread and a server worker. The
// signal fires when the sender sends, or when the sender is dropped, so a
// worker never outlives a window that forgot it.

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumvar {

namespace detail {
struct StopState {
  std::mutex mutex;
  bool fired = false;
  std::vector<std::function<void()>> waiters;

  void fire() {
    std::vector<std::function<void()>> to_call;
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      to_call.swap(waiters);
    }
    for (auto& f : to_call) f();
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
    // Two values in the signature: Asio 1.22 cannot tell the channel traits
    // apart for a signature of the error code alone.
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    auto executor = co_await asio::this_coro::executor;
    // A thread-safe channel with room for one message: the firing thread
    // never waits, and a message sent before the receive starts is kept.
    auto channel = std::make_shared<Channel>(executor, 1);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->fired) co_return;
      state_->waiters.push_back([channel] { channel->try_send(asio::error_code{}, true); });
    }
    co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

inline std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace lumvar
