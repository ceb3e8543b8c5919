#pragma once
// The file transfers running right now, as the window lists them: the
// engine's transfer listener keeps one entry per running transfer, with the
// meter the engine brings up to date, and the window samples the board at
// its frame rate.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/hooks.hpp"
#include "hooks/ui_event.hpp"

namespace lumvar {

namespace detail {
struct TransferBoardState;
}  // namespace detail

// One running transfer as the board last saw it.
struct TransferRow {
  std::uint64_t id = 0;  // the board's own number for it, never reused
  ftp::TransferDirection direction = ftp::TransferDirection::Download;
  std::string user;  // escaped for display
  std::string name;  // the file's short name, escaped for display
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
  std::chrono::steady_clock::time_point started;
  bool operator==(const TransferRow&) const = default;
};

// Holds an entry per running transfer: as many as the engine runs at once,
// which is at most one per session. An entry goes when the engine lets go of
// its meter. Every start and every end sends ui_event::TransfersChanged, so
// an idle window wakes for them.
class TransferBoard final : public ftp::TransferListener {
 public:
  explicit TransferBoard(UiEventSender changes = {});
  ~TransferBoard() override;
  TransferBoard(const TransferBoard&) = delete;
  TransferBoard& operator=(const TransferBoard&) = delete;

  std::shared_ptr<ftp::TransferMeter> transfer_started(const ftp::TransferInfo& info,
                                                       const ftp::EventMeta& meta) override;

  // The running transfers in the order they started, with their bytes so far.
  std::vector<TransferRow> snapshot() const;

 private:
  std::shared_ptr<detail::TransferBoardState> state_;
};

}  // namespace lumvar
