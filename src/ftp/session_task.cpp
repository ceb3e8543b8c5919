/*
 * Starts a session's coroutine with a completion handler that keeps the session alive, logs an
 * escaped exception and ends the session.
 */
#include "ftp/session_task.hpp"

#include <fmt/format.h>

#include <asio/bind_executor.hpp>

#include "common/failure.hpp"

namespace lumvar::ftp {

void spawn_session_task(const std::shared_ptr<SessionRuntime>& s, asio::awaitable<void> task) {
  auto done = [s](std::exception_ptr fault) {
    if (!fault) return;
    s->log.error(fmt::format("Session ended by a fault: {}", exception_text(fault).value_or("an exception of unknown type")));
    end_session(*s, SessionEnding::Quietly);
  };
  // Bound to the strand because end_session touches strand-only fields.
  asio::co_spawn(s->strand, std::move(task), asio::bind_executor(s->strand, std::move(done)));
}

}  // namespace lumvar::ftp
