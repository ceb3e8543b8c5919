#pragma once
// Carrying out one transfer command on an open data connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// A data-connection error as a storage error (reset or broken pipe is
// ConnectionClosed).
StorageError socket_storage_error(const std::error_code& ec);

// Streams `file` from its current position to `socket`; returns the bytes sent.
asio::awaitable<Result<std::uint64_t, StorageError>> send_file(asio::ip::tcp::socket& socket,
                                                               UniqueFd& file,
                                                               asio::thread_pool& pool);

// Writes everything the client sends until it closes the connection; from
// the first block write that takes longer than `slow_write` on, writes go to
// `pool`.
asio::awaitable<Result<std::uint64_t, StorageError>> receive_file(asio::ip::tcp::socket& socket,
                                                                  UniqueFd& file,
                                                                  asio::thread_pool& pool,
                                                                  std::chrono::nanoseconds slow_write);

// Runs `command` (its path already joined) and gives the notice for its outcome.
asio::awaitable<SessionNotice> run_transfer(const std::shared_ptr<SessionShared>& s,
                                            asio::ip::tcp::socket& socket,
                                            const DataCommand& command);

}  // namespace lumvar::ftp
