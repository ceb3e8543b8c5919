#include "ui/theme.hpp"

namespace lumvar::theme {

void apply_theme(ImGuiStyle& style) {
  using ui::to_vec4;
  ImGui::StyleColorsLight(&style);

  style.ItemSpacing = kItemSpacing;
  style.ItemInnerSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = kButtonPadding;
  style.WindowPadding = ImVec2(kWindowMargin, kWindowMargin);
  style.WindowRounding = kWindowRounding;
  style.ChildRounding = kWidgetRounding;
  style.FrameRounding = kWidgetRounding;
  style.GrabRounding = kWidgetRounding;
  style.PopupRounding = kMenuRounding;
  style.ScrollbarRounding = kWidgetRounding;
  style.ScrollbarSize = 8.0f;
  style.WindowBorderSize = 1.0f;
  style.ChildBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.WindowMinSize = ImVec2(1.0f, 1.0f);
  style.ButtonTextAlign = ImVec2(0.5f, 0.5f);
  style.AntiAliasedLines = true;
  style.AntiAliasedFill = true;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = to_vec4(kText);
  c[ImGuiCol_WindowBg] = to_vec4(kWindowFill);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  // Windows and pop-ups; text fields, the combo box and check boxes draw
  // their own border in the colour of their state.
  c[ImGuiCol_Border] = to_vec4(kWindowBorder);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);  // no shadows anywhere
  c[ImGuiCol_FrameBg] = to_vec4(kAtRest.fill);
  c[ImGuiCol_FrameBgHovered] = to_vec4(kHovered.fill);
  c[ImGuiCol_FrameBgActive] = to_vec4(kPressed.fill);
  c[ImGuiCol_Separator] = to_vec4(kStaticBorder);
  c[ImGuiCol_SeparatorHovered] = to_vec4(kHovered.border);
  c[ImGuiCol_SeparatorActive] = to_vec4(kPressed.border);
  c[ImGuiCol_CheckMark] = to_vec4(kAtRestText);
  c[ImGuiCol_Header] = to_vec4(kSelectionFill);
  c[ImGuiCol_HeaderHovered] = to_vec4(kHovered.fill);
  c[ImGuiCol_HeaderActive] = to_vec4(kPressed.fill);
  c[ImGuiCol_TableRowBgAlt] = to_vec4(kFaintFill);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  // Selected text keeps its own colour in this toolkit, so the selection
  // fill is translucent to keep the text readable.
  ImVec4 selection = to_vec4(kSelectionFill);
  selection.w = 0.35f;
  c[ImGuiCol_TextSelectedBg] = selection;
  c[ImGuiCol_NavHighlight] = to_vec4(kPressed.border);
}

}  // namespace lumvar::theme
