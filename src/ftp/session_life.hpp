#pragma once
// A session's life, from the accepted connection to its close: its
// conversation (the greeting, the command reader and the loop that answers)
// and its watch run side by side in one coroutine, and the first of them to
// end ends the others.

#include <memory>

#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// Starts the session on its strand: `s->control` is the accepted
// connection. A fault in it ends this session only.
void start_session(const std::shared_ptr<SessionRuntime>& s);

// The server stops: a session answers 421 and ends, once the command it is
// working on and a running transfer have ended with their own replies (a
// transfer is cut when the grace period is over: 426; a command still at
// work then ends the session without a reply). On the session's strand.
void stop_session(SessionRuntime& s);

}  // namespace lumvar::ftp
