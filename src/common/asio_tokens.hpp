#pragma once
// The completion tokens every coroutine of the program awaits with, under
// whichever names the Asio at hand gives them. Include this header instead
// of Asio's own as_tuple / deferred headers.
//
// Asio 1.24 moved `as_tuple` and `deferred` out of asio::experimental, and
// 1.33 removed the experimental names and their headers; Debian 12 ships
// 1.22, which has only the experimental ones, and Homebrew the newest. The
// header that exists decides.

#include <asio/use_awaitable.hpp>

#if __has_include(<asio/as_tuple.hpp>)
#include <asio/as_tuple.hpp>
#include <asio/deferred.hpp>
#define LUMVAR_ASIO_TOKENS_NAMESPACE asio
#else
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#define LUMVAR_ASIO_TOKENS_NAMESPACE asio::experimental
#endif

namespace lumvar {

// Awaited operations complete with their error code (and result) as a tuple
// instead of throwing: a failed read or a cancelled wait is a value the
// coroutine decides on, and nothing unwinds across the runtime's threads.
inline constexpr auto kToken = LUMVAR_ASIO_TOKENS_NAMESPACE::as_tuple(asio::use_awaitable);

// An operation made but not yet started, for make_parallel_group.
inline constexpr auto kDeferred = LUMVAR_ASIO_TOKENS_NAMESPACE::deferred;

}  // namespace lumvar

#undef LUMVAR_ASIO_TOKENS_NAMESPACE
