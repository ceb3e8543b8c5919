#include "ftp/session_task.hpp"

#include <fmt/format.h>

#include <asio/bind_executor.hpp>

#include "ftp/control_connection.hpp"

namespace lumvar::ftp {

std::string fault_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void spawn_session_task(const std::shared_ptr<SessionShared>& s, asio::awaitable<void> task) {
  auto done = [s](std::exception_ptr fault) {
    if (!fault) return;
    s->log.error(fmt::format("Session ended by a fault: {}", fault_text(fault)));
    end_session(*s, SessionEnding::Quietly);
  };
  asio::co_spawn(s->strand, std::move(task), asio::bind_executor(s->strand, std::move(done)));
}

}  // namespace lumvar::ftp
