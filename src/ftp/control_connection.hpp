#pragma once
// The task of one control connection, from the greeting to the close.

#include <memory>

#include <asio/awaitable.hpp>

#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// `s->control` is the accepted connection; runs on `s->strand`. The
// session is one coroutine: its conversation (the greeting, the command
// reader and the loop that answers) and its watch (timeouts and deadlines)
// run inside it, and the first of them to end ends the others.
asio::awaitable<void> run_session(std::shared_ptr<SessionShared> s);

// Starts `run_session` on the session's strand; a fault in it ends this
// session only.
void start_session(const std::shared_ptr<SessionShared>& s);

// The server stops: a session answers 421 and ends, once the command it is
// working on and a running transfer have ended with their own replies (a
// transfer is cut when the grace period is over: 426; a command still at
// work then ends the session without a reply). On the session's strand.
void stop_session(SessionShared& s);


}  // namespace lumvar::ftp
