#include "ui/control_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

#include "common/product.hpp"
#include "ftp/engine_tuning.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme.hpp"
#include "net/bind_choices.hpp"
#include "settings/settings.hpp"
#include "ui/widgets.hpp"

namespace lumvar::ui {

namespace {

constexpr Margin kBadgeMargin = Margin::symmetric(14.0f, 8.0f);
constexpr float kBadgeText = 15.0f;
// The mark of edits not applied yet: amber, as a thing waiting.
constexpr Rgba kPendingMark = rgb(232, 160, 40);

const ButtonLook kApplyButton{FontFace::Bold, 15.5f, rgb(255, 255, 255), rgb(0, 95, 184),
                              rgb(0, 78, 151), 14.0f, 40.0f};
const ButtonLook kStopButton{FontFace::Bold, 15.5f, rgb(163, 46, 45), rgb(255, 246, 245),
                             rgb(231, 184, 183), 14.0f, 40.0f};
const ButtonLook kRescanButton{FontFace::Bold, 15.0f, rgb(49, 60, 76), rgb(255, 255, 255),
                               rgb(208, 219, 230), 14.0f, 40.0f};

// A small dot at the top-right corner of `button`, in the theme's warning
// colour, ringed in white so it reads on the blue button.
void pending_mark(const ImRect& button) {
  const ImVec2 centre(button.Max.x - 9.0f, button.Min.y + 9.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, 5.0f, to_u32(rgb(255, 255, 255)));
  draw->AddCircleFilled(centre, 3.5f, to_u32(kPendingMark));
  record_item("pending_mark", ImRect(centre.x - 5.0f, centre.y - 5.0f, centre.x + 5.0f, centre.y + 5.0f));
}

// Moves `bind_ip` by `step` places along the choices (from the first or
// last when it is none of them), stopping at the ends.
void step_bind_choice(ServerApp& app, int step) {
  if (step == 0 || app.bind_choices.empty()) return;
  const auto& choices = app.bind_choices;
  const auto at = std::find(choices.begin(), choices.end(), app.bind_ip);
  const auto last = static_cast<std::ptrdiff_t>(choices.size()) - 1;
  std::ptrdiff_t next = 0;
  if (at == choices.end()) {
    next = step > 0 ? 0 : last;
  } else {
    next = std::clamp<std::ptrdiff_t>((at - choices.begin()) + step, 0, last);
  }
  app.bind_ip = choices[static_cast<std::size_t>(next)];
}

// The address selector: the toolkit's combo box, styled like the text fields.
void bind_combo(ServerApp& app, float width) {
  const std::string preview = bind_label(app.bind_ip);
  ImGui::PushFont(font(FontFace::Regular, theme::kButtonText));
  const float height = ImGui::GetFontSize() + 2.0f * 13.0f;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImRect rect(pos, ImVec2(pos.x + width, pos.y + height));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16.0f, 13.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(theme::kAtRest.fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(theme::kHovered.fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(theme::kPressed.fill));
  // Taken before the combo opens: an open combo makes its pop-up the
  // current window, and the border belongs with the button on the page.
  ImDrawList* page = ImGui::GetWindowDrawList();
  const bool hovered = ImGui::IsMouseHoveringRect(rect.Min, rect.Max) &&
                       ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
  ImGui::SetNextItemWidth(width);
  // With the keyboard's focus: the arrows pick the previous or next
  // address, Space or Enter opens the list.
  const ImGuiID combo_id = ImGui::GetID("##bind_ip_combo");
  const bool focused = focus_stop(combo_id, FocusKind::Combo, rect);
  if (focused) {
    if (imgui_compat::key_pressed(ImGuiKey_Space) || imgui_compat::key_pressed(ImGuiKey_Enter)) {
      ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, combo_id));
    }
    step_bind_choice(app, imgui_compat::key_pressed(ImGuiKey_DownArrow, true) ? 1
                          : imgui_compat::key_pressed(ImGuiKey_UpArrow, true) ? -1
                                                                              : 0);
  }
  const bool open = ImGui::BeginCombo("##bind_ip_combo", preview.c_str());
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  record_item("bind_ip_combo", rect);

  const Rgba border = open ? theme::kPressed.border : hovered ? theme::kHovered.border : theme::kAtRest.border;
  page->AddRect(rect.Min, rect.Max, to_u32(border), theme::kWidgetRounding, 0, 1.0f);
  if (focused) {
    record_item("focused", rect);
    ImRect outer = rect;
    outer.Expand(3.0f);
    page->AddRect(outer.Min, outer.Max, to_u32(theme::kPressed.border), theme::kWidgetRounding + 3.0f, 0, 2.0f);
  }

