#include "ftp/transfer_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "common/platform.hpp"
#include "ftp/keep_alive.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration kMinStallTick = std::chrono::milliseconds(10);

// A quarter of the stall limit; often enough for a listener's meter while
// one is set.
Clock::duration watch_tick(const ServerOptions& o) {
  const Clock::duration stall_tick = std::max<Clock::duration>(o.tuning.idle_timeout / 4, kMinStallTick);
  if (!o.transfers) return stall_tick;
  const Clock::duration meter_tick = std::max<Clock::duration>(o.tuning.transfer_progress_tick, kMinStallTick);
  return std::min(stall_tick, meter_tick);
}

// What the listener is told of a file transfer; nothing for a listing.
std::optional<TransferInfo> transfer_info(const PreparedTransfer& p, Clock::time_point started) {
  using Kind = DataCommand::Kind;
  TransferInfo info{TransferDirection::Upload, p.path, std::nullopt, started};
  switch (p.command.kind) {
    case Kind::Retrieve: {
      info.direction = TransferDirection::Download;
      struct stat st {};
      if (p.file.valid() && ::fstat(p.file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        info.total = size > p.command.offset ? size - p.command.offset : 0;
      }
      return info;
    }
    case Kind::Store:
    case Kind::Append:
      return info;
    case Kind::ListLong:
    case Kind::ListNames:
    case Kind::ListFacts:
      break;
  }
  return std::nullopt;
}

// At its first tick the transfer is announced to the listener and its
// connection gets keep-alive (an upload whose client vanished then fails in
// about a minute and a half, not at the stall limit): the many transfers
// that end sooner cost neither.
void first_tick(const ServerOptions& o, TransferWatch& watch) {
  watch.announced = true;
  enable_keep_alive(watch.setup->socket);
  if (!o.transfers) return;
  if (auto info = transfer_info(*watch.prepared, watch.started))
    watch.meter = o.transfers->transfer_started(*info, watch.prepared->meta);
}

// How far the transfer has got, as the client sees it: an upload's bytes
// are here once received; a download's only once the client has
// acknowledged them, not when the kernel took them into its send buffer.
std::uint64_t transfer_progress(const TransferWatch& watch) {
  if (watch.prepared->command.kind != DataCommand::Kind::Retrieve) return watch.moved;
  const int socket = watch.setup->socket.native_handle();
  return delivered_bytes(watch.moved, platform::unacknowledged_bytes(socket), watch.progress);
}

}  // namespace

Clock::time_point transfer_deadline(const SessionRuntime& s) {
  if (s.running_transfer && !s.running_transfer->finished) return s.running_transfer->next_tick;
  return Clock::time_point::max();
}

void tick_transfer(SessionRuntime& s, Clock::time_point now) {
  const std::shared_ptr<TransferWatch> running = s.running_transfer;
  if (!running) return;
  TransferWatch& watch = *running;
  if (watch.finished || now < watch.next_tick) return;
  watch.next_tick = now + watch_tick(s.options());
  if (watch.setup->state != DataSetup::State::Transferring) return;
  watch.progress = transfer_progress(watch);
  if (watch.progress != watch.seen) {
    watch.seen = watch.progress;
    watch.since = now;
  } else if (now - watch.since >= s.tuning().idle_timeout) {
    watch.stalled = true;
    std::error_code ignored;
    watch.setup->socket.close(ignored);  // the transfer's pending operation fails at once
    return;
  }
  if (!watch.announced) first_tick(s.options(), watch);
  if (watch.meter) watch.meter->publish(watch.progress);
}

asio::awaitable<SessionNotice> run_watched_transfer(const std::shared_ptr<SessionRuntime>& s,
                                                    const std::shared_ptr<DataSetup>& setup,
                                                    const std::shared_ptr<PreparedTransfer>& prepared,
                                                    std::uint64_t already) {
  auto watch = std::make_shared<TransferWatch>(setup, prepared);
  watch->moved = already;
  watch->next_tick = watch->started + watch_tick(s->options());
  s->running_transfer = watch;
  s->watch.wake_by(watch->next_tick);
  SessionNotice outcome = co_await run_transfer(s, setup->socket, *prepared, watch->moved);
  watch->finished = true;
  watch->meter.reset();  // the listener's view of it ends before its outcome is reported
  if (s->running_transfer == watch) s->running_transfer.reset();
  if (watch->stalled) {
    s->log.info("Data connection made no progress; closed");
    outcome = notice::StorageFailure{{StorageErrorKind::ConnectionClosed, "no progress"}};
  }
  co_return outcome;
}

}  // namespace lumvar::ftp
