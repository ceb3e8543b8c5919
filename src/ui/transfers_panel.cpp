/*
 * Turns a list of live transfers into cards of text and a progress bar. The formatting functions
 * come first and touch no drawing state: they make sizes, rates, times and percentages into
 * strings, which transfer_figures joins into two texts per transfer. running_transfers then draws
 * a heading and one transfer_row per shown transfer, which takes those texts and the fraction from
 * progress_fraction. The drawing half works at the current ImGui cursor, so it must run inside an
 * open window.
 */
#include "ui/transfers_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ui/activity_panel.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace lumvar::ui {

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bayt", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Tests the rounded value, so 1048575 bytes (1023.999 KB) becomes "1,0 MB" and not "1024 KB".
  // The last unit has no successor, so larger sizes stay in PB.
  while (unit + 1 < std::size(kUnits) && std::llround(value) >= 1024) {
    value /= 1024.0;
    ++unit;
  }
  // Rounding to tenths before choosing the form keeps "100,0" from appearing: 99.95 gives 1000
  // tenths and is shown as "100". 1536 bytes give 15 tenths, printed as "1,5 KB" with integer
  // arithmetic.
  const long long tenths = std::llround(value * 10.0);
  if (tenths < 1000) return fmt::format("{},{} {}", tenths / 10, tenths % 10, kUnits[unit]);
  return fmt::format("{} {}", std::llround(value), kUnits[unit]);
}

std::string rate_text(std::optional<double> bytes_per_second) {
  if (!bytes_per_second) return "—";
  // A negative rate must be raised to zero before the cast to an unsigned type.
  const double rate = std::max(0.0, *bytes_per_second);
  return size_text(static_cast<std::uint64_t>(std::llround(rate))) + "/sn";
}

std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
  // Part seconds are dropped and a negative duration counts as zero. 3725 seconds give "1:02:05",
  // 65 give "01:05".
  const auto total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{:02}:{:02}", minutes, seconds);
}

std::string percent_text(std::uint64_t bytes, std::uint64_t total) {
  if (total == 0 || bytes >= total) return "%100";
  // bytes < total here; in floating point, so that huge totals cannot overflow.
  const auto percent = static_cast<int>(static_cast<double>(bytes) * 100.0 / static_cast<double>(total));
  // The cast truncates, so 999 of 1000 shows %99. The cap is still needed: near huge totals both
  // counts can round to the same double and give 100 before the transfer is complete.
  return fmt::format("%{}", std::min(percent, 99));
}

// Empty when the total is unknown, which leaves the bar out. An empty file counts as complete, in
// line with percent_text.
std::optional<float> progress_fraction(const TransferRow& row) {
  if (!row.total) return std::nullopt;
  if (*row.total == 0) return 1.0f;
  const double done = static_cast<double>(row.bytes) / static_cast<double>(*row.total);
  return static_cast<float>(std::clamp(done, 0.0, 1.0));
}

const char* direction_text(ftp::TransferDirection direction) {
  return direction == ftp::TransferDirection::Download ? "İNDİRİLİYOR" : "YÜKLENİYOR";
}

TransferFigures transfer_figures(const LiveTransfer& transfer) {
  const TransferRow& row = transfer.row;
  TransferFigures figures;
  if (row.total) {
    // 1536 of 3072 bytes reads "1,5 KB / 3,0 KB · %50".
    figures.moved = fmt::format("{} / {} · {}", size_text(row.bytes), size_text(*row.total),
                                percent_text(row.bytes, *row.total));
  } else {
    figures.moved = size_text(row.bytes);
  }
  figures.pace = fmt::format("{} · {}", rate_text(transfer.rate), elapsed_text(transfer.elapsed));
  return figures;
}

namespace {

constexpr float kBarHeight = 8.0f;
constexpr float kFigureText = 15.0f;

// `left` at the start of the line and `right` against its end; `right` goes
// to a line of its own when both do not fit side by side.
void split_line(std::string_view left, std::string_view right, FontFace face, float size, Rgba color) {
  const float gap = 16.0f;
  const float right_width = label_size(right, face, size, available_width()).x;
  const float left_width = label_size(left, face, size, available_width()).x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  label(left, face, size, color);
  if (left_width + gap + right_width <= available_width()) {
    // The first label has moved the cursor to the next line. That place is kept, because drawing
    // `right` back at start.y moves the cursor again.
    const ImVec2 below = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(region_right() - right_width, start.y));
    label(right, face, size, color);
    ImGui::SetCursorScreenPos(below);
  } else {
    label(right, face, size, color);
  }
}

// A rounded bar as wide as the region, filled to `fraction`.
void progress_bar(float fraction, Rgba track, Rgba fill) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size(std::max(1.0f, available_width()), kBarHeight);
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // Space is reserved before the clipping test, so a bar scrolled out of view still takes its
  // height and the page length stays the same.
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, 0)) return;
  const float rounding = kBarHeight * 0.5f;
  window->DrawList->AddRectFilled(bb.Min, bb.Max, to_u32(track), rounding);
  const float filled = size.x * std::clamp(fraction, 0.0f, 1.0f);
  // A sliver narrower than the rounding would draw outside the track.
  if (filled >= 1.0f) {
    // At least as wide as the bar is high: on a 200 point track, 1% would be 2 points and is drawn
    // as 8. Below one point nothing is filled.
    window->DrawList->AddRectFilled(bb.Min, ImVec2(bb.Min.x + std::max(filled, kBarHeight), bb.Max.y),
                                    to_u32(fill), rounding);
  }
}

void transfer_row(const LiveTransfer& transfer) {
  const TransferRow& row = transfer.row;
  const bool download = row.direction == ftp::TransferDirection::Download;
  const LineColors colors = line_colors(download ? ActivityKind::Download : ActivityKind::Upload);
  const TransferFigures figures = transfer_figures(transfer);
  const ImRect rect = frame({colors.fill, colors.border, 14.0f, Margin::symmetric(12.0f, 10.0f)}, [&] {
    label(fmt::format("{} · {}", direction_text(row.direction), row.user), FontFace::Bold, 12.5f, colors.text);
    label(row.name, FontFace::Bold, 15.0f, theme::kText);
    // Tests whether a fraction exists, not its value, so a transfer at 0% still shows an empty
    // track.
    if (const auto fraction = progress_fraction(row)) {
      add_space(2.0f);
      progress_bar(*fraction, colors.border, theme::kSelectionFill);
      add_space(2.0f);
    }
    split_line(figures.moved, figures.pace, FontFace::Mono, kFigureText, colors.text);
  });
  record_item(fmt::format("transfer_row#{}", row.id), rect);
}

}  // namespace

void running_transfers(const std::vector<LiveTransfer>& transfers) {
  if (transfers.empty()) return;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  // Counts all transfers, including those beyond kMaxTransferRows that get no row.
  field_label(fmt::format("Devam Eden Aktarımlar ({})", transfers.size()));
  const std::size_t shown = std::min(transfers.size(), kMaxTransferRows);
  for (std::size_t i = 0; i < shown; ++i) transfer_row(transfers[i]);
  if (shown < transfers.size()) {
    const ImVec2 more = ImGui::GetCursorScreenPos();
    hint_line(fmt::format("ve {} aktarım daha", transfers.size() - shown));
    record_item("running_transfers_more", ImRect(more, ImGui::GetItemRectMax()));
  }
  // Closing the group makes the whole block the last item, so GetItemRectMax below returns the
  // corner of the block and not of its last row.
  ImGui::EndGroup();
  record_item("running_transfers", ImRect(pos, ImGui::GetItemRectMax()));
}

}  // namespace lumvar::ui
