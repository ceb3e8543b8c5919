#pragma once
// How the engine starts its coroutines: every one belongs to a session and
// fails alone. An exception that escapes one is logged with its text and
// ends that session only; the server and its other sessions go on.

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/asio_tokens.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// Starts `task` on the session's strand. When it ends by an exception, the
// session's log gets an error naming it and that session ends at once (its
// sockets close); nothing else of the server sees the fault. Every coroutine
// of a session starts here.
void spawn_session_task(const std::shared_ptr<SessionRuntime>& s, asio::awaitable<void> task);

// Whether the coroutine this runs in has been asked to stop.
inline asio::awaitable<bool> stop_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Runs `parts` side by side on the caller's executor until the first of them
// ends; the others are then asked to stop, and this ends once all have
// ended. The first exception among them is thrown on.
template <class... Parts>
asio::awaitable<void> until_first_ends(Parts... parts) {
  auto ex = co_await asio::this_coro::executor;
  auto done = co_await asio::experimental::make_parallel_group(
                  asio::co_spawn(ex, std::move(parts), kDeferred)...)
                  .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const auto& order = std::get<0>(done);
  std::array<std::exception_ptr, sizeof...(Parts)> faults;
  std::apply([&faults](const auto&, const auto&... e) { faults = {e...}; }, done);
  for (std::size_t i : order)
    if (faults[i]) std::rethrow_exception(faults[i]);
}

}  // namespace lumvar::ftp
