#include "ftp/data_connection.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "common/asio_tokens.hpp"
#include "common/os_random.hpp"
#include "ftp/passive_setup.hpp"
#include "ftp/session_task.hpp"
#include "ftp/transfer.hpp"
#include "ftp/transfer_watch.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using State = DataSetup::State;

asio::awaitable<void> post_notice(SessionRuntime& s, const SessionNotice& n) {
  // A session that has already ended no longer takes notices; dropping it is fine.
  SessionEvent event{session_event::Notice{n}};
  co_await s.events.async_send(std::error_code{}, std::move(event), kToken);
}

// Every live set-up of the session, and their views, in the same order.
struct Snapshot {
  std::vector<std::shared_ptr<DataSetup>> setups;
  std::vector<SetupView> views;
};

Snapshot snapshot(SessionRuntime& s) {
  Snapshot out;
  s.for_each_setup([&out](const std::shared_ptr<DataSetup>& setup) {
    out.setups.push_back(setup);
    out.views.push_back(setup->view());
  });
  return out;
}

// A download's first step, right on the connection (`send_head`): a small
// file goes whole, before the transfer's watch and its timer are ever set
// up. Its outcome; none when the rest (or all, for a larger file) is left
// to the transfer, `already` bytes of it sent.
std::optional<SessionNotice> send_head_now(int connection, PreparedTransfer& prepared, std::uint64_t& already) {
  const HeadSend sent = send_head(connection, prepared.file.get());
  if (sent.failure) return notice::StorageFailure{*sent.failure};
  if (sent.whole) return notice::FileSent{prepared.path, sent.sent};
  already = sent.sent;
  return std::nullopt;
}

// Runs the handed-over command on the set-up's connection: `quick` when it
// was taken without the reactor, else the set-up's socket.
asio::awaitable<SessionNotice> transfer_on(const std::shared_ptr<SessionRuntime>& s,
                                           const std::shared_ptr<DataSetup>& setup, UniqueFd quick) {
  setup->state = State::Transferring;
  auto prepared = std::move(setup->command);
  std::uint64_t already = 0;
  if (prepared->command.kind == DataCommand::Kind::Retrieve) {
    std::error_code ec;
    if (!quick.valid()) setup->socket.native_non_blocking(true, ec);
    const int connection = quick.valid() ? quick.get() : setup->socket.native_handle();
    if (!ec) {
      if (auto done = send_head_now(connection, *prepared, already)) co_return *done;  // `quick` closes first
    }
  }
  if (quick.valid()) {
    if (auto ec = hand_to_reactor(*s, *setup, std::move(quick)))
      co_return notice::StorageFailure{storage::data_connection_error(ec)};
  }
  auto outcome = co_await run_watched_transfer(s, setup, prepared, already);
  co_return outcome;
}

void start_data_task(const std::shared_ptr<SessionRuntime>& s, const std::shared_ptr<DataSetup>& setup);

asio::awaitable<void> run_data_task(std::shared_ptr<SessionRuntime> s, std::shared_ptr<DataSetup> setup) {
  UniqueFd quick;  // the connection, while the reactor does not know it
  if (setup->state == State::Waiting) {
    if (setup->command) {
      // Started by the transfer command, this task runs before the command's
      // 150 is written; it waits its turn, so that the data follow the 150.
      co_await asio::post(s->strand, asio::use_awaitable);
      quick = take_connection_now(*s, *setup);
    }
    if (quick.valid() || co_await accept_own_client(s, setup)) {
      setup->state = State::Connected;
      ++s->open_data_connections;
    }
  }
  std::optional<SessionNotice> outcome;
  if (setup->state == State::Connected) {
    if (!setup->command && !setup->aborted) {
      setup->wake.expires_after(s->tuning().data_command_wait);
      co_await setup->wake.async_wait(kToken);  // cancelled when a command or ABOR comes
    }
    if (setup->command && (quick.valid() || setup->socket.is_open()))
      outcome = co_await transfer_on(s, setup, std::move(quick));
    else if (setup->aborted)
      s->log.info("Data connection closed unused");
    else
      s->log.info("No transfer command arrived on the data connection in time");
    --s->open_data_connections;
  }
  const std::optional<SessionNotice> reply = task_end_notice(setup->view(), outcome);
  setup->state = State::Done;
  setup->command.reset();
  setup->close_sockets();
  if (reply) co_await post_notice(*s, *reply);
}

void start_data_task(const std::shared_ptr<SessionRuntime>& s, const std::shared_ptr<DataSetup>& setup) {
  spawn_session_task(s, run_data_task(s, setup));
}

}  // namespace

Clock::time_point data_deadline(SessionRuntime& s) { return std::min(passive_deadline(s), transfer_deadline(s)); }

void check_data_side(const std::shared_ptr<SessionRuntime>& s, Clock::time_point now) {
  check_passive_side(s, now, start_data_task);
  tick_transfer(*s, now);
}

bool keeps_data_connection(const std::shared_ptr<SessionRuntime>& s) {
  return s->open_data_connections > 0 || take_waiting_connection(s, start_data_task);
}

asio::awaitable<DataOutcome> hand_over(const std::shared_ptr<SessionRuntime>& s, DataCommand command) {
  auto setup = std::exchange(s->command_setup, nullptr);  // the next transfer needs a new PASV
  // The watch may not have come round to a wait that is just over.
  if (setup && setup->state == State::Waiting && Clock::now() >= setup->deadline)
    end_passive_wait(s, setup, start_data_task);
  const Snapshot all = snapshot(*s);
  const HandOverCheck check =
      check_hand_over(setup ? std::optional<SetupView>(setup->view()) : std::nullopt, all.views);
  if (check.refusal) {
    if (check.release) {
      s->log.warn("Transfer command refused: another transfer of this session is running");
      setup->release();
    }
    co_return DataOutcome{{*check.refusal}};
  }
  // The path is settled here, once: the working folder when none was named,
  // and STOU's new name drawn.
  std::string path = command.unique_name ? join_path(s->state.cwd, new_uuid_v4())
                                         : command.path.value_or(s->state.cwd);
  command.path = path;
  notice::TransferStarting starting{command};
  auto prepared = co_await prepare_transfer(s, std::move(command), std::move(path));
  const HandOverCheck opened =
      check_opened(prepared ? std::nullopt : std::optional<StorageError>(prepared.error()), setup->view());
  if (opened.refusal) {
    if (opened.release) setup->release();
    co_return DataOutcome{{*opened.refusal}};
  }
  prepared->meta = EventMeta{s->state.username.value_or(""), s->trace_id, s->state.client_addr};
  setup->command = std::make_shared<PreparedTransfer>(std::move(*prepared));
  if (setup->task_started) {
    setup->wake.cancel();  // its connection waits for this command
  } else {
    setup->task_started = true;
    start_data_task(s, setup);
  }
  co_return DataOutcome{{std::move(starting)}};
}

DataOutcome abort_data(SessionRuntime& s) {
  const bool had_setup = s.abort_setup != nullptr;
  s.abort_setup.reset();
  const Snapshot all = snapshot(s);
  AbortPlan plan = plan_abort(had_setup, all.views);
  for (std::size_t i = 0; i < all.setups.size(); ++i) {
    if (plan.actions[i] == SetupAction::Release && carries_transfer(all.views[i]))
      s.log.info("Transfer ended by ABOR");
    all.setups[i]->apply(plan.actions[i]);
  }
  return {std::move(plan.notices)};
}

}  // namespace lumvar::ftp
