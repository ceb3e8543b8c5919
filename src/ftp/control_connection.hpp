#pragma once
// The task of one control connection, from the greeting to the close.

#include <memory>

#include <asio/awaitable.hpp>

#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// `s->control` is the accepted connection; runs on `s->strand`.
asio::awaitable<void> run_session(std::shared_ptr<SessionShared> s);

}  // namespace lumvar::ftp
