#include "ui/users_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "ui/imgui_compat.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace lumvar::ui {

namespace {

// Frames a new user's card is given to scroll into view.
constexpr int kRevealFrames = 4;

const ButtonLook kDeleteButton{FontFace::Bold, 14.0f, rgb(163, 46, 45), rgb(255, 247, 246),
                               rgb(232, 193, 191), 12.0f, 34.0f};
const ButtonLook kRevealButton{FontFace::Bold, 13.0f, rgb(49, 60, 76), rgb(255, 255, 255),
                               rgb(208, 219, 230), 12.0f, 38.0f};
constexpr Margin kPillMargin = Margin::symmetric(10.0f, 6.0f);
constexpr float kPillText = 13.0f;

struct PillLook {
  const char* text;
  Rgba text_color, fill, border;
};

PillLook pill_look(bool enabled) {
  if (enabled) return {"Aktif", rgb(42, 109, 69), rgb(238, 248, 242), rgb(184, 217, 194)};
  return {"Pasif", rgb(86, 101, 120), rgb(243, 246, 249), rgb(202, 214, 227)};
}

ImVec2 pill_size(bool enabled) {
  const ImVec2 text = label_size(pill_look(enabled).text, FontFace::Bold, kPillText, FLT_MAX);
  return ImVec2(text.x + kPillMargin.left + kPillMargin.right, text.y + kPillMargin.top + kPillMargin.bottom);
}

void state_pill(bool enabled) {
  const PillLook look = pill_look(enabled);
  frame({look.fill, look.border, 255.0f, kPillMargin},
        [&] { label(look.text, FontFace::Bold, kPillText, look.text_color); });
}

// The password field with a small toggle beside it that shows the text;
// whether it is shown belongs to the user's card state.
void password_field(std::string& value, bool& shown, float width, std::size_t index) {
  // Sized for the wider text so the field does not move when toggled.
  // Both texts on one width, so the toggle keeps its edges when pressed.
  ButtonLook look = kRevealButton;
  look.min_width = std::max(button_size("Göster", kRevealButton).x, button_size("Gizle", kRevealButton).x);
  const float gap = 8.0f;
  text_field("##password", value, std::max(1.0f, width - look.min_width - gap), !shown,
             fmt::format("##password_{}", index));
  ImGui::SameLine(0.0f, gap);
  const char* text = shown ? "Gizle" : "Göster";
  // One id for both texts: the press that started on "Göster" ends on it
  // even though the text changes.
  if (button(text, look, fmt::format("{}#{}", text, index), "reveal")) shown = !shown;
}

// The check row: the box in a slot as wide as the theme's smallest
// interactive widget, then the label as plain text; only the box toggles.
void enabled_row(bool& enabled, std::size_t index) {
  const ImVec2 slot = theme::kMinInteractSize;
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::PushFont(font(FontFace::Regular, 15.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1.5f, 1.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const float box = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (slot.y - box) * 0.5f));
  const ImVec2 box_at = ImGui::GetCursorScreenPos();
  const bool focused = focus_stop(ImGui::GetID("##enabled"), FocusKind::CheckBox,
                                  ImRect(box_at, ImVec2(box_at.x + box, box_at.y + box)));
  ImGui::Checkbox("##enabled", &enabled);
  const ImRect box_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (focused) {
    if (imgui_compat::key_pressed(ImGuiKey_Space) || imgui_compat::key_pressed(ImGuiKey_Enter)) enabled = !enabled;
    draw_focus_ring(box_rect, theme::kWidgetRounding);
  }
  const Rgba border = ImGui::IsItemActive()    ? theme::kPressed.border
                      : ImGui::IsItemHovered() ? theme::kHovered.border
                                               : theme::kAtRest.border;
  ImGui::GetWindowDrawList()->AddRect(box_rect.Min, box_rect.Max, to_u32(border), theme::kWidgetRounding, 0, 1.0f);
  record_item(fmt::format("enabled#{}", index), box_rect);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  const float label_x = row.x + std::max(slot.x, box_rect.GetWidth()) + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorScreenPos(ImVec2(label_x, row.y + (slot.y - 15.0f) * 0.5f));
  field_label("Aktif Kullanıcı");
  record_item(fmt::format("enabled_label#{}", index), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  ImGui::EndGroup();
  // The row is as tall as an interactive widget.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, row.y + slot.y);
  window->DC.CursorPos.y = std::max(window->DC.CursorPos.y, row.y + slot.y + ImGui::GetStyle().ItemSpacing.y);
}

// Every widget of a user's card is keyed by the user's lasting identity, not
// by the card's place in the list or the page's columns.
class UserIdScope {
 public:
  explicit UserIdScope(std::uint64_t id) { ImGui::PushOverrideID(ImHashData(&id, sizeof id, ImHashStr("user_card"))); }
  ~UserIdScope() { ImGui::PopID(); }
  UserIdScope(const UserIdScope&) = delete;
  UserIdScope& operator=(const UserIdScope&) = delete;
};

// Returns the card's rectangle.
ImRect user_card(UserRecord& user, UserCardState& card, std::size_t index, std::optional<std::size_t>& delete_request,
                 bool take_focus) {
  const UserIdScope id_scope(card.id);
  // A card just added takes the keyboard in its name field.
  if (take_focus) focus_field(ImGui::GetID("##username"));
  const ImVec2 card_pos = ImGui::GetCursorScreenPos();
  frame({rgb(255, 255, 255), rgb(221, 228, 236), 18.0f, Margin::all(14.0f)}, [&] {
    // Header: title block on the left, "Sil" at the far right with the state
    // pill before it, both centred on the row.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float right = region_right();
    const ImVec2 delete_size = button_size("Sil", kDeleteButton);
    const ImVec2 pill = pill_size(user.enabled);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float group_width = delete_size.x + spacing + pill.x;
    const float block_height = 19.0f + ImGui::GetStyle().ItemSpacing.y + 14.0f;
    const float row_height = std::max({block_height, delete_size.y, pill.y});

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row_height - block_height) * 0.5f));
    ImGui::BeginGroup();
    {
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      const float saved = window->WorkRect.Max.x;
      window->WorkRect.Max.x = std::max(top.x + 1.0f, right - group_width - spacing);
      label(fmt::format("Kullanıcı {}", index + 1), FontFace::Bold, 19.0f, rgb(30, 43, 60));
      label("Bağlanma bilgilerini ve erişim klasörünü düzenle.", FontFace::Regular, 14.0f, rgb(110, 120, 132));
      window->WorkRect.Max.x = saved;
    }
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(ImVec2(right - delete_size.x, top.y + (row_height - delete_size.y) * 0.5f));
    if (button("Sil", kDeleteButton, fmt::format("Sil#{}", index))) delete_request = index;
    ImGui::SetCursorScreenPos(
        ImVec2(right - delete_size.x - spacing - pill.x, top.y + (row_height - pill.y) * 0.5f));
    state_pill(user.enabled);
    ImGui::EndGroup();

    add_space(10.0f);
    enabled_row(user.enabled, index);

    add_space(8.0f);
    const float width = field_width();
    field_label("Kullanıcı Adı");
    text_field("##username", user.username, width, false, fmt::format("##username_{}", index));
    add_space(8.0f);
    field_label("Şifre");
    password_field(user.password, card.password_shown, width, index);
    add_space(8.0f);
    field_label("Erişim Klasörü");
    text_field("##home_dir", user.home_dir, width, false, fmt::format("##home_dir_{}", index));
  });
  const ImRect rect(card_pos, ImGui::GetItemRectMax());
  record_item(fmt::format("user_card#{}", index), rect);
  return rect;
}

