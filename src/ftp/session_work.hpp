#pragma once
// The background work of a command: a storage call on the blocking pool, a
// login check, a STAT listing, a passive set-up, a transfer's hand-over or
// an ABOR. Each comes to notices, which the session loop answers in order.

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// What a command's background work comes to: its notices, handled in order
// before the next command.
struct WorkResult {
  std::vector<SessionNotice> notices;
  SessionEnd end = SessionEnd::No;  // never AfterReply: a work has no reply of its own
};

// Runs `w` for the session.
asio::awaitable<WorkResult> perform(const std::shared_ptr<SessionRuntime>& s, const Work& w);

}  // namespace lumvar::ftp
