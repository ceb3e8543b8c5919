#include "hooks/transfer_board.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "hooks/notifier.hpp"

namespace lumvar {

struct detail::TransferBoardState {
  struct Entry {
    TransferRow row;  // `bytes` filled in from the meter
    // Valid while the entry exists: the meter's destructor removes the
    // entry (under the lock) before the meter's count goes.
    const ftp::TransferMeter* meter = nullptr;
  };
  UiEventSender changes;
  mutable std::mutex mutex;
  std::uint64_t last_id = 0;
  std::map<std::uint64_t, Entry> entries;  // ordered by id: by start

  void remove(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      entries.erase(id);
    }
    changes.send(UiEvent{ui_event::TransfersChanged{}});
  }
};

namespace {

// The engine's meter for one board entry: when the engine lets go of it (the
// transfer ended, however), the entry goes with it. The board may be gone
// first; then there is nothing to remove.
class BoardMeter final : public ftp::TransferMeter {
 public:
  BoardMeter(std::weak_ptr<detail::TransferBoardState> board, std::uint64_t id) : board_(std::move(board)), id_(id) {}
  ~BoardMeter() override {
    if (auto board = board_.lock()) board->remove(id_);
  }
  BoardMeter(const BoardMeter&) = delete;
  BoardMeter& operator=(const BoardMeter&) = delete;

 private:
  std::weak_ptr<detail::TransferBoardState> board_;
  std::uint64_t id_;
};

}  // namespace

TransferBoard::TransferBoard(UiEventSender changes) : state_(std::make_shared<detail::TransferBoardState>()) {
  state_->changes = std::move(changes);
}

TransferBoard::~TransferBoard() = default;

std::shared_ptr<ftp::TransferMeter> TransferBoard::transfer_started(const ftp::TransferInfo& info,
                                                                    const ftp::EventMeta& meta) {
  TransferRow row{0, info.direction, escape_controls(meta.username), short_name(info.path), 0, info.total,
                  info.started};
  std::shared_ptr<BoardMeter> meter;
  {
    std::lock_guard lock(state_->mutex);
    row.id = ++state_->last_id;
    meter = std::make_shared<BoardMeter>(state_, row.id);
    state_->entries.emplace(row.id, detail::TransferBoardState::Entry{std::move(row), meter.get()});
  }
  state_->changes.send(UiEvent{ui_event::TransfersChanged{}});
  return meter;
}

std::vector<TransferRow> TransferBoard::snapshot() const {
  std::lock_guard lock(state_->mutex);
  std::vector<TransferRow> rows;
  rows.reserve(state_->entries.size());
  for (const auto& [id, entry] : state_->entries) {
    rows.push_back(entry.row);
    rows.back().bytes = entry.meter->bytes();
  }
  return rows;
}

}  // namespace lumvar