// Scrolls the list and the page until `card` shows whole; returns whether it
// does already.
bool reveal_card(const ImRect& card) {
  ImGuiWindow* list = ImGui::GetCurrentWindow();
  const ImRect& view = list->InnerClipRect;  // the list's view within the page's
  if (card.Min.y >= view.Min.y - 0.5f && card.Max.y <= view.Max.y + 0.5f) return true;
  ImGui::ScrollToRect(list, card, ImGuiScrollFlags_KeepVisibleEdgeY);
  mark_layout_moved();
  return false;
}

}  // namespace

void users_card(ServerApp& app) {
  match_user_cards(app);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  section_card("Kullanıcılar", "Her kullanıcı için ana klasör altında ayrı erişim klasörü tanımlanır.", [&] {
    // Count on the left, "+ Kullanıcı Ekle" at the right, centred on the row.
    const std::string count = fmt::format("{} kullanıcı tanımlı", app.users.size());
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float right = region_right();
    const ImVec2 add_size = button_size("+ Kullanıcı Ekle", kOutlineButton);
    const float row_height = std::max(15.0f, add_size.y);
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row_height - 15.0f) * 0.5f));
    label(count, FontFace::Regular, 15.0f, rgb(105, 116, 129));
    record_item("user_count", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::SetCursorScreenPos(ImVec2(std::max(top.x, right - add_size.x), top.y + (row_height - add_size.y) * 0.5f));
    // The new card is drawn in this same frame.
    if (outline_button("+ Kullanıcı Ekle")) {
      add_new_user(app);
      app.user_reveal_frames = kRevealFrames;
    }
    ImGui::EndGroup();

    add_space(10.0f);
    std::optional<std::size_t> delete_request;
    scroll_area("users_scroll", 620.0f, false, [&] {
      bool revealing = false;
      for (std::size_t i = 0; i < app.users.size(); ++i) {
        const bool reveal = app.user_cards[i].id == app.user_to_reveal;
        const bool first = reveal && app.user_reveal_frames == kRevealFrames;
        const ImRect card = user_card(app.users[i], app.user_cards[i], i, delete_request, first);
        if (reveal) revealing = !reveal_card(card) && --app.user_reveal_frames > 0;
        add_space(10.0f);
      }
      if (!revealing) app.user_to_reveal = 0;
    });
    // Removed only after every card has been drawn from the unchanged list.
    if (delete_request) remove_user(app, *delete_request);
  });
  record_item("users_card", ImRect(pos, ImGui::GetItemRectMax()));
}

}  // namespace lumvar::ui
