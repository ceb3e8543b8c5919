#pragma once
// Runs a blocking call on the blocking pool and resumes the calling
// coroutine on its own executor (the session's strand).

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace lumvar::ftp {

namespace detail {

template <class R, class F>
asio::awaitable<R> run_job(asio::thread_pool& pool, std::shared_ptr<F> job) {
  auto home = co_await asio::this_coro::executor;
  // Hop to a pool thread and back. (While away, the session's pending
  // socket operations keep the I/O threads running.)
  co_await asio::post(asio::bind_executor(pool.get_executor(), asio::use_awaitable));
  std::optional<R> result;
  std::exception_ptr fault;
  try {
    result.emplace((*job)());  // on a pool thread
  } catch (...) {
    fault = std::current_exception();  // thrown on back home, never on a pool thread
  }
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
  if (fault) std::rethrow_exception(fault);
  co_return std::move(*result);
}

}  // namespace detail

// `f` runs on a pool thread while the session's strand goes on with other
// handlers, so it must touch nothing they use. An exception from `f` is
// thrown in the caller, on the caller's own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, const F& f) {
  return detail::run_job<std::invoke_result_t<F&>>(pool, std::make_shared<F>(f));
}

}  // namespace lumvar::ftp
