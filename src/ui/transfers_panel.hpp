#pragma once
// The running-transfers list at the top of the activity card: one compact
// row per file transfer that runs now, shown only while one does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/server_app.hpp"

namespace lumvar::ui {

// A byte count the way the window writes it: "512 bayt", "1,5 KB", "512 KB",
// "1,2 GB". Units of 1024; one decimal (after a comma) below 100, whole
// units from there; a figure that would round to 1024 moves to the next unit.
std::string size_text(std::uint64_t bytes);
// "12,5 MB/sn"; a dash while the rate is not known yet.
std::string rate_text(std::optional<double> bytes_per_second);
// "00:07", "12:34", "1:02:03".
std::string elapsed_text(std::chrono::steady_clock::duration elapsed);
// "%42", rounded down, so 100 shows only once every byte is there.
std::string percent_text(std::uint64_t bytes, std::uint64_t total);
// How much of a download is done (0 to 1); nothing without a known total.
std::optional<float> progress_fraction(const TransferRow& row);

// "İNDİRİLİYOR" or "YÜKLENİYOR".
const char* direction_text(ftp::TransferDirection direction);
// The row's figures: what has moved (of how much) on the left, the rate and
// the elapsed time on the right.
struct TransferFigures {
  std::string moved;  // "512 MB / 1,2 GB · %42" or "512 MB"
  std::string pace;   // "45,3 MB/sn · 00:12"
  bool operator==(const TransferFigures&) const = default;
};
TransferFigures transfer_figures(const LiveTransfer& transfer);

// Rows drawn at most; the others are counted in one line under them, so a
// server with many transfers at once keeps its activity lines in view and
// its frames cheap.
inline constexpr std::size_t kMaxTransferRows = 6;

// Draws the list; nothing at all when `transfers` is empty.
void running_transfers(const std::vector<LiveTransfer>& transfers);

}  // namespace lumvar::ui
