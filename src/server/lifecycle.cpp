#include "server/lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/core.h>

#include "common/text.hpp"
#include "server/bounded_threads.hpp"
#include "server/ftp_server.hpp"

namespace lumvar {
namespace {

Failure unexpected_fault(const std::exception_ptr& fault) {
  return Failure::from_fault("FTP sunucusu beklenmedik biçimde durdu", fault);
}

asio::awaitable<void> serve_into(std::promise<Expected<Ok>>& done, StartPlan plan, UiEventSender events,
                                 StopReceiver stop, asio::thread_pool& blocking_pool,
                                 std::vector<asio::any_io_executor> session_executors) {
  done.set_value(co_await run_ftp_server(std::move(plan), std::move(events), std::move(stop), blocking_pool,
                                         std::move(session_executors)));
}

// Leaves the runtime to threads that did not end in time (stuck in a system
// call): they still use it, so it is never freed. Logged, as nothing else
// shows it.
void leave_to_stuck_threads(std::vector<std::unique_ptr<asio::io_context>>& contexts, std::size_t stuck_io,
                            bool pool_stuck) {
  for (auto& io : contexts) keep_until_exit(std::shared_ptr<asio::io_context>(std::move(io)));
  std::fprintf(stderr,
               "lumvar: server stopped with %zu I/O threads and %s blocking threads still in a system call; "
               "they are left to end on their own\n",
               stuck_io, pool_stuck ? "some" : "no");
}

// Runs the server task on one single-threaded io_context per hardware thread
// and blocks until it ends. Sessions are spread over the contexts, so each
// session's handlers stay on one thread: with one shared multi-threaded
// context every completion could wake the other thread, and those switches
// cost more than a small transfer itself (measured: 2,700 against 4,400
// small downloads per second).
Expected<Ok> serve(StartPlan plan, const UiEventSender& events, StopReceiver stop) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::promise<Expected<Ok>> done;
  auto result = done.get_future();
  try {
    BlockingPool blocking(plan.tuning.blocking_threads);
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::any_io_executor> session_executors;
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<WorkGuard> keep_running;  // contexts without sessions yet must not return
    for (unsigned i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      session_executors.push_back(contexts.back()->get_executor());
      keep_running.push_back(asio::make_work_guard(*contexts.back()));
    }
    asio::co_spawn(*contexts.front(),
                   serve_into(done, std::move(plan), events, std::move(stop), blocking.pool(), session_executors),
                   [&done](std::exception_ptr fault) {
                     if (fault) done.set_value(unexpected(unexpected_fault(fault)));
                   });
    auto stop_all = [&contexts] {
      for (auto& io : contexts) io->stop();
    };
    BoundedThreads runners;
    try {
      for (unsigned i = 0; i < threads; ++i) {
        runners.start([io = contexts[i].get(), events] { run_reporting_faults(*io, events); });
      }
    } catch (const std::system_error& e) {
      stop_all();
      if (const std::size_t stuck = runners.join_until(BoundedThreads::Clock::now() + kTeardownBound); stuck > 0)
        leave_to_stuck_threads(contexts, stuck, false);
      return unexpected(Failure::with_cause("asio çalışma zamanı kurulamadı", e.code()));
    }
    Expected<Ok> outcome = result.get();
    // The engine has ended its sessions; let their tasks unwind so that no
    // coroutine is left suspended when the runtime goes (one that does not
    // end within the bound is dropped with the runtime). A thread still in a
    // system call then is not waited for; it keeps the runtime.
    const auto deadline = BoundedThreads::Clock::now() + kTeardownBound;
    for (auto& guard : keep_running) guard.reset();
    runners.wait_until(deadline);
    stop_all();
    const std::size_t stuck_io = runners.join_until(std::max(deadline, BoundedThreads::Clock::now() + kJoinSlack));
    const bool pool_ended = blocking.stop_until(std::max(deadline, BoundedThreads::Clock::now() + kJoinSlack));
    if (stuck_io > 0 || !pool_ended) leave_to_stuck_threads(contexts, stuck_io, !pool_ended);
    return outcome;
  } catch (const std::system_error& e) {
    return unexpected(Failure::with_cause("asio çalışma zamanı kurulamadı", e.code()));
  }
}

}  // namespace

namespace {

// An exception that escaped a handler of the running server: its session is
// lost, the runtime goes on. Written to standard error and shown as an error
// line, so that no fault passes unseen.
void report_handler_fault(const UiEventSender& events, std::exception_ptr fault) {
  const Failure failure = Failure::from_fault("FTP sunucusunda beklenmedik hata", fault);
  std::fprintf(stderr, "lumvar: %s\n", failure.display_text().c_str());
  events.send(UiEvent::error_line(failure.display_text()));
}

}  // namespace

void run_reporting_faults(asio::io_context& io, const UiEventSender& events) {
  // A handler that throws must not take the process down: report it and
  // keep serving the other sessions.
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      report_handler_fault(events, std::current_exception());
    }
  }
}

void run_server_worker(StartPlan plan, UiEventSender events, StopReceiver stop) {
  try {
    const ServerSettings& settings = plan.settings;
    if (auto made = create_server_folders(settings); !made.ok()) {
      events.send(UiEvent::failed(made.error().display_text()));
      return;
    }
    events.send(UiEvent::log(fmt::format("Ana klasör hazır: {}", text::utf8_lossy(settings.root.native()))));
    for (const ServerUser& user : settings.users) {
      const std::string folder = user.folder.empty() ? "." : text::utf8_lossy(user.folder.native());
      events.send(UiEvent::log(fmt::format("Kullanıcı tanımlı: {} | klasör: {} | durum: {}", user.username, folder,
                                           user.enabled ? "aktif" : "pasif")));
    }
    if (auto served = serve(std::move(plan), events, std::move(stop));
        !served.ok()) {
      events.send(UiEvent::failed(served.error().display_text()));
    }
  } catch (...) {
    events.send(UiEvent::failed(unexpected_fault(std::current_exception()).display_text()));
  }
}

}  // namespace lumvar
