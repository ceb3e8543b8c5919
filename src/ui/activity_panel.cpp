#include "ui/activity_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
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

void activity_line(const ActivityEntry& line, std::size_t index) {
  const LineColors colors = line_colors(line.kind);
  const ImRect rect = frame({colors.fill, colors.border, 14.0f, Margin::all(12.0f)},
                            [&] { label(line.text, FontFace::Mono, 15.0f, colors.text); });
  if (recording_items()) record_item(fmt::format("activity_line#{}", index), rect);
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

void activity_card(const ServerApp& app, const PageValues& values) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  frame({rgb(255, 255, 255), rgb(216, 224, 232), 22.0f, Margin::all(18.0f)}, [&] {
    label("Canlı Aktivite", FontFace::Bold, 25.0f, rgb(28, 39, 54));
    label("Bağlantılar, yüklemeler ve indirmeler anlık olarak burada görünür.", FontFace::Regular, 15.0f,
          rgb(106, 118, 133));
    add_space(12.0f);
    {
      const std::string users = fmt::format("{}", values.active_user_count);
      const std::string root = root_name(values.root_text);
      WrapRow row;
      row.item(chip_slot("Adres", values.access_url), [&] { info_chip("Adres", values.access_url); });
      row.item(chip_slot("Kullanıcı", users), [&] { info_chip("Kullanıcı", users); });
      row.item(chip_slot("Kök", root), [&] { info_chip("Kök", root); });
    }
    add_space(14.0f);
    // Only while a transfer runs: the idle card keeps its layout.
    if (!app.live_transfers.empty()) {
      running_transfers(app.live_transfers);
      add_space(14.0f);
    }
    scroll_area("logs_scroll", 620.0f, true, [&] {
      for (std::size_t i = 0; i < app.activity.size(); ++i) {
        activity_line(app.activity[i], i);
        add_space(8.0f);
      }
    });
  });
  record_item("activity_card", ImRect(pos, ImGui::GetItemRectMax()));
}

}  // namespace lumvar::ui
