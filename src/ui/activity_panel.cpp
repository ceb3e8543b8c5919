#include "ui/activity_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/text.hpp"
#include "ui/transfers_panel.hpp"
#include "ui/widgets.hpp"

namespace lumvar::ui {

namespace {

constexpr Margin kChipMargin = Margin::symmetric(12.0f, 8.0f);

float chip_slot(std::string_view caption, std::string_view value) {
  const float inner = std::max(1.0f, available_width() - kChipMargin.left - kChipMargin.right);
  const float content = std::max(label_size(caption, FontFace::Bold, 12.5f, inner).x,
                                 label_size(value, FontFace::Bold, 15.0f, inner).x);
  return std::max(150.0f, content + kChipMargin.left + kChipMargin.right);
}

void info_chip(std::string_view caption, std::string_view value) {
  frame({rgb(255, 255, 255), rgb(208, 219, 230), 14.0f, kChipMargin}, [&] {
    label(caption, FontFace::Bold, 12.5f, rgb(104, 116, 131));
    label(value, FontFace::Bold, 15.0f, rgb(31, 40, 52));
  });
}

void activity_line(const ActivityEntry& line, std::size_t index, std::uint64_t number) {
  const LineColors colors = line_colors(line.kind);
  const ImRect rect = frame({colors.fill, colors.border, 14.0f, Margin::all(12.0f)},
                            [&] { label(line.text, FontFace::Mono, 15.0f, colors.text); });
  if (recording_items()) record_item(fmt::format("activity_line#{}", index), rect);
  // Keyed by the line's number, which stays with it while older ones go.
  copy_on_click(rect, line.text, fmt::format("copy_line#{}", number));
}

}  // namespace

LineColors line_colors(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Error: return {rgb(122, 52, 49), rgb(255, 246, 245), rgb(231, 187, 184)};
    case ActivityKind::Upload: return {rgb(45, 102, 66), rgb(244, 251, 246), rgb(194, 223, 202)};
    case ActivityKind::Download: return {rgb(36, 77, 120), rgb(245, 249, 255), rgb(190, 210, 236)};
    case ActivityKind::Connection: return {rgb(49, 68, 92), rgb(248, 250, 253), rgb(204, 216, 229)};
    case ActivityKind::Info: break;
  }
  return {rgb(55, 69, 87), rgb(250, 252, 255), rgb(213, 223, 234)};
}

std::string root_name(const std::string& root_text) {
  // Components as a path reads them: empty ones (doubled or trailing
  // separators) and "." are not names.
  std::vector<std::string_view> parts;
  std::string_view rest = root_text;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty() || parts.back() == ".." || !text::is_valid_utf8(parts.back())) return root_text;
  return std::string(parts.back());
}

namespace {

// The list's slots for the line tops of the last frame, by the line's
// number modulo this; more than the list ever holds, so the lines drawn in
// one frame never share a slot.
constexpr std::uint64_t kLineSlots = 512;
static_assert(kLineSlots > kMaxActivityLines);
// Line numbers are kept by the toolkit as ints: their low 31 bits.
constexpr std::uint64_t kNumberMask = 0x7fffffff;

// Where the list's lines were in the last frame, to keep a reader's place
// when the oldest lines go: the top of every line (from the top of the
// list's content) by its number, the number of the first line and the
// count. Kept in the toolkit's storage of the page.
class LineTops {
 public:
  explicit LineTops(ImGuiID base)
      : storage_(ImGui::GetStateStorage()),
        base_(base),
        first_key_(ImHashStr("first", 0, base)),
        count_key_(ImHashStr("count", 0, base)),
        height_key_(ImHashStr("height", 0, base)) {}

  // How far the content moved up since the last frame, the first line now
  // being line number `first`: the last frame's top of that line, or the
  // whole last content when every line then drawn is gone.
  float shift(std::uint64_t first) const {
    const int last_first = storage_->GetInt(first_key_, -1);
    if (last_first < 0) return 0.0f;
    const std::uint64_t gone = ((first & kNumberMask) - static_cast<std::uint64_t>(last_first)) & kNumberMask;
    if (gone == 0) return 0.0f;
    if (gone < static_cast<std::uint64_t>(storage_->GetInt(count_key_, 0))) return storage_->GetFloat(slot_key(first), 0.0f);
    return storage_->GetFloat(height_key_, 0.0f);
  }