  if (open) {
    for (std::size_t i = 0; i < app.bind_choices.size(); ++i) {
      const BindChoice& choice = app.bind_choices[i];
      const bool selected = choice == app.bind_ip;
      const std::string entry = bind_label(choice);
      ImGui::PushID(static_cast<int>(i));
      if (selected) {
        // The selected entry keeps the selection colours under the mouse too.
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(theme::kSelectionText));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_vec4(theme::kSelectionFill));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_vec4(theme::kSelectionFill));
      }
      const bool clicked = ImGui::Selectable(entry.c_str(), selected);
      if (selected) ImGui::PopStyleColor(3);
      record_item(fmt::format("bind_choice#{}", i), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      if (clicked) app.bind_ip = choice;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopFont();
}

}  // namespace

BadgeColors badge_colors(ServerStatus status) {
  switch (status) {
    case ServerStatus::Starting: return {rgb(248, 219, 164), rgb(117, 73, 21)};
    case ServerStatus::Running: return {rgb(194, 233, 205), rgb(34, 96, 55)};
    case ServerStatus::Stopped: return {rgb(198, 216, 232), rgb(34, 77, 108)};
    case ServerStatus::Error: break;
  }
  return {rgb(241, 196, 189), rgb(125, 41, 34)};
}

Rgba badge_border(ServerStatus status) { return with_opacity(badge_colors(status).text, 0.35f); }

ImVec2 status_badge_size(ServerStatus status) {
  const ImVec2 text = label_size(status_label(status), FontFace::Bold, kBadgeText, FLT_MAX);
  return ImVec2(text.x + kBadgeMargin.left + kBadgeMargin.right, text.y + kBadgeMargin.top + kBadgeMargin.bottom);
}

void status_badge(ServerStatus status) {
  const BadgeColors colors = badge_colors(status);
  const ImRect rect = frame({colors.fill, badge_border(status), 255.0f, kBadgeMargin},
                            [&] { label(status_label(status), FontFace::Bold, kBadgeText, colors.text); });
  record_item("status_badge", rect);
}

void status_line(const ServerApp& app) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  label(app.status_message, FontFace::Regular, 17.0f, rgb(63, 75, 91));
  record_item("status_line", ImRect(pos, ImGui::GetItemRectMax()));
}

void settings_card(ServerApp& app) {
  const std::string subtitle =
      fmt::format("İlk açılışta varsayılan olarak {}:{} ile hizmet verir.", kDefaultBindIp, kDefaultPort);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  section_card("Sunucu Ayarları", subtitle, [&] {
    const float width = field_width();
    field_label("Arayüz Seç");
    bind_combo(app, width);
    add_space(10.0f);
    field_label("Elle IP / Arayüz");
    text_field("##bind_ip", app.bind_ip, width, false);
    add_space(10.0f);
    field_label("Port");
    text_field("##port", app.port_text, width, false);
    add_space(10.0f);
    field_label("Ana Klasör");
    text_field("##root_dir", app.root_dir, width, false);
    add_space(10.0f);
    hint_line("0.0.0.0 seçilirse uygulama tüm ağ arayüzlerinde yayın yapar.");
    hint_line(fmt::format("Pasif FTP veri portları sabit: {}", passive_range_text(app.tuning())));
  });
  record_item("settings_card", ImRect(pos, ImGui::GetItemRectMax()));
}

void control_card(ServerApp& app) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  section_card("Kontrol Paneli", "Sunucuyu buradan başlat, durdur veya yeniden uygula.", [&] {
    // Edits the running server does not have yet: a mark on the button
    // that applies them, and a short note under the row.
    const bool pending = edits_pending(app);
    {
      WrapRow row;
      // Each click acts before the next button is drawn, so the second slot
      // already shows the new state in this frame.
      row.item(button_size("Uygula ve Yeniden Başlat", kApplyButton).x, [&] {
        const bool clicked = button("Uygula ve Yeniden Başlat", kApplyButton);
        if (pending) pending_mark(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
        if (clicked) app.apply();
      });
      if (app.server) {
        row.item(button_size("Durdur", kStopButton).x, [&] {
          if (button("Durdur", kStopButton)) app.stop();
        });
      } else {
        row.item(button_size("Başlat", kOutlineButton).x, [&] {
          if (outline_button("Başlat")) app.apply();
        });
      }
      row.item(button_size("Arayüzleri Yenile", kRescanButton).x, [&] {
        if (button("Arayüzleri Yenile", kRescanButton)) app.rescan();
      });
    }
    if (pending) {
      const ImVec2 note = ImGui::GetCursorScreenPos();
      label(kPendingNote, FontFace::Regular, 14.0f, theme::kWarningText);
      record_item("pending_note", ImRect(note, ImGui::GetItemRectMax()));
    }
  });
  record_item("control_card", ImRect(pos, ImGui::GetItemRectMax()));
}

}  // namespace lumvar::ui