  void set_top(std::uint64_t number, float top) { storage_->SetFloat(slot_key(number), top); }

  void finish(std::uint64_t first, std::size_t count, float height) {
    storage_->SetInt(first_key_, static_cast<int>(first & kNumberMask));
    storage_->SetInt(count_key_, static_cast<int>(count));
    storage_->SetFloat(height_key_, height);
  }

 private:
  ImGuiID slot_key(std::uint64_t number) const {
    const std::uint64_t slot = number % kLineSlots;
    return ImHashData(&slot, sizeof slot, base_);
  }

  ImGuiStorage* storage_;
  ImGuiID base_, first_key_, count_key_, height_key_;
};

// The height the list may take: down to just above the footer link, so
// that the newest line shows without scrolling the page, at most 620. Where
// the list starts too far down for that (one column, a short window), it
// takes what a view of the page holds under the card's title and chips,
// and the page follows it (see follow_newest_line).
float log_height(const ImVec2& list_top, float bottom_limit) {
  ImGuiWindow* page = ImGui::GetCurrentWindow();
  const float top_at_rest = list_top.y + page->Scroll.y;
  const float fitted = bottom_limit - top_at_rest;
  if (fitted >= kMinFittedLogHeight) return std::min(kMaxLogHeight, fitted);
  const float view = bottom_limit - page->Pos.y - kLogHeadroom;
  return std::clamp(view, kMinFittedLogHeight, kMaxLogHeight);
}

}  // namespace

ImRect activity_card(const ServerApp& app, const PageValues& values, float bottom_limit) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImRect list;
  frame({rgb(255, 255, 255), rgb(216, 224, 232), 22.0f, Margin::all(18.0f)}, [&] {
    label("Canlı Aktivite", FontFace::Bold, 25.0f, rgb(28, 39, 54));
    label("Bağlantılar, yüklemeler ve indirmeler anlık olarak burada görünür.", FontFace::Regular, 15.0f,
          rgb(106, 118, 133));
    add_space(12.0f);
    {
      const std::string users = fmt::format("{}", values.active_user_count);
      const std::string root = root_name(values.root_text);
      WrapRow row;
      row.item(chip_slot("Adres", values.access_url), [&] {
        info_chip("Adres", values.access_url);
        copy_on_click(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), values.access_url, "copy_address_chip");
      });
      row.item(chip_slot("Kullanıcı", users), [&] { info_chip("Kullanıcı", users); });
      row.item(chip_slot("Kök", root), [&] { info_chip("Kök", root); });
    }
    add_space(14.0f);
    // Only while a transfer runs: the idle card keeps its layout.
    if (!app.live_transfers.empty()) {
      running_transfers(app.live_transfers);
      add_space(14.0f);
    }
    LineTops tops(ImGui::GetID("logs_line_tops"));
    const std::uint64_t first = app.activity_dropped;
    const float height = log_height(ImGui::GetCursorScreenPos(), bottom_limit);
    float content_height = 0.0f;
    scroll_area("logs_scroll", height, true, tops.shift(first), [&] {
      ImGuiWindow* area = ImGui::GetCurrentWindow();
      for (std::size_t i = 0; i < app.activity.size(); ++i) {
        tops.set_top(first + i, area->DC.CursorPos.y - area->DC.CursorStartPos.y);
        activity_line(app.activity[i], i, first + i);
        add_space(8.0f);
      }
      content_height = std::max(0.0f, area->DC.CursorMaxPos.y - area->DC.CursorStartPos.y);
    });
    list = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    tops.finish(first, app.activity.size(), content_height);
  });
  record_item("activity_card", ImRect(pos, ImGui::GetItemRectMax()));
  return list;
}

}  // namespace lumvar::ui
